/*
 * read_string.cpp - ReadString, the library's one export: packed text in, a
 * new UTF-16 string on the process heap out, or 0 with nothing changed and
 * the thread's last error saying why.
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

/* Length of the host's text, one unit at a time: for a text at an odd
 * address, which aligned vector loads cannot pair into units. */
size_t UnitLengthPlain(const ZelkUnit *s)
{
    size_t k = 0;
    while (s[k] != 0)
        ++k;
    return k;
}

#if defined(__SSE2__)
/* Length of the host's text with aligned 16-byte loads. An aligned load lies
 * within one aligned block, so it never touches a page the text does not: it
 * may read the units before the text's start and after its zero within the
 * same block, as the C library's own string scans do, and drops them. Those
 * bytes are outside what the host handed over, so the address and thread
 * sanitizers are kept out of this function (and of it alone). */
ZELK_NO_SANITIZE_MEMORY size_t UnitLengthAligned(const ZelkUnit *s)
{
    const uintptr_t start = (uintptr_t)s;
    const __m128i *v = (const __m128i *)(start & ~(uintptr_t)15);
    unsigned zeros = ZeroUnits(_mm_load_si128(v)) >> (start & 15);
    if (zeros != 0)
        return (size_t)__builtin_ctz(zeros) / 2;
    /* One aligned vector after another, and never one past the vector that
     * holds the zero. */
    for (;;) {
        zeros = ZeroUnits(_mm_load_si128(++v));
        if (zeros != 0)
            return ((uintptr_t)v - start + (size_t)__builtin_ctz(zeros)) / 2;
    }
}
#endif

size_t UnitLength(const ZelkUnit *s)
{
#if defined(__SSE2__)
    if (((uintptr_t)s & 1) == 0)
        return UnitLengthAligned(s);
#endif
    return UnitLengthPlain(s);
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

/* A packed text of up to this many bytes is rebuilt on the stack; with
 * zlib's state there too, a call stays well under 16 KiB of stack. */
constexpr size_t kStackStreamBytes = 4096;

extern "C" ZELK_EXPORT int32_t ZELKIMPORT_CALL ReadString(const ZelkUnit *packedText,
                                                          ZelkUnit **textOut)
{
    if (packedText == nullptr || packedText[0] == 0 || textOut == nullptr)
        return Fail(kFailureBadArgument);

    const size_t K = UnitLength(packedText);
    const size_t n = K / 2 + (K & 1);
    if (n > (size_t)ZELK_MAX_PACKED_BYTES)
        return Fail(kFailureTooLong);

    /* The pairs are converted straight into the rebuilt stream, behind its
     * two header bytes; a long one goes on the heap. */
    alignas(16) uint8_t onStack[kStackStreamBytes];
    const size_t streamBytes = n + 2;
    uint8_t *stream = onStack;
    uint8_t *onHeap = nullptr;
    if (streamBytes > sizeof onStack) {
        onHeap = (uint8_t *)BlockAlloc(streamBytes);
        if (onHeap == nullptr)
            return Fail(kFailureNoMemory);
        stream = onHeap;
    }
    /* The header every producer's stream is read with: deflate, 32 KiB
     * window, no dictionary; the producer's own two bytes were dropped. */
    stream[0] = 0x78;
    stream[1] = 0x9C;
    ConvertPairs(packedText, K, stream + 2);

    /* The host's block has room for K + 1 units as a host may expect, or
     * more where a text that compresses well needs it; it starts at the
     * first, which is all most texts need, or where the platform would rather
     * (see platform.h) at the whole capacity. */
    const size_t firstBytes = kPlatformReserveWholeCapacity ? 10 * (n + 2) + 2
                                                            : (K + 1) * sizeof(ZelkUnit);
    InflateResult inflated;
    const int32_t length = InflateString(stream, (int32_t)n, firstBytes, &inflated);
    BlockFree(onHeap);
    if (length < 0)
        return Fail(inflated.why);

    uint8_t *block = inflated.block;
    /* An odd last byte pairs with a zero byte; the block has room for it. */
    block[length] = 0;
    const size_t textUnits = TextUnits(block, (size_t)length);
    size_t blockBytes = ((textUnits > K ? textUnits : K) + 1) * sizeof(ZelkUnit);
    if (blockBytes < inflated.blockBytes) {
        /* A heap that cannot cut the block where it lies leaves it larger
         * than it need be, which costs the host nothing but memory: the text
         * is whole, so the call does not fail over it. */
        uint8_t *shrunk = (uint8_t *)BlockShrink(block, blockBytes);
        if (shrunk != nullptr)
            block = shrunk;
        else
            blockBytes = inflated.blockBytes;
    }
    /* Past the text the host sees zeros: the zero unit that ends it and
     * whatever the stream held after that unit. */
    const size_t textEnd =
        textUnits * sizeof(ZelkUnit) < (size_t)length ? textUnits * sizeof(ZelkUnit) : (size_t)length;
    memset(block + textEnd, 0, blockBytes - textEnd);
    *textOut = (ZelkUnit *)block;
    return 1;
}
