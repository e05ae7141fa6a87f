/*
 * text_kernels.cpp - the vector and plain forms of the front ends' loops.
 * The plain forms are what a build without SSE2 or NEON runs, and what the
 * vector forms finish their last few elements with. NEON has no byte mask
 * as SSE2's movemask gives; its horizontal minimum and maximum answer the
 * same questions (any zero, any high bit) in one step.
 */
#include "text_kernels.h"

#include <string.h>

#include "utf.h"

#if defined(ZELK_CORE_SSE2)
#include <emmintrin.h>
#elif defined(ZELK_CORE_NEON)
#include <arm_neon.h>
#endif

namespace zelk {

namespace {

#if defined(ZELK_CORE_NEON)
/* 0xFFFF in the lanes that hold a surrogate, 0xD800 to 0xDFFF. */
inline uint16x8_t SurrogateLanes(uint16x8_t v)
{
    // The mask keeps a unit's top five bits, which all surrogates share: 0xDC12 becomes 0xD800 and
    // matches, while 0xE000 stays 0xE000 and does not.
    return vceqq_u16(vandq_u16(v, vdupq_n_u16(0xF800)), vdupq_n_u16(0xD800));
}

inline uint16x8_t LoadUnits(const ZelkUnit *u)
{
    return vld1q_u16((const uint16_t *)u);
}

inline void StoreUnits(ZelkUnit *out, uint16x8_t v)
{
    vst1q_u16((uint16_t *)out, v);
}
#elif !defined(ZELK_CORE_SSE2)
/* Eight ASCII bytes, none of them NUL. */
inline bool PlainAscii8(const uint8_t *p)
{
    uint64_t v;
    // Copied rather than read through a cast pointer, since p may have any alignment.
    memcpy(&v, p, 8);
    // Less one, a zero byte borrows and gains a high bit, and ~v drops bytes that had one already.
    // The borrow may also flag a 0x01 next to a zero byte, but only when a real zero is there, so
    // the yes or no for the block stays exact.
    const uint64_t zeroByte = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
    return ((v & 0x8080808080808080ull) | zeroByte) == 0;
}
#else
/* Surrogates are 0xD800 to 0xDFFF; with the sign bit flipped, 0x5800 to
 * 0x5FFF, which signed compares can bound. */
inline __m128i SurrogateLanes(__m128i v)
{
    const __m128i t = _mm_xor_si128(v, _mm_set1_epi16((short)0x8000));
    return _mm_and_si128(_mm_cmpgt_epi16(t, _mm_set1_epi16(0x57FF)),
                         _mm_cmplt_epi16(t, _mm_set1_epi16(0x6000)));
}
#endif

} // namespace

const char *TextKernelsName()
{
#if defined(ZELK_CORE_SSE2)
    return "sse2";
#elif defined(ZELK_CORE_NEON)
    return "neon";
#else
    return "plain";
#endif
}

// The count is a multiple of the block, 16 bytes in the vector forms and 8 in the plain one, and
// is 0 when the first block fails or n is shorter. For 40 ASCII bytes SSE2 returns 32 and the
// plain form 40, so a caller must be able to advance by itself, as the loop in Utf8ToUnits does.
size_t WidenAsciiRun(const uint8_t *p, size_t n, ZelkUnit *out)
{
    size_t i = 0;
#if defined(ZELK_CORE_SSE2)
    const __m128i zero = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(p + i));
        /* A high bit or a NUL leaves the rest to the caller's byte loop. */
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))) != 0)
            break;
        // Interleaving with zero puts each byte in the low half of a little-endian unit: 0x41
        // becomes 0x0041.
        _mm_storeu_si128((__m128i *)(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128((__m128i *)(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#elif defined(ZELK_CORE_NEON)
    for (; n - i >= 16; i += 16) {
        // The limit below is 0x7F, not 0x80, because the bytes are compared less one: 0x7F passes
        // as 0x7E, and 0x80 is caught as 0x7F.
        const uint8x16_t v = vld1q_u8(p + i);
        /* Less one, a NUL wraps to 0xFF: one maximum finds it and any high
         * bit, which leave the rest to the caller's byte loop. */
        if (vmaxvq_u8(vsubq_u8(v, vdupq_n_u8(1))) >= 0x7F)
            break;
        StoreUnits(out + i, vmovl_u8(vget_low_u8(v)));
        StoreUnits(out + i + 8, vmovl_high_u8(v));
    }
#else
    for (; n - i >= 8 && PlainAscii8(p + i); i += 8)
        for (int k = 0; k < 8; ++k)
            out[i + k] = (ZelkUnit)p[i + k];
#endif
    return i;
}

// Unlike WidenAsciiRun, a zero unit does not end the run; it is narrowed to a zero byte.
size_t NarrowAsciiRun(const ZelkUnit *u, size_t n, uint8_t *out)
{
    size_t i = 0;
#if defined(ZELK_CORE_SSE2)
    for (; n - i >= 16; i += 16) {
        const __m128i a = _mm_loadu_si128((const __m128i *)(u + i));
        const __m128i b = _mm_loadu_si128((const __m128i *)(u + i + 8));
        // 0xFF80 covers the bits no ASCII unit has. One OR of both halves is enough, as the
        // question is only whether any of the sixteen units has such a bit.
        const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16((short)0xFF80));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
            break;
        _mm_storeu_si128((__m128i *)(out + i), _mm_packus_epi16(a, b));
    }
#elif defined(ZELK_CORE_NEON)
    for (; n - i >= 16; i += 16) {
        const uint16x8_t a = LoadUnits(u + i);
        const uint16x8_t b = LoadUnits(u + i + 8);
        if (vmaxvq_u16(vorrq_u16(a, b)) >= 0x80)
            break;
        vst1q_u8(out + i, vcombine_u8(vmovn_u16(a), vmovn_u16(b)));
    }
#else
    for (; n - i >= 8; i += 8) {
        unsigned all = 0;
        // The OR reaches 0x80 exactly when some unit does, so one compare judges all eight before
        // anything is written.
        for (int k = 0; k < 8; ++k)
            all |= u[i + k];
        if (all >= 0x80)
            break;
        for (int k = 0; k < 8; ++k)
            out[i + k] = (uint8_t)u[i + k];
    }
#endif
    return i;
}

// All n bytes are widened whatever they hold. Callers can count only on bit 0x80 of *bits: sixteen
// bytes of 0x41 give 0 in the vector forms and 0x41 in the plain one.
void WidenBytes(const uint8_t *s, size_t n, ZelkUnit *out, unsigned *bits, bool *nul)
{
    size_t i = 0;
    unsigned all = 0;
    bool zero = false;
#if defined(ZELK_CORE_SSE2)
    const __m128i z = _mm_setzero_si128();
    __m128i orv = z, zerov = z;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(s + i));
        orv = _mm_or_si128(orv, v);
        zerov = _mm_or_si128(zerov, _mm_cmpeq_epi8(v, z));
        _mm_storeu_si128((__m128i *)(out + i), _mm_unpacklo_epi8(v, z));
        _mm_storeu_si128((__m128i *)(out + i + 8), _mm_unpackhi_epi8(v, z));
    }
    all = _mm_movemask_epi8(orv) ? 0x80 : 0;
    zero = _mm_movemask_epi8(zerov) != 0;
#elif defined(ZELK_CORE_NEON)
    // The minimum starts at 0xFF so that an input shorter than one block does not report a zero.
    uint8x16_t orv = vdupq_n_u8(0), least = vdupq_n_u8(0xFF);
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t v = vld1q_u8(s + i);
        orv = vorrq_u8(orv, v);
        least = vminq_u8(least, v);
        StoreUnits(out + i, vmovl_u8(vget_low_u8(v)));
        StoreUnits(out + i + 8, vmovl_high_u8(v));
    }
    all = vmaxvq_u8(orv) >= 0x80 ? 0x80 : 0;
    zero = vminvq_u8(least) == 0;
