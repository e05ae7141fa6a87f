/*
 * neon.cpp - the NEON table for 64-bit ARM: the length of the host's text by
 * aligned loads, the zero-unit scan, and the digit blocks of the pair
 * conversion (32 characters to 16 bytes). AdvSIMD has no byte mask as SSE2's
 * movemask gives: a comparison narrowed to a byte a lane and read as one
 * 64-bit word says where the first match is, and a horizontal minimum or
 * maximum says whether there is one at all.
 */
#include "kernels.h"

#if defined(ZELK_KERNELS_NEON)

#include <arm_neon.h>

namespace {

inline uint16x8_t LoadUnits(const void *p)
{
    /* A byte load: the inflated units and the host's text need not be
     * aligned to their width. */
    return vreinterpretq_u16_u8(vld1q_u8((const uint8_t *)p));
}

/* 0xFF in byte i of the word where unit i of the eight is zero. */
inline uint64_t ZeroUnitBytes(uint16x8_t units)
{
    return vget_lane_u64(vreinterpret_u64_u8(vmovn_u16(vceqzq_u16(units))), 0);
}

inline size_t FirstOf(uint64_t unitBytes)
{
    return (size_t)__builtin_ctzll(unitBytes) / 8;
}

/* A text at an odd address cannot be paired into units by aligned loads;
 * it takes the plain loop, out of line, so that the sanitizers see it. */
__attribute__((noinline)) size_t UnitLengthOdd(const ZelkUnit *s)
{
    return UnitLengthPlain(s);
}

/* The length of the host's text by aligned 16-byte loads, which never touch
 * a page the text does not (see UnitLengthSse2 in x86/sse2.cpp, the same
 * scan). */
ZELK_NO_SANITIZE_MEMORY size_t UnitLengthNeon(const ZelkUnit *s)
{
    const uintptr_t start = (uintptr_t)s;
    if ((start & 1) != 0)
        return UnitLengthOdd(s);
    const uint8_t *v = (const uint8_t *)(start & ~(uintptr_t)15);
    /* The units before the text's start, four bits of the word per byte. */
    uint64_t zeros = ZeroUnitBytes(LoadUnits(v)) >> ((start & 15) * 4);
    if (zeros != 0)
        return FirstOf(zeros);
    for (;;) {
        v += 16;
        zeros = ZeroUnitBytes(LoadUnits(v));
        if (zeros != 0)
            return ((uintptr_t)v - start) / 2 + FirstOf(zeros);
    }
}

/* Steps of 32 units while none is zero (one horizontal minimum each), then
 * the 8 units that hold the zero, then the plain loop for the last few. */
size_t FirstZeroUnitNeon(const uint8_t *inflated, size_t units)
{
    size_t i = 0;
    for (; i + 32 <= units; i += 32) {
        const uint8_t *v = inflated + 2 * i;
        const uint16x8_t least = vminq_u16(vminq_u16(LoadUnits(v), LoadUnits(v + 16)),
                                           vminq_u16(LoadUnits(v + 32), LoadUnits(v + 48)));
        if (vminvq_u16(least) == 0)
            break;
    }
    for (; i + 8 <= units; i += 8) {
        const uint64_t zeros = ZeroUnitBytes(LoadUnits(inflated + 2 * i));
        if (zeros != 0)
            return i + FirstOf(zeros);
    }
    return i + FirstZeroUnitPlain(inflated + 2 * i, units - i);
}

/* Digit values of 16 characters (as bytes), and in *ok a lane mask of those
 * that are hex digits. The subtractions wrap, so one unsigned bound each
 * takes only '0'-'9' and 'A'-'F' / 'a'-'f'. */
inline uint8x16_t HexNibbles(uint8x16_t c, uint8x16_t *ok)
{
    const uint8x16_t d = vsubq_u8(c, vdupq_n_u8('0'));
    const uint8x16_t isDigit = vcleq_u8(d, vdupq_n_u8(9));
    const uint8x16_t l = vsubq_u8(vorrq_u8(c, vdupq_n_u8(0x20)), vdupq_n_u8('a'));
    const uint8x16_t isLetter = vcleq_u8(l, vdupq_n_u8(5));
    *ok = vorrq_u8(isDigit, isLetter);
    return vbslq_u8(isDigit, d, vaddq_u8(l, vdupq_n_u8(10)));
}

inline bool AllSet(uint8x16_t mask)
{
    return vminvq_u8(mask) == 0xFF;
}

/* 2 * n characters as n first and n second characters of their pairs
 * (vld2 splits them), narrowed to bytes. Narrowing saturates, so a character
 * above U+00FF becomes 0xFF, never the digit in its low byte. */
inline uint8x16_t Narrowed(uint16x8_t a, uint16x8_t b)
{
    return vcombine_u8(vqmovn_u16(a), vqmovn_u16(b));
}

/* A block: 32 characters to 16 bytes if every one is a plain hex digit;
 * otherwise writes nothing and returns false. */
inline bool DigitBlock(const ZelkUnit *text, uint8_t *bytes)
{
    const uint16x8x2_t a = vld2q_u16((const uint16_t *)text);
    const uint16x8x2_t b = vld2q_u16((const uint16_t *)text + 16);
    uint8x16_t okHigh, okLow;
    const uint8x16_t high = HexNibbles(Narrowed(a.val[0], b.val[0]), &okHigh);
    const uint8x16_t low = HexNibbles(Narrowed(a.val[1], b.val[1]), &okLow);
    if (!AllSet(vandq_u8(okHigh, okLow)))
        return false;
    vst1q_u8(bytes, vorrq_u8(vshlq_n_u8(high, 4), low));
    return true;
}

/* 16 characters to 8 bytes, for what is left after the blocks: the first
 * characters of the pairs in the low half, the second in the high half. */
inline bool DigitHalfBlock(const ZelkUnit *text, uint8_t *bytes)
{
    const uint16x8x2_t a = vld2q_u16((const uint16_t *)text);
    uint8x16_t ok;
    const uint8x16_t v = HexNibbles(Narrowed(a.val[0], a.val[1]), &ok);
    if (!AllSet(ok))
        return false;
    vst1_u8(bytes, vorr_u8(vshl_n_u8(vget_low_u8(v), 4), vget_high_u8(v)));
    return true;
}

constexpr size_t kBlockChars = 32;

size_t DigitRunNeon(const ZelkUnit *text, size_t chars, uint8_t *bytes)
{
    size_t p = 0;
    while (p + kBlockChars <= chars && DigitBlock(text + p, bytes + p / 2))
        p += kBlockChars;
    if (chars - p >= kBlockChars)
        return p; // stopped at a block that is not all digits
    if (chars - p >= 16 && DigitHalfBlock(text + p, bytes + p / 2))
        p += 16;
    return p;
}

} // namespace

extern const Kernels kKernelsNeon = {
    "neon", UnitLengthNeon, FirstZeroUnitNeon, DigitRunNeon, kBlockChars, Adler32ShortPlain,
};

#endif
