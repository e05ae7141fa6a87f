/*
 * reasons.h - why a value has no text, or what its text leaves out, by one
 * name in every front end: the command-line host's messages, Python's
 * DecodeError.reason and explain(), the SQL functions' errors and
 * zelk_explain. A front end words its sentence around the name as it likes;
 * the name itself comes from here.
 */
#ifndef ZELKIMPORT_CORE_REASONS_H
#define ZELKIMPORT_CORE_REASONS_H

#include <stdint.h>

namespace zelk {

/* The numbers are the public header's zelk_reason (include/zelk_core.h),
 * which api.cpp holds them to. */
enum class Reason : uint8_t {
    kNone,
    /* The packed text itself, as the library reads it. The first is said
     * when the diagnosis was not run; the next five name what it found. */
    kNotPacked,
    kEmpty,
    kDamagedStream,
    kChecksumMismatch,
    kCutShort,
    kPastCapacity,
    kTooLong,
    /* The value before it reaches the library, and the text after. */
    kHoldsNul,
    kNotUtf8,
    kNotAscii,
    kLoneSurrogate,
    kCannotPack,
    kNoMemory,
    /* What a valid value's text leaves out (a warning, or with --strict a
     * failure). */
    kBytesAfterEnd,
    kUnitsAfterZero,
    kOddByte,
    /* The command-line host's own, about where a value is to be found. */
    kOverValueSize,
    kNotJsonString,
    kNotJsonObject,
    kNoSuchColumn,
    kNoSuchField,
    /* The call itself. */
    kStopped,
    kBadArgument,
    kNotInEncoding,
    kCount
};

/* Why a value a binding was handed has no text, as its decode loop tells it
 * before the diagnosis names the fault: kNone when it has one. */
enum class ValueFailure : uint8_t {
    kNone,
    kNotPacked, // not a valid stream (its capacity exceeded too), or empty
    kTooLong,   // over the library's size limit
    kHoldsNul,  // a U+0000 inside the value, where the text would end
    kNotAscii,  // bytes (a bytes object, a Buffer) outside ASCII
    kNoMemory,
};

Reason ReasonOf(ValueFailure failure);

/* The name: "not a valid packed text", "checksum mismatch", "over the size
 * limit", "holds U+0000", ... */
const char *ReasonName(Reason reason);

/* The identifier for programs: "CHECKSUM_MISMATCH", "HOLDS_U_0000", ...
 * (the JavaScript packages' ERR_ZELK_ codes); never reworded. */
const char *ReasonCode(Reason reason);

/* Whether the reason is a kind of "not a valid packed text". */
bool IsPackedTextFault(Reason reason);

/* The words a front end gives for a value that failed for `reason`:
 * "not a valid packed text (checksum mismatch)" for the kinds of it, the
 * name itself otherwise. */
const char *FailureText(Reason reason);

/* The pair rule names, by ZelkPairRule: "two digits", "white space skipped",
 * "a sign", "a 0x prefix", "a non-digit", "an odd last digit". */
const char *PairRuleName(unsigned rule);

} // namespace zelk

#endif
