/*
 * zelk_sql.h - what the database extensions share: text between the UTF-8 a
 * database speaks and the 16-bit units the library speaks, and the library's
 * two directions behind a C interface that never throws and never leaves a
 * block of its own behind. The engines' glue is C (their headers are), so
 * this is all plain C types.
 */
#ifndef ZELKIMPORT_SQL_ZELK_SQL_H
#define ZELKIMPORT_SQL_ZELK_SQL_H

#include <stddef.h>

#include "ZelkImport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why a value gave no text. Data faults are the caller's to report as it
 * likes (NULL or an error); kZelkNoMemory is never a data fault. */
typedef enum ZelkSqlStatus {
    kZelkOk = 0,
    kZelkNotPacked,      /* not a valid packed text (malformed, empty) */
    kZelkTooLong,        /* over the size the library accepts */
    kZelkBadUtf8,        /* the value is not valid UTF-8 */
    kZelkHoldsNul,       /* the value holds U+0000, which no packed text can carry */
    kZelkLoneSurrogate,  /* the decoded text holds an unpaired surrogate */
    kZelkCannotPack,     /* no packed form of this text decodes back to it */
    kZelkNoMemory
} ZelkSqlStatus;

/* The reason in words, for an error message. */
const char *ZelkSqlReason(ZelkSqlStatus status);

/* Widens the UTF-8 bytes [s, s + length) into units[0 .. *count), then a
 * zero unit. `units` must have room for length + 1 units (a UTF-8 byte never
 * gives more than one unit). Overlong forms, encoded surrogates and code
 * points past U+10FFFF are kBadUtf8; a NUL byte is kHoldsNul. */
ZelkSqlStatus ZelkUtf8ToUnits(const char *s, size_t length, ZelkUnit *units, size_t *count);

/* Measures the NUL-terminated units for ZelkUnitsToUtf8: their number and
 * the UTF-8 bytes they need. An unpaired surrogate is kLoneSurrogate, with
 * its position in *count and its value in *bad. */
ZelkSqlStatus ZelkMeasureUnits(const ZelkUnit *units, size_t *count, size_t *utf8Bytes,
                               unsigned *bad);

/* Writes `count` units, already measured as valid, as UTF-8 to `out`: the
 * measured number of bytes, no terminator. `out` must have room for
 * ZELK_UTF8_SLACK bytes more, which it may scribble on. */
#define ZELK_UTF8_SLACK 3
void ZelkUnitsToUtf8(const ZelkUnit *units, size_t count, char *out);

/* ReadString, with its failure sorted into a status. On kZelkOk *text is the
 * library's block, which the caller frees with free() as soon as it has
 * copied it. */
ZelkSqlStatus ZelkDecodeUnits(const ZelkUnit *packed, ZelkUnit **text);

/* The packed text of `count` units at `level` (0-9), exactly what the
 * command-line `encode` writes. The digits go to a block the caller's
 * `alloc` gives (it may return null for no memory); nothing else stays
 * allocated. */
typedef char *(*ZelkSqlAlloc)(size_t bytes, void *context);
ZelkSqlStatus ZelkEncodeUnits(const ZelkUnit *units, size_t count, int level,
                              ZelkSqlAlloc alloc, void *context, size_t *length);

#ifdef __cplusplus
}
#endif

#endif
