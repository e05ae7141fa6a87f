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
#include "explain.h"
#include "pack.h"
#include "reasons.h"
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

/* With a check, a long text is measured and written in pieces of this
 * many units, the check asked between them. */
constexpr size_t kPieceUnits = 1u << 20;

struct Checker {
    const ZelkSqlCheck *check;
    bool Stop() const { return check != nullptr && check->stop(check->context) != 0; }
    /* Where the piece from `at` ends: never between the two units of a
     * pair, which are measured and written as one. */
    size_t End(const ZelkUnit *units, size_t n, size_t at) const
    {
        if (check == nullptr || n - at <= kPieceUnits)
            return n;
        size_t end = at + kPieceUnits;
        if (zelk::IsHighSurrogate(units[end - 1]))
            ++end;
        return end;
    }
};

/* MeasureUtf8 in pieces; false when the check stopped it. */
bool Measure(const ZelkUnit *units, size_t n, const Checker &checker, zelk::Utf8Measure *m)
{
    *m = {true, 0, 0, 0, 0};
    for (size_t at = 0; at < n;) {
        if (checker.Stop())
            return false;
        const size_t end = checker.End(units, n, at);
        const zelk::Utf8Measure piece =
            zelk::MeasureUtf8(units + at, end - at, zelk::LoneSurrogates::kRefuse);
        if (!piece.ok) {
            *m = piece;
            m->loneAt += at;
            return true;
        }
        m->bytes += piece.bytes;
        at = end;
    }
    return true;
}

/* A decoded text as UTF-8, in a block from alloc. */
ZelkSqlStatus WriteUtf8(const ZelkUnit *units, const zelk::TextShape &shape, ZelkSqlAlloc alloc,
                        void *context, size_t *length, size_t *loneAt, unsigned *loneUnit,
                        const Checker &checker)
{
    const size_t n = shape.length;
    if (checker.Stop())
        return kZelkInterrupted;
    if (shape.bits < 0x80) {
        /* ASCII, as decoded text often is: a byte a unit, no surrogate. */
        char *const out = alloc(n, context);
        if (out == nullptr)
            return kZelkNoMemory;
        for (size_t at = 0; at < n;) {
            if (checker.Stop())
                return kZelkInterrupted;
            const size_t end = checker.End(units, n, at);
            zelk::NarrowUnits(units + at, end - at, (uint8_t *)out + at);
            at = end;
        }
        *length = n;
        return kZelkOk;
    }
    zelk::Utf8Measure m = {true, zelk::MaxUtf8Bytes(n), 0, 0, 0};
    if (m.bytes > kUnmeasuredBytes && !Measure(units, n, checker, &m))
        return kZelkInterrupted;
    if (m.ok) {
        char *const out = alloc(m.bytes, context);
        if (out == nullptr)
            return kZelkNoMemory;
        size_t replaced = 0;
        char *d = out;
        /* Each piece's slack is overwritten by the next; the block's own
         * slack takes the last. */
        for (size_t at = 0; at < n;) {
            if (checker.Stop())
                return kZelkInterrupted;
            const size_t end = checker.End(units, n, at);
            d = zelk::UnitsToUtf8(units + at, end - at, d, &replaced);
            at = end;
        }
        *length = (size_t)(d - out);
        if (replaced == 0)
            return kZelkOk;
        /* Written before it was measured: only a refused measure says where
         * the lone surrogate is. */
        if (!Measure(units, n, checker, &m))
            return kZelkInterrupted;
    }
    *loneAt = m.loneAt;
    *loneUnit = m.loneUnit;
    return kZelkLoneSurrogate;
}

/* Packer's view of the engine's check. */
bool PackerStop(void *context)
{
    const ZelkSqlCheck *check = (const ZelkSqlCheck *)context;
    return check->stop(check->context) != 0;
}

} // namespace

namespace {

zelk::Reason ReasonOf(ZelkSqlStatus status)
{
    switch (status) {
    case kZelkOk: return zelk::Reason::kNone;
    case kZelkNotPacked: return zelk::Reason::kNotPacked;
    case kZelkTooLong: return zelk::Reason::kTooLong;
    case kZelkBadUtf8: return zelk::Reason::kNotUtf8;
    case kZelkHoldsNul: return zelk::Reason::kHoldsNul;
    case kZelkLoneSurrogate: return zelk::Reason::kLoneSurrogate;
    case kZelkCannotPack: return zelk::Reason::kCannotPack;
    case kZelkNoMemory: return zelk::Reason::kNoMemory;
    case kZelkInterrupted: break;
    }
    return zelk::Reason::kNotPacked;
}

} // namespace

const char *ZelkSqlReason(ZelkSqlStatus status)
{
    if (status == kZelkInterrupted)
        return "interrupted";
    return zelk::ReasonName(ReasonOf(status));
}

namespace {

/* The engine's check as the diagnosis asks it, kept to tell a stop from
 * running out of memory when the explanation comes back empty. */
struct DiagnosisCheck {
    const ZelkSqlCheck *check;
    bool stopped = false;
    zelk::PackCheck ask{Ask, this};

