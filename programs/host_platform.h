/*
 * host_platform.h - what the command-line host needs from the operating
 * system: its start, file input by UTF-8 name, terminals, processor count,
 * and the heap the library's results are freed on. One implementation per
 * platform (host_linux.cpp, host_windows.cpp).
 */
#ifndef ZELKIMPORT_PROGRAMS_HOST_PLATFORM_H
#define ZELKIMPORT_PROGRAMS_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "ZelkImport.h"

/* The tool itself, with its arguments in UTF-8 and standard streams in binary
 * mode; the platform's entry point calls it. */
int HostMain(int argc, char **argv);

/* Frees a text that ReadString handed over, on the process heap. */
void HostReleaseText(ZelkUnit *text);

/* Opens a file for reading by its UTF-8 name; -1 on failure, with the reason
 * in *reason (a static string). */
int HostOpenRead(const char *utf8Path, const char **reason);
void HostClose(int fd);

/* Reads what is available, up to `bytes`: a count, 0 at the end, -1 on
 * error with the reason in *reason. */
int64_t HostRead(int fd, void *buffer, size_t bytes, const char **reason);

/* The size of the file behind fd if it is a regular file, else -1. */
int64_t HostRegularFileSize(int fd);

bool HostIsTerminal(int fd);

unsigned HostProcessorCount();

#endif
