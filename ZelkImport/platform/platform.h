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
 * (HeapAlloc on Windows, malloc on Linux). */
void *PlatformHeapAlloc(size_t bytes);

/* Resizes a block, moving it if it must; null leaves the block as it was. */
void *PlatformHeapResize(void *block, size_t bytes);

/* Makes a block smaller where it lies (no copy, no new range of pages);
 * null leaves the block as it was. */
void *PlatformHeapShrink(void *block, size_t bytes);

/* How the host's block is sized while its text's size is not yet known.
 * Windows: the whole capacity is taken at once and shrunk in place after; a
 * large block is a mapping of its own, so the pages never touched cost
 * nothing, and growing one would mean a new mapping and a copy each time
 * (under wine a first block of K + 1 units that grows costs 1.2 to 2.6
 * times the allocating floor at 64 Ki and 1 Mi units of prose, against 1.06
 * to 1.09 so).
 * Linux: the block grows as the output arrives, never past the text's size,
 * since glibc learns from the blocks freed when to map fresh pages, and a
 * request larger than the block the host frees would take them every call. */
#if defined(_WIN32)
constexpr bool kPlatformReserveWholeCapacity = true;
#else
constexpr bool kPlatformReserveWholeCapacity = false;
#endif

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
