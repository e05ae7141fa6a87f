/*
 * read_string.cpp - ReadString, the library's one export: packed text in, a
 * new UTF-16 string on the process heap out, or 0 with nothing changed.
 */
#include <string.h>

#include "lib_common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZELK_AVX2)
#include <immintrin.h>
#endif

namespace {

#if defined(__SSE2__)
/* Lane mask (two bits per unit) of the zero units among 8. */
inline unsigned ZeroUnits(__m128i units)
{
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_setzero_si128()));
}
#endif

#if defined(ZELK_AVX2)
/* From a 32-byte boundary on, 16 units a load, as UnitLength below. */
#if defined(__has_attribute)
#if __has_attribute(no_sanitize)
__attribute__((no_sanitize("address")))
#endif
#endif
ZELK_TARGET_AVX2 size_t WideUnitLength(const ZelkUnit *s, size_t k)
{
    const __m256i zero = _mm256_setzero_si256();
    for (;; k += 32) {
        const __m256i *v = (const __m256i *)(s + k);
        unsigned zeros;
        size_t at = k;
        if ((zeros = (unsigned)_mm256_movemask_epi8(
                 _mm256_cmpeq_epi16(_mm256_load_si256(v), zero))) != 0 ||
            (at += 16, zeros = (unsigned)_mm256_movemask_epi8(
                           _mm256_cmpeq_epi16(_mm256_load_si256(v + 1), zero))) != 0)
            return at + (size_t)__builtin_ctz(zeros) / 2;
    }
}
#endif

/* Eight units a load, from the first 16-byte boundary on. An aligned load
 * never crosses into another page, so reading the rest of the 16 bytes that
 * hold the terminating zero is safe, though those bytes may lie outside the
 * host's string; hence the sanitizer exemption. No load starts past those 16
 * bytes. */
#if defined(__SSE2__) && defined(__has_attribute)
#if __has_attribute(no_sanitize)
__attribute__((no_sanitize("address")))
#endif
#endif
size_t UnitLength(const ZelkUnit *s)
{
    size_t k = 0;
#if defined(__SSE2__)
    if (((uintptr_t)s & 1) == 0) {
        while (((uintptr_t)(s + k) & 15) != 0) {
            if (s[k] == 0)
                return k;
            ++k;
        }
#if defined(ZELK_AVX2)
        if (HaveAvx2()) {
            if (((uintptr_t)(s + k) & 31) != 0) {
                const unsigned zeros = ZeroUnits(_mm_load_si128((const __m128i *)(s + k)));
                if (zeros != 0)
                    return k + (size_t)__builtin_ctz(zeros) / 2;
                k += 8;
            }
            return WideUnitLength(s, k);
        }
#endif
        for (;; k += 32) {
            const __m128i *v = (const __m128i *)(s + k);
            unsigned zeros;
            size_t at = k;
            if ((zeros = ZeroUnits(_mm_load_si128(v))) != 0 ||
                (at += 8, zeros = ZeroUnits(_mm_load_si128(v + 1))) != 0 ||
                (at += 8, zeros = ZeroUnits(_mm_load_si128(v + 2))) != 0 ||
                (at += 8, zeros = ZeroUnits(_mm_load_si128(v + 3))) != 0)
                return at + (size_t)__builtin_ctz(zeros) / 2;
        }
    }
#endif
    while (s[k] != 0)
        ++k;
    return k;
}

#if defined(ZELK_AVX2)
/* Steps of 64 units up to the one that holds a zero unit; returns where
 * the steps stopped. */
ZELK_TARGET_AVX2 size_t ZeroFreeWideSteps(const uint8_t *inflated, size_t units)
{
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 64 <= units; i += 64) {
        const __m256i *v = (const __m256i *)(inflated + 2 * i);
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(v), zero),
                            _mm256_cmpeq_epi16(_mm256_loadu_si256(v + 1), zero)),
            _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(v + 2), zero),
                            _mm256_cmpeq_epi16(_mm256_loadu_si256(v + 3), zero)));
        if (!_mm256_testz_si256(any, any))
            break;
    }
    return i;
}
#endif

/* The text is the inflated units up to the first zero unit, or all of them.
 * An odd last byte pairs with the zero byte after it, which the result block
 * always has. */
size_t TextUnits(const uint8_t *inflated, size_t length)
{
    const size_t units = (length + 1) / 2;
    size_t i = 0;
#if defined(ZELK_AVX2)
    if (units >= 256 && HaveAvx2())
        i = ZeroFreeWideSteps(inflated, units);
#endif
#if defined(__SSE2__)
    /* 32 units a step, looking closer only at the step that holds a zero. */
    const __m128i zero = _mm_setzero_si128();
    for (; i + 32 <= units; i += 32) {
        const __m128i *v = (const __m128i *)(inflated + 2 * i);
        const __m128i any = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(_mm_loadu_si128(v), zero),
                         _mm_cmpeq_epi16(_mm_loadu_si128(v + 1), zero)),
            _mm_or_si128(_mm_cmpeq_epi16(_mm_loadu_si128(v + 2), zero),
                         _mm_cmpeq_epi16(_mm_loadu_si128(v + 3), zero)));
        if (_mm_movemask_epi8(any) != 0)
            break;
    }
    for (; i + 8 <= units; i += 8) {
        const unsigned zeros =
            ZeroUnits(_mm_loadu_si128((const __m128i *)(inflated + 2 * i)));
        if (zeros != 0)
            return i + (size_t)__builtin_ctz(zeros) / 2;
    }
#endif
    for (; i < units; ++i) {
        if (inflated[2 * i] == 0 && inflated[2 * i + 1] == 0)
            return i;
    }
    return units;
}

} // namespace

extern "C" ZELK_EXPORT int32_t ZELKIMPORT_CALL ReadString(const ZelkUnit *packedText,
                                                          ZelkUnit **textOut)
{
    if (packedText == nullptr || packedText[0] == 0 || textOut == nullptr)
        return 0;

    const size_t K = UnitLength(packedText);
    const size_t n = K / 2 + (K & 1);
    if (n > (size_t)ZELK_MAX_PACKED_BYTES)
        return 0;

    uint8_t *scratch = (uint8_t *)BlockAlloc(K);
    if (scratch == nullptr)
        return 0;
    ConvertPairs(packedText, K, scratch);

    uint8_t *inflated = nullptr;
    const int32_t length = InflateString(scratch, (int32_t)n, &inflated);
    BlockFree(scratch);
    if (length < 0)
        return 0;

    /* Room for K + 1 units as a host may expect, or more where a text that
     * compresses well needs it: every text within the capacity comes back
     * whole. Neither size can overflow: both are bounded by the capacity. */
    const size_t textUnits = TextUnits(inflated, (size_t)length);
    const size_t blockUnits = (textUnits > K ? textUnits : K) + 1;
    ZelkUnit *text = (ZelkUnit *)BlockAlloc(blockUnits * sizeof(ZelkUnit));
    if (text == nullptr) {
        BlockFree(inflated);
        return 0;
    }
    /* Units are little-endian in the stream and on every target we build. */
    memcpy(text, inflated, textUnits * sizeof(ZelkUnit));
    BlockFree(inflated);
    *textOut = text;
    return 1;
}
