/*
 * json_text.h - the JSON the tool reads and writes: a text as one JSON
 * string literal and back, and the member of a JSON Lines object that a
 * command works on.
 */
#ifndef ZELKIMPORT_PROGRAMS_JSON_TEXT_H
#define ZELKIMPORT_PROGRAMS_JSON_TEXT_H

#include <stddef.h>

#include <string>

#include "ZelkImport.h"
#include "utf.h"

/* Appends `count` units as one JSON string literal, quotes included.
 * Lossless: unpaired surrogates become \uXXXX escapes, and control
 * characters (line breaks among them) are escaped so the literal stays on
 * one line. U+2028 and U+2029 are escaped too. */
void AppendJsonString(const ZelkUnit *units, size_t count, std::string *out);

/* The same for `length` bytes of UTF-8 (a name the user gave, for a
 * report); bytes that are not UTF-8 give the empty literal. */
void AppendJsonUtf8(const char *s, size_t length, std::string *out);

/* Reads one JSON string literal (the whole of [s, s + length), blanks around
 * it allowed) into the start of *buffer, then a zero unit, and their number
 * to *count; the buffer only grows. \\u escapes are taken one unit at a
 * time, so unpaired surrogates survive; \\u0000 is reported apart, since the
 * library would stop reading there, and so are bytes that are not UTF-8, a
 * fault of the text rather than of its JSON. */
enum class JsonStringStatus { kOk, kInvalid, kHoldsNul, kNotUtf8 };
JsonStringStatus JsonStringToUnits(const char *s, size_t length, zelk::UnitString *buffer,
                                   size_t *count);

/* Looks for the top-level member `name` of the JSON object [s, s + length).
 * False if the text is not one JSON object by the grammar (the member's own
 * value is left to whoever reads it, so long as its brackets and strings
 * close); otherwise *found says whether it has the member, whose value
 * (blanks around it left out) lies at [*start, *end), so the rest of the
 * record can be copied unchanged. A name given more than once: the last is
 * the member, as most JSON readers take it; the others are kept as they
 * are. */
bool FindJsonMember(const char *s, size_t length, const std::string &name, bool *found,
                    size_t *start, size_t *end);

/* Whether the key written as [key, key + length) (its quotes included, its
 * escapes undone) is `name` (UTF-8). */
bool JsonKeyIs(const char *key, size_t length, const std::string &name);

#endif
