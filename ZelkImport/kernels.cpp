/*
 * kernels.cpp - the plain form of every kernel, and the choice of the table
 * the library runs with.
 */
#include "kernels.h"

#include <string.h>

#if defined(ZELKIMPORT_KERNEL_CHOICE)
#include <stdlib.h>
#endif

namespace {

/* Pair by pair; the pair that is not two digits ends the run. */
size_t DigitRunPlain(const ZelkUnit *text, size_t chars, uint8_t *bytes)
{
    size_t p = 0;
    for (; p + 2 <= chars; p += 2) {
        const unsigned high = text[p] < 128 ? HexDigitOf(text[p]) : kNotHexDigit;
        const unsigned low = text[p + 1] < 128 ? HexDigitOf(text[p + 1]) : kNotHexDigit;
        if ((high | low) > 15)
            break;
        bytes[p / 2] = (uint8_t)(high << 4 | low);
    }
    return p;
}

} // namespace

uint32_t Adler32ShortPlain(const uint8_t *p, size_t len)
{
    return Adler32Finish(p, len, 1, 0);
}

/* After a pair that is not two digits the rules take the next 16
 * characters before the run is tried again, so that a text full of
 * specials is not a call per pair. */
extern const Kernels kKernelsScalar = {
    "scalar", UnitLengthPlain, FirstZeroUnitPlain, DigitRunPlain, 16, Adler32ShortPlain,
};

std::atomic<const Kernels *> g_chosenKernels{nullptr};

const Kernels *ChooseKernels(void)
{
    /* Best first; only those this processor runs. */
    const Kernels *usable[3];
    size_t count = 0;
#if defined(ZELK_KERNELS_AVX2)
    if (__builtin_cpu_supports("avx2"))
        usable[count++] = &kKernelsAvx2;
#endif
#if defined(ZELK_KERNELS_SSE2)
    usable[count++] = &kKernelsSse2;
#endif
#if defined(ZELK_KERNELS_NEON)
    usable[count++] = &kKernelsNeon;
#endif
#if defined(ZELK_KERNELS_SIMD128)
    usable[count++] = &kKernelsSimd128;
#endif
    usable[count++] = &kKernelsScalar;
    const Kernels *chosen = usable[0];
#if defined(ZELKIMPORT_KERNEL_CHOICE)
    /* Test builds only: ZELK_TEST_KERNELS names the table to run with, so
     * that every form meets the same cases. One the processor lacks leaves
     * the best, which the tests see and skip. */
    if (const char *wanted = getenv("ZELK_TEST_KERNELS")) {
        for (size_t i = 0; i < count; ++i) {
            if (strcmp(usable[i]->name, wanted) == 0)
                chosen = usable[i];
        }
    }
#endif
    g_chosenKernels.store(chosen, std::memory_order_release);
    return chosen;
}
