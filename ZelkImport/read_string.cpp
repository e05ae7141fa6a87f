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

/* The host's text is read up to its terminating zero and not one unit
 * further: a wide load could read past the end of the host's buffer (harmless
 * on a page, but outside what the host handed over, and a fault for the
 * sanitizers), so this stays a plain scan, unrolled. */
size_t UnitLength(const ZelkUnit *s)
{
    size_t k = 0;
    for (;; k += 4) {
        if (s[k] == 0)
            return k;
        if (s[k + 1] == 0)
            return k + 1;
        if (s[k + 2] == 0)
            return k + 2;
        if (s[k + 3] == 0)
            return k + 3;
    }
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

/* Every failure road returns through here, saying why. */
int32_t Fail(PlatformFailure cause)
{
    PlatformSetLastError(cause);
    return 0;
}

} // namespace

extern "C" ZELK_EXPORT int32_t ZELKIMPORT_CALL ReadString(const ZelkUnit *packedText,
                                                          ZelkUnit **textOut)
{
    if (packedText == nullptr || packedText[0] == 0 || textOut == nullptr)
        return Fail(kFailureBadArgument);

    const size_t K = UnitLength(packedText);
    const size_t n = K / 2 + (K & 1);
    if (n > (size_t)ZELK_MAX_PACKED_BYTES)
        return Fail(kFailureTooLong);

    uint8_t *scratch = (uint8_t *)BlockAlloc(K);
    if (scratch == nullptr)
        return Fail(kFailureNoMemory);
    ConvertPairs(packedText, K, scratch);

    uint8_t *inflated = nullptr;
    const int32_t length = InflateString(scratch, (int32_t)n, &inflated);
    BlockFree(scratch);
    if (length < 0)
        return 0; // InflateString has said why

    /* Room for K + 1 units as a host may expect, or more where a text that
     * compresses well needs it: every text within the capacity comes back
     * whole. Neither size can overflow: both are bounded by the capacity. */
    const size_t textUnits = TextUnits(inflated, (size_t)length);
    const size_t blockUnits = (textUnits > K ? textUnits : K) + 1;
    ZelkUnit *text = (ZelkUnit *)BlockAlloc(blockUnits * sizeof(ZelkUnit));
    if (text == nullptr) {
        BlockFree(inflated);
        return Fail(kFailureNoMemory);
    }
    /* Units are little-endian in the stream and on every target we build. */
    memcpy(text, inflated, textUnits * sizeof(ZelkUnit));
    BlockFree(inflated);
    *textOut = text;
    return 1;
}
