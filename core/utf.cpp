/*
 * utf.cpp - UTF-8 <-> UTF-16 for every front end. Packed text is ASCII
 * almost always and decoded text often is, so both directions take whole
 * blocks of ASCII at a time (text_kernels.h); the rest goes by code point,
 * units to UTF-8 through a table rather than a branch per kind of
 * character, which text that mixes scripts word by word would mispredict.
 */
#include "utf.h"

#include "text_kernels.h"

namespace zelk {

namespace {

/* One multi-byte sequence at p (before end) as its code point; the number of
 * bytes it takes, or 0 if it is not one. Overlong forms and code points past
 * U+10FFFF are not; surrogates are returned for the caller to judge. */
inline size_t TakeSequence(const unsigned char *p, const unsigned char *end, unsigned *cp)
{
    const unsigned c = *p;
    unsigned need, least, value;
    if (c >= 0xC2 && c <= 0xDF) {
        value = c & 0x1F; need = 1; least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        value = c & 0x0F; need = 2; least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        value = c & 0x07; need = 3; least = 0x10000;
    } else {
        return 0;
    }
    if ((size_t)(end - p) <= need)
        return 0;
    for (unsigned i = 1; i <= need; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF)
        return 0;
    *cp = value;
    return need + 1;
}

/* The UTF-8 of every unit below U+10000: bytes in the low 24 bits, first
 * byte lowest, and their number in the top 8 bits; 0 for the zero unit and
 * for surrogates, which need a look at their neighbour. 256 KiB, made once. */
const uint32_t *Utf8Table()
{
    static const uint32_t *const table = [] {
        static uint32_t t[0x10000];
        for (unsigned cp = 1; cp < 0x10000; ++cp) {
            if (IsSurrogate(cp))
                continue;
            char b[4] = {0, 0, 0, 0};
            const size_t n = (size_t)(PutUtf8(cp, b) - b);
            t[cp] = (uint32_t)(unsigned char)b[0] | (uint32_t)(unsigned char)b[1] << 8 |
                    (uint32_t)(unsigned char)b[2] << 16 | (uint32_t)n << 24;
        }
        return t;
    }();
    return table;
}

constexpr unsigned kReplacement = 0xFFFD;

} // namespace

Utf8Decoded Utf8ToUnits(const char *s, size_t length, ZelkUnit *units, LoneSurrogates lone)
{
    const unsigned char *const begin = (const unsigned char *)s;
    const unsigned char *p = begin;
    const unsigned char *const end = begin + length;
    ZelkUnit *out = units;
    size_t replaced = 0;
    while (p < end) {
        const size_t run = WidenAsciiRun(p, (size_t)(end - p), out);
        p += run;
        out += run;
        /* Sixteen bytes one at a time before looking for a block of ASCII
         * again, so text that mixes scripts word by word pays for the block
         * test once per sixteen bytes, not once per byte. */
        for (const unsigned char *const stop = end - p > 16 ? p + 16 : end; p < stop;) {
            const unsigned c = *p;
            if (c < 0x80) {
                if (c == 0)
                    return {Utf8Status::kHoldsNul, 0, (size_t)(p - begin), replaced};
                *out++ = (ZelkUnit)c;
                ++p;
                continue;
            }
            unsigned cp;
            const size_t taken = TakeSequence(p, end, &cp);
            if (taken == 0)
                return {Utf8Status::kInvalid, 0, (size_t)(p - begin), replaced};
            if (IsSurrogate(cp)) {
                if (lone == LoneSurrogates::kRefuse)
                    return {Utf8Status::kInvalid, 0, (size_t)(p - begin), replaced};
                cp = kReplacement;
                ++replaced;
            }
            p += taken;
            if (cp < 0x10000) {
                *out++ = (ZelkUnit)cp;
            } else {
                cp -= 0x10000;
                *out++ = (ZelkUnit)(0xD800 | (cp >> 10));
                *out++ = (ZelkUnit)(0xDC00 | (cp & 0x3FF));
            }
        }
    }
    *out = 0;
    return {Utf8Status::kOk, (size_t)(out - units), 0, replaced};
}

Utf8Decoded Utf8ToUnits(const char *s, size_t length, UnitString *buffer, LoneSurrogates lone)
{
    if (buffer->size() < length + 1)
        buffer->resize(length + 1);
    return Utf8ToUnits(s, length, &(*buffer)[0], lone);
}

Utf8Measure MeasureUtf8(const ZelkUnit *units, size_t count, LoneSurrogates lone)
{
    const uint32_t *const table = Utf8Table();
    size_t bytes = 0, replaced = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t e = table[units[i]];
        if (e != 0) {
            bytes += e >> 24;
            continue;
        }
        const unsigned u = units[i];
        if (u == 0) {
            bytes += 1;
        } else if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
            bytes += 4;
            ++i;
        } else if (lone == LoneSurrogates::kRefuse) {
            return {false, bytes, replaced, i, u};
        } else {
            bytes += 3;
            ++replaced;
        }
    }
    return {true, bytes, replaced, 0, 0};
}

