/*
 * release_text.cpp - the one right way to give back the library's block: the
 * process heap's own release, which is what the header promises a host.
 */
#include "decode.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace zelk {

void ReleaseText(ZelkUnit *text)
{
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, text);
#else
    free(text);
#endif
}

} // namespace zelk
