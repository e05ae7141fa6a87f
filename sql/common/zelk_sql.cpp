/*
 * zelk_sql.cpp - the part of the database extensions that does not depend on
 * the engine: the core's conversions and decode call, with their outcomes
 * sorted into the statuses and words both engines report.
 *
 * Nothing here may throw into the engine's C frames or longjmp out of ours:
 * the packer's C++ allocations are caught here, and the engines' allocators
 * are reached only through a callback that reports failure by a null.
 */
#include "zelk_sql.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <string>

#include "decode.h"
#include "pack.h"
#include "text_kernels.h"
#include "utf.h"

static_assert(ZELK_UTF8_SLACK >= zelk::kUtf8Slack, "the engines leave the core's slack");

namespace {

/* Measuring text that is not ASCII unit by unit before writing it costs a
 * second pass over it (6-10 % of a decode). Up to this size a text is
 * written at once into a block asked for with the most it can take; longer
 * ones are measured first, so what is asked beyond the text stays small, and
 * a text too long for the engine is asked for at its exact size and told as
 * such. */
constexpr size_t kUnmeasuredBytes = 64 * 1024;

/* A decoded text as UTF-8, in a block from alloc. */
ZelkSqlStatus WriteUtf8(const ZelkUnit *units, const zelk::TextShape &shape, ZelkSqlAlloc alloc,
                        void *context, size_t *length, size_t *loneAt, unsigned *loneUnit)
{
    const size_t n = shape.length;
    if (shape.bits < 0x80) {
        /* ASCII, as decoded text often is: a byte a unit, no surrogate. */
        char *const out = alloc(n, context);
        if (out == nullptr)
            return kZelkNoMemory;
        zelk::NarrowUnits(units, n, (uint8_t *)out);
        *length = n;
        return kZelkOk;
    }
    zelk::Utf8Measure m = {true, zelk::MaxUtf8Bytes(n), 0, 0, 0};
    if (m.bytes > kUnmeasuredBytes)
        m = zelk::MeasureUtf8(units, n, zelk::LoneSurrogates::kRefuse);
    if (m.ok) {
        char *const out = alloc(m.bytes, context);
        if (out == nullptr)
            return kZelkNoMemory;
        size_t replaced = 0;
        *length = (size_t)(zelk::UnitsToUtf8(units, n, out, &replaced) - out);
        if (replaced == 0)
            return kZelkOk;
        /* Written before it was measured: only a refused measure says where
         * the lone surrogate is. */
        m = zelk::MeasureUtf8(units, n, zelk::LoneSurrogates::kRefuse);
    }
    *loneAt = m.loneAt;
    *loneUnit = m.loneUnit;
    return kZelkLoneSurrogate;
}

} // namespace

const char *ZelkSqlReason(ZelkSqlStatus status)
{
    switch (status) {
    case kZelkOk: return "no error";
    case kZelkNotPacked: return "not a valid packed text";
    case kZelkTooLong: return "packed text longer than the library accepts";
    case kZelkBadUtf8: return "not valid UTF-8";
    case kZelkHoldsNul: return "text holds U+0000, which packed text cannot carry";
    case kZelkLoneSurrogate: return "decoded text holds an unpaired surrogate";
    case kZelkCannotPack: return "text too long to pack";
    case kZelkNoMemory: return "out of memory";
    }
    return "unknown failure";
}

ZelkSqlStatus ZelkUtf8ToUnits(const char *s, size_t length, ZelkUnit *units, size_t *count)
{
    /* A database refuses what it could not store back: encoded surrogates
     * are not UTF-8 to it. */
    const zelk::Utf8Decoded d = zelk::Utf8ToUnits(s, length, units, zelk::LoneSurrogates::kRefuse);
    switch (d.status) {
    case zelk::Utf8Status::kOk:
        *count = d.units;
        return kZelkOk;
    case zelk::Utf8Status::kHoldsNul: return kZelkHoldsNul;
    case zelk::Utf8Status::kInvalid: break;
    }
    return kZelkBadUtf8;
}

ZelkSqlStatus ZelkDecodeToUtf8(const ZelkUnit *packed, size_t count, ZelkSqlAlloc alloc,
                               void *context, size_t *length, size_t *loneAt,
                               unsigned *loneUnit)
{
    zelk::DecodedText text;
    switch (zelk::DecodePacked(packed, count, &text)) {
    case zelk::DecodeStatus::kOk: break;
    case zelk::DecodeStatus::kNotPacked: return kZelkNotPacked;
    case zelk::DecodeStatus::kTooLong: return kZelkTooLong;
    case zelk::DecodeStatus::kNoMemory: return kZelkNoMemory;
    }
    const ZelkSqlStatus status =
        WriteUtf8(text.units, text.shape, alloc, context, length, loneAt, loneUnit);
    zelk::ReleaseText(text.units);
    return status;
}

ZelkSqlStatus ZelkEncodeUnits(const ZelkUnit *units, size_t count, int level,
                              ZelkSqlAlloc alloc, void *context, size_t *length)
{
    try {
        std::string hex;
        switch (zelk::PackUnits(units, count, level, &hex)) {
        case zelk::PackStatus::kOk: break;
        case zelk::PackStatus::kHoldsNul: return kZelkHoldsNul;
        case zelk::PackStatus::kCannotPack: return kZelkCannotPack;
        }
        char *out = alloc(hex.size(), context);
        if (out == nullptr)
            return kZelkNoMemory;
        memcpy(out, hex.data(), hex.size());
        *length = hex.size();
        return kZelkOk;
    } catch (const std::bad_alloc &) {
        return kZelkNoMemory;
    } catch (...) {
        /* std::length_error and the like: a text beyond what can be held. */
        return kZelkCannotPack;
    }
}
