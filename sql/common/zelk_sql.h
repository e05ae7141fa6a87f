/*
 * zelk_sql.h - what the database extensions share: the library's two
 * directions between the UTF-8 a database speaks and packed text, behind a C
 * interface that never throws and never leaves a block of its own behind.
 * The engines' glue is C (their headers are), so this is all plain C types;
 * the work is the front ends' core (core/), which this only adapts.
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
    kZelkNoMemory,
    kZelkInterrupted     /* the check (ZelkSqlCheck) stopped the work */
} ZelkSqlStatus;

/* Asked between the pieces of a long decode's or encode's work (about a
 * millisecond each; ReadString's own call is one piece): nonzero stops it.
 * What it holds is then given back and the call returns kZelkInterrupted,
 * so that the engine can raise its cancel from its own frame, never from
 * inside this code. */
typedef struct ZelkSqlCheck {
    int (*stop)(void *context);
    void *context;
} ZelkSqlCheck;

/* The reason in words, for an error message: the names every front end
 * gives (core/reasons.h). */
const char *ZelkSqlReason(ZelkSqlStatus status);

/* The words for a value ZelkDecodeToUtf8 refused with `status`: for one
 * that is not a valid packed text, what the library's diagnosis found
 * ("not a valid packed text (checksum mismatch)"), so it is run only for a
 * value whose error is raised; else ZelkSqlReason. A static string; null
 * when the diagnosis had no memory. `packed` and `count` as for
 * ZelkDecodeToUtf8. */
const char *ZelkSqlFailureText(ZelkSqlStatus status, const ZelkUnit *packed, size_t count);

/* The same, asking `check` (null: never) between the diagnosis's pieces:
 * kZelkOk with the words in *words, kZelkNoMemory, or kZelkInterrupted. */
ZelkSqlStatus ZelkSqlFailureTextChecked(ZelkSqlStatus status, const ZelkUnit *packed, size_t count,
                                        const ZelkSqlCheck *check, const char **words);

/* Widens the UTF-8 bytes [s, s + length) into units[0 .. *count), then a
 * zero unit. `units` must have room for length + 1 units (a UTF-8 byte never
 * gives more than one unit). Overlong forms, encoded surrogates and code
 * points past U+10FFFF are kBadUtf8; a NUL byte is kHoldsNul. */
ZelkSqlStatus ZelkUtf8ToUnits(const char *s, size_t length, ZelkUnit *units, size_t *count);

/* A block of the engine's for a result, with room for `bytes` bytes; null
 * when there is none. It is called while the library's block is held, so
 * it must return, not raise or longjmp. */
typedef char *(*ZelkSqlAlloc)(size_t bytes, void *context);

/* The decoded text may scribble this many bytes past its end. */
#define ZELK_UTF8_SLACK 3

/* Decodes the packed text of `count` units (as ZelkUtf8ToUnits gives them,
 * zero after) to UTF-8, in a block that `alloc` is asked for and that must
 * have room for ZELK_UTF8_SLACK bytes more: on kZelkOk it holds *length
 * bytes, no terminator. A short text may be asked for with more bytes than
 * it takes (64 KiB at the most); a longer one is asked for with exactly its
 * own, so a request beyond what the engine can hold is the text's size. An
 * unpaired surrogate is kZelkLoneSurrogate, with its position in *loneAt
 * and its value in *loneUnit. On any status but kZelkOk, a block that alloc
 * gave holds nothing and is the caller's to free. The library's block is
 * given back before this returns. */
ZelkSqlStatus ZelkDecodeToUtf8(const ZelkUnit *packed, size_t count, ZelkSqlAlloc alloc,
                               void *context, size_t *length, size_t *loneAt,
                               unsigned *loneUnit);

/* The same, asking `check` (null: never) between pieces of the work. */
ZelkSqlStatus ZelkDecodeToUtf8Checked(const ZelkUnit *packed, size_t count, ZelkSqlAlloc alloc,
                                      void *context, size_t *length, size_t *loneAt,
                                      unsigned *loneUnit, const ZelkSqlCheck *check);

/* The packed text of `count` units at `level` (0-9), exactly what the
 * command-line `encode` writes: *length digits, in a block that `alloc` is
 * asked for with exactly their number; nothing else stays allocated. */
ZelkSqlStatus ZelkEncodeUnits(const ZelkUnit *units, size_t count, int level,
                              ZelkSqlAlloc alloc, void *context, size_t *length);

/* The same, asking `check` (null: never) between pieces of the work. */
ZelkSqlStatus ZelkEncodeUnitsChecked(const ZelkUnit *units, size_t count, int level,
                                     ZelkSqlAlloc alloc, void *context, size_t *length,
                                     const ZelkSqlCheck *check);

/* The explanation of a value (UTF-8 bytes, as the engine holds its text)
 * as JSON text, the same fields zelkimport explain --json gives, ASCII
 * only: *length bytes in a block that `alloc` is asked for with exactly one
 * more, which holds a terminating NUL. A value that is not UTF-8 or holds
 * U+0000 is explained as such, so only kZelkNoMemory fails. */
ZelkSqlStatus ZelkExplainUtf8(const char *s, size_t length, ZelkSqlAlloc alloc, void *context,
                              size_t *jsonLength);

/* The same, asking `check` (null: never) between the diagnosis's pieces;
 * kZelkInterrupted when it stopped it (nothing is then allocated). */
ZelkSqlStatus ZelkExplainUtf8Checked(const char *s, size_t length, ZelkSqlAlloc alloc,
                                     void *context, size_t *jsonLength, const ZelkSqlCheck *check);

#ifdef __cplusplus
}
#endif

#endif
