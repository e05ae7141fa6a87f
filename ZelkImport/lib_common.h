/*
 * lib_common.h - internal interface shared by the library's own files and its
 * white-box tests: the pair conversion, InflateString, and the heap wrappers
 * through which every block is taken, cut and given back.
 */
#ifndef ZELKIMPORT_LIB_COMMON_H
#define ZELKIMPORT_LIB_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkImport.h"
#include "facts.h"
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

/* Converts the K characters of `text` pair by pair into ceil(K / 2) bytes.
 * Every pair yields exactly one byte, whatever its characters. */
void ConvertPairs(const ZelkUnit *text, size_t K, uint8_t *bytes);

/* Whether text[from .. K) is white space only, as the pair rules see it. */
bool PairsAllSpace(const ZelkUnit *text, size_t from, size_t K);

/* What InflateString hands back besides the inflated length. */
struct InflateResult {
    uint8_t *block;      // on the process heap; the caller hands it on or frees it
    size_t blockBytes;   // its size: at least the room asked for, and length + 2
    PlatformFailure why; // on failure
    size_t consumed;     // on success: stream bytes the stream took, header and checksum included
};

/* Room the buffer of a rebuilt stream keeps after its n + 2 bytes, which
 * InflateString may overwrite: the inflater reads ahead in whole steps. */
constexpr size_t kInflateStreamSlack = 32;

/* Inflates a rebuilt stream (the two header bytes 78 9C, then n packed
 * bytes, then kInflateStreamSlack bytes of room) into a new heap block of at
 * least roomBytes and length + 2 (the whole capacity of 10 * (n + 2) bytes,
 * plus two, but for a short text), with exactly zlib's verdict (see
 * inflate_string.cpp). Returns the inflated length L, with result->block
 * holding those L bytes and whatever the inflater left after them; or -1
 * with result->why saying why and nothing left allocated. Sets no last
 * error: the caller does, once it has given back its own blocks. */
int32_t InflateString(uint8_t *stream, int32_t n, size_t roomBytes, InflateResult *result);

#if defined(ZELKIMPORT_FAULT_HOOKS)
/* Test builds route every block through the test's own hooks, which may fail
 * an allocation (or a cut) on purpose and keep count of what is live. */
void *FaultHookAlloc(size_t bytes);
void *FaultHookShrink(void *block, size_t bytes);
void FaultHookFree(void *block);
static inline void *BlockAlloc(size_t bytes) { return FaultHookAlloc(bytes); }
static inline void *BlockShrink(void *block, size_t bytes) { return FaultHookShrink(block, bytes); }
static inline void BlockFree(void *block) { FaultHookFree(block); }
#else
static inline void *BlockAlloc(size_t bytes) { return PlatformHeapAlloc(bytes); }
static inline void *BlockShrink(void *block, size_t bytes) { return PlatformHeapShrink(block, bytes); }
static inline void BlockFree(void *block) { PlatformHeapFree(block); }
#endif

#endif
