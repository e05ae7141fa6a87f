/*
 * zelk_core.h - the ZelkImport core for language bindings: plain C, the one
 * header a binding needs. Link libZelkImportCore (ZelkImportCore.dll on
 * Windows; pkg-config zelkimport-core; CMake ZelkImport::Core).
 *
 * Packed text is a string of hexadecimal digits spelling a zlib stream whose
 * two header bytes were left out; the stream inflates to UTF-16LE text.
 * Everything here decodes exactly as ReadString (ZelkImport.h) does, and
 * says why a value has no text.
 *
 * Conventions, the same for every function:
 *   - A function that can fail returns a reason (zelk_reason below); ZELK_OK
 *     is 0. Nothing is thrown, nothing is logged, errno is not a channel.
 *   - Lengths are counts of what the pointer points at: 16-bit units for
 *     `const uint16_t *`, bytes for `const char *`. No input needs a
 *     terminator, and every input may hold anything: a U+0000 (or a NUL
 *     byte) is refused by its position, never taken as the end.
 *   - Results come in a zelk_text. Its `data` is a block of the core's,
 *     with a zero unit (or byte) after the `length` that counts, which the
 *     caller gives back with zelk_free, on any thread, exactly once; on any
 *     reason but ZELK_OK `data` is null and nothing is held. (With a
 *     zelk_hooks `alloc`, the block is the host's own instead: see there.)
 *   - Thread safety: the core keeps no state between calls; any number of
 *     threads may call any function at once. A zelk_text belongs to the
 *     thread that holds it. Callbacks are called on the thread stated at
 *     each one, never two at a time for one call.
 *   - Calling convention: ZELK_CALL, which is __cdecl on Windows (32-bit
 *     and 64-bit; P/Invoke's CallingConvention.Cdecl, JNA's default) and the
 *     platform's C convention elsewhere. Callbacks use it too.
 *     (ReadString in ZelkImport.h is __stdcall; this header is not.)
 *   - Stable: numbers and fields below are never renumbered or reordered;
 *     later releases only add (reasons at the end, flags in free bits).
 *
 * A whole binding, decoding one value (the example in docs/c-api.md):
 *
 *     zelk_text t;
 *     if (zelk_decode8("4B64486248660000049A0127", 24, ZELK_TO_UTF8, NULL, &t) == ZELK_OK) {
 *         printf("%s\n", (const char *)t.data);   // abc
 *         zelk_free(t.data);
 *     } else {
 *         printf("%s: %s\n", zelk_reason_code(t.reason), zelk_reason_message(t.reason));
 *     }
 */
#ifndef ZELK_CORE_H
#define ZELK_CORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZELK_CALL __cdecl
#if defined(ZELK_CORE_BUILDING)
#define ZELK_CORE_API __declspec(dllexport)
#elif defined(ZELK_CORE_STATIC)
#define ZELK_CORE_API
#else
#define ZELK_CORE_API __declspec(dllimport)
#endif
#else
#define ZELK_CALL
/* The static archive's entries are its linker's to export or not (a
 * version script, -fvisibility), as any other code of that library's. */
#if defined(ZELK_CORE_STATIC) && !defined(ZELK_CORE_BUILDING)
#define ZELK_CORE_API
#else
#define ZELK_CORE_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version ------------------------------------------------------------ */

/* The release, "1.1.0": the same as ZelkImport.h's. */
ZELK_CORE_API const char *ZELK_CALL zelk_version(void);

/* The same as major * 10000 + minor * 100 + patch (10100). A binding that
 * needs something added in a later release compares this. */
ZELK_CORE_API uint32_t ZELK_CALL zelk_version_number(void);

/* ---- reasons -------------------------------------------------------------- */

/* Why a value has no text, or what a text leaves out. The numbers are
 * stable. Each has a code (zelk_reason_code: "CHECKSUM_MISMATCH", an
 * identifier for programs, never reworded), a name (zelk_reason_name:
 * "checksum mismatch", short words, what the bindings' errors carry as their
 * reason) and a message (zelk_reason_message: a sentence for the user), all
 * three from one table. A binding maps this enum once, by number or by code,
 * never by words. */
