/*
 * decode.cpp - ReadString's road with what the library saw handed back
 * (ReadStringFacts, an internal entry of the library's static archive), and
 * its failure sorted into a cause from the library's own account, not from
 * the thread's last error, which says less on Windows.
 */
#include "decode.h"

/* By its path, so that every build of the core (CMake, setup.py, the SQL
 * Makefiles) finds it with the include paths it already has. */
#include "../ZelkImport/facts.h"

namespace zelk {

const uint64_t kMostPackedUnits = 2 * (uint64_t)ZELK_MAX_PACKED_BYTES;

DecodeStatus DecodePacked(const ZelkUnit *packed, size_t packedUnits, DecodedText *text)
{
    ZelkUnit *block = nullptr;
    ZelkFacts facts;
    if (ReadStringFacts(packed, &block, &facts) != 1) {
        switch (facts.cause) {
        case kFailureNoMemory: return DecodeStatus::kNoMemory;
        case kFailureTooLong: return DecodeStatus::kTooLong;
        case kFailureMalformed:
        case kFailureBadArgument: break;
        }
        return DecodeStatus::kNotPacked;
    }
    text->units = block;
    /* The header promises room for K + 1 units, zero after the text. */
    text->shape = ScanText(block, packedUnits + 1);
    text->facts.packedBytes = facts.packedBytes;
    text->facts.streamBytes = facts.streamBytes;
    text->facts.inflatedBytes = facts.inflatedBytes;
    text->facts.textUnits = facts.textUnits;
    text->facts.unitsAfterZero = facts.unitsAfterZero;
    text->facts.oddByte = facts.oddByte;
    text->facts.restIsSpace = facts.restIsSpace;
    return DecodeStatus::kOk;
}

} // namespace zelk
