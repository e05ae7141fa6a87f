/*
 * api.cpp - the core's C interface (include/zelk_core.h) for one value at a
 * time: the value's units made from what the host holds, ReadString's road,
 * the text in the form the host asked for, and every outcome sorted into
 * the one reason enum. The batch decoder (batch.cpp) runs the same
 * DecodeValue on its threads.
 *
 * Nothing thrown leaves here: the C++ parts (the explanation, the packer)
 * are caught at this boundary, and a host's callbacks are C.
 */
#include "api.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "explain.h"
#include "pack.h"
#include "processors.h"
#include "text_kernels.h"
#include "utf.h"

/* By its path, as decode.cpp does. */
#include "../ZelkImport/facts.h"

static_assert(sizeof(ZelkUnit) == sizeof(uint16_t), "the header's units are the library's");
static_assert((int)zelk::Reason::kNotPacked == ZELK_NOT_PACKED &&
                  (int)zelk::Reason::kTooLong == ZELK_TOO_LONG &&
                  (int)zelk::Reason::kNoMemory == ZELK_NO_MEMORY &&
                  (int)zelk::Reason::kOddByte == ZELK_ODD_BYTE &&
                  (int)zelk::Reason::kNoSuchField == ZELK_NO_SUCH_FIELD &&
                  (int)zelk::Reason::kNotInEncoding == ZELK_NOT_IN_ENCODING &&
                  (int)zelk::Reason::kCount == ZELK_REASON_COUNT,
              "one numbering of reasons, the header's");

namespace zelk {

namespace {

/* Measuring text that is not ASCII unit by unit before writing it costs a
 * second pass over it (6-10 % of a decode). Up to this size a text is
 * written at once into a block asked for with the most it can take; longer
 * ones are measured first, so what is asked beyond the text stays small. */
constexpr size_t kUnmeasuredBytes = 64 * 1024;

/* With a stop callback, a long text is measured and written in pieces of
 * this many units, the callback asked between them. */
constexpr size_t kPieceUnits = 1u << 20;

struct Checker {
    const zelk_hooks *hooks;
    bool Stop() const { return hooks != nullptr && hooks->stop != nullptr && hooks->stop(hooks->context) != 0; }
    /* Where the piece from `at` ends: never between the two units of a
     * pair, which are measured and written as one. */
    size_t End(const ZelkUnit *units, size_t n, size_t at) const
    {
        if (hooks == nullptr || hooks->stop == nullptr || n - at <= kPieceUnits)
            return n;
        size_t end = at + kPieceUnits;
        if (IsHighSurrogate(units[end - 1]))
            ++end;
        return end;
    }
};

/* The hooks' stop as the packer and the diagnosis ask it (PackCheck),
 * kept to tell a stop from running out of memory afterwards. */
struct StopAsk {
    const Checker *checker;
    bool said = false;
    PackCheck check{Ask, this};