char *UnitsToUtf8(const ZelkUnit *units, size_t count, char *out, size_t *replaced)
{
    const uint32_t *const table = Utf8Table();
    char *o = out;
    size_t i = 0;
    while (i < count) {
        const size_t run = NarrowAsciiRun(units + i, count - i, (uint8_t *)o);
        i += run;
        o += run;
        /* Sixteen units by table before looking for ASCII again, so text
         * that is not ASCII pays for the block test once per sixteen. Each
         * entry is stored whole (three bytes) and the pointer moves by its
         * length, hence the slack the caller leaves. */
        for (const size_t stop = count - i > 16 ? i + 16 : count; i < stop; ++i) {
            const unsigned u = units[i];
            const uint32_t e = table[u];
            if (e != 0) {
                o[0] = (char)e;
                o[1] = (char)(e >> 8);
                o[2] = (char)(e >> 16);
                o += e >> 24;
            } else if (u == 0) {
                *o++ = 0;
            } else if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
                o = PutUtf8(JoinSurrogates(u, units[i + 1]), o);
                ++i;
            } else {
                o = PutUtf8(kReplacement, o);
                ++*replaced;
            }
        }
    }
    return o;
}

size_t AppendUtf8(const ZelkUnit *units, size_t count, std::string *out)
{
    const size_t at = out->size();
    out->resize(at + MaxUtf8Bytes(count) + kUtf8Slack);
    size_t replaced = 0;
    char *const begin = &(*out)[0];
    char *const end = UnitsToUtf8(units, count, begin + at, &replaced);
    out->resize((size_t)(end - begin));
    return replaced;
}

size_t UnitsToCodePoints(const ZelkUnit *units, size_t count, uint32_t *out)
{
    size_t o = 0, i = 0;
    while (i < count) {
        const size_t run = WidenUnitsRun(units + i, count - i, out + o);
        i += run;
        o += run;
        /* Then one by one past the block that holds a surrogate. */
        for (const size_t stop = count - i > 8 ? i + 8 : count; i < stop;) {
            unsigned c = units[i++];
            if (IsHighSurrogate(c) && i < count && IsLowSurrogate(units[i]))
                c = JoinSurrogates(c, units[i++]);
            out[o++] = c;
        }
    }
    return o;
}

size_t AstralCount(const uint32_t *cp, size_t count)
{
    size_t extra = 0;
    for (size_t i = 0; i < count; ++i)
        extra += cp[i] > 0xFFFF;
    return extra;
}

size_t CodePointsToUnits(const uint32_t *cp, size_t count, ZelkUnit *units, bool *nul)
{
    ZelkUnit *d = units;
    bool zero = false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = cp[i];
        zero |= c == 0;
        if (c > 0xFFFF) {
            *d++ = (ZelkUnit)(0xD800 + ((c - 0x10000) >> 10));
            *d++ = (ZelkUnit)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *d++ = (ZelkUnit)c;
        }
    }
    *nul = zero;
    return (size_t)(d - units);
}

uint64_t CountUtf8Units(const char *s, size_t length)
{
    uint64_t units = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = (uint8_t)s[i];
        units += (uint64_t)((b & 0xC0) != 0x80) + (uint64_t)(b >= 0xF0);
    }
    return units;
}

} // namespace zelk
