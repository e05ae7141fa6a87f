/*
 * host_platform.h - what the command-line host needs from the operating
 * system: its start, files by UTF-8 name, the standard streams (a Windows
 * console through its wide-character API), terminals, and breaking off a
 * blocked read. One implementation per platform (host_linux.cpp,
 * host_windows.cpp); what every front end needs of it (the processor count,
 * the decode call and its last error, the library's heap) is in core/.
 */
#ifndef ZELKIMPORT_PROGRAMS_HOST_PLATFORM_H
#define ZELKIMPORT_PROGRAMS_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Opens a file for reading by its UTF-8 name; -1 on failure, with the reason
 * in *reason (a static string). */
int HostOpenRead(const char *utf8Path, const char **reason);
void HostClose(int fd);

/* Reads what is available, up to `bytes`: a count, 0 at the end, -1 on
 * error with the reason in *reason. A console is read as UTF-8. */
int64_t HostRead(int fd, void *buffer, size_t bytes, const char **reason);

/* Whether more input is ready on fd, or comes within waitMs milliseconds
 * (true when that cannot be known). */
bool HostInputReady(int fd, int waitMs);

/* Writes all the bytes (UTF-8) to fd; on a console, as its wide characters.
 * False with the reason on failure. */
bool HostWrite(int fd, const char *bytes, size_t length, const char **reason);

/* A new file beside `utf8Path` (same folder, so it can be renamed over it);
 * its name in *tempPath. -1 with the reason on failure. */
int HostCreateTemporary(const char *utf8Path, std::string *tempPath, const char **reason);

/* Closes fd and moves the temporary file over `utf8Path`. */
bool HostCommitTemporary(int fd, const std::string &tempPath, const char *utf8Path,
                         const char **reason);

/* Closes fd and removes the temporary file. */
void HostDiscardTemporary(int fd, const std::string &tempPath);

/* The size of the file behind fd if it is a regular file, else -1. */
int64_t HostRegularFileSize(int fd);

bool HostIsTerminal(int fd);

/* A blocking HostRead on another thread can be broken off: that thread
 * calls HostReaderEnter first and HostReaderLeave when done; any other
 * thread calls HostInterruptReader (again, until the reader has left: a
 * call that comes before the read starts is lost). A broken-off read fails
 * with the reason "interrupted". */
uintptr_t HostReaderEnter();
void HostInterruptReader(uintptr_t reader);
void HostReaderLeave(uintptr_t reader);

#endif
