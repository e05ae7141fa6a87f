/*
 * explain.cpp - an explanation from ReadString's facts or the library's
 * diagnosis, and its two renderings (JSON members, one line of text).
 */
#include "explain.h"

#include <stdio.h>

#include <algorithm>
#include <memory>

/* By its path, as decode.cpp does. */
#include "../ZelkImport/facts.h"

namespace zelk {

namespace {

// Used with unique_ptr, this hands the library's block back through ReleaseText on every way out
// of a function, a throw included. unique_ptr does not call it for a null pointer, so a diagnosis
// without a salvage needs no test.
struct DiagnosisRelease {
    void operator()(ZelkUnit *units) const { ReleaseText(units); }
};

// Both ExplainDecoded and ExplainFailed come here, so a sound value and a faulty one report their
// pairs alike. The sum skips kPairTwoDigits: specialPairs counts just the pairs read by some other
// rule.
void NotePairs(const ZelkUnit *packed, size_t count, const ZelkPairNotes &notes, Explanation *e)
{
    e->specialPairs = 0;
    for (unsigned r = 0; r < kPairRules; ++r)
        if (r != kPairTwoDigits)
            e->specialPairs += notes.pairs[r];
    e->firstPairAt = notes.firstAt;
    e->firstPairRule = notes.firstRule;
    e->firstPairUnits = 0;
    // Stops at the value's end: with count 5 and firstAt 4 just packed[4] is copied and
    // firstPairUnits is 1. A firstAt at or past count copies nothing.
    for (size_t i = notes.firstAt; i < count && i < notes.firstAt + 2; ++i)
        e->firstPair[e->firstPairUnits++] = packed[i];
}

// Called once decoding has failed, so no fault found must still give a failure, never kNone. The
// return after the switch catches a value outside the enumerators.
Reason ReasonOfFault(ZelkFault fault)
{
    switch (fault) {
    case kFaultNone: return Reason::kNotPacked; /* it failed all the same */
    case kFaultEmpty: return Reason::kEmpty;
    case kFaultTooLong: return Reason::kTooLong;
    case kFaultDamaged: return Reason::kDamagedStream;
    case kFaultChecksum: return Reason::kChecksumMismatch;
    case kFaultCutShort: return Reason::kCutShort;
    case kFaultPastCapacity: return Reason::kPastCapacity;
    case kFaultNoMemory: return Reason::kNoMemory;
    }
    return Reason::kNotPacked;
}

// The comma comes first, so a member must already stand before this one. The buffer takes 4 signs,
// 20 digits and the final zero, which leaves 39 characters for the name; snprintf would cut a
// longer one and break the JSON.
void Num(const char *name, size_t value, std::string *out)
{
    char buf[64];
    snprintf(buf, sizeof buf, ",\"%s\":%llu", name, (unsigned long long)value);
    out->append(buf);
}

void Null(const char *name, std::string *out)
{
    out->append(",\"").append(name).append("\":null");
}

/* A JSON string of ASCII text (the names, zlib's words), anything else
 * escaped, so the members stay ASCII whatever a database's encoding. */
void Str(const char *name, const std::string &value, std::string *out)
{
    out->append(",\"").append(name).append("\":\"");
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back((char)c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out->append(buf);
        } else {
            out->push_back((char)c);
        }
    }
    out->push_back('"');
}

/* The member's value, or null where it does not apply. */
void NumIf(bool when, const char *name, size_t value, std::string *out)
{
    if (when)
        Num(name, value, out);
    else
        Null(name, out);
}

// The value is built before the test, even where null is written, so ReasonName and PairRuleName
// are also called for explanations that have no reason or no special pair.
void StrIf(bool when, const char *name, const std::string &value, std::string *out)
{
    if (when)
        Str(name, value, out);
    else
        Null(name, out);
}

/* A character as people read it in a message: printable ASCII in quotes,
 * anything else by its code. */
std::string Shown(const ZelkUnit *units, unsigned count)
{
    std::string s;
    bool plain = true;
    // The space fails this test too, since quoted white space is hard to read. One such unit puts
    // them all in codes: 'A' and a space give U+0041 U+0020.
    for (unsigned i = 0; i < count; ++i)
        plain = plain && units[i] > 0x20 && units[i] < 0x7F;
    if (plain) {
        s.push_back('\'');
        for (unsigned i = 0; i < count; ++i)
            s.push_back((char)units[i]);
        s.push_back('\'');
        return s;
    }
    for (unsigned i = 0; i < count; ++i) {
        char buf[16];
        snprintf(buf, sizeof buf, "%sU+%04X", i ? " " : "", (unsigned)units[i]);
        s.append(buf);
    }
    return s;
}

// The conversions in the format must all be for unsigned long long, three at most; arguments it
// does not use are ignored. Output past 255 characters is cut, so longer words are joined on as
// strings instead.
std::string Format(const char *format, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0)
{
    char buf[256];
    snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

/* "1 packed byte", "2 packed bytes". */
std::string Count(size_t n, const char *what)
{
    // The s goes on the very end, so the noun must come last in `what` and have a regular plural.
    // Zero takes the plural: "0 units".
    return Format("%llu ", n) + what + (n == 1 ? "" : "s");
}

// The faults met while reading a stream, for which ExplainFailed has filled in capacity, bytesRead
// and faultAt. AppendExplanationMembers writes those as null for any other failure.
bool StreamFault(Reason r)
{
    return r == Reason::kDamagedStream || r == Reason::kChecksumMismatch ||
           r == Reason::kCutShort || r == Reason::kPastCapacity;
}

} // namespace

// Expects the text DecodePacked gave with kOk for these same units. It reads the facts only; the
// block stays the caller's to release.
void ExplainDecoded(const ZelkUnit *packed, size_t count, const DecodedText &text,
                    Explanation *e)
{
    *e = Explanation();
    const DecodeFacts &f = text.facts;
    e->packed = true;
    e->packedUnits = count;
    e->packedBytes = f.packedBytes;
    // The library's bound on inflated bytes, from the packed ones: 3 packed bytes allow 10 x (3 +
    // 2) = 50.
    e->capacity = 10 * (f.packedBytes + 2);
    e->streamBytes = f.streamBytes;
    e->inflatedBytes = f.inflatedBytes;
    e->textUnits = f.textUnits;
    e->leftOut = LeftOutOf(f);
    ZelkPairNotes notes;
    ConvertPairsNoting(packed, count, nullptr, &notes);
    NotePairs(packed, count, notes, e);
}

// True means that *e explains the value, be it sound or faulty, so a caller must still ask
// e->Failed(). False means memory ran out. A value that decodes leaves *salvaged as it was.
bool ExplainPacked(const ZelkUnit *packed, size_t count, Explanation *e, UnitString *salvaged)
{
    DecodedText text;
    const DecodeStatus status = DecodePacked(packed, count, &text);
    if (status == DecodeStatus::kOk) {
        const std::unique_ptr<ZelkUnit, DiagnosisRelease> held(text.units);
        ExplainDecoded(packed, count, text, e);
        return true;
    }
    // Running out of memory says nothing about the value, so no diagnosis is tried. The other
    // failures are read a second time below, for a finer cause than DecodeStatus has.
    if (status == DecodeStatus::kNoMemory) {
        *e = ExplainRefused(Reason::kNoMemory);
        return false;
    }
    return ExplainFailed(packed, count, e, salvaged);
}

// For a value that DecodePacked has already refused. A null `salvaged` tells the diagnosis that no
// salvaged text is wanted; the counts are filled in either way.
bool ExplainFailed(const ZelkUnit *packed, size_t count, Explanation *e, UnitString *salvaged)
{
    *e = Explanation();
    ZelkDiagnosis d;
    DiagnosePacked(packed, count, salvaged != nullptr, &d);
    const std::unique_ptr<ZelkUnit, DiagnosisRelease> salvage(d.salvage);
    e->reason = ReasonOfFault(d.fault);
    if (e->reason == Reason::kNoMemory)
        return false;
    // none_of holds for an empty range, hence the test of count: an empty value is reported as
    // empty. Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61); digits are compared without it, or
    // 0x10 would pass for '0'.
    e->noDigits = count != 0 && std::none_of(packed, packed + count, [](ZelkUnit u) {
        return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'f');
    });
    e->packed = true;
    e->packedUnits = d.packedUnits;
    e->packedBytes = d.packedBytes;
    // These two have no stream to describe, so just the packed sizes are set. *salvaged is not
    // cleared on this way out either.
    if (d.fault == kFaultEmpty || d.fault == kFaultTooLong)
        return true;
    NotePairs(packed, count, d.pairs, e);
    e->capacity = d.capacity;
    e->bytesRead = d.bytesRead;
    e->faultAt = d.faultAt;
    e->inflatedBytes = d.inflatedBytes;
    e->excessBytes = d.excessBytes;
    e->excessAtLeast = d.excessAtLeast;
    e->zlibMessage = d.zlibMessage;
    // Text past the capacity is not offered, though salvageUnits is set for it as well; both
    // renderings ask this flag before they show the count.
    e->salvageable = d.fault == kFaultDamaged || d.fault == kFaultChecksum ||
                     d.fault == kFaultCutShort;
    e->salvageUnits = d.textUnits;
    // Copied because the library's block is released on return. Clearing first keeps an earlier
    // value's text from passing for this one's when nothing was salvaged.
    if (salvaged != nullptr) {
        salvaged->clear();
        if (d.salvage != nullptr)
            salvaged->assign(d.salvage, d.salvageUnits);
    }
    return true;
}

