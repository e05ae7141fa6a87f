/*
 * unicode.h - conversions between the UTF-8 the tool speaks and the 16-bit
 * units the library speaks, and the JSON form of a text.
 */
#ifndef ZELKIMPORT_PROGRAMS_UNICODE_H
#define ZELKIMPORT_PROGRAMS_UNICODE_H

#include <stddef.h>

#include <string>

#include "ZelkImport.h"

using UnitString = std::basic_string<ZelkUnit>;

enum class Utf8Status { kOk, kInvalid, kHoldsNul };

/* Writes the units of the UTF-8 bytes [s, s + length) to the start of
 * *buffer, then a zero unit, and their number to *count. The buffer only
 * grows, so one reused for many values is not cleared for each. Overlong
 * forms, encoded surrogates and code points past U+10FFFF are invalid. A NUL
 * is reported apart: the library would silently stop reading at it. */
Utf8Status Utf8ToUnits(const char *s, size_t length, UnitString *buffer, size_t *count);

/* Appends the NUL-terminated units as UTF-8. An unpaired surrogate has no
 * UTF-8 form and is written as U+FFFD; returns how many were replaced. */
size_t AppendUtf8(const ZelkUnit *units, std::string *out);

/* Appends the NUL-terminated units as one JSON string literal, quotes
 * included. Lossless: unpaired surrogates become \uXXXX escapes, and control
 * characters (line breaks among them) are escaped so the literal stays on
 * one line. U+2028 and U+2029 are escaped too. */
void AppendJsonString(const ZelkUnit *units, std::string *out);

/* Reads one JSON string literal (the whole of [s, s + length), blanks around
 * it allowed) into units, as Utf8ToUnits does. \\u escapes are taken one unit
 * at a time, so unpaired surrogates survive; \\u0000 is reported apart. */
enum class JsonStringStatus { kOk, kInvalid, kHoldsNul };
JsonStringStatus JsonStringToUnits(const char *s, size_t length, UnitString *buffer,
                                   size_t *count);

/* Appends a CSV field: as it is, or quoted (RFC 4180: in double quotes, a
 * quote doubled) when it holds the separator, a quote, CR or LF. */
void AppendCsvField(const char *s, size_t length, char separator, std::string *out);

#endif
