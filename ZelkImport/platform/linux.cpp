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

#include "platform.h"
#include "space_table.h"

void *PlatformHeapAlloc(size_t bytes)
{
    return malloc(bytes);
}

void *PlatformHeapResize(void *block, size_t bytes)
{
    return realloc(block, bytes);
}

/* glibc's least threshold for mapping a block of its own: below it, every
 * block comes from the heap. */
constexpr size_t kKeepSizeFrom = 128 * 1024;

void *PlatformHeapShrink(void *block, size_t bytes)
{
    /* glibc cuts a heap block in place: it splits the chunk and gives back
     * the rest. */
    const size_t held = malloc_usable_size(block);
    if (bytes >= held)
        return block;
    if (held < kKeepSizeFrom)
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
    switch (cause) {
    case kFailureNoMemory:
        errno = ENOMEM;
        break;
    case kFailureTooLong:
        errno = EOVERFLOW;
        break;
    case kFailureMalformed:
    case kFailureBadArgument:
        errno = EINVAL;
        break;
    }
}
