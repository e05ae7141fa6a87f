/*
 * heap_hooks.h - a counting heap that can fail on purpose, for the tests and
 * fuzzers linked with the fault-hook build of the library. It sees every
 * block the library takes, cuts or gives back, zlib's working memory
 * included (the library serves zlib's allocations itself), but only while
 * armed, so the test's own packing with zlib is neither counted nor failed.
 */
#ifndef ZELKIMPORT_HEAP_HOOKS_H
#define ZELKIMPORT_HEAP_HOOKS_H

#include <stddef.h>

#include <vector>

namespace zelktest {

struct HeapLog {
    bool armed = false;
    int calls = 0;     // allocations and cuts asked for while armed
    int failAt = -1;   // which of them fails, or -1
    long ownLive = 0;  // blocks not yet freed
    std::vector<size_t> ownSizes;    // the size asked for, every request in order
    std::vector<const char *> kinds; // "alloc" or "shrink", every request
    void *lastOwn = nullptr;         // the block last taken or cut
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
