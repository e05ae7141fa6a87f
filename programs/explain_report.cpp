/*
 * explain_report.cpp - the notes of a run, held back until the batches
 * before them are told. At most the batches in flight wait here, so the
 * memory stays bounded however long the run.
 */
#include "explain_report.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "host_platform.h"
#include "tool_output.h"
#include "utf.h"

namespace {

/* A file to write from its start, by its UTF-8 name; -1 with the reason. */
int OpenForWriting(const char *path, const char **reason)
{
#if defined(_WIN32)
    zelk::UnitString wide;
    if (zelk::Utf8ToUnits(path, strlen(path), &wide).status != zelk::Utf8Status::kOk) {
        *reason = "file name is not valid UTF-8";
        return -1;
    }
    const int fd = _wopen((const wchar_t *)wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
#else
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
#endif
    if (fd < 0)
        *reason = strerror(errno);
    return fd;
}

} // namespace

// Covers a run that never reaches Finish; Finish sets fd_ to -1, so the descriptor is not closed
// twice.
RunNotes::~RunNotes()
{
    if (fd_ >= 0)
        HostClose(fd_);
}

bool RunNotes::OpenReport(const char *path)
{
    const char *reason = "";
    fd_ = OpenForWriting(path, &reason);
    if (fd_ < 0) {
        WriteError(std::string("zelkimport: cannot create the report ") + path + ": " + reason +
                   "\n");
        return false;
    }
    path_ = path;
    return true;
}

// Has to come before the first Post, which drops batches that begin below next_.
void RunNotes::Start(uint64_t firstRecord)
{
    std::lock_guard<std::mutex> hold(lock_);
    next_ = firstRecord;
}

void RunNotes::Tell(const Entry &entry)
{
    // Counted even with no report open or after a failed write, as the count does not depend on
    // the file.
    leftOut_ += entry.leftOut;
    if (fd_ >= 0 && !failed_ && !entry.lines.empty()) {
        const char *reason = "";
        if (!HostWrite(fd_, entry.lines.data(), entry.lines.size(), &reason)) {
            // Ends further writes, so the error is told once and not again for each batch.
            failed_ = true;
            WriteError("zelkimport: cannot write the report " + path_ + ": " + reason + "\n");
        }
    }
    stopped_ = stopped_ || entry.stops;
}

void RunNotes::Post(uint64_t firstRecord, uint64_t records, std::string lines, uint64_t leftOut,
                    bool stops)
{
    // An empty batch would not move next_ and would share its first record number with the batch
    // after it.
    if (records == 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_ || firstRecord < next_)
        return;
    Entry entry{records, std::move(lines), leftOut, stops};
    // A batch ahead of its turn waits. With next_ at 1, a batch of 100 from 101 is stored; when 1
    // to 100 arrive, next_ becomes 101 and the loop below tells the stored one, leaving next_ at
    // 201.
    if (firstRecord != next_) {
        waiting_.emplace(firstRecord, std::move(entry));
        return;
    }
    Tell(entry);
    next_ += records;
    for (auto it = waiting_.find(next_); !stopped_ && it != waiting_.end();
         it = waiting_.find(next_)) {
        Tell(it->second);
        // Uses the entry, so it must come before the erase.
        next_ += it->second.records;
        waiting_.erase(it);
    }
    if (stopped_)
        waiting_.clear();
}

bool RunNotes::Finish()
{
    std::lock_guard<std::mutex> hold(lock_);
    // What still waits here follows a batch that was never posted, so it is dropped untold.
    waiting_.clear();
    if (fd_ >= 0) {
        HostClose(fd_);
        fd_ = -1;
    }
    return !failed_;
}
