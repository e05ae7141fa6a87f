/*
 * facts.h - what the library's own stages know of one value, for the front
 * ends' core, which links the library's static archive: ReadString's road
 * with what it saw handed back, and the diagnosis of a value that fails.
 * Nothing here is exported; the shared library's one symbol stays
 * ReadString.
 */
#ifndef ZELKIMPORT_FACTS_H
#define ZELKIMPORT_FACTS_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkImport.h"
#include "platform/platform.h"

/* The most packed bytes a call accepts: the capacity 10 * (n + 2) must be
 * reportable as InflateString's signed 32-bit length. */
#define ZELK_MAX_PACKED_BYTES ((INT32_MAX / 10) - 2)

/* What ReadString saw on its way. The library's rule stands (what follows
 * the stream's end, or the first zero unit, is not the text); these say
 * whether anything was there, so a front end can tell its user. */
struct ZelkFacts {
    PlatformFailure cause; /* on failure: why, as the last error says it */
    size_t packedBytes;    /* n: one a pair of the packed text's units */
    /* On success: */
    size_t streamBytes;    /* packed bytes the stream took, its checksum included */
    size_t inflatedBytes;  /* L */
    size_t textUnits;      /* units before the first zero unit */
    size_t unitsAfterZero; /* after that zero unit, up to the last unit that is not zero */
    int32_t oddByte;       /* an odd last inflated byte that became the last unit, else -1 */
    bool restIsSpace;      /* the packed units after the stream's end are white space only */
};

/* ReadString, telling what it saw: ReadString is this with null facts, so
 * there is one road. `facts` may be null; given, it is filled whether the
 * call succeeds or not. */
int32_t ReadStringFacts(const ZelkUnit *packedText, ZelkUnit **textOut, ZelkFacts *facts);

/* The pair rules (pairs.cpp), by the one that settles a pair. */
enum ZelkPairRule : uint8_t {
    kPairTwoDigits, /* two plain hex digits */
    kPairSpace,     /* leading white space, skipped */
    kPairSign,      /* + or -: one digit, negated for - */
    kPairHexPrefix, /* "0x": no digit, the previous byte again */
    kPairNonDigit,  /* a character that is no digit ends the field */
    kPairOddLast,   /* the lone digit of an odd-length text */
    kPairRules
};

struct ZelkPairNotes {
    size_t pairs[kPairRules]; /* how many pairs each rule settled */
    size_t firstAt;           /* unit where the first pair that is not two plain digits
                                 starts; the text's length when there is none */
    ZelkPairRule firstRule;
};

/* ConvertPairs' bytes by the same rules, pair by pair, noting which rule
 * settled each pair; `bytes` may be null when only the notes are wanted. */
void ConvertPairsNoting(const ZelkUnit *text, size_t K, uint8_t *bytes, ZelkPairNotes *notes);

/* Why inflation of a value stopped, in the order ReadString meets them. */
enum ZelkFault : uint8_t {
    kFaultNone,         /* a valid packed text */
    kFaultEmpty,        /* no units */
    kFaultTooLong,      /* over the size limit: never inflated */
    kFaultDamaged,      /* zlib found bad data (its message says what) */
    kFaultChecksum,     /* the stream is whole, its Adler-32 is not the text's */
    kFaultCutShort,     /* the stream ends before it is complete */
    kFaultPastCapacity, /* more than 10 x (n + 2) bytes inflated */
    kFaultNoMemory,     /* the diagnosis itself had no memory */
    kFaultStopped,      /* the caller's check stopped the diagnosis */
};

/* Asked between the pieces of a diagnosis (64 KiB of inflated output each,
 * tens of microseconds): true stops it, so that a database can take a
 * cancel while a long value is explained. */
struct ZelkStopCheck {
    bool (*stop)(void *context);
    void *context;
};

/* Counting past the capacity stops this far beyond it: about a millisecond
 * of inflating, so that a run of such values (a column of them) costs no
 * more to explain than to decode; further on, "at least" says the rest. */
constexpr size_t kExcessCountBound = (size_t)1 << 20;

struct ZelkDiagnosis {
    ZelkFault fault;
    size_t packedUnits;   /* K */
    size_t packedBytes;   /* n */
    ZelkPairNotes pairs;
    size_t capacity;      /* 10 x (n + 2) */
    size_t bytesRead;     /* packed bytes zlib had read when it stopped (its checksum
                             included when whole) */
    size_t faultAt;       /* the packed byte where it stopped: the last it read; for a
                             checksum, the checksum's first byte; past the capacity,
                             the last read when the capacity was passed */
    size_t inflatedBytes; /* inflated before the fault, at most the capacity */
    size_t textUnits;     /* of those, the whole units before the first zero unit */
    size_t excessBytes;   /* past the capacity: how many more came */
    bool excessAtLeast;   /* ...counting stopped at kExcessCountBound */
    char zlibMessage[64]; /* zlib's own reason, for kFaultDamaged and kFaultChecksum */
    /* Asked for: what inflated before the fault, as units up to the first
     * zero unit (a lone last byte left out), zero-terminated, on the process
     * heap (the caller frees it as it frees ReadString's blocks); null when
     * nothing inflated, or for a fault it is not given for. */
    ZelkUnit *salvage;
    size_t salvageUnits;
};

/* Runs the library's stages over the K units of `packedText` with zlib's
 * streaming inflate to say where and why it stops. With `salvage`, a
 * damaged, cut or mis-summed stream's inflated units are kept. Slower than
 * ReadString and not its road: for a value that failed or is asked about.
 * `check` (null: never) is asked between its pieces; stopped, the fault is
 * kFaultStopped and nothing is held. */
void DiagnosePacked(const ZelkUnit *packedText, size_t K, bool salvage, ZelkDiagnosis *d,
                    const ZelkStopCheck *check = nullptr);

#endif
