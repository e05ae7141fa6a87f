/*
 * linux.cpp - the platform layer on Linux: the C library's heap stands in for
 * the process heap, and a fixed table for the Windows space class.
 */
#include <stdlib.h>

#include "platform.h"

void *PlatformHeapAlloc(size_t bytes)
{
    return calloc(1, bytes);
}

void PlatformHeapFree(void *block)
{
    free(block);
}

/* Exactly the characters above U+00FF that the Windows character-type query
 * puts in its space class, so one packed text decodes alike on both systems. */
bool PlatformIsSpaceAbove00FF(ZelkUnit c)
{
    switch (c) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}
