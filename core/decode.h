/*
 * decode.h - the one way every front end calls ReadString: the packed text
 * in, its text out with what a front end needs to know of it, or why there
 * is none; and the one way the library's block goes back.
 */
#ifndef ZELKIMPORT_CORE_DECODE_H
#define ZELKIMPORT_CORE_DECODE_H

#include <stddef.h>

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

/* The cause in words, the same in every front end. */
const char *DecodeReason(DecodeStatus status);

struct DecodedText {
    ZelkUnit *units;  /* the library's block; ReleaseText gives it back */
    TextShape shape;  /* its length, and what its units hold */
};

/* Decodes the NUL-terminated packed text of `packedUnits` units. On kOk,
 * *text holds the library's block, which the caller gives back with
 * ReleaseText; on any other status nothing is held. The cause is read from
 * the calling thread's last error, where the library leaves it. */
DecodeStatus DecodePacked(const ZelkUnit *packed, size_t packedUnits, DecodedText *text);

/* Gives a block that ReadString handed over back to the process heap. (Its
 * own file, release_text.cpp, so that a program that only releases blocks
 * does not pull in a reference to ReadString.) */
void ReleaseText(ZelkUnit *text);

} // namespace zelk

#endif
