/*
 * lib_common.h - internal interface shared by the library's own files and its
 * white-box tests: the pair conversion, InflateString, and the heap wrappers
 * through which every block is taken and given back.
 */
#ifndef ZELKIMPORT_LIB_COMMON_H
#define ZELKIMPORT_LIB_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkImport.h"
#include "platform/platform.h"

/* What the one export carries: visible on ELF, where everything else is
 * hidden; on 32-bit Windows it realigns the stack, since hosts built by other
 * compilers may call with only 4-byte alignment. Windows exports go by the
 * module definition, not by attribute. */
#if defined(_WIN32) && defined(__i386__)
#define ZELK_EXPORT __attribute__((force_align_arg_pointer))
#elif defined(_WIN32)
#define ZELK_EXPORT
#else
#define ZELK_EXPORT __attribute__((visibility("default")))
#endif

/* Long texts take AVX2 where the processor has it (asked of the compiler's
 * record of the processor, filled once at load, so a call costs a load and a
 * test). Only 64-bit Linux: mingw cannot keep 32-byte stack slots aligned. */
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define ZELK_AVX2 1
#define ZELK_TARGET_AVX2 __attribute__((target("avx2")))
static inline bool HaveAvx2(void) { return __builtin_cpu_supports("avx2"); }
#endif

/* The most packed bytes a call accepts: the capacity 10 * (n + 2) must be
 * reportable as InflateString's signed 32-bit length. */
#define ZELK_MAX_PACKED_BYTES ((INT32_MAX / 10) - 2)

/* Converts the K characters of `text` pair by pair into ceil(K / 2) bytes.
 * Every pair yields exactly one byte, whatever its characters. */
void ConvertPairs(const ZelkUnit *text, size_t K, uint8_t *bytes);

/* Inflates n packed bytes (a zlib stream without its two header bytes) into a
 * new zero-filled block of 10 * (n + 2) + 1 bytes stored in *result. Returns
 * the inflated length, or -1 with *result null, nothing left allocated and
 * the thread's last error telling why. */
int32_t InflateString(const uint8_t *packed, int32_t n, uint8_t **result);

#if defined(ZELKIMPORT_FAULT_HOOKS)
/* Test builds route every block through the test's own hooks, which may fail
 * an allocation on purpose and keep count of what is live. */
void *FaultHookAlloc(size_t bytes);
void FaultHookFree(void *block);
static inline void *BlockAlloc(size_t bytes) { return FaultHookAlloc(bytes); }
static inline void BlockFree(void *block) { FaultHookFree(block); }
#else
static inline void *BlockAlloc(size_t bytes) { return PlatformHeapAlloc(bytes); }
static inline void BlockFree(void *block) { PlatformHeapFree(block); }
#endif

#endif
