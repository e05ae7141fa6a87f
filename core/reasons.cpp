/*
 * reasons.cpp - the one table of reason names.
 */
#include "reasons.h"

namespace zelk {

const char *ReasonName(Reason reason)
{
    switch (reason) {
    case Reason::kNone: return "no error";
    case Reason::kNotPacked: return "not a valid packed text";
    case Reason::kEmpty: return "empty";
    case Reason::kDamagedStream: return "damaged stream";
    case Reason::kChecksumMismatch: return "checksum mismatch";
    case Reason::kCutShort: return "cut short";
    case Reason::kPastCapacity: return "past the capacity";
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
    return "unknown";
}

bool IsPackedTextFault(Reason reason)
{
    return reason >= Reason::kNotPacked && reason <= Reason::kPastCapacity;
}

std::string FailureText(Reason reason)
{
    if (reason == Reason::kNotPacked || !IsPackedTextFault(reason))
        return ReasonName(reason);
    return std::string(ReasonName(Reason::kNotPacked)) + " (" + ReasonName(reason) + ")";
}

const char *PairRuleName(unsigned rule)
{
    static const char *const kNames[] = {"two digits", "white space skipped", "a sign",
                                         "a 0x prefix", "a non-digit", "an odd last digit"};
    return rule < sizeof kNames / sizeof kNames[0] ? kNames[rule] : "unknown";
}

} // namespace zelk
