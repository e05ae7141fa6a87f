/*
 * kernels.h - the inner loops that have faster forms on some processors,
 * behind one table: the stages (pairs.cpp, read_string.cpp) call them
 * through the table chosen at the first call, and every entry has a plain
 * form beside it (kernels.cpp), so a build without vector code, and a
 * processor without the features, give the same results.
 */
#ifndef ZELKIMPORT_KERNELS_H
#define ZELKIMPORT_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "ZelkImport.h"

/* Which vector forms this build has: SSE2 wherever the compiler targets it
 * (every 64-bit x86, and the 32-bit builds, which ask for it); AVX2 on
 * 64-bit ELF only, through function target attributes, so one set of flags
 * builds every form. mingw cannot keep 32-byte stack slots aligned, hence no
 * AVX2 on Windows. */
#if defined(__SSE2__) && !defined(ZELKIMPORT_NO_SIMD)
#define ZELK_KERNELS_SSE2 1
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define ZELK_KERNELS_AVX2 1
#endif
#endif
/* NEON on 64-bit ARM (little-endian, as every Linux and Windows on it is):
 * AdvSIMD is part of the base architecture, so every processor has it and
 * it is chosen without asking. */
#if defined(__aarch64__) && defined(__AARCH64EL__) && defined(__ARM_NEON) && \
    !defined(ZELKIMPORT_NO_SIMD)
#define ZELK_KERNELS_NEON 1
#endif
/* WebAssembly: simd128 when the module is built with it. */
#if defined(__wasm_simd128__) && !defined(ZELKIMPORT_NO_SIMD)
#define ZELK_KERNELS_SIMD128 1
#endif

struct Kernels {
    const char *name;
    /* Units before the host's terminating zero. */
    size_t (*unitLength)(const ZelkUnit *s);
    /* Index of the first zero unit among `units` inflated ones (a unit is
     * two bytes, little-endian), or `units` when there is none. */
    size_t (*firstZeroUnit)(const uint8_t *inflated, size_t units);
    /* Converts from the start of `text` (`chars` characters) as long as the
     * characters are plain hex digits, in whole blocks of digitBlockChars
     * (narrower ones for the last few); returns how many characters it
     * converted, an even count, into chars / 2 bytes. The caller converts
     * the block it stopped at by the full rules. */
    size_t (*digitRun)(const ZelkUnit *text, size_t chars, uint8_t *bytes);
    size_t digitBlockChars;
    /* Adler-32 of a short output, up to kShortChecksumBytes bytes. */
    uint32_t (*adler32Short)(const uint8_t *bytes, size_t length);
};

/* Up to this many bytes the Adler-32 is summed by the table, with one
 * reduction at the end (255 * n * (n + 1) / 2 stays under 2^32 up to
 * n = 5,803). libdeflate's vector forms take whole 64-byte lines only and
 * sum the rest byte by byte, through a chain of two adds a byte: a short
 * text's checksum was a tenth of its call. */
constexpr size_t kShortChecksumBytes = 1024;

/* The plain forms, one entry each. */
extern const Kernels kKernelsScalar;
/* The plain checksum, for the tables without a vector form of it too. */
uint32_t Adler32ShortPlain(const uint8_t *bytes, size_t length);
#if defined(ZELK_KERNELS_SSE2)
extern const Kernels kKernelsSse2;
#endif
#if defined(ZELK_KERNELS_AVX2)
extern const Kernels kKernelsAvx2;
#endif
#if defined(ZELK_KERNELS_NEON)
extern const Kernels kKernelsNeon;
#endif
#if defined(ZELK_KERNELS_SIMD128)
extern const Kernels kKernelsSimd128;
#endif

/* Chosen once, from the processor's features, by whichever call comes
 * first; a race between first calls only stores the same table twice. */
extern std::atomic<const Kernels *> g_chosenKernels;
const Kernels *ChooseKernels(void);

static inline const Kernels &ChosenKernels(void)
{
    const Kernels *k = g_chosenKernels.load(std::memory_order_acquire);
    return k != nullptr ? *k : *ChooseKernels();
}

/* A hexadecimal digit's value, or kNotHexDigit: ASCII 0-9, A-F, a-f and
 * nothing else, whatever the locale. */
constexpr unsigned kNotHexDigit = 0xFF;
constexpr unsigned HexDigitOf(int c)
{
    return c >= '0' && c <= '9'   ? (unsigned)(c - '0')
           : c >= 'A' && c <= 'F' ? (unsigned)(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? (unsigned)(c - 'a' + 10)
                                  : kNotHexDigit;
}

/* For the functions that read the aligned block around the host's
 * terminating zero (the length scans of the vector tables): the sanitizers
 * would take those bytes for a fault. */
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define ZELK_NO_SANITIZE_MEMORY __attribute__((no_sanitize("address", "thread"), noinline))
#else
#define ZELK_NO_SANITIZE_MEMORY __attribute__((noinline))
#endif

/* The plain loops, which the vector forms also finish with. */
static inline size_t UnitLengthPlain(const ZelkUnit *s)
{
    size_t k = 0;
    while (s[k] != 0)
        ++k;
    return k;
}

/* Adds bytes to the two sums of an Adler-32 begun elsewhere (neither yet
 * reduced) and gives the checksum. Eight bytes a step where it can: their
 * sum and their sum weighted 8, 7, .. 1 come from multiplies of 16-bit
 * lanes, which hold every running sum of them (at most 8,160) without a
 * carry. The vector forms end here too: byte by byte, the up to 15 bytes
 * they leave were a chain of two adds a byte, a fifth of a 40-byte sum. */
static inline uint32_t Adler32Finish(const uint8_t *p, size_t len, uint32_t s1, uint32_t s2)
{
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    constexpr uint64_t kOnes = 0x0001000100010001ull;
    for (; i + 8 <= len; i += 8) {
        uint64_t x;
        memcpy(&x, p + i, 8);
        const uint64_t odd = (x >> 8) & kLanes;
        const uint64_t pairs = (x & kLanes) + odd;
        const uint64_t prefixes = pairs * kOnes;
        const uint32_t sum = (uint32_t)(prefixes >> 48);
        const uint32_t weighted = 2 * (uint32_t)((prefixes * kOnes) >> 48) -
                                  (uint32_t)((odd * kOnes) >> 48);
        s2 += 8 * s1 + weighted;
        s1 += sum;
    }
#endif
    for (; i < len; ++i) {
        s1 += p[i];
        s2 += s1;
    }
    return (s2 % 65521) << 16 | (s1 % 65521);
}

static inline size_t FirstZeroUnitPlain(const uint8_t *inflated, size_t units)
{
    for (size_t i = 0; i < units; ++i) {
        if (inflated[2 * i] == 0 && inflated[2 * i + 1] == 0)
            return i;
    }
    return units;
}

#endif
