/*
 * text_kernels.h - the front ends' inner loops over units and bytes, which
 * bulk decoding spends much of its time in. Each has a vector form (SSE2 on
 * x86, NEON on 64-bit ARM) and the plain form beside it, chosen by the same
 * switch as the library's kernels (ZELK_WITH_SIMD, which sets
 * ZELKIMPORT_NO_SIMD when off), so the scalar build runs the plain forms
 * through every front end's tests.
 */
#ifndef ZELKIMPORT_CORE_TEXT_KERNELS_H
#define ZELKIMPORT_CORE_TEXT_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkImport.h"

#if defined(__SSE2__) && !defined(ZELKIMPORT_NO_SIMD)
#define ZELK_CORE_SSE2 1
#elif defined(__aarch64__) && defined(__AARCH64EL__) && defined(__ARM_NEON) && \
    !defined(ZELKIMPORT_NO_SIMD)
#define ZELK_CORE_NEON 1
#endif

namespace zelk {

/* "sse2", "neon" or "plain": which forms this build has, for tests and benchmarks. */
const char *TextKernelsName();

/* Widens the leading ASCII bytes (no NUL) of [p, p + n) to units at out, in
 * whole blocks; returns how many were widened, so the caller goes on byte by
 * byte from there. */
size_t WidenAsciiRun(const uint8_t *p, size_t n, ZelkUnit *out);

/* Narrows the leading units below U+0080 of [u, u + n) to bytes at out, in
 * whole blocks; returns how many. */
size_t NarrowAsciiRun(const ZelkUnit *u, size_t n, uint8_t *out);

/* Widens all n bytes to units; *bits is the OR of them all (0x80 set when any
 * is not ASCII), *nul whether any was zero. */
void WidenBytes(const uint8_t *s, size_t n, ZelkUnit *out, unsigned *bits, bool *nul);

/* Copies n 16-bit characters to units; returns whether any was zero. */
bool CopyUnits(const uint16_t *s, size_t n, ZelkUnit *out);

/* Narrows n units, all below U+0100, to bytes. `out` may be `u` itself: byte
 * i is written only after unit i was read. */
void NarrowUnits(const ZelkUnit *u, size_t n, uint8_t *out);

/* Widens the leading units of [u, u + n) that hold no surrogate to 32-bit
 * code points at out, in whole blocks; returns how many. */
size_t WidenUnitsRun(const ZelkUnit *u, size_t n, uint32_t *out);

/* What a text the library handed over holds, found in one pass. */
struct TextShape {
    size_t length;   /* units before the zero unit */
    unsigned bits;   /* the OR of them all */
    bool surrogates; /* whether any is a surrogate */
};

/* Scans a text up to its zero unit. `room` units from the start are known to
 * be readable, zero after the text (the library's block has room for K + 1
 * units, K the packed text's length, zero after the text): whole blocks may
 * be read within them, and past them one unit at a time. */
TextShape ScanText(const ZelkUnit *text, size_t room);

} // namespace zelk

#endif