#endif
    // Adds to what the blocks found, so a fault in either part is kept.
    for (; i < n; ++i) {
        all |= s[i];
        zero |= s[i] == 0;
        out[i] = s[i];
    }
    *bits = all;
    *nul = zero;
}

bool CopyUnits(const uint16_t *s, size_t n, ZelkUnit *out)
{
    if (n == 0)
        return false; /* an empty str's data may be any pointer, null included */
    // The whole copy comes before the search, so out is complete even when a zero ends the search
    // early.
    memcpy(out, s, n * sizeof(ZelkUnit));
    size_t i = 0;
#if defined(ZELK_CORE_SSE2)
    const __m128i z = _mm_setzero_si128();
    __m128i zerov = z;
    for (; i + 8 <= n; i += 8)
        zerov = _mm_or_si128(zerov, _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i *)(s + i)), z));
    if (_mm_movemask_epi8(zerov) != 0)
        return true;
#elif defined(ZELK_CORE_NEON)
    // Starts at the highest value, so fewer than eight characters leave the answer to the plain
    // loop.
    uint16x8_t least = vdupq_n_u16(0xFFFF);
    for (; i + 8 <= n; i += 8)
        least = vminq_u16(least, vld1q_u16(s + i));
    if (vminvq_u16(least) == 0)
        return true;
#endif
    for (; i < n; ++i)
        if (s[i] == 0)
            return true;
    return false;
}

