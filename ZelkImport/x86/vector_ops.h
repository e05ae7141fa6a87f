/*
 * vector_ops.h - the few vector operations the kernels use, in one struct
 * per width, so that each kernel is written once (vector_kernels.h) over
 * the width. V128 is SSE2; V256 is AVX2, whose operations carry the target
 * attribute themselves, since the rest of the library is built without it.
 */
#ifndef ZELKIMPORT_X86_VECTOR_OPS_H
#define ZELKIMPORT_X86_VECTOR_OPS_H

#include <stddef.h>
#include <stdint.h>

#include <emmintrin.h>
#if defined(ZELK_KERNELS_AVX2)
#include <immintrin.h>
#endif

#include "kernels.h"

#define ZELK_VECTOR_OP static inline __attribute__((always_inline))

struct V128 {
    using T = __m128i;
    static constexpr size_t kBytes = 16;
    ZELK_VECTOR_OP T Load(const void *p) { return _mm_loadu_si128((const T *)p); }
    ZELK_VECTOR_OP T Bytes(char c) { return _mm_set1_epi8(c); }
    ZELK_VECTOR_OP T Words(short w) { return _mm_set1_epi16(w); }
    ZELK_VECTOR_OP T Zero() { return _mm_setzero_si128(); }
    ZELK_VECTOR_OP T Or(T a, T b) { return _mm_or_si128(a, b); }
    ZELK_VECTOR_OP T And(T a, T b) { return _mm_and_si128(a, b); }
    ZELK_VECTOR_OP T Add8(T a, T b) { return _mm_add_epi8(a, b); }
    ZELK_VECTOR_OP T Sub8(T a, T b) { return _mm_sub_epi8(a, b); }
    ZELK_VECTOR_OP T MinU8(T a, T b) { return _mm_min_epu8(a, b); }
    ZELK_VECTOR_OP T Equal8(T a, T b) { return _mm_cmpeq_epi8(a, b); }
    ZELK_VECTOR_OP T Equal16(T a, T b) { return _mm_cmpeq_epi16(a, b); }
    ZELK_VECTOR_OP T ShiftLeft16By4(T a) { return _mm_slli_epi16(a, 4); }
    ZELK_VECTOR_OP T ShiftRight16By8(T a) { return _mm_srli_epi16(a, 8); }
    /* Saturating narrowing of 16-bit lanes to bytes, a's then b's (within
     * each 128-bit half, for the wider form). */
    ZELK_VECTOR_OP T Narrow(T a, T b) { return _mm_packus_epi16(a, b); }
    ZELK_VECTOR_OP bool AllSet(T mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
    ZELK_VECTOR_OP bool AnySet(T mask) { return _mm_movemask_epi8(mask) != 0; }
    /* A bit per byte lane, the first lane's lowest. */
    ZELK_VECTOR_OP unsigned ByteMask(T mask) { return (unsigned)_mm_movemask_epi8(mask); }
    /* Stores what Narrow made of whole pairs, in text order. */
    ZELK_VECTOR_OP void StoreNarrowed(uint8_t *out, T v) { _mm_storeu_si128((T *)out, v); }
    ZELK_VECTOR_OP void StoreLow8(uint8_t *out, T v) { _mm_storel_epi64((T *)out, v); }
    /* For Adler-32: the sum of each 8 bytes (64-bit lanes); the bytes
     * weighted kBytes, kBytes - 1, .. 1 in the order they lie, summed into
     * 32-bit lanes; adds of those lanes, and their totals. */
    ZELK_VECTOR_OP T ByteSums(T v) { return _mm_sad_epu8(v, Zero()); }
    ZELK_VECTOR_OP T WeightedByteSums(T v)
    {
        const T low = _mm_unpacklo_epi8(v, Zero());
        const T high = _mm_unpackhi_epi8(v, Zero());
        return _mm_add_epi32(_mm_madd_epi16(low, _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9)),
                             _mm_madd_epi16(high, _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1)));
    }
    ZELK_VECTOR_OP T Add32(T a, T b) { return _mm_add_epi32(a, b); }
    ZELK_VECTOR_OP T Add64(T a, T b) { return _mm_add_epi64(a, b); }
    ZELK_VECTOR_OP uint64_t Total64(T v)
    {
        uint64_t lanes[2];
        _mm_storeu_si128((T *)lanes, v);
        return lanes[0] + lanes[1];
    }
    ZELK_VECTOR_OP uint32_t Total32(T v)
    {
        const T pairs = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        return (uint32_t)_mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xB1)));
    }
};

