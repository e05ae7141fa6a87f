/*
 * windows.cpp - the platform layer on Windows: the real process heap and the
 * system's character-type query.
 */
#include <windows.h>

#include "platform.h"

void *PlatformHeapAlloc(size_t bytes)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void PlatformHeapFree(void *block)
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

bool PlatformIsSpaceAbove00FF(ZelkUnit c)
{
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type))
        return false;
    return (type & C1_SPACE) != 0;
}
