/*
 * pairs.cpp - turns the characters of a packed text into packed bytes, one
 * byte for every two characters.
 *
 * The rules are those of a two-character hexadecimal field read from the
 * whole remaining text: leading white space skipped (and not counted), an
 * optional sign, a "0x" prefix that swallows the field, then at most two
 * ASCII hex digits. A field with no digit repeats the previous byte. Pairs of
 * two plain digits, the only kind real packed text holds, take a fast path
 * that gives the same byte the rules would.
 */
#include "lib_common.h"

namespace {

constexpr uint8_t kNotHex = 0xFF;

struct HexTable {
    uint8_t value[128];
    constexpr HexTable() : value()
    {
        for (int c = 0; c < 128; ++c)
            value[c] = kNotHex;
        for (int c = '0'; c <= '9'; ++c)
            value[c] = (uint8_t)(c - '0');
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = (uint8_t)(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c)
            value[c] = (uint8_t)(c - 'a' + 10);
    }
};
constexpr HexTable kHex;

inline unsigned HexValue(ZelkUnit c)
{
    return c < 128 ? kHex.value[c] : kNotHex;
}

/* Fixed rules up to U+00FF (U+0085 is deliberately not space); above it the
 * system decides. */
inline bool IsSpace(ZelkUnit c)
{
    if (c <= 0xFF)
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
    return PlatformIsSpaceAbove00FF(c);
}

struct SlowState {
    /* White-space skipping may run far past its pair. Remember where the last
     * run ended: every later pair that starts inside that run lands on the
     * same character, so a long run is scanned once, not once per pair. */
    size_t runEnd;
    bool runKnown;
    uint8_t previous;
};

uint8_t ConvertField(const ZelkUnit *text, size_t K, size_t p, SlowState *st)
{
    size_t q;
    if (st->runKnown && p <= st->runEnd) {
        q = st->runEnd;
    } else {
        q = p;
        while (q < K && IsSpace(text[q]))
            ++q;
        st->runEnd = q;
        st->runKnown = true;
    }
    if (q == K)
        return st->previous;

    unsigned width = 2;
    bool negative = false;
    if (text[q] == '+' || text[q] == '-') {
        negative = text[q] == '-';
        ++q;
        width = 1;
    } else if (text[q] == '0' && q + 1 < K && (text[q + 1] == 'x' || text[q + 1] == 'X')) {
        return st->previous;
    }

    unsigned value = 0;
    unsigned digits = 0;
    while (digits < width && q < K) {
        const unsigned d = HexValue(text[q]);
        if (d == kNotHex)
            break;
        value = value * 16 + d;
        ++q;
        ++digits;
    }
    if (digits == 0)
        return st->previous;
    return (uint8_t)(negative ? 0u - value : value);
}

} // namespace

void ConvertPairs(const ZelkUnit *text, size_t K, uint8_t *bytes)
{
    SlowState st = {0, false, 0};
    size_t p = 0;
    for (; p + 1 < K; p += 2) {
        const unsigned hi = HexValue(text[p]);
        const unsigned lo = HexValue(text[p + 1]);
        uint8_t byte;
        if ((hi | lo) <= 15)
            byte = (uint8_t)(hi << 4 | lo);
        else
            byte = ConvertField(text, K, p, &st);
        st.previous = byte;
        *bytes++ = byte;
    }
    if (p < K)
        *bytes = ConvertField(text, K, p, &st);
}
