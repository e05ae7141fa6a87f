/*
 * tool_output.cpp - the output with its error kept, the file made whole at
 * the end, and the progress line.
 */
#include "tool_output.h"

#include <stdio.h>
#include <string.h>

#include "host_platform.h"

namespace {

// One destination is shared by the calls below: a descriptor, standard output until a file is
// opened, and a failure flag that stays set. OpenOutput comes first, then the writes, then
// FinishOutput, which commits or discards the file. Nothing here takes a lock, so these calls must
// not overlap.
struct Output {
    int fd = 1;
    HostOutput file;            /* with -o */
    // Non-null tells FinishOutput that a file is open. The pointer is kept, not copied, so the
    // caller's string must live until then.
    const char *path = nullptr; /* as the user named it */
    bool failed = false;
};
Output g_output;

void OutputFailed(const char *reason)
{
    if (g_output.failed)
        return;
    g_output.failed = true;
    const std::string where = g_output.path != nullptr ? g_output.path : "the output";
    WriteError("zelkimport: cannot write " + where + ": " + reason + "\n");
}

} // namespace

bool OpenOutput(const char *path)
{
    if (path == nullptr || strcmp(path, "-") == 0)
        return true;
    const char *reason = "";
    if (!HostOpenOutput(path, &g_output.file, &reason)) {
        WriteError(std::string("zelkimport: cannot create ") + path + ": " + reason + "\n");
        return false;
    }
    for (const std::string &leftover : g_output.file.removed)
        WriteError("zelkimport: removed " + leftover +
                   ", the temporary file of a run to the same file that was ended by force\n");
    g_output.fd = g_output.file.fd;
    g_output.path = path;
    return true;
}

bool WriteOutput(const char *bytes, size_t length)
{
    if (g_output.failed)
        return false;
    const char *reason = "";
    if (length > 0 && !HostWrite(g_output.fd, bytes, length, &reason)) {
        OutputFailed(reason);
        return false;
    }
    return true;
}

bool FinishOutput(bool keep)
{
    if (g_output.path == nullptr)
        return !g_output.failed;
    const char *reason = "";
    if (keep && !g_output.failed) {
        // A failed commit is reported while the path is still set, so the message names the file,
        // and the flag turns the result false.
        if (!HostCommitOutput(&g_output.file, &reason))
            OutputFailed(reason);
    } else {
        HostDiscardOutput(&g_output.file);
    }
    g_output.path = nullptr;
    g_output.fd = 1;
    return !g_output.failed;
}

void WriteError(const char *text)
{
    // The result is dropped: a failed message has nowhere to be reported, and it does not count as
    // failed output.
    const char *reason = "";
    HostWrite(2, text, strlen(text), &reason);
}

void WriteError(const std::string &text)
{
    const char *reason = "";
    HostWrite(2, text.data(), text.size(), &reason);
}

int UsageError(const char *command, const std::string &what)
{
    WriteError("zelkimport: " + what + "\nTry 'zelkimport" + (command[0] != 0 ? " " : "") +
               command + " --help'.\n");
    return kExitUsage;
}

namespace {

void EraseLine(Progress *p)
{
    // The closing carriage return leaves the cursor at column one, where the next message starts.
    if (p->shown) {
        WriteError("\r                                                  \r");
        p->shown = false;
    }
}

} // namespace

void ShowProgress(Progress *p, uint64_t values, uint64_t bytes)
{
    if (!p->enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A line that was just erased skips the 200 ms wait, so it comes back on the next call.
    if (p->shown && now - p->last < std::chrono::milliseconds(200))
        return;
    p->last = now;
    char line[120];
    // An unknown (-1) or zero total shows the count alone, which also avoids dividing by zero. 50
    // of 200 bytes gives 25%.
    if (p->totalBytes > 0) {
        const double percent = 100.0 * (double)bytes / (double)p->totalBytes;
        snprintf(line, sizeof line, "\rzelkimport: %llu values, %.0f%%   ",
                 (unsigned long long)values, percent > 100.0 ? 100.0 : percent);
    } else {
        snprintf(line, sizeof line, "\rzelkimport: %llu values   ", (unsigned long long)values);
    }
    WriteError(line);
    p->shown = true;
}

void WriteMessages(Progress *p, const char *messages, size_t length)
{
    if (length == 0)
        return;
    EraseLine(p);
    const char *reason = "";
    HostWrite(2, messages, length, &reason);
}

void EndProgress(Progress *p)
{
    EraseLine(p);
}
