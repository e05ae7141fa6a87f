/*
 * explain_report.cpp - the notes of a run, held back until the batches
 * before them are told. At most the batches in flight wait here, so the
 * memory stays bounded however long the run.
 */
#include "explain_report.h"

#include "host_platform.h"
#include "tool_output.h"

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
    fd_ = HostOpenWriteThrough(path, &reason);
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
    counts_.leftOut += entry.counts.leftOut;
    counts_.lineBreaks += entry.counts.lineBreaks;
    if (fd_ >= 0 && !failed_ && !entry.lines.empty()) {
        const char *reason = "";
        if (!HostWrite(fd_, entry.lines.data(), entry.lines.size(), &reason)) {
            failed_ = true;
            WriteError("zelkimport: cannot write the report " + path_ + ": " + reason + "\n");
        }
    }
    stopped_ = stopped_ || entry.stops;
}

void RunNotes::Post(uint64_t firstRecord, uint64_t records, std::string lines, Counts counts,
                    bool stops)
{
    if (records == 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_ || firstRecord < next_)
        return;
    Entry entry{records, std::move(lines), counts, stops};
    if (firstRecord != next_) {
        waiting_.emplace(firstRecord, std::move(entry));
        return;
    }
    Tell(entry);
    next_ += records;
    for (auto it = waiting_.find(next_); !stopped_ && it != waiting_.end();
         it = waiting_.find(next_)) {
        Tell(it->second);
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