typedef enum zelk_reason {
    ZELK_OK = 0,
    /* The packed text itself. ZELK_NOT_PACKED is said when nothing finer
     * is known; zelk_explain (and the decode calls, which run the same
     * diagnosis for a value that fails) name one of the next five. */
    ZELK_NOT_PACKED = 1,
    ZELK_EMPTY = 2,             /* no digits at all */
    ZELK_DAMAGED_STREAM = 3,    /* the digits spell bytes that are no deflate stream */
    ZELK_CHECKSUM_MISMATCH = 4, /* the stream is whole, its checksum is not its text's */
    ZELK_CUT_SHORT = 5,         /* the stream ends before it is complete */
    ZELK_PAST_CAPACITY = 6,     /* it inflates to more than 10 x (n + 2) bytes */
    ZELK_TOO_LONG = 7,          /* over the library's size limit */
    /* The value before it reaches the library, and the text after it. */
    ZELK_HOLDS_NUL = 8,         /* a U+0000 (or NUL byte) at `at` */
    ZELK_NOT_UTF8 = 9,          /* bytes that are not UTF-8, from byte `at` */
    ZELK_NOT_ASCII = 10,        /* ZELK_FROM_ASCII: a byte above 0x7F at `at` */
    ZELK_LONE_SURROGATE = 11,   /* to UTF-8: an unpaired surrogate `unit` at text unit `at` */
    ZELK_CANNOT_PACK = 12,      /* encode: no packed form of this text is accepted */
    ZELK_NO_MEMORY = 13,        /* the only reason worth a retry */
    /* What a valid value's text leaves out (zelk_text.warning; with
     * ZELK_STRICT, the value's reason). */
    ZELK_BYTES_AFTER_END = 14,  /* packed bytes after the stream's end, not white space */
    ZELK_UNITS_AFTER_ZERO = 15, /* inflated units after the zero unit that ends the text */
    ZELK_ODD_BYTE = 16,         /* an odd last inflated byte, kept as a character */
    /* The command-line tool's own, about where a value is found in a record. */
    ZELK_OVER_VALUE_SIZE = 17,
    ZELK_NOT_JSON_STRING = 18,
    ZELK_NOT_JSON_OBJECT = 19,
    ZELK_NO_SUCH_COLUMN = 20,
    ZELK_NO_SUCH_FIELD = 21,
    /* The call itself. */
    ZELK_STOPPED = 22,          /* a stop callback said so */
    ZELK_BAD_ARGUMENT = 23,     /* a null pointer where one is needed, a level past 9, ... */
    ZELK_NOT_IN_ENCODING = 24,  /* the host cannot hold a character of the text (zelk_hooks.accept) */
    ZELK_REASON_COUNT = 25      /* one past the last; grows with releases */
} zelk_reason;

/* The reason's code, its name and its message: static ASCII strings, never
 * null (a number this release does not know gives "UNKNOWN", "unknown
 * reason", ...). Never freed. */
ZELK_CORE_API const char *ZELK_CALL zelk_reason_code(int32_t reason);
ZELK_CORE_API const char *ZELK_CALL zelk_reason_name(int32_t reason);
ZELK_CORE_API const char *ZELK_CALL zelk_reason_message(int32_t reason);

/* Whether the reason is one of the kinds of "not a valid packed text"
 * (ZELK_NOT_PACKED to ZELK_PAST_CAPACITY), which a binding may raise as one
 * error class. */
ZELK_CORE_API int ZELK_CALL zelk_reason_is_packed_text_fault(int32_t reason);

/* ---- results -------------------------------------------------------------- */

/* zelk_text.shape: what the text's units hold. */
#define ZELK_TEXT_ASCII 1u      /* every unit below U+0080 */
#define ZELK_TEXT_LATIN1 2u     /* every unit below U+0100 (ASCII ones too) */
#define ZELK_TEXT_SURROGATES 4u /* some unit is a surrogate (paired or not) */
#define ZELK_TEXT_NARROWED 8u   /* ZELK_TO_NARROW gave one byte a unit */
#define ZELK_TEXT_PARTIAL 64u   /* ZELK_SALVAGE: only what inflated before the stream's fault */

