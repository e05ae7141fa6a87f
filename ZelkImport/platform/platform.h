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

/* A zero-filled block from the process heap, or null. The host frees the
 * block it is given with the heap's own release, so this must be exactly the
 * process heap (HeapAlloc on Windows, calloc on Linux). */
void *PlatformHeapAlloc(size_t bytes);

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
