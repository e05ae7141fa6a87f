/*
 * platform.h - the little the library needs from the operating system.
 *
 * One implementation per platform (windows.cpp, linux.cpp); nothing else in
 * the library includes a system header that differs between them.
 */
#ifndef ZELKIMPORT_PLATFORM_H
#define ZELKIMPORT_PLATFORM_H

#include <stddef.h>

#include "ZelkImport.h"

/* A block from the process heap, or null; its contents are undefined (the
 * library clears what a host can see). The host frees the block it is given
 * with the heap's own release, so this must be exactly the process heap
 * (HeapAlloc on Windows, malloc on Linux). On Linux a block of 64 to
 * 160 KiB is taken at 160 KiB (see linux.cpp for why). */
void *PlatformHeapAlloc(size_t bytes);

/* Makes a block smaller where it lies (no copy, no new range of pages);
 * null leaves the block as it was. Windows: the heap cuts it. Linux: a block
 * under 128 KiB, which glibc always serves from its heap, is cut there; a
 * larger one keeps its size in the heap's books and gives its pages past
 * `bytes` back to the system (they read as zeros if touched again). glibc
 * learns from the size of each mapped block freed whether to map the next
 * request of that size afresh: a block cut below the size it was asked at
 * would teach it to map every call's block, and fault in every page the
 * text touches, where the host's own block of the text's size faults none. */
void *PlatformHeapShrink(void *block, size_t bytes);

/* Gives a block from PlatformHeapAlloc back; null is ignored. */
void PlatformHeapFree(void *block);

/* The operating system's space class for a character above U+00FF. Characters
 * up to U+00FF never reach here: they follow fixed rules, not a locale. */
bool PlatformIsSpaceAbove00FF(ZelkUnit c);

/* Why a call failed, in the library's own terms. */
enum PlatformFailure {
    kFailureNoMemory,    // a block, the library's or zlib's, could not be had
    kFailureMalformed,   // not a valid packed text (stream, checksum, capacity)
    kFailureTooLong,     // more packed bytes than a call accepts
    kFailureBadArgument, // a null argument or an empty packed text
};

/* Tells the calling thread why the call failed, the way the platform's hosts
 * look for it: SetLastError on Windows, errno on Linux. Success leaves the
 * thread's last error alone, so only failure roads call this. */
void PlatformSetLastError(PlatformFailure cause);

#endif