Explanation ExplainRefused(Reason reason)
{
    Explanation e;
    e.reason = reason;
    return e;
}

// Gives one reason where several may hold, in the order the warnings array lists them: 4 bytes
// after the end and an odd byte give kBytesAfterEnd. kNone comes back exactly when l.Any() is
// false.
Reason LeftOutReason(const LeftOut &l)
{
    if (l.bytesAfterEnd != 0)
        return Reason::kBytesAfterEnd;
    if (l.unitsAfterZero != 0)
        return Reason::kUnitsAfterZero;
    if (l.oddByte >= 0)
        return Reason::kOddByte;
    return Reason::kNone;
}

// Tells only of what was dropped. The odd byte is kept in the text, so NotedText adds it, and a
// value with nothing else to note gives an empty string here.
std::string LeftOutText(const LeftOut &l)
{
    std::string s;
    if (l.bytesAfterEnd != 0)
        s += Count(l.bytesAfterEnd, "packed byte") +
             Format(" after the stream's end (from packed byte %llu, unit %llu)", l.streamEnd,
                    2 * (unsigned long long)l.streamEnd);
    if (l.unitsAfterZero != 0)
        s += (s.empty() ? "" : "; ") + Count(l.unitsAfterZero, "unit") +
             Format(" after a zero unit (unit %llu of the text)", l.zeroAt);
    return s;
}

