/*
 * reasons.cpp - the one table of reasons: for each, the code programs match
 * on, the name the bindings' errors carry, and the message a user reads.
 * Every front end takes its words from here, through the C interface's
 * zelk_reason_code/name/message or the functions below.
 */
#include "reasons.h"

#include <stddef.h>

namespace zelk {

namespace {

// One reason's wording. The strings are literals, so the pointers that the lookup functions below
// hand out stay valid for the whole run and the caller frees nothing.
struct Row {
    Reason reason; /* the row's own, so that the order is checked */
    const char *code;
    const char *name;
    // Differs from the name for the kinds of unpacking fault, where the name goes in brackets
    // after the general phrase, and for kNotInEncoding, which gets a fuller sentence.
    const char *message;
};

// A macro rather than a constant, because adjacent literals are joined at compile time: followed
// by " (empty)" it gives "not a valid packed text (empty)".
#define ZELK_NOT_PACKED "not a valid packed text"

/* In the enum's order. A code is the name's words in capitals, as the
 * packages first published them; a new row's code may be shorter, but an old
 * one never changes. */
constexpr Row kRows[] = {
    {Reason::kNone, "OK", "no error", "no error"},
    {Reason::kNotPacked, "NOT_A_VALID_PACKED_TEXT", ZELK_NOT_PACKED, ZELK_NOT_PACKED},
    {Reason::kEmpty, "EMPTY", "empty", ZELK_NOT_PACKED " (empty)"},
    {Reason::kDamagedStream, "DAMAGED_STREAM", "damaged stream",
     ZELK_NOT_PACKED " (damaged stream)"},
    {Reason::kChecksumMismatch, "CHECKSUM_MISMATCH", "checksum mismatch",
     ZELK_NOT_PACKED " (checksum mismatch)"},
    {Reason::kCutShort, "CUT_SHORT", "cut short", ZELK_NOT_PACKED " (cut short)"},
    {Reason::kPastCapacity, "PAST_THE_CAPACITY", "past the capacity",
     ZELK_NOT_PACKED " (past the capacity)"},
    {Reason::kTooLong, "OVER_THE_SIZE_LIMIT", "over the size limit", "over the size limit"},
    {Reason::kHoldsNul, "HOLDS_U_0000", "holds U+0000", "holds U+0000"},
    {Reason::kNotUtf8, "NOT_VALID_UTF_8", "not valid UTF-8", "not valid UTF-8"},
    {Reason::kNotAscii, "BYTES_THAT_ARE_NOT_ASCII", "bytes that are not ASCII",
     "bytes that are not ASCII"},
    {Reason::kLoneSurrogate, "UNPAIRED_SURROGATE", "unpaired surrogate", "unpaired surrogate"},
    {Reason::kCannotPack, "TOO_LONG_TO_PACK", "too long to pack", "too long to pack"},
    {Reason::kNoMemory, "OUT_OF_MEMORY", "out of memory", "out of memory"},
    {Reason::kBytesAfterEnd, "BYTES_AFTER_THE_STREAM_S_END", "bytes after the stream's end",
     "bytes after the stream's end"},
    {Reason::kUnitsAfterZero, "UNITS_AFTER_A_ZERO_UNIT", "units after a zero unit",
     "units after a zero unit"},
    {Reason::kOddByte, "ODD_INFLATED_BYTE", "odd inflated byte", "odd inflated byte"},
    {Reason::kOverValueSize, "LONGER_THAN_MAX_VALUE_SIZE", "longer than --max-value-size",
     "longer than --max-value-size"},
    {Reason::kNotJsonString, "NOT_A_JSON_STRING", "not a JSON string", "not a JSON string"},
    {Reason::kNotJsonObject, "NOT_A_JSON_OBJECT", "not a JSON object", "not a JSON object"},
    {Reason::kNoSuchColumn, "NO_SUCH_COLUMN_IN_THIS_RECORD", "no such column in this record",
     "no such column in this record"},
    {Reason::kNoSuchField, "NO_SUCH_FIELD_IN_THIS_RECORD", "no such field in this record",
     "no such field in this record"},
    {Reason::kStopped, "INTERRUPTED", "interrupted", "interrupted"},
    {Reason::kBadArgument, "BAD_ARGUMENT", "bad argument", "bad argument"},
    {Reason::kNotInEncoding, "NOT_IN_THE_ENCODING", "not in the encoding",
     "holds a character the database's encoding cannot store"},
};

// Runs at compile time: each row's own reason must equal its index, so two swapped rows stop the
// build instead of giving wrong words.
constexpr bool InOrder()
{
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
        if ((size_t)kRows[i].reason != i)
            return false;
    // The loop alone would pass a table whose last rows are missing. Comparing the length with
    // kCount catches a reason added to the enum without a row.
    return sizeof kRows / sizeof kRows[0] == (size_t)Reason::kCount;
}
static_assert(InOrder(), "one row a reason, in the enum's order");

// Stands outside kRows, so that a number with no row still yields readable, non-null strings.
constexpr Row kUnknown = {Reason::kCount, "UNKNOWN", "unknown reason", "unknown reason"};

// Indexes the table directly, which is right only because InOrder holds. kCount itself, or a
// larger number cast to Reason, falls to kUnknown.
const Row &RowOf(Reason reason)
{
    return (size_t)reason < sizeof kRows / sizeof kRows[0] ? kRows[(size_t)reason] : kUnknown;
}

} // namespace

const char *ReasonName(Reason reason) { return RowOf(reason).name; }
const char *ReasonCode(Reason reason) { return RowOf(reason).code; }
const char *FailureText(Reason reason) { return RowOf(reason).message; }

// Maps by name, since the two enums number differently: ValueFailure::kTooLong is 2, which as a
// Reason would be kEmpty.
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
    // Reached only by a value that is none of the enumerators; it gets the general reason.
    return Reason::kNotPacked;
}

bool IsPackedTextFault(Reason reason)
{
    // Relies on the enum keeping these kinds side by side, 1 to 6: kPastCapacity is in, kTooLong
    // at 7 is out. A kind placed elsewhere would not be counted.
    return reason >= Reason::kNotPacked && reason <= Reason::kPastCapacity;
}

const char *PairRuleName(unsigned rule)
{
    // A rule's number is its position here, so the order carries the meaning.
    static const char *const kNames[] = {"two digits", "white space skipped", "a sign",
                                         "a 0x prefix", "a non-digit", "an odd last digit"};
    // The rule is unsigned, so one upper bound is enough: 5 gives "an odd last digit", 6 and above
    // "unknown".
    return rule < sizeof kNames / sizeof kNames[0] ? kNames[rule] : "unknown";
}

} // namespace zelk
