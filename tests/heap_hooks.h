/*
 * heap_hooks.h - a counting heap that can fail on purpose, for the tests and
 * fuzzers linked with the fault-hook build of the library. It sees every
 * library block (through FaultHookAlloc/FaultHookFree) and zlib's working
 * memory (zcalloc/zcfree, wrapped at link time), but only while armed, so
 * the test's own packing with zlib is neither counted nor failed.
 */
#ifndef ZELKIMPORT_HEAP_HOOKS_H
#define ZELKIMPORT_HEAP_HOOKS_H

#include <stddef.h>

#include <vector>

namespace zelktest {

struct HeapLog {
    bool armed = false;
    int calls = 0;     // allocations asked for while armed, library's and zlib's
    int failAt = -1;   // which of them fails, or -1
    long ownLive = 0;  // library blocks not yet freed
    long zlibLive = 0; // zlib blocks not yet freed
    int zlibCalls = 0;
    std::vector<size_t> ownSizes;      // library blocks, in order
    std::vector<const char *> kinds;   // "library" or "zlib", every request
    void *lastOwn = nullptr;
    size_t lastOwnBytes = 0;
};

extern HeapLog g_heap;

/* Clears the log and counts from now on; allocation number failAt (from 0)
 * fails, none with -1. */
void ArmHeap(int failAt = -1);

/* Stops counting and failing; the log keeps what it saw. */
void DisarmHeap();

} // namespace zelktest

#endif
