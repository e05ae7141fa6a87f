/*
 * linux.cpp - the platform layer on Linux: the C library's heap stands in for
 * the process heap, a fixed table for the Windows space class, and errno for
 * the last error.
 */
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "errno_failure.h"
#include "platform.h"
#include "space_table.h"

/* glibc's least threshold for mapping a block of its own: below it, every
 * block comes from the heap. */
constexpr size_t kMappedFrom = 128 * 1024;

/* glibc gives the free end of its heap back to the system once it reaches
 * the trim threshold, 128 KiB until a mapped block has been freed, and twice
 * the mapping threshold after. A block of about that size from the heap,
 * freed by the host, takes the free end past it: given back, and taken from
 * the system again by the next call (two system calls and a fault a call,
 * measured at capacities of 124 to 127 KiB). So a block from half the
 * threshold up is asked for at 1.25 times it at least: the first is mapped,
 * its free raises both thresholds above it, and every later one comes from
 * the heap with its free end under the trim threshold. Its pages past the
 * text are given back when it is cut (PlatformHeapShrink). */
constexpr size_t kRoundedFrom = kMappedFrom / 2;
constexpr size_t kRoundedTo = kMappedFrom + kMappedFrom / 4;

void *PlatformHeapAlloc(size_t bytes)
{
    if (bytes >= kRoundedFrom && bytes < kRoundedTo)
        bytes = kRoundedTo;
    return malloc(bytes);
}

void *PlatformHeapShrink(void *block, size_t bytes)
{
    /* glibc cuts a heap block in place: it splits the chunk and gives back
     * the rest. */
    const size_t held = malloc_usable_size(block);
    if (bytes >= held)
        return block;
    if (held < kMappedFrom)
        return realloc(block, bytes);
    /* Only whole pages inside the block are given back, so what lies
     * around it (the heap's own words) is left alone. */
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t from = ((uintptr_t)block + bytes + page - 1) & ~(page - 1);
    const uintptr_t to = ((uintptr_t)block + held) & ~(page - 1);
    if (from < to)
        madvise((void *)from, to - from, MADV_DONTNEED);
    return block;
}

void PlatformHeapFree(void *block)
{
    free(block);
}

bool PlatformIsSpaceAbove00FF(ZelkUnit c)
{
    return FixedSpaceAbove00FF(c);
}

void PlatformSetLastError(PlatformFailure cause)
{
    SetErrnoForFailure(cause);
}
