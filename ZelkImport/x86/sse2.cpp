/*
 * sse2.cpp - the SSE2 table: the kernels of vector_kernels.h at 128 bits,
 * and the length of the host's text, which reads aligned blocks.
 */
#include "kernels.h"

#if defined(ZELK_KERNELS_SSE2)

#include "x86/sse2.h"
#include "x86/vector_ops.h"
#include "vector_kernels.h"

namespace {

/* A text at an odd address cannot be paired into units by aligned loads;
 * it takes the plain loop, out of line, so that the sanitizers see it. */
__attribute__((noinline)) size_t UnitLengthOdd(const ZelkUnit *s)
{
    return UnitLengthPlain(s);
}

} // namespace

/* Length of the host's text with aligned 16-byte loads. An aligned load lies
 * within one aligned block, so it never touches a page the text does not: it
 * may read the units before the text's start and after its zero within the
 * same block, as the C library's own string scans do, and drops them. Those
 * bytes are outside what the host handed over, so the address and thread
 * sanitizers are kept out of this function (and of it alone). */
ZELK_NO_SANITIZE_MEMORY size_t UnitLengthSse2(const ZelkUnit *s)
{
    const uintptr_t start = (uintptr_t)s;
    if ((start & 1) != 0)
        return UnitLengthOdd(s);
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

extern const Kernels kKernelsSse2 = {
    "sse2", UnitLengthSse2, FirstZeroUnit<V128>, DigitRun<V128>, BlockChars<V128>(),
    Adler32Short<V128>,
};

#endif
