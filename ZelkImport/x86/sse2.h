/*
 * sse2.h - what the AVX2 table takes from the SSE2 one.
 */
#ifndef ZELKIMPORT_X86_SSE2_H
#define ZELKIMPORT_X86_SSE2_H

#include "kernels.h"

/* A 32-byte aligned load would gain little on a scan that most texts end
 * within its first vectors, so both tables use this one. */
size_t UnitLengthSse2(const ZelkUnit *s);

#endif
