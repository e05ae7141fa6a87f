/*
 * windows.cpp - the platform layer on Windows: the real process heap and the
 * system's character-type query and the thread's last error.
 */
#include <windows.h>

#include "platform.h"

void *PlatformHeapAlloc(size_t bytes)
{
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void *PlatformHeapShrink(void *block, size_t bytes)
{
    return HeapReAlloc(GetProcessHeap(), HEAP_REALLOC_IN_PLACE_ONLY, block, bytes);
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

void PlatformSetLastError(PlatformFailure cause)
{
    switch (cause) {
    case kFailureNoMemory:
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        break;
    case kFailureMalformed:
    case kFailureTooLong:
        SetLastError(ERROR_INVALID_DATA);
        break;
    case kFailureBadArgument:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    }
}