void NarrowUnits(const ZelkUnit *u, size_t n, uint8_t *out)
{
    size_t i = 0;
#if defined(ZELK_CORE_SSE2)
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_loadu_si128((const __m128i *)(u + i));
        const __m128i hi = _mm_loadu_si128((const __m128i *)(u + i + 8));
        // Both loads precede the store, which fills bytes i to i + 15 of out; in place, those
        // units were read by now. Units above 0xFF break the precondition and differ by form:
        // 0x0100 saturates to 0xFF here, but the NEON and plain forms keep its low byte, 0x00.
        _mm_storeu_si128((__m128i *)(out + i), _mm_packus_epi16(lo, hi));
    }
#elif defined(ZELK_CORE_NEON)
    for (; i + 16 <= n; i += 16) {
        const uint16x8_t lo = LoadUnits(u + i);
        const uint16x8_t hi = LoadUnits(u + i + 8);
        vst1q_u8(out + i, vcombine_u8(vmovn_u16(lo), vmovn_u16(hi)));
    }
#endif
    for (; i < n; ++i)
        out[i] = (uint8_t)u[i];
}

// The vector forms stop at the start of the block with a surrogate, the plain form at the
// surrogate itself: with the first one at index 11 they return 8 and 11. UnitsToCodePoints gets
// the same text from either, as it goes on unit by unit.
size_t WidenUnitsRun(const ZelkUnit *u, size_t n, uint32_t *out)
{
    size_t i = 0;
#if defined(ZELK_CORE_SSE2)
    const __m128i z = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(u + i));
        if (_mm_movemask_epi8(SurrogateLanes(v)) != 0)
            break;
        _mm_storeu_si128((__m128i *)(out + i), _mm_unpacklo_epi16(v, z));
        _mm_storeu_si128((__m128i *)(out + i + 4), _mm_unpackhi_epi16(v, z));
    }
#elif defined(ZELK_CORE_NEON)
    for (; i + 8 <= n; i += 8) {
        const uint16x8_t v = LoadUnits(u + i);
        if (vmaxvq_u16(SurrogateLanes(v)) != 0)
            break;
        vst1q_u32(out + i, vmovl_u16(vget_low_u16(v)));
        vst1q_u32(out + i + 4, vmovl_high_u16(v));
    }
#else
    for (; i < n && !IsSurrogate(u[i]); ++i)
        out[i] = u[i];
#endif
    return i;
}

TextShape ScanText(const ZelkUnit *text, size_t room)
{
    size_t i = 0;
    unsigned all = 0;
    bool any = false;
#if defined(ZELK_CORE_SSE2)
    const __m128i z = _mm_setzero_si128();
    __m128i orv = z, sur = z;
    // A block with a zero unit is left before it is added to orv and sur, so whatever follows the
    // text's end in that block cannot reach bits or surrogates.
    for (; i + 8 <= room; i += 8) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(text + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, z)) != 0)
            break;
        orv = _mm_or_si128(orv, v);
        sur = _mm_or_si128(sur, SurrogateLanes(v));
    }
    alignas(16) uint16_t lanes[8];
    // SSE2 has no OR across lanes, so the eight are stored and joined one by one.
    _mm_store_si128((__m128i *)lanes, orv);
    for (uint16_t lane : lanes)
        all |= lane;
    any = _mm_movemask_epi8(sur) != 0;
#elif defined(ZELK_CORE_NEON)
    uint16x8_t orv = vdupq_n_u16(0), sur = vdupq_n_u16(0);
    for (; i + 8 <= room; i += 8) {
        const uint16x8_t v = LoadUnits(text + i);
        if (vminvq_u16(v) == 0)
            break;
        orv = vorrq_u16(orv, v);
        sur = vorrq_u16(sur, SurrogateLanes(v));
    }
    /* No horizontal OR: the four words' OR, then its halves'. */
    const uint64x2_t wide = vreinterpretq_u64_u16(orv);
    uint64_t folded = vgetq_lane_u64(wide, 0) | vgetq_lane_u64(wide, 1);
    // Each shift folds the upper half onto the lower: lanes 0x0041 and 0x4E00 end as 0x4E41 in the
    // low 16 bits, and the mask drops the rest.
    folded |= folded >> 32;
    folded |= folded >> 16;
    all = (unsigned)(folded & 0xFFFF);
    any = vmaxvq_u16(sur) != 0;
#else
    (void)room;
#endif
    // Only the zero unit ends this loop, not room, so the text must have one. With a zero at index
    // 11 and room for 24, the vector forms take units 0 to 7 as a block and this loop adds 8 to
    // 10, giving length 11.
    for (; text[i] != 0; ++i) {
        all |= text[i];
        any |= IsSurrogate(text[i]);
    }
    return {i, all, any};
}

} // namespace zelk
