/*
 * tool_output.h - what both commands share on the way out: writing to the
 * standard streams and the progress line on standard error.
 */
#ifndef ZELKIMPORT_PROGRAMS_TOOL_OUTPUT_H
#define ZELKIMPORT_PROGRAMS_TOOL_OUTPUT_H

#include <stdint.h>

#include <chrono>
#include <string>

/* Exit statuses of the tool. */
enum { kExitOk = 0, kExitSomeFailed = 1, kExitUsage = 2 };

/* Writes all of `bytes` to standard output and flushes it; a failure ends the
 * process with status 2, since no later line could be trusted to arrive. */
void WriteOutput(const std::string &bytes);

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
void WriteMessages(Progress *progress, const std::string &messages);

/* Takes the progress line away for good. */
void EndProgress(Progress *progress);

#endif