typedef struct zelk_text {
    void *data;       /* the result, then a zero unit (or byte); null unless ZELK_OK */
    size_t length;    /* in units (UTF-16) or bytes (UTF-8, narrowed, digits, JSON) */
    int32_t reason;   /* ZELK_OK, or why there is no result (the call's return value) */
    int32_t warning;  /* ZELK_OK, or the first thing the text leaves out (ZELK_BYTES_AFTER_END,
                         ZELK_UNITS_AFTER_ZERO, ZELK_ODD_BYTE); zelk_explain says more */
    size_t at;        /* where the reason points (see each reason); 0 otherwise */
    uint32_t unit;    /* ZELK_LONE_SURROGATE: the surrogate; ZELK_HOLDS_NUL: 0 */
    uint32_t shape;   /* ZELK_TEXT_* of a decoded text */
    size_t replaced;  /* ZELK_REPLACE_LONE: lone surrogates written as U+FFFD */
    int32_t verdict;  /* zelk_explain: the value's own reason (ZELK_OK: it decodes); a
                         ZELK_TEXT_PARTIAL text: the fault it was salvaged from */
} zelk_text;

/* Gives back a block a zelk_text held (its `data`). Null is ignored. */
ZELK_CORE_API void ZELK_CALL zelk_free(void *block);

/* Optional callbacks of one call; pass null for none. Set `size` to
 * sizeof(zelk_hooks): a later release adds fields after these and reads
 * them only when `size` says they are there. */
typedef struct zelk_hooks {
    uint32_t size;
    /* Asked between the pieces of a long value's work (about a millisecond
     * each), on the calling thread: nonzero stops the call, which gives
     * back what it holds and returns ZELK_STOPPED. A database passes its
     * cancel check here and raises the cancel from its own frame. */
    int (ZELK_CALL *stop)(void *context);
    /* The result's block from the host instead of the core: asked once, for
     * at least the bytes the result takes and its terminator (a short UTF-8
     * text may be asked for up to 3 bytes a unit, at most 64 KiB). It must
     * return (not raise, not longjmp): null means no memory. The block is
     * then the host's to free (also on a failure after it was given, when
     * the result's data is null: free what you gave). */
    void *(ZELK_CALL *alloc)(size_t bytes, void *context);
    /* The host's own refusal of a decoded text (a database whose encoding
     * cannot hold a character): given the text as UTF-16, returns ZELK_OK
     * or a reason (ZELK_NOT_IN_ENCODING), and may set *at. Asked by
     * zelk_explain16/8 only, so that an explanation names what makes the
     * host refuse the value. */
    int32_t (ZELK_CALL *accept)(const uint16_t *text, size_t length, size_t *at, void *context);
    void *context; /* passed to each callback */
} zelk_hooks;

/* ---- decode --------------------------------------------------------------- */

/* Flags of the decode calls (and of zelk_explain and the batch, which
 * decode the same way). One of the ZELK_TO_ values, or-ed with the rest. */
#define ZELK_TO_UTF16 0x0u     /* the text as UTF-16 units, lone surrogates as they are */
#define ZELK_TO_UTF8 0x1u      /* the text as UTF-8; a lone surrogate refuses the value
                                  (ZELK_LONE_SURROGATE) unless ZELK_REPLACE_LONE */
#define ZELK_TO_NARROW 0x2u    /* UTF-16, but one byte a unit when every unit is below
                                  U+0100 (shape then has ZELK_TEXT_NARROWED): Latin-1
                                  strings for hosts that have them */
#define ZELK_REPLACE_LONE 0x10u /* ZELK_TO_UTF8: a lone surrogate becomes U+FFFD, counted
                                   in `replaced`, as a tool writing a file does */