// The verb goes before the dropped parts alone, since it would be untrue of the odd byte. With
// "leaves out", 3 units after zero unit 5 and no odd byte, the result is "leaves out 3 units after
// a zero unit (unit 5 of the text)".
std::string NotedText(const LeftOut &l, const char *verb)
{
    std::string s = LeftOutText(l);
    if (!s.empty())
        s = std::string(verb) + " " + s;
    // -1 stands for none, and 0 is a real odd byte, so the test is for the sign.
    if (l.oddByte >= 0)
        s += (s.empty() ? "" : "; ") +
             Format("the inflated bytes end in an odd byte (0x%02llX), kept as the text's last "
                    "character U+%04llX",
                    (unsigned long long)l.oddByte, (unsigned long long)l.oddByte);
    return s;
}

// Writes the members without braces, so a caller can put its own beside them. Members that do not
// apply are null rather than missing, except refused_at, so readers find the same keys for sound
// and faulty values.
void AppendExplanationMembers(const Explanation &e, std::string *out)
{
    const bool failed = e.Failed();
    // A value may decode and still be refused. It then has the verdict "failed" and a reason, but
    // also the sizes, ratio and warnings of a decoded text.
    const bool valid = !failed || e.decoded;
    const bool inflated = valid || StreamFault(e.reason);
    const bool stopped = failed && StreamFault(e.reason);
    const bool past = e.reason == Reason::kPastCapacity;
    const bool pairs = inflated && e.specialPairs != 0;
    out->append("\"verdict\":\"");
    out->append(failed ? "failed" : e.Noted() ? "warning" : "valid");
    out->push_back('"');
    StrIf(failed, "reason", ReasonName(e.reason), out);
    StrIf(!e.zlibMessage.empty(), "detail", e.zlibMessage, out);
    NumIf(e.packed, "packed_units", e.packedUnits, out);
    NumIf(e.packed, "packed_bytes", e.packedBytes, out);
    NumIf(inflated, "capacity", e.capacity, out);
    NumIf(inflated, "inflated_bytes", e.inflatedBytes, out);
    NumIf(valid, "stream_bytes", e.streamBytes, out);
    NumIf(valid, "text_units", e.textUnits, out);
    if (valid) {
        char buf[64];
        // 100 bytes inflated from 40 give 2.50. No packed bytes give 0.00, as a division by zero
        // would print something that is not JSON.
        snprintf(buf, sizeof buf, ",\"ratio\":%.2f",
                 e.packedBytes ? (double)e.inflatedBytes / (double)e.packedBytes : 0.0);
        out->append(buf);
    } else {
        Null("ratio", out);
    }
    if (e.decoded) /* only there, so every other value's members stay as they were */
        Num("refused_at", e.refusedAt, out);
    NumIf(stopped, "read_bytes", e.bytesRead, out);
    NumIf(stopped, "at_byte", e.faultAt, out);
    // Two units spell a byte, so byte 7 starts at unit 14.
    NumIf(stopped, "at_unit", 2 * e.faultAt, out);
    NumIf(past, "excess_bytes", e.excessBytes, out);
    if (past)
        out->append(e.excessAtLeast ? ",\"excess_at_least\":true" : ",\"excess_at_least\":false");
    else
        Null("excess_at_least", out);
    NumIf(e.salvageable, "salvage_units", e.salvageUnits, out);
    NumIf(inflated, "special_pairs", e.specialPairs, out);
    StrIf(pairs, "pair_rule", PairRuleName(e.firstPairRule), out);
    NumIf(pairs, "pair_at_unit", e.firstPairAt, out);
    if (pairs) {
        out->append(",\"pair_units\":[");
        for (unsigned i = 0; i < e.firstPairUnits; ++i)
            out->append(Format(i ? ",%llu" : "%llu", e.firstPair[i]));
        out->push_back(']');
    } else {
        Null("pair_units", out);
    }
    out->append(",\"warnings\":[");
    if (valid) {
        const LeftOut &l = e.leftOut;
        bool first = true;
        // Opens a warning and names its reason; each block below adds its numbers and must close
        // the brace itself. `first` is shared among them, so the comma is right whichever warnings
        // are present.
        auto open = [&](Reason r) {
            out->append(first ? "{" : ",{");
            first = false;
            out->append("\"reason\":\"").append(ReasonName(r)).push_back('"');
        };
        if (l.bytesAfterEnd != 0) {
            open(Reason::kBytesAfterEnd);
            Num("bytes", l.bytesAfterEnd, out);
            Num("at_byte", l.streamEnd, out);
            out->push_back('}');
        }
        if (l.unitsAfterZero != 0) {
            open(Reason::kUnitsAfterZero);
            Num("units", l.unitsAfterZero, out);
            Num("at_unit", l.zeroAt, out);
            out->push_back('}');
        }
        if (l.oddByte >= 0) {
            open(Reason::kOddByte);
            Num("byte", (size_t)l.oddByte, out);
            out->push_back('}');
        }
        // ExplainDecoded does not set loneUnits or loneAt, so its caller has to fill them in for
        // this warning to appear.
        if (e.loneUnits != 0) {
            open(Reason::kLoneSurrogate);
            Num("units", e.loneUnits, out);
            Num("at_unit", e.loneAt, out);
            out->push_back('}');
        }
    }
    out->push_back(']');
}

