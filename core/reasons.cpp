/*
 * reasons.cpp - the one table of reason names. The names of the kinds of
 * "not a valid packed text" are written once, as macros, so that the words
 * a front end gives for them ("not a valid packed text (cut short)") are
 * made of the same names, without allocating.
 */
#include "reasons.h"

// Maps reason codes and pair rules to fixed English words, and value failures to reasons. The
// names below are macros because only string literals join at compile time; FailureText builds its
// longer phrases from the same words ReasonName returns, so a change here reaches both.
#define ZELK_NOT_PACKED "not a valid packed text"
#define ZELK_EMPTY "empty"
#define ZELK_DAMAGED "damaged stream"
#define ZELK_CHECKSUM "checksum mismatch"
#define ZELK_CUT_SHORT "cut short"
#define ZELK_PAST_CAPACITY "past the capacity"

namespace zelk {

// The result points to a string literal: it stays valid for the whole run, and the caller must not
// free it.
const char *ReasonName(Reason reason)
{
    switch (reason) {
    case Reason::kNone: return "no error";
    case Reason::kNotPacked: return ZELK_NOT_PACKED;
    case Reason::kEmpty: return ZELK_EMPTY;
    case Reason::kDamagedStream: return ZELK_DAMAGED;
    case Reason::kChecksumMismatch: return ZELK_CHECKSUM;
    case Reason::kCutShort: return ZELK_CUT_SHORT;
    case Reason::kPastCapacity: return ZELK_PAST_CAPACITY;
    case Reason::kTooLong: return "over the size limit";
    case Reason::kHoldsNul: return "holds U+0000";
    case Reason::kNotUtf8: return "not valid UTF-8";
    case Reason::kNotAscii: return "bytes that are not ASCII";
    case Reason::kLoneSurrogate: return "unpaired surrogate";
    case Reason::kCannotPack: return "too long to pack";
    case Reason::kNoMemory: return "out of memory";
    case Reason::kBytesAfterEnd: return "bytes after the stream's end";
    case Reason::kUnitsAfterZero: return "units after a zero unit";
    case Reason::kOddByte: return "odd inflated byte";
    case Reason::kOverValueSize: return "longer than --max-value-size";
    case Reason::kNotJsonString: return "not a JSON string";
    case Reason::kNotJsonObject: return "not a JSON object";
    case Reason::kNoSuchColumn: return "no such column in this record";
    case Reason::kNoSuchField: return "no such field in this record";
    }
    // Reached only by a value with no case above. With no default label, compilers that check enum
    // switches can warn when a new reason lacks a name.
    return "unknown";
}

Reason ReasonOf(ValueFailure failure)
{
    switch (failure) {
    case ValueFailure::kNone: return Reason::kNone;
    case ValueFailure::kNotPacked: return Reason::kNotPacked;
    case ValueFailure::kTooLong: return Reason::kTooLong;
    case ValueFailure::kHoldsNul: return Reason::kHoldsNul;
    case ValueFailure::kNotAscii: return Reason::kNotAscii;
    case ValueFailure::kNoMemory: return Reason::kNoMemory;
    }
    // A value outside the cases still counts as a failure, never as kNone.
    return Reason::kNotPacked;
}

bool IsPackedTextFault(Reason reason)
{
    // Compares enum positions, both ends included, so it depends on the declaration order: a
    // reason inserted between these two becomes a packed text fault too.
    return reason >= Reason::kNotPacked && reason <= Reason::kPastCapacity;
}

const char *FailureText(Reason reason)
{
    switch (reason) {
    // Adjacent literals merge, giving "not a valid packed text (empty)" here.
    case Reason::kEmpty: return ZELK_NOT_PACKED " (" ZELK_EMPTY ")";
    case Reason::kDamagedStream: return ZELK_NOT_PACKED " (" ZELK_DAMAGED ")";
    case Reason::kChecksumMismatch: return ZELK_NOT_PACKED " (" ZELK_CHECKSUM ")";
    case Reason::kCutShort: return ZELK_NOT_PACKED " (" ZELK_CUT_SHORT ")";
    case Reason::kPastCapacity: return ZELK_NOT_PACKED " (" ZELK_PAST_CAPACITY ")";
    // kNotPacked itself lands here and gets the bare phrase, with no bracketed detail.
    default: return ReasonName(reason);
    }
}

const char *PairRuleName(unsigned rule)
{
    // The rule number is the index, so the order matters: 0 gives "two digits", 5 "an odd last
    // digit".
    static const char *const kNames[] = {"two digits", "white space skipped", "a sign",
                                         "a 0x prefix", "a non-digit", "an odd last digit"};
    // The bound follows the table's size: with six names, rule 6 and above give "unknown" instead
    // of reading past the end.
    return rule < sizeof kNames / sizeof kNames[0] ? kNames[rule] : "unknown";
}

} // namespace zelk
