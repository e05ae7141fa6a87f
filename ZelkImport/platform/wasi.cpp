/*
 * wasi.cpp - the platform layer in WebAssembly (wasm32-wasi): the module's
 * one heap, wasi-libc's malloc, is the process heap its host frees the text
 * with (the module's own zelk_free); the fixed space table, so a packed text
 * decodes as it does on Linux; errno for the last error.
 */
#include <errno.h>
#include <stdlib.h>

#include "errno_failure.h"
#include "platform.h"
#include "space_table.h"

void *PlatformHeapAlloc(size_t bytes)
{
    return malloc(bytes);
}

void *PlatformHeapShrink(void *block, size_t bytes)
{
    /* The memory only grows: cutting a block in place is all a cut can give,
     * and dlmalloc's realloc to fewer bytes does it where the block lies. */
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
    SetErrnoForFailure(cause);
}
