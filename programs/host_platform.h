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
#include <vector>

/* Notes which of the standard descriptors 0-2 the process was started with
 * closed and puts the null device in their place, so that no file opened
 * later takes one of their numbers (and gets the messages, or the texts).
 * A read or write of a descriptor so filled fails as on a closed one. The
 * entry point calls it first. */
void HostFillClosedStandardDescriptors();

/* What tells two names apart as files: device and inode (on Windows, volume
 * and file index). `regular` for a regular file, the only kind a run can
 * destroy by writing it. A name with no file yet is its folder's identity
 * and its last name, `fresh`, so that two names for one file yet to be made
 * are told too. False when not even the folder is there. */
struct HostFileId {
    uint64_t device = 0;
    uint64_t file = 0;
    bool regular = false;
    std::string fresh;
    bool operator==(const HostFileId &o) const
    {
        return device == o.device && file == o.file && fresh == o.fresh;
    }
};
bool HostFileIdOfPath(const char *utf8Path, HostFileId *id); /* links followed */
bool HostFileIdOfDescriptor(int fd, HostFileId *id);

/* Whether a name stands for one of this process's own descriptors
 * (/dev/stdout, /dev/fd/N, a link to one), which -o and --report write
 * through rather than open anew. */
bool HostNamesOwnDescriptor(const char *utf8Path);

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

/* Opens a file that is written as the run goes, from its start (the
 * report): a regular file is emptied; a name for one of this process's own
 * descriptors (/dev/stderr, /dev/fd/N) is written through that descriptor,
 * so its offset and append mode are kept and the file behind it is never
 * emptied; a FIFO or device takes the writes as they come. -1 with the
 * reason on failure. */
int HostOpenWriteThrough(const char *utf8Path, const char **reason);

/* Where -o writes. A regular file (or a name with no file yet) gets a new
 * file in the same folder, `temp`, which HostCommitOutput moves over
 * `target`; a symlink is followed first, so its target is the file
 * replaced. Anything else that takes writes (a FIFO, a device, a descriptor
 * of this process such as /dev/stdout names; NUL or CON on Windows) is
 * written straight through: `temp` stays empty. */
struct HostOutput {
    int fd = -1;
    std::string temp;
    std::string target;
    /* The file replaced, whose mode (and owner, where the process may set
     * it) the new one takes. */
    bool replacing = false;
    uint32_t mode = 0;
    int64_t owner = -1;
    int64_t group = -1;
    /* Leftovers of killed runs to the same target, removed on the way. */
    std::vector<std::string> removed;
};

/* Opens the output; false with the reason (a static string) on failure.
 * The temporary file is named TARGET.zelkimport-XXXXXX and held locked
 * while the run lasts, so that a later run to the same target removes one
 * that a killed run left (`removed`). While it exists, a signal that ends
 * the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE; a console's
 * Ctrl+C or close on Windows) removes it first, then ends the process as
 * that signal would. */
bool HostOpenOutput(const char *utf8Path, HostOutput *output, const char **reason);

/* Closes the output; a temporary file is flushed to the disk, takes the
 * target's place, and the folder is flushed too, so that after a power
 * loss the target holds the old text or the new, never nothing. */
bool HostCommitOutput(HostOutput *output, const char **reason);

/* Closes the output; a temporary file is removed. */
void HostDiscardOutput(HostOutput *output);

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
