/*
 * tool_output.cpp - standard output with a hard stop on write errors, and
 * the progress line.
 */
#include "tool_output.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void WriteOutput(const std::string &bytes)
{
    if ((bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) &&
        fflush(stdout) == 0)
        return;
    const char *reason = strerror(errno);
    fprintf(stderr, "\nzelkimport: cannot write the output: %s\n", reason);
    fflush(stderr);
    /* Threads may still be decoding; none of their work can be written. */
    _Exit(kExitUsage);
}

namespace {

void EraseLine(Progress *p)
{
    if (p->shown) {
        fputs("\r                                                  \r", stderr);
        p->shown = false;
    }
}

} // namespace

void ShowProgress(Progress *p, uint64_t values, uint64_t bytes)
{
    if (!p->enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (p->shown && now - p->last < std::chrono::milliseconds(200))
        return;
    p->last = now;
    if (p->totalBytes > 0) {
        const double percent = 100.0 * (double)bytes / (double)p->totalBytes;
        fprintf(stderr, "\rzelkimport: %llu values, %.0f%%   ",
                (unsigned long long)values, percent > 100.0 ? 100.0 : percent);
    } else {
        fprintf(stderr, "\rzelkimport: %llu values   ", (unsigned long long)values);
    }
    fflush(stderr);
    p->shown = true;
}

void WriteMessages(Progress *p, const std::string &messages)
{
    if (messages.empty())
        return;
    EraseLine(p);
    fwrite(messages.data(), 1, messages.size(), stderr);
    fflush(stderr);
}

void EndProgress(Progress *p)
{
    EraseLine(p);
    fflush(stderr);
}