#define ZELK_STRICT 0x20u      /* a text that leaves something out fails with its warning */
#define ZELK_FROM_ASCII 0x40u  /* the _8 calls: the bytes are ASCII (a byte string, a
                                  Buffer), not UTF-8: a byte above 0x7F is ZELK_NOT_ASCII */
#define ZELK_FROM_LATIN1 0x80u /* the _8 calls: each byte is one unit, U+0000 to U+00FF
                                  (a host's one-byte string layout) */
#define ZELK_TERMINATED 0x400u  /* the _16 calls (and a batch of units): the unit after the
                                    last, packed[count], is readable and zero, so the core
                                    reads the units where they are instead of copying them
                                    (a host whose strings end in a zero unit) */
#define ZELK_NO_DIAGNOSIS 0x200u /* a value that is not packed text is ZELK_NOT_PACKED, without
                                    the second look that names its kind (a batch that only
                                    needs to know which values failed) */
#define ZELK_SALVAGE 0x800u   /* a value whose stream is damaged, cut short or mis-summed
                                 gives the text that inflated before the fault (see below) */

/* Decodes the packed text of `count` UTF-16 units. A U+0000 among them is
 * ZELK_HOLDS_NUL at its unit (ReadString would stop reading there). On
 * ZELK_OK, result->data holds the text and its zero; free it with
 * zelk_free. On any other reason nothing is held and result says why:
 * reason (a packed-text fault by its kind: ZELK_CHECKSUM_MISMATCH, ...),
 * at, unit. `hooks` may be null. Returns result->reason. */
ZELK_CORE_API int32_t ZELK_CALL zelk_decode16(const uint16_t *packed, size_t count,
                                              uint32_t flags, const zelk_hooks *hooks,
                                              zelk_text *result);

/* The same for packed text as `bytes` bytes of UTF-8 (a database's text, a
 * line of a file; an encoded surrogate is ZELK_NOT_UTF8) or, with
 * ZELK_FROM_ASCII, of ASCII. `at` is then a byte offset. */
ZELK_CORE_API int32_t ZELK_CALL zelk_decode8(const char *packed, size_t bytes, uint32_t flags,
                                             const zelk_hooks *hooks, zelk_text *result);

/* Salvage (ZELK_SALVAGE, in either call and in the batch): what a user
 * may still read of a value that fails because its stream is damaged
 * (ZELK_DAMAGED_STREAM), ends before it is complete (ZELK_CUT_SHORT) or does
 * not match its checksum (ZELK_CHECKSUM_MISMATCH).
 *   - Recovered: the whole units inflated before the fault, up to the first
 *     zero unit (half a unit is no unit), in the form the flags ask for, as
 *     a decoded text would be; it may be empty.
 *   - Marked: the call returns ZELK_OK, and result->shape has
 *     ZELK_TEXT_PARTIAL; never take such a text for the value's own.
 *   - The fault: result->verdict is its reason (one of the three above),
 *     result->at the packed byte where the stream fails; warning is ZELK_OK.
 *   - Freed as any result: result->data with zelk_free (or the host's
 *     own block with zelk_hooks.alloc).
 * A value that decodes gives its text as without the flag (no
 * ZELK_TEXT_PARTIAL). Any other fault (ZELK_EMPTY, ZELK_PAST_CAPACITY,
 * ZELK_TOO_LONG, a refused input, ...) fails as without the flag, and so
 * does a partial text the flags refuse (to UTF-8, a lone surrogate is
 * ZELK_LONE_SURROGATE unless ZELK_REPLACE_LONE). The diagnosis runs even
 * with ZELK_NO_DIAGNOSIS, asking the stop hook between its pieces. In a
 * batch, a salvaged value is ZELK_OK: ZELK_BATCH_STOP_AT_FAILURE does not
 * stop at it, and its shape says what it is. */

/* ---- encode --------------------------------------------------------------- */

/* The level the command-line tool encodes at unless told. */
#define ZELK_DEFAULT_LEVEL 6

/* The packed text of a text, byte for byte what `zelkimport encode --level
 * LEVEL` writes: result->data holds `length` upper-case digits and a zero
 * byte (free it with zelk_free). `level` is 0 (stored) to 9 (smallest);
 * any other level is ZELK_BAD_ARGUMENT. A text holding U+0000 is
 * ZELK_HOLDS_NUL at its unit (decoding would stop there); one too long for
 * the library to read back is ZELK_CANNOT_PACK. `hooks` may be null; its
 * `accept` is not asked. */
ZELK_CORE_API int32_t ZELK_CALL zelk_encode16(const uint16_t *text, size_t count, int level,
                                              const zelk_hooks *hooks, zelk_text *result);

/* The same for a text of `bytes` bytes of UTF-8 (ZELK_NOT_UTF8 at the byte
 * where it goes wrong). */
ZELK_CORE_API int32_t ZELK_CALL zelk_encode8(const char *text, size_t bytes, int level,
                                             const zelk_hooks *hooks, zelk_text *result);

/* A packer for many texts in a row (a file's values): where each encode
 * call above makes its compressors and buffers and gives them back (their
 * state is hundreds of KiB, far more than a short text), a packer keeps
 * them from one text to the next. It is the host's, not the core's: one
 * thread uses it at a time, and it packs byte for byte as zelk_encode16/8
 * do. zelk_packer_new gives null when there is no memory for it;
 * zelk_packer_free takes null too. */
typedef struct zelk_packer zelk_packer;
ZELK_CORE_API zelk_packer *ZELK_CALL zelk_packer_new(void);
ZELK_CORE_API void ZELK_CALL zelk_packer_free(zelk_packer *packer);

/* zelk_encode16 and zelk_encode8 by `packer` (null: as they do, by one for the call alone). */
ZELK_CORE_API int32_t ZELK_CALL zelk_packer_encode16(zelk_packer *packer, const uint16_t *text,
                                                     size_t count, int level,
                                                     const zelk_hooks *hooks, zelk_text *result);
ZELK_CORE_API int32_t ZELK_CALL zelk_packer_encode8(zelk_packer *packer, const char *text,
                                                    size_t bytes, int level,
                                                    const zelk_hooks *hooks, zelk_text *result);

/* ---- explain -------------------------------------------------------------- */

/* zelk_explain's flags, beside the decode flags (which say what the host
 * would refuse: with ZELK_TO_UTF8 a lone surrogate, with ZELK_STRICT a
 * warning). */
#define ZELK_EXPLAIN_TEXT 0x100u /* one line for people instead of JSON */
#define ZELK_EXPLAIN_LEFT_OUT 0x8000u /* instead, the words a warning gives for what a valid
        value's text leaves out ("left out 2 packed bytes after the stream's end ..."),
        empty when it leaves out nothing or the value fails: result->warning says which */

/* What a value is and, for one that fails, exactly why: result->data holds
 * a JSON object (ASCII only) with the fields `zelkimport explain --json`
 * writes ("verdict", "reason", the sizes, the first unusual pair, ...) and a
 * zero byte; free it with zelk_free. A value the decode calls would refuse
 * with the same flags and hooks is explained as refused, by that reason.
 * The call fails only for ZELK_NO_MEMORY and ZELK_BAD_ARGUMENT; the value's
 * own reason (the JSON's "reason", ZELK_OK for a value that decodes) is in
 * result->verdict, and what its text leaves out in result->warning. */
ZELK_CORE_API int32_t ZELK_CALL zelk_explain16(const uint16_t *packed, size_t count,
                                               uint32_t flags, const zelk_hooks *hooks,
                                               zelk_text *result);
ZELK_CORE_API int32_t ZELK_CALL zelk_explain8(const char *packed, size_t bytes, uint32_t flags,
                                              const zelk_hooks *hooks, zelk_text *result);

/* The explanation of a value the host refused itself, before any call
 * above saw it (a record without the column asked for, ZELK_NO_SUCH_COLUMN;
 * a JSON member that is not a string, ZELK_NOT_JSON_STRING; ...): the same
 * JSON object (or, with ZELK_EXPLAIN_TEXT, line) the explain calls write
 * for a value refused by `reason`, so a host's report reads as the
 * command-line tool's. Freed with zelk_free. `reason` is ZELK_OK or one
 * this release does not know: ZELK_BAD_ARGUMENT. result->verdict is
 * `reason`. */
ZELK_CORE_API int32_t ZELK_CALL zelk_explain_reason(int32_t reason, uint32_t flags,
                                                    const zelk_hooks *hooks, zelk_text *result);

/* ---- batch ---------------------------------------------------------------- */

/* One value of a batch: `data` points at `length` units (uint16_t), or at
 * `length` bytes with ZELK_BATCH_BYTES. A null `data` is no value (a
 * database's NULL, Python's None): its result is ZELK_OK with null data
 * and ZELK_TEXT_ABSENT in its shape. */
typedef struct zelk_value {
    const void *data;
    size_t length;
} zelk_value;

#define ZELK_TEXT_ABSENT 16u /* shape of the result of a value with null data */
#define ZELK_TEXT_HOLDS_BLOCK 32u /* ZELK_BATCH_SHARED_BLOCKS: this result's data is the
                                     start of a block to give back (see there) */

/* The batch's own flags, beside the decode flags. */
#define ZELK_BATCH_BYTES 0x1000u        /* the values are bytes, as zelk_decode8 takes */
#define ZELK_BATCH_STOP_AT_FAILURE 0x2000u /* the first value that fails, in input order,
                                             ends the batch (--fail-fast, errors: 'throw') */
#define ZELK_BATCH_SHARED_BLOCKS 0x4000u /* short texts are written one after another into
        blocks that several results share, each made and its value's own block given back
        on the thread that decoded it: no block a value for the host to free. Only the
        results whose shape has ZELK_TEXT_HOLDS_BLOCK are given to zelk_free, once the host
        has taken every text of the call it wants (a block holds texts of later results,
        never of earlier ones) */

typedef struct zelk_batch {
    uint32_t size;  /* sizeof(zelk_batch), as in zelk_hooks */
    uint32_t flags; /* decode flags and ZELK_BATCH_ ones */
    uint32_t jobs;  /* threads, the calling one among them; 0: one a processor */
    size_t piece;   /* values a piece; 0: the core's choice (about a millisecond of work, less
                       when a short batch would leave threads idle) */
    /* Asked on the calling thread between pieces: nonzero stops the batch
     * (the call returns ZELK_STOPPED; values not decoded then have
     * ZELK_STOPPED). */
    int (ZELK_CALL *stop)(void *context);
    /* Called on the calling thread, in input order, once the results
     * [first, first + count) are final: the host may take them (make its
     * strings, free their blocks) while later pieces decode. */
    void (ZELK_CALL *ready)(size_t first, size_t count, void *context);
    void *context;
} zelk_batch;

/* The threads a batch whose `jobs` is 0 runs on: the processors this process
 * may run on (under a CPU mask or a container's limit, fewer than the
 * machine has), at least 1. A binding that offers a thread count of its own
 * takes its default, and the bound it says in messages, from here. */
ZELK_CORE_API uint32_t ZELK_CALL zelk_processor_count(void);

/* Decodes `count` values into results[0 .. count), in input order, on up to
 * `jobs` threads, each value as zelk_decode16 (or zelk_decode8) would: each
 * result says its own reason and, on ZELK_OK, holds a block the caller frees
 * with zelk_free (whether or not `ready` was given; with ZELK_BATCH_SHARED_BLOCKS, only
 * those that hold a block). Every thread is joined
 * before it returns. Returns ZELK_OK when every value was tried; with
 * ZELK_BATCH_STOP_AT_FAILURE, the reason of the first value that failed
 * (results after it are ZELK_STOPPED, results before it are final);
 * ZELK_STOPPED when `stop` said so; ZELK_NO_MEMORY when the batch itself
 * could not start (no result is then set). `batch` may be null (all
 * defaults). */
ZELK_CORE_API int32_t ZELK_CALL zelk_decode_batch(const zelk_value *values, size_t count,
                                                  const zelk_batch *batch, zelk_text *results);

#ifdef __cplusplus
}
#endif

#endif
