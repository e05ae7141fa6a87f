/*
 * linux.cpp - the platform layer on Linux: the C library's heap stands in for
 * the process heap, a fixed table for the Windows space class, and errno for
 * the last error.
 */
#include <errno.h>
#include <stdlib.h>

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

/* glibc shrinks a block in place: it splits a heap chunk and gives back the
 * rest, and trims a mapped one with mremap. */
void *PlatformHeapShrink(void *block, size_t bytes)
{
    return realloc(block, bytes);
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
