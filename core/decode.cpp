/*
 * decode.cpp - ReadString with its failure sorted into a cause. The cause is
 * the calling thread's last error (errno, GetLastError), cleared before the
 * call so that a stale one cannot pass for it, and read on the same thread
 * right after.
 */
#include "decode.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#endif

namespace zelk {

namespace {

DecodeStatus CauseOfFailure()
{
#if defined(_WIN32)
    const DWORD e = GetLastError();
    if (e == ERROR_NOT_ENOUGH_MEMORY || e == ERROR_OUTOFMEMORY)
        return DecodeStatus::kNoMemory;
    /* Windows has one code for a bad text and one too long. */
    return DecodeStatus::kNotPacked;
#else
    switch (errno) {
    case ENOMEM: return DecodeStatus::kNoMemory;
    case EOVERFLOW: return DecodeStatus::kTooLong;
    default: return DecodeStatus::kNotPacked;
    }
#endif
}

} // namespace

const char *DecodeReason(DecodeStatus status)
{
    switch (status) {
    case DecodeStatus::kOk: return "no error";
    case DecodeStatus::kNotPacked: return "not a valid packed text";
    case DecodeStatus::kTooLong: return "over the size limit";
    case DecodeStatus::kNoMemory: return "out of memory";
    }
    return "unknown failure";
}

DecodeStatus DecodePacked(const ZelkUnit *packed, size_t packedUnits, DecodedText *text)
{
#if defined(_WIN32)
    SetLastError(0);
#else
    errno = 0;
#endif
    ZelkUnit *block = nullptr;
    if (ReadString(packed, &block) != 1)
        return CauseOfFailure();
    text->units = block;
    /* The header promises room for K + 1 units, zero after the text. */
    text->shape = ScanText(block, packedUnits + 1);
    return DecodeStatus::kOk;
}

} // namespace zelk