    static bool Ask(void *context)
    {
        StopAsk *a = (StopAsk *)context;
        a->said = a->checker->Stop();
        return a->said;
    }
    const PackCheck *Get() const
    {
        const zelk_hooks *h = checker->hooks;
        return h != nullptr && h->stop != nullptr ? &check : nullptr;
    }
};

void *Allocate(const zelk_hooks *hooks, size_t bytes)
{
    if (hooks != nullptr && hooks->alloc != nullptr)
        return hooks->alloc(bytes, hooks->context);
    return PlatformHeapAlloc(bytes);
}

bool HostAllocates(const zelk_hooks *hooks) { return hooks != nullptr && hooks->alloc != nullptr; }

/* MeasureUtf8 in pieces; false when the check stopped it. */
bool Measure(const ZelkUnit *units, size_t n, const Checker &checker, Utf8Measure *m)
{
    *m = {true, 0, 0, 0, 0};
    for (size_t at = 0; at < n;) {
        if (checker.Stop())
            return false;
        const size_t end = checker.End(units, n, at);
        const Utf8Measure piece = MeasureUtf8(units + at, end - at, LoneSurrogates::kRefuse);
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

/* The text as UTF-8 in a new block, then a zero byte. */
Reason WriteUtf8(const ZelkUnit *units, const TextShape &shape, uint32_t flags,
                 const zelk_hooks *hooks, zelk_text *r)
{
    const Checker checker{hooks};
    const size_t n = shape.length;
    if (shape.bits < 0x80) {
        char *const out = (char *)Allocate(hooks, n + 1);
        if (out == nullptr)
            return Reason::kNoMemory;
        for (size_t at = 0; at < n;) {
            if (checker.Stop()) {
                if (!HostAllocates(hooks))
                    PlatformHeapFree(out);
                return Reason::kStopped;
            }
            const size_t end = checker.End(units, n, at);
            NarrowUnits(units + at, end - at, (uint8_t *)out + at);
            at = end;
        }
        out[n] = 0;
        r->data = out;
        r->length = n;
        return Reason::kNone;
    }
    const bool replace = (flags & ZELK_REPLACE_LONE) != 0;
    Utf8Measure m = {true, MaxUtf8Bytes(n), 0, 0, 0};
    if (m.bytes > kUnmeasuredBytes && !Measure(units, n, checker, &m))
        return Reason::kStopped;
    if (!m.ok && !replace) {
        r->at = m.loneAt;
        r->unit = m.loneUnit;
        return Reason::kLoneSurrogate;
    }
    if (!m.ok) /* replaced, each lone unit (3 bytes) as U+FFFD (3 bytes) */
        m.bytes = MaxUtf8Bytes(n);
    char *const out = (char *)Allocate(hooks, m.bytes + kUtf8Slack + 1);
    if (out == nullptr)
        return Reason::kNoMemory;
    size_t replaced = 0;
    char *d = out;
    /* Each piece's slack is overwritten by the next; the block's own slack
     * takes the last. */
    for (size_t at = 0; at < n;) {
        if (checker.Stop()) {
            if (!HostAllocates(hooks))
                PlatformHeapFree(out);
            return Reason::kStopped;
        }
        const size_t end = checker.End(units, n, at);
        d = UnitsToUtf8(units + at, end - at, d, &replaced);
        at = end;
    }
    if (replaced != 0 && !replace) {
        /* Written before it was measured: only a refused measure says where
         * the lone surrogate is. */
        if (!HostAllocates(hooks))
            PlatformHeapFree(out);
        if (!Measure(units, n, checker, &m))
            return Reason::kStopped;
        r->at = m.loneAt;
        r->unit = m.loneUnit;
        return Reason::kLoneSurrogate;
    }
    *d = 0;
    r->data = out;
    r->length = (size_t)(d - out);
    r->replaced = replaced;
    return Reason::kNone;
}

uint32_t ShapeOf(const TextShape &shape)
{
    uint32_t s = 0;
    if (shape.bits < 0x80)
        s |= ZELK_TEXT_ASCII;
    if (shape.bits < 0x100)
        s |= ZELK_TEXT_LATIN1;
    if (shape.surrogates)
        s |= ZELK_TEXT_SURROGATES;
    return s;
}

/* Where the first thing a text leaves out starts, for its warning. */
size_t LeftOutAt(const LeftOut &l)
{
    if (l.bytesAfterEnd != 0)
        return l.streamEnd;
    if (l.unitsAfterZero != 0)
        return l.zeroAt;
    return 0;
}

/* ZELK_SALVAGE for a value the library refused: what its diagnosis kept
 * of a damaged, cut or mis-summed stream, in a block of the library's
 * kind, so it goes out by the same roads as a decoded text; the fault's
 * reason in r->verdict. kNone with *text set, or the value's reason. */
Reason Salvage(const ZelkUnit *units, size_t count, const Checker &checker, DecodedText *text,
               zelk_text *r)
{
    ZELK_TRY {
        Explanation e;
        UnitString kept;
        StopAsk ask{&checker};
        if (!ExplainFailed(units, count, &e, &kept, ask.Get()))
            return ask.said ? Reason::kStopped : Reason::kNoMemory;
        if (!e.salvageable)
            return e.reason;
        const size_t n = kept.size();
        ZelkUnit *block = (ZelkUnit *)PlatformHeapAlloc((n + 1) * sizeof(ZelkUnit));
        if (block == nullptr)
            return Reason::kNoMemory;
        memcpy(block, kept.c_str(), (n + 1) * sizeof(ZelkUnit));
        text->units = block;
        text->shape = ScanText(block, n + 1);
        r->shape = ZELK_TEXT_PARTIAL;
        r->verdict = (int32_t)e.reason;
        r->at = e.faultAt;
        return Reason::kNone;
    } ZELK_CATCH(std::bad_alloc) {
        return Reason::kNoMemory;
    }
}

/* A host's hooks of this release's size or a later one's (which has more
 * fields after ours). */
bool HooksValid(const zelk_hooks *hooks) { return hooks == nullptr || hooks->size >= sizeof(zelk_hooks); }

Reason Finish(zelk_text *r, Reason reason)
{
    r->reason = (int32_t)reason;
    return reason;
}

/* Whether a call may go on: somewhere to put its result, hooks it can read. */
bool Usable(const zelk_hooks *hooks, zelk_text *result)
{
    if (result == nullptr)
        return false;
    if (HooksValid(hooks))
        return true;
    ClearResult(result);
    Finish(result, Reason::kBadArgument);
    return false;
}

} // namespace

void ClearResult(zelk_text *r)
{
    memset(r, 0, sizeof *r);
}

bool Scratch::Reserve(size_t want)
{
    if (want <= capacity)
        return true;
    if (units == nullptr && want <= kInline) {
        units = inline_;
        capacity = kInline;
        return true;
    }
    if (want > SIZE_MAX / 4 / sizeof(ZelkUnit))
        return false;
    size_t grown = std::max<size_t>(capacity * 2, 256);
    while (grown < want)
        grown *= 2;
    ZelkUnit *block = (ZelkUnit *)PlatformHeapAlloc(grown * sizeof(ZelkUnit));
    if (block == nullptr)
        return false;
    if (units != inline_)
        PlatformHeapFree(units);
    units = block;
    capacity = grown;
    return true;
}

Scratch::~Scratch()
{
    if (units != inline_)
        PlatformHeapFree(units);
}

Reason ToUnits(const void *data, size_t length, uint32_t flags, bool bytes, Scratch *scratch,
               size_t *count, zelk_text *r, const ZelkUnit **units)
{
    if (data == nullptr && length != 0)
        return Reason::kBadArgument;
    if (!bytes && (flags & ZELK_TERMINATED) && data != nullptr) {
        /* The host's units where they are, the zero after them its own. */
        const uint16_t *s = (const uint16_t *)data;
        const size_t nul = ScanText((const ZelkUnit *)s, length + 1).length;
        if (nul != length) {
            r->at = nul;
            return Reason::kHoldsNul;
        }
        *count = length;
        *units = (const ZelkUnit *)s;
        return Reason::kNone;
    }
    if (!scratch->Reserve(length + 1))
        return Reason::kNoMemory;
    ZelkUnit *const out = scratch->units;
    if (!bytes) {
        const uint16_t *s = (const uint16_t *)data;
        if (length != 0 && CopyUnits(s, length, out)) {
            r->at = (size_t)(std::find(s, s + length, uint16_t(0)) - s);
            return Reason::kHoldsNul;
        }
        *count = length;
    } else if (flags & (ZELK_FROM_ASCII | ZELK_FROM_LATIN1)) {
        const uint8_t *s = (const uint8_t *)data;
        unsigned bits = 0;
        bool nul = false;
        if (length != 0)
            WidenBytes(s, length, out, &bits, &nul);
        if (nul) {
            r->at = (size_t)(std::find(s, s + length, uint8_t(0)) - s);
            return Reason::kHoldsNul;
        }
        if ((bits & 0x80) && !(flags & ZELK_FROM_LATIN1)) {
            r->at = (size_t)(std::find_if(s, s + length, [](uint8_t c) { return c >= 0x80; }) - s);
            return Reason::kNotAscii;
        }
        *count = length;
    } else {
        const Utf8Decoded d =
            Utf8ToUnits((const char *)data, length, out, LoneSurrogates::kRefuse);
        if (d.status != Utf8Status::kOk) {
            r->at = d.at;
            return d.status == Utf8Status::kHoldsNul ? Reason::kHoldsNul : Reason::kNotUtf8;
        }
        *count = d.units;
    }
    out[*count] = 0;
    *units = out;
    return Reason::kNone;
}

Reason DecodeValue(const void *data, size_t length, uint32_t flags, bool bytes,
                   const zelk_hooks *hooks, Scratch *scratch, zelk_text *r)
{
    ClearResult(r);
    const Checker checker{hooks};
    size_t count = 0;
    const ZelkUnit *units = nullptr;
    Reason reason = Reason::kNone;
    /* The host's terminated units are read where they are, and the U+0000
     * that refuses them looked for only when the library's own reading of
     * them (up to their first zero unit) does not already rule it out. */
    const bool inPlace = !bytes && (flags & ZELK_TERMINATED) && data != nullptr;
    if (inPlace) {
        units = (const ZelkUnit *)data;
        count = length;
    } else {
        reason = ToUnits(data, length, flags, bytes, scratch, &count, r, &units);
        if (reason != Reason::kNone)
            return Finish(r, reason);
    }
    if (checker.Stop())
        return Finish(r, Reason::kStopped);
    DecodedText text;
    const DecodeStatus status = DecodePacked(units, count, &text);
    if (inPlace) {
        const bool whole = status == DecodeStatus::kOk &&
                           text.facts.packedBytes == count / 2 + (count & 1) &&
                           (count == 0 || units[count - 1] != 0);
        const size_t nul = whole ? count : ScanText(units, count + 1).length;
        if (nul != count) {
            if (status == DecodeStatus::kOk)
                ReleaseText(text.units);
            r->at = nul;
            return Finish(r, Reason::kHoldsNul);
        }
    }
    switch (status) {
    case DecodeStatus::kOk: break;
    case DecodeStatus::kTooLong: return Finish(r, Reason::kTooLong);
    case DecodeStatus::kNoMemory: return Finish(r, Reason::kNoMemory);
    case DecodeStatus::kNotPacked:
        if (flags & ZELK_SALVAGE) {
            reason = Salvage(units, count, checker, &text, r);
            if (reason != Reason::kNone)
                return Finish(r, reason);
            break;
        }
        if (flags & ZELK_NO_DIAGNOSIS)
            return Finish(r, Reason::kNotPacked);
        ZELK_TRY {
            /* The diagnosis goes in pieces, the stop asked between them. */
            Explanation e;
            StopAsk ask{&checker};
            if (!ExplainFailed(units, count, &e, nullptr, ask.Get()))
                return Finish(r, ask.said ? Reason::kStopped : Reason::kNotPacked);
            return Finish(r, e.reason);
        } ZELK_CATCH(std::bad_alloc) {
            return Finish(r, Reason::kNotPacked);
        }
    }
    r->shape |= ShapeOf(text.shape);
    if (!(r->shape & ZELK_TEXT_PARTIAL) && MayLeaveOut(text.facts)) {
        const LeftOut l = LeftOutOf(text.facts);
        r->warning = (int32_t)LeftOutReason(l);
        if (r->warning != 0 && (flags & ZELK_STRICT)) {
            r->at = LeftOutAt(l);
            ReleaseText(text.units);
            return Finish(r, (Reason)r->warning);
        }
    }
    const size_t n = text.shape.length;
    switch (flags & 0xF) {
    case ZELK_TO_UTF8:
        reason = WriteUtf8(text.units, text.shape, flags, hooks, r);
        break;
    case ZELK_TO_NARROW:
        if (text.shape.bits < 0x100) {
            /* In the library's own block, front to back, unless the host
             * gives the block: each byte lands before the unit it comes from. */
            uint8_t *out = HostAllocates(hooks) ? (uint8_t *)Allocate(hooks, n + 1)
                                                : (uint8_t *)text.units;
            if (out == nullptr) {
                reason = Reason::kNoMemory;
                break;
            }
            NarrowUnits(text.units, n, out);
            out[n] = 0;
            if (out == (uint8_t *)text.units)
                text.units = nullptr;
            r->data = out;
            r->length = n;
            r->shape |= ZELK_TEXT_NARROWED;
            break;
        }
        /* units as they are */
        [[fallthrough]];
    case ZELK_TO_UTF16:
        if (HostAllocates(hooks)) {
            ZelkUnit *out = (ZelkUnit *)Allocate(hooks, (n + 1) * sizeof(ZelkUnit));
            if (out == nullptr) {
                reason = Reason::kNoMemory;
                break;
            }
            memcpy(out, text.units, (n + 1) * sizeof(ZelkUnit));
            r->data = out;
        } else {
            /* The library's own block: zero after the text, on the process
             * heap as every block of ours. */
            r->data = text.units;
            text.units = nullptr;
        }
        r->length = n;
        break;
    default:
        reason = Reason::kBadArgument;
        break;
    }
    ReleaseText(text.units);
    if (reason != Reason::kNone) {
        r->data = nullptr;
        r->length = 0;
        /* A partial text the host's rules refuse leaves no mark of its salvage. */
        r->shape &= ~ZELK_TEXT_PARTIAL;
        r->verdict = 0;
    }
    return Finish(r, reason);
}

void ApplyHostRules(const ZelkUnit *packed, size_t count, uint32_t flags,
                    const zelk_hooks *hooks, Explanation *e)
{
    DecodedText text;
    if (DecodePacked(packed, count, &text) != DecodeStatus::kOk)
        return;
    Reason reason = Reason::kNone;
    size_t at = 0;
    const size_t n = text.shape.length;
    if ((flags & 0xF) == ZELK_TO_UTF8 && text.shape.surrogates) {
        const Utf8Measure m = MeasureUtf8(text.units, n, LoneSurrogates::kRefuse);
        if (!m.ok && !(flags & ZELK_REPLACE_LONE)) {
            reason = Reason::kLoneSurrogate;
            at = m.loneAt;
        } else if (!m.ok) {
            e->loneUnits = MeasureUtf8(text.units, n, LoneSurrogates::kReplace).replaced;
            e->loneAt = m.loneAt;
        }
    }
    if (reason == Reason::kNone && (flags & ZELK_STRICT) && e->leftOut.Any()) {
        reason = LeftOutReason(e->leftOut);
        at = LeftOutAt(e->leftOut);
    }
    if (reason == Reason::kNone && hooks != nullptr && hooks->accept != nullptr) {
        const int32_t host = hooks->accept((const uint16_t *)text.units, n, &at, hooks->context);
        if (host != 0)
            reason = (Reason)host;
    }
    ReleaseText(text.units);
    if (reason != Reason::kNone) {
        e->reason = reason;
        e->decoded = true;
        e->refusedAt = at;
        e->loneUnits = 0;
    }
}

} // namespace zelk

using namespace zelk;

/* The host's packer: the core's, whose compressors and buffers outlive a call. */
struct zelk_packer {
    Packer packer;
    std::string hex; /* the digits before they are handed */
};

namespace {

/* The result: bytes `s` and a zero, in a block of the host's choice. */
Reason Handed(const std::string &s, const zelk_hooks *hooks, zelk_text *r)
{
    char *out = (char *)Allocate(hooks, s.size() + 1);
    if (out == nullptr)
        return Finish(r, Reason::kNoMemory);
    memcpy(out, s.c_str(), s.size() + 1);
    r->data = out;
    r->length = s.size();
    return Finish(r, Reason::kNone);
}

constexpr size_t kKeptHexBytes = 1u << 20;

/* A text to pack, in units the packer reads, by the host's packer or a
 * packer of the call's own. */
Reason Pack(const ZelkUnit *units, size_t count, int level, const zelk_hooks *hooks,
            zelk_packer *kept, zelk_text *r)
{
    if (level < 0 || level > 9)
        return Finish(r, Reason::kBadArgument);
    const Checker checker{hooks};
    ZELK_TRY {
        std::string ownHex;
        StopAsk ask{&checker};
        std::unique_ptr<Packer> own;
        if (kept == nullptr) {
            own.reset(new (std::nothrow) Packer);
            if (own == nullptr)
                return Finish(r, Reason::kNoMemory);
        }
        Packer &packer = kept != nullptr ? kept->packer : *own;
        std::string &hex = kept != nullptr ? kept->hex : ownHex;
        hex.clear();
        /* A buffer grown for one long text is not kept for the next. */
        if (hex.capacity() > kKeptHexBytes)
            std::string().swap(hex);
        switch (packer.Pack(units, count, level, &hex, ask.Get())) {
        case PackStatus::kOk: break;
        case PackStatus::kHoldsNul:
            r->at = (size_t)(std::find(units, units + count, ZelkUnit(0)) - units);
            return Finish(r, Reason::kHoldsNul);
        case PackStatus::kCannotPack:
            return Finish(r, packer.Stopped()       ? Reason::kStopped
                             : packer.OutOfMemory() ? Reason::kNoMemory
                                                    : Reason::kCannotPack);
        }
        return Handed(hex, hooks, r);
    } ZELK_CATCH(std::bad_alloc) {
        return Finish(r, Reason::kNoMemory);
    } ZELK_CATCH_ANY {
        /* std::length_error and the like: a text beyond what can be held. */
        return Finish(r, Reason::kCannotPack);
    }
}

/* An explanation's JSON or line, or a warning's words, as the result. */
Reason Worded(const Explanation &e, uint32_t flags, const zelk_hooks *hooks, zelk_text *r)
{
    std::string words;
    if (flags & ZELK_EXPLAIN_LEFT_OUT) {
        if (!e.Failed())
            words = NotedText(e.leftOut, "left out");
    } else {
        words = flags & ZELK_EXPLAIN_TEXT ? ExplanationText(e) : ExplanationJson(e);
    }
    const Reason reason = Handed(words, hooks, r);
    if (reason == Reason::kNone)
        r->verdict = (int32_t)e.reason;
    return reason;
}

Reason Explain(const void *data, size_t length, uint32_t flags, bool bytes,
               const zelk_hooks *hooks, zelk_text *r)
{
    ClearResult(r);
    ZELK_TRY {
        Scratch scratch;
        size_t count = 0;
        Explanation e;
        const ZelkUnit *units = nullptr;
        const Reason refused = ToUnits(data, length, flags, bytes, &scratch, &count, r, &units);
        if (refused == Reason::kBadArgument || refused == Reason::kNoMemory)
            return Finish(r, refused);
        const Checker checker{hooks};
        StopAsk ask{&checker};
        if (refused != Reason::kNone) {
            e = ExplainRefused(refused);
        } else if (!ExplainPacked(units, count, &e, nullptr, ask.Get())) {
            return Finish(r, ask.said ? Reason::kStopped : Reason::kNoMemory);
        } else if (!e.Failed()) {
            ApplyHostRules(units, count, flags, hooks, &e);
        }
        if (Worded(e, flags, hooks, r) != Reason::kNone)
            return Reason::kNoMemory;
        r->warning = e.Failed()        ? 0
                     : e.Warned()      ? (int32_t)LeftOutReason(e.leftOut)
                     : e.loneUnits != 0 ? (int32_t)Reason::kLoneSurrogate
                                        : 0;
        return Reason::kNone;
    } ZELK_CATCH(std::bad_alloc) {
        ClearResult(r);
        return Finish(r, Reason::kNoMemory);
    }
}

int32_t DecodeOne(const void *data, size_t length, uint32_t flags, bool bytes,
                  const zelk_hooks *hooks, zelk_text *result)
{
    if (!Usable(hooks, result))
        return ZELK_BAD_ARGUMENT;
    Scratch scratch;
    return (int32_t)DecodeValue(data, length, flags, bytes, hooks, &scratch, result);
}

/* The packer reads units: UTF-8 is made units first (refused by the
 * position it goes wrong at); units are packed where they are, the packer
 * refusing a U+0000 itself. */
int32_t EncodeOne(const void *text, size_t length, bool bytes, int level,
                  const zelk_hooks *hooks, zelk_packer *packer, zelk_text *result)
{
    if (!Usable(hooks, result))
        return ZELK_BAD_ARGUMENT;
    ClearResult(result);
    if (text == nullptr && length != 0)
        return (int32_t)Finish(result, Reason::kBadArgument);
    static const ZelkUnit kNothing = 0;
    if (!bytes)
        return (int32_t)Pack(text != nullptr ? (const ZelkUnit *)text : &kNothing, length, level,
                             hooks, packer, result);
    Scratch scratch;
    size_t count = 0;
    const ZelkUnit *units = nullptr;
    const Reason refused = ToUnits(length ? text : "", length, 0, true, &scratch, &count, result,
                                   &units);
    if (refused != Reason::kNone)
        return (int32_t)Finish(result, refused);
    return (int32_t)Pack(units, count, level, hooks, packer, result);
}

} // namespace

extern "C" {

const char *ZELK_CALL zelk_version(void) { return ZELKIMPORT_VERSION_STRING; }

uint32_t ZELK_CALL zelk_version_number(void)
{
    return ZELKIMPORT_VERSION_MAJOR * 10000u + ZELKIMPORT_VERSION_MINOR * 100u +
           ZELKIMPORT_VERSION_PATCH;
}

const char *ZELK_CALL zelk_reason_code(int32_t reason) { return ReasonCode((Reason)reason); }
const char *ZELK_CALL zelk_reason_name(int32_t reason) { return ReasonName((Reason)reason); }
const char *ZELK_CALL zelk_reason_message(int32_t reason) { return FailureText((Reason)reason); }

uint32_t ZELK_CALL zelk_processor_count(void) { return ProcessorCount(); }

int ZELK_CALL zelk_reason_is_packed_text_fault(int32_t reason)
{
    return reason >= 0 && reason < ZELK_REASON_COUNT && IsPackedTextFault((Reason)reason);
}

void ZELK_CALL zelk_free(void *block) { PlatformHeapFree(block); }

int32_t ZELK_CALL zelk_decode16(const uint16_t *packed, size_t count, uint32_t flags,
                                const zelk_hooks *hooks, zelk_text *result)
{
    return DecodeOne(packed, count, flags, false, hooks, result);
}

int32_t ZELK_CALL zelk_decode8(const char *packed, size_t bytes, uint32_t flags,
                               const zelk_hooks *hooks, zelk_text *result)
{
    return DecodeOne(packed, bytes, flags, true, hooks, result);
}

int32_t ZELK_CALL zelk_encode16(const uint16_t *text, size_t count, int level,
                                const zelk_hooks *hooks, zelk_text *result)
{
    return EncodeOne(text, count, false, level, hooks, nullptr, result);
}

int32_t ZELK_CALL zelk_encode8(const char *text, size_t bytes, int level,
                               const zelk_hooks *hooks, zelk_text *result)
{
    return EncodeOne(text, bytes, true, level, hooks, nullptr, result);
}

zelk_packer *ZELK_CALL zelk_packer_new(void)
{
    return new (std::nothrow) zelk_packer;
}

void ZELK_CALL zelk_packer_free(zelk_packer *packer) { delete packer; }

int32_t ZELK_CALL zelk_packer_encode16(zelk_packer *packer, const uint16_t *text, size_t count,
                                       int level, const zelk_hooks *hooks, zelk_text *result)
{
    return EncodeOne(text, count, false, level, hooks, packer, result);
}

int32_t ZELK_CALL zelk_packer_encode8(zelk_packer *packer, const char *text, size_t bytes,
                                      int level, const zelk_hooks *hooks, zelk_text *result)
{
    return EncodeOne(text, bytes, true, level, hooks, packer, result);
}

int32_t ZELK_CALL zelk_explain16(const uint16_t *packed, size_t count, uint32_t flags,
                                 const zelk_hooks *hooks, zelk_text *result)
{
    if (!Usable(hooks, result))
        return ZELK_BAD_ARGUMENT;
    return (int32_t)Explain(packed, count, flags, false, hooks, result);
}

int32_t ZELK_CALL zelk_explain8(const char *packed, size_t bytes, uint32_t flags,
                                const zelk_hooks *hooks, zelk_text *result)
{
    if (!Usable(hooks, result))
        return ZELK_BAD_ARGUMENT;
    return (int32_t)Explain(packed, bytes, flags, true, hooks, result);
}

int32_t ZELK_CALL zelk_explain_reason(int32_t reason, uint32_t flags, const zelk_hooks *hooks,
                                      zelk_text *result)
{
    if (!Usable(hooks, result))
        return ZELK_BAD_ARGUMENT;
    ClearResult(result);
    if (reason <= ZELK_OK || reason >= ZELK_REASON_COUNT)
        return (int32_t)Finish(result, Reason::kBadArgument);
    ZELK_TRY {
        return (int32_t)Worded(ExplainRefused((Reason)reason), flags, hooks, result);
    } ZELK_CATCH(std::bad_alloc) {
        ClearResult(result);
        return (int32_t)Finish(result, Reason::kNoMemory);
    }
}

} // extern "C"
