/*
 * tool_output.h - what both commands share on the way out: the output
 * (standard output, or a file made whole at the end), messages on standard
 * error (a usage error among them) and the progress line.
 */
#ifndef ZELKIMPORT_PROGRAMS_TOOL_OUTPUT_H
#define ZELKIMPORT_PROGRAMS_TOOL_OUTPUT_H

#include <stdint.h>

#include <chrono>
#include <string>

/* Exit statuses of the tool. Out of memory has its own, since a run that
 * met it may well go through when tried again. */
enum { kExitOk = 0, kExitSomeFailed = 1, kExitUsage = 2, kExitNoMemory = 3 };

/* Sends the output to FILE instead of standard output ("-": standard
 * output). A file (a symlink's target) is written as a new file in its
 * folder, which FinishOutput moves over it, so a failed or interrupted run
 * leaves no half-written file; a FIFO or a device is written straight
 * through (HostOpenOutput). */
bool OpenOutput(const char *path);

/* Writes all of `bytes`; false once a write has failed (said once on
 * standard error), after which nothing more is written. */
bool WriteOutput(const char *bytes, size_t length);
inline bool WriteOutput(const std::string &bytes)
{
    return WriteOutput(bytes.data(), bytes.size());
}

/* Ends the output: with `keep`, the file takes its place; otherwise (or
 * after a failed write) it is removed. False if the output failed. */
bool FinishOutput(bool keep);

/* Writes text to standard error. */
void WriteError(const std::string &text);
void WriteError(const char *text);

/* Says what is wrong with the command line and where its help is (the
 * tool's own for an empty `command`); returns kExitUsage. */
int UsageError(const char *command, const std::string &what);

struct Progress {
    bool enabled = false;
    int64_t totalBytes = -1; /* known for a regular file */
    bool shown = false;
    std::chrono::steady_clock::time_point last{};
};

/* Redraws the progress line, a few times a second at most. */
void ShowProgress(Progress *progress, uint64_t values, uint64_t bytes);

/* Writes messages to standard error, taking the progress line away first so
 * the two do not run together. */
void WriteMessages(Progress *progress, const char *messages, size_t length);
inline void WriteMessages(Progress *progress, const std::string &messages)
{
    WriteMessages(progress, messages.data(), messages.size());
}

/* Takes the progress line away for good. */
void EndProgress(Progress *progress);

#endif
