/*
 * heap_hooks.cpp - the counting, failing heap of heap_hooks.h: the library's
 * fault hooks.
 */
#include "heap_hooks.h"

#include "lib_common.h"

namespace zelktest {

HeapLog g_heap;

void ArmHeap(int failAt)
{
    // Starting from a fresh log drops the counts and sizes of an earlier run.
    g_heap = HeapLog();
    g_heap.armed = true;
    g_heap.failAt = failAt;
}

void DisarmHeap()
{
    g_heap.armed = false;
}

} // namespace zelktest

using zelktest::g_heap;

namespace {

// The request is logged before it is judged, so a refused one is on record too. Numbering starts
// at 0: with failAt 2 the third request fails and later ones pass again, while -1 never matches.
bool FailNow(const char *kind, size_t bytes)
{
    if (!g_heap.armed)
        return false;
    g_heap.kinds.push_back(kind);
    g_heap.ownSizes.push_back(bytes);
    return g_heap.calls++ == g_heap.failAt;
}

} // namespace

void *FaultHookAlloc(size_t bytes)
{
    if (FailNow("alloc", bytes))
        return nullptr;
    void *p = PlatformHeapAlloc(bytes);
    if (p != nullptr && g_heap.armed) {
        ++g_heap.ownLive;
        g_heap.lastOwn = p;
        g_heap.lastOwnBytes = bytes;
    }
    return p;
}

void *FaultHookShrink(void *block, size_t bytes)
{
    if (FailNow("shrink", bytes))
        return nullptr;
    void *p = PlatformHeapShrink(block, bytes);
    // A cut keeps the number of live blocks, so ownLive is left alone.
    if (p != nullptr && g_heap.armed) {
        g_heap.lastOwn = p;
        g_heap.lastOwnBytes = bytes;
    }
    return p;
}

void FaultHookFree(void *block)
{
    // Freeing null gives nothing back and must not lower the count.
    if (block != nullptr && g_heap.armed)
        --g_heap.ownLive;
    PlatformHeapFree(block);
}