std::string ExplanationJson(const Explanation &e)
{
    std::string out = "{";
    AppendExplanationMembers(e, &out);
    out.push_back('}');
    return out;
}

std::string ExplanationText(const Explanation &e)
{
    std::string s;
    // Must come before the test of Failed(), which holds for these values too: their sizes are
    // known, and the message should say that they decode.
    if (e.decoded) {
        s = std::string(FailureText(e.reason)) + Format(" at %llu: ", e.refusedAt) +
            Count(e.textUnits, "text unit") + " from " + Count(e.packedBytes, "packed byte") +
            " decode, but are refused";
    } else if (!e.Failed()) {
        char ratio[32];
        snprintf(ratio, sizeof ratio, "%.2f",
                 e.packedBytes ? (double)e.inflatedBytes / (double)e.packedBytes : 0.0);
        s = "valid: " + Count(e.textUnits, "text unit") + " from " +
            Count(e.packedBytes, "packed byte") + " (" + Count(e.inflatedBytes, "byte") +
            " inflated, ratio " + ratio + ")";
        if (e.Warned())
            s += "; " + NotedText(e.leftOut, "leaves out");
        if (e.loneUnits != 0)
            s += "; " + Count(e.loneUnits, "unpaired surrogate") +
                 Format(" (the first at text unit %llu), written as U+FFFD in UTF-8", e.loneAt);
    } else if (e.noDigits) {
        /* Not a stream cut short, as the library's reading of it would
         * say: there is nothing of one. */
        s = std::string(FailureText(Reason::kNotPacked)) +
            ": it holds no hexadecimal digit, so it spells no stream";
    } else {
        s = FailureText(e.reason);
        switch (e.reason) {
        case Reason::kTooLong:
            s += ": " + Count(e.packedBytes, "packed byte") +
                 Format(", at most %llu", (unsigned long long)ZELK_MAX_PACKED_BYTES);
            break;
        case Reason::kDamagedStream:
            s += ": zlib says \"" + e.zlibMessage + "\"" +
                 Format(" at packed byte %llu (unit %llu); ", e.faultAt,
                        2 * (unsigned long long)e.faultAt) +
                 Count(e.inflatedBytes, "byte") + " inflated before it";
            break;
        case Reason::kChecksumMismatch:
            // faultAt is the first of the checksum's four bytes, so 20 reads as "packed bytes 20
            // to 23".
            s += Format(": the stream is whole, but its checksum (packed bytes %llu to %llu) "
                        "is not that of its ", e.faultAt, e.faultAt + 3) +
                 Count(e.inflatedBytes, "inflated byte");
            break;
        case Reason::kCutShort:
            s += ": looks cut short after " + Count(e.packedBytes, "packed byte") + "; " +
                 Count(e.inflatedBytes, "byte") + " inflated before";
            break;
        case Reason::kPastCapacity:
            s += Format(": inflates past the capacity of 10 x (n + 2) = %llu bytes by ",
                        e.capacity);
            // With excessAtLeast set, the count is a lower bound and the message must not give it
            // as exact.
            s += e.excessAtLeast ? "at least " : "";
            s += Count(e.excessBytes, "byte") + Format(" (from packed byte %llu)", e.faultAt);
            break;
        default:
            break;
        }
        if (e.salvageable)
            s += "; " + Count(e.salvageUnits, "text unit") + " before the fault";
    }
    // Added to sound and faulty values alike, as an odd pair often explains the fault named before
    // it.
    if (e.packed && e.specialPairs != 0) {
        s += "; " + Count(e.specialPairs, "pair") +
             Format(" not two plain digits, the first at unit %llu: ", e.firstPairAt);
        const std::string shown = " (" + Shown(e.firstPair, e.firstPairUnits) + ")";
        if (e.firstPairRule == kPairSpace)
            s += "white space" + shown + ", which the reader skips while each pair still "
                 "starts two characters on, so the digits after it pair up differently";
        else
            s += PairRuleName(e.firstPairRule) + shown;
    }
    return s;
}

} // namespace zelk
