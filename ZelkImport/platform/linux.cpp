/*
 * linux.cpp - the platform layer on Linux: the C library's heap stands in for
 * the process heap, and a fixed table for the Windows space class.
 */
#include <stdlib.h>

#include "platform.h"
#include "space_table.h"

void *PlatformHeapAlloc(size_t bytes)
{
    return calloc(1, bytes);
}

void PlatformHeapFree(void *block)
{
    free(block);
}

bool PlatformIsSpaceAbove00FF(ZelkUnit c)
{
    return FixedSpaceAbove00FF(c);
}