#if defined(ZELK_KERNELS_AVX2)
#define ZELK_AVX2_OP ZELK_VECTOR_OP __attribute__((target("avx2")))

struct V256 {
    using T = __m256i;
    static constexpr size_t kBytes = 32;
    ZELK_AVX2_OP T Load(const void *p) { return _mm256_loadu_si256((const T *)p); }
    ZELK_AVX2_OP T Bytes(char c) { return _mm256_set1_epi8(c); }
    ZELK_AVX2_OP T Words(short w) { return _mm256_set1_epi16(w); }
    ZELK_AVX2_OP T Zero() { return _mm256_setzero_si256(); }
    ZELK_AVX2_OP T Or(T a, T b) { return _mm256_or_si256(a, b); }
    ZELK_AVX2_OP T And(T a, T b) { return _mm256_and_si256(a, b); }
    ZELK_AVX2_OP T Add8(T a, T b) { return _mm256_add_epi8(a, b); }
    ZELK_AVX2_OP T Sub8(T a, T b) { return _mm256_sub_epi8(a, b); }
    ZELK_AVX2_OP T MinU8(T a, T b) { return _mm256_min_epu8(a, b); }
    ZELK_AVX2_OP T Equal8(T a, T b) { return _mm256_cmpeq_epi8(a, b); }
    ZELK_AVX2_OP T Equal16(T a, T b) { return _mm256_cmpeq_epi16(a, b); }
    ZELK_AVX2_OP T ShiftLeft16By4(T a) { return _mm256_slli_epi16(a, 4); }
    ZELK_AVX2_OP T ShiftRight16By8(T a) { return _mm256_srli_epi16(a, 8); }
    ZELK_AVX2_OP T Narrow(T a, T b) { return _mm256_packus_epi16(a, b); }
    ZELK_AVX2_OP bool AllSet(T mask) { return _mm256_movemask_epi8(mask) == -1; }
    ZELK_AVX2_OP bool AnySet(T mask) { return !_mm256_testz_si256(mask, mask); }
    /* Narrow works within each 128-bit half, which never splits a pair; one
     * permutation of 4-byte groups puts the bytes back in text order. */
    ZELK_AVX2_OP void StoreNarrowed(uint8_t *out, T v)
    {
        const T order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        _mm256_storeu_si256((T *)out, _mm256_permutevar8x32_epi32(v, order));
    }
    ZELK_AVX2_OP T ByteSums(T v) { return _mm256_sad_epu8(v, Zero()); }
    ZELK_AVX2_OP T WeightedByteSums(T v)
    {
        const T weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                                           18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                           3, 2, 1);
        return _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), _mm256_set1_epi16(1));
    }
    ZELK_AVX2_OP T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
    ZELK_AVX2_OP T Add64(T a, T b) { return _mm256_add_epi64(a, b); }
    ZELK_AVX2_OP uint64_t Total64(T v)
    {
        return V128::Total64(_mm_add_epi64(_mm256_castsi256_si128(v),
                                           _mm256_extracti128_si256(v, 1)));
    }
    ZELK_AVX2_OP uint32_t Total32(T v)
    {
        return V128::Total32(_mm_add_epi32(_mm256_castsi256_si128(v),
                                           _mm256_extracti128_si256(v, 1)));
    }
};
#endif

#endif