    static bool Ask(void *context)
    {
        DiagnosisCheck *c = (DiagnosisCheck *)context;
        c->stopped = c->check->stop(c->check->context) != 0;
        return c->stopped;
    }
    const zelk::PackCheck *Get() const { return check != nullptr ? &ask : nullptr; }
    ZelkSqlStatus Failed() const { return stopped ? kZelkInterrupted : kZelkNoMemory; }
};

} // namespace

const char *ZelkSqlFailureText(ZelkSqlStatus status, const ZelkUnit *packed, size_t count)
{
    const char *words = nullptr;
    return ZelkSqlFailureTextChecked(status, packed, count, nullptr, &words) == kZelkOk ? words
                                                                                         : nullptr;
}

ZelkSqlStatus ZelkSqlFailureTextChecked(ZelkSqlStatus status, const ZelkUnit *packed, size_t count,
                                        const ZelkSqlCheck *check, const char **words)
{
    *words = nullptr;
    if (status != kZelkNotPacked) {
        *words = ZelkSqlReason(status);
        return kZelkOk;
    }
    try {
        DiagnosisCheck diagnosis{check};
        zelk::Explanation e;
        if (!zelk::ExplainFailed(packed, count, &e, nullptr, diagnosis.Get()))
            return diagnosis.Failed();
        *words = zelk::FailureText(e.reason);
        return kZelkOk;
    } catch (const std::bad_alloc &) {
        return kZelkNoMemory;
    }
}

ZelkSqlStatus ZelkExplainUtf8(const char *s, size_t length, ZelkSqlAlloc alloc, void *context,
                              size_t *jsonLength)
{
    return ZelkExplainUtf8Checked(s, length, alloc, context, jsonLength, nullptr);
}

ZelkSqlStatus ZelkExplainUtf8Checked(const char *s, size_t length, ZelkSqlAlloc alloc,
                                     void *context, size_t *jsonLength, const ZelkSqlCheck *check)
{
    try {
        std::string json;
        {
            zelk::UnitString units;
            const zelk::Utf8Decoded d =
                zelk::Utf8ToUnits(s, length, &units, zelk::LoneSurrogates::kRefuse);
            zelk::Explanation e;
            if (d.status == zelk::Utf8Status::kOk) {
                DiagnosisCheck diagnosis{check};
                if (!zelk::ExplainPacked(units.data(), d.units, &e, nullptr, diagnosis.Get()))
                    return diagnosis.Failed();
            } else {
                e = zelk::ExplainRefused(d.status == zelk::Utf8Status::kHoldsNul
                                             ? zelk::Reason::kHoldsNul
                                             : zelk::Reason::kNotUtf8);
            }
            json = zelk::ExplanationJson(e);
        }
        char *out = alloc(json.size() + 1, context);
        if (out == nullptr)
            return kZelkNoMemory;
        memcpy(out, json.c_str(), json.size() + 1);
        *jsonLength = json.size();
        return kZelkOk;
    } catch (const std::bad_alloc &) {
        return kZelkNoMemory;
    }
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
    return ZelkDecodeToUtf8Checked(packed, count, alloc, context, length, loneAt, loneUnit,
                                   nullptr);
}

ZelkSqlStatus ZelkDecodeToUtf8Checked(const ZelkUnit *packed, size_t count, ZelkSqlAlloc alloc,
                                      void *context, size_t *length, size_t *loneAt,
                                      unsigned *loneUnit, const ZelkSqlCheck *check)
{
    const Checker checker{check};
    if (checker.Stop())
        return kZelkInterrupted;
    zelk::DecodedText text;
    switch (zelk::DecodePacked(packed, count, &text)) {
    case zelk::DecodeStatus::kOk: break;
    case zelk::DecodeStatus::kNotPacked: return kZelkNotPacked;
    case zelk::DecodeStatus::kTooLong: return kZelkTooLong;
    case zelk::DecodeStatus::kNoMemory: return kZelkNoMemory;
    }
    const ZelkSqlStatus status =
        WriteUtf8(text.units, text.shape, alloc, context, length, loneAt, loneUnit, checker);
    zelk::ReleaseText(text.units);
    return status;
}

ZelkSqlStatus ZelkEncodeUnits(const ZelkUnit *units, size_t count, int level,
                              ZelkSqlAlloc alloc, void *context, size_t *length)
{
    return ZelkEncodeUnitsChecked(units, count, level, alloc, context, length, nullptr);
}

ZelkSqlStatus ZelkEncodeUnitsChecked(const ZelkUnit *units, size_t count, int level,
                                     ZelkSqlAlloc alloc, void *context, size_t *length,
                                     const ZelkSqlCheck *check)
{
    try {
        std::string hex;
        const zelk::PackCheck packCheck = {PackerStop, (void *)check};
        zelk::Packer packer;
        switch (packer.Pack(units, count, level, &hex, check != nullptr ? &packCheck : nullptr)) {
        case zelk::PackStatus::kOk: break;
        case zelk::PackStatus::kHoldsNul: return kZelkHoldsNul;
        case zelk::PackStatus::kCannotPack:
            return packer.Stopped() ? kZelkInterrupted : kZelkCannotPack;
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
