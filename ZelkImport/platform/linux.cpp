/*
 * linux.cpp - the platform layer on Linux: the C library's heap stands in for
 * the process heap, a fixed table for the Windows space class, and errno for
 * the last error.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"
#include "space_table.h"

/* glibc's calloc always takes the allocator's slow road, past the per-thread
 * cache that malloc and free use; a call's small blocks are taken and given
 * back every time, so for them malloc and clearing is several times cheaper.
 * Large blocks keep calloc, which knows when fresh pages are zero already. */
constexpr size_t kClearItselfUpTo = 1024;

void *PlatformHeapAlloc(size_t bytes)
{
    if (bytes > kClearItselfUpTo)
        return calloc(1, bytes);
    void *block = malloc(bytes);
    if (block == nullptr)
        return nullptr;
    /* Without this fence the compiler folds malloc and memset back into the
     * calloc we mean to avoid. */
    __asm__ volatile("" : : "r"(block) : "memory");
    memset(block, 0, bytes);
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
