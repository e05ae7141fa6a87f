/*
 * avx2.cpp - the AVX2 table: the kernels of vector_kernels.h at 256 bits,
 * compiled (with the 128-bit steps they finish with) for AVX2 by target
 * attribute, so that the library needs no flags of its own and runs on a
 * processor without AVX2, which never reaches this code.
 */
#include "kernels.h"

#if defined(ZELK_KERNELS_AVX2)

#include "x86/sse2.h"
#include "x86/vector_ops.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "vector_kernels.h"

extern const Kernels kKernelsAvx2 = {
    "avx2", UnitLengthSse2, FirstZeroUnit<V256>, DigitRun<V256>, BlockChars<V256>(),
    Adler32Short<V256>,
};

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
