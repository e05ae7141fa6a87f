/*
 * decode.h - the one way every front end has the library decode a value:
 * the packed text in, its text out with what a front end needs to know of
 * it (its shape, and what the library saw on the way), or why there is
 * none; and the one way the library's block goes back.
 */
#ifndef ZELKIMPORT_CORE_DECODE_H
#define ZELKIMPORT_CORE_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkImport.h"
#include "text_kernels.h"

namespace zelk {

enum class DecodeStatus {
    kOk,
    kNotPacked, /* not a valid packed text: a bad stream or checksum, more than
                   10 x (n + 2) bytes inflated, or an empty value */
    kTooLong,   /* over the library's size limit */
    kNoMemory,  /* the only cause worth a retry */
};

/* The most packed units (digits and white space) a value may have: one
 * longer is over the library's size limit, by its length alone, so a
 * front end may refuse it as it reads it without holding it whole. */
extern const uint64_t kMostPackedUnits;

/* What the library saw of a value it decoded (ZelkImport/facts.h). */
struct DecodeFacts {
    size_t packedBytes;    /* n */
    size_t streamBytes;    /* packed bytes the stream took */
    size_t inflatedBytes;  /* L */
    size_t textUnits;      /* before the first zero unit */
    size_t unitsAfterZero; /* after it, up to the last unit that is not zero */
    int32_t oddByte;       /* an odd last byte that became the last unit, else -1 */
    bool restIsSpace;      /* what follows the stream's end is white space only */
};

struct DecodedText {
    ZelkUnit *units;   /* the library's block; ReleaseText gives it back */
    TextShape shape;   /* its length, and what its units hold */
    DecodeFacts facts; /* what the library saw */
};

/* What the library's rule (ignore what follows the stream's end, the text
 * ends at its first zero unit) left out of a text, or changed in it. The
 * bytes after the stream's end count only when they are not white space. */
struct LeftOut {
    size_t bytesAfterEnd;  /* packed bytes after the stream's end */
    size_t streamEnd;      /* the packed byte they start at */
    size_t unitsAfterZero; /* inflated units after the zero unit that ends the text */
    size_t zeroAt;         /* that zero unit */
    int32_t oddByte;       /* the odd inflated byte that became the last unit, or -1 */
    bool Any() const { return bytesAfterEnd != 0 || unitsAfterZero != 0 || oddByte >= 0; }
};

/* Whether LeftOutOf may find anything: a test a whole text passes at the
 * cost of three comparisons. */
inline bool MayLeaveOut(const DecodeFacts &f)
{
    return f.streamBytes < f.packedBytes || f.unitsAfterZero != 0 || f.oddByte >= 0;
}

inline LeftOut LeftOutOf(const DecodeFacts &f)
{
    LeftOut l;
    l.bytesAfterEnd = f.streamBytes < f.packedBytes && !f.restIsSpace
                          ? f.packedBytes - f.streamBytes : 0;
    l.streamEnd = f.streamBytes;
    l.unitsAfterZero = f.unitsAfterZero;
    l.zeroAt = f.textUnits;
    l.oddByte = f.oddByte;
    return l;
}

/* Decodes the NUL-terminated packed text of `packedUnits` units by
 * ReadString's own road. On kOk, *text holds the library's block, which the
 * caller gives back with ReleaseText, and what the library saw; on any other
 * status nothing is held. The library says the cause itself, the same on
 * every platform. */
DecodeStatus DecodePacked(const ZelkUnit *packed, size_t packedUnits, DecodedText *text);

/* Gives a block that ReadString handed over back to the process heap. (Its
 * own file, release_text.cpp, so that a program that only releases blocks
 * does not pull in a reference to the library.) */
void ReleaseText(ZelkUnit *text);

} // namespace zelk

#endif
