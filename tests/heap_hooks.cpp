/*
 * heap_hooks.cpp - the counting, failing heap of heap_hooks.h: the library's
 * fault hooks and the link-time wrappers of zlib's allocator.
 */
#include "heap_hooks.h"

#include "lib_common.h"

namespace zelktest {

// Counts heap requests and fails a chosen one. Both allocators pass through FailNow before they
// reach the real heap, so library and zlib requests share one numbering in g_heap. Results and
// frees then adjust separate live counts, all only between ArmHeap and DisarmHeap.
HeapLog g_heap;

void ArmHeap(int failAt)
{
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

bool FailNow(const char *kind)
{
    if (!g_heap.armed)
        return false;
    g_heap.kinds.push_back(kind);
    // Compares the number before the increment: with failAt 1, request 0 passes, request 1 fails
    // and request 2 passes again. With -1 none matches, as numbering starts at 0.
    return g_heap.calls++ == g_heap.failAt;
}

} // namespace

void *FaultHookAlloc(size_t bytes)
{
    if (FailNow("library"))
        return nullptr;
    void *p = PlatformHeapAlloc(bytes);
    // A refused request is in kinds but not in ownSizes, so their indexes can differ.
    if (p != nullptr && g_heap.armed) {
        ++g_heap.ownLive;
        g_heap.ownSizes.push_back(bytes);
        g_heap.lastOwn = p;
        g_heap.lastOwnBytes = bytes;
    }
    return p;
}

void FaultHookFree(void *block)
{
    // A block taken while disarmed but freed while armed would push the balance below zero.
    if (block != nullptr && g_heap.armed)
        --g_heap.ownLive;
    PlatformHeapFree(block);
}

extern "C" {
// With the linker's --wrap option, the __real_ names reach zlib's own functions.
void *__real_zcalloc(void *opaque, unsigned items, unsigned size);
void __real_zcfree(void *opaque, void *ptr);

void *__wrap_zcalloc(void *opaque, unsigned items, unsigned size)
{
    if (g_heap.armed)
        ++g_heap.zlibCalls;
    if (FailNow("zlib"))
        return nullptr;
    void *p = __real_zcalloc(opaque, items, size);
    if (p != nullptr && g_heap.armed)
        ++g_heap.zlibLive;
    return p;
}

void __wrap_zcfree(void *opaque, void *ptr)
{
    if (ptr != nullptr && g_heap.armed)
        --g_heap.zlibLive;
    __real_zcfree(opaque, ptr);
}
}
