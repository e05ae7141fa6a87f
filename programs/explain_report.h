/*
 * explain_report.h - what a run tells beside its output: the --report file
 * (a JSON line for each value that failed or left something out) and the
 * counts of values that left something out or whose text breaks the lines,
 * all in input order whatever order the workers finish their batches in,
 * and only for batches the run got to write.
 */
#ifndef ZELKIMPORT_PROGRAMS_EXPLAIN_REPORT_H
#define ZELKIMPORT_PROGRAMS_EXPLAIN_REPORT_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

class RunNotes {
public:
    RunNotes() = default;
    RunNotes(const RunNotes &) = delete;
    RunNotes &operator=(const RunNotes &) = delete;
    ~RunNotes();

    /* The report file, opened (emptied) now and written as the run goes,
     * so a run that stops leaves the lines up to where it stopped. False
     * with a message on standard error. */
    bool OpenReport(const char *path);
    bool Reporting() const { return fd_ >= 0; }

    /* The number of the first record the run's batches start from. */
    void Start(uint64_t firstRecord);

    /* What a worker counted in one batch. */
    struct Counts {
        uint64_t leftOut = 0;    /* values that left something out */
        uint64_t lineBreaks = 0; /* texts written a line each that hold a line break */
    };

    /* A worker's notes for one batch, once per batch, from any thread in
     * any order: its report lines, its counts, and whether the run stops
     * after it (nothing later is told). */
    void Post(uint64_t firstRecord, uint64_t records, std::string lines, Counts counts,
              bool stops);

    /* Closes the report; false (said on standard error) if a write failed. */
    bool Finish();

    /* Values that left something out, among the batches told. */
    uint64_t LeftOutCount() const { return counts_.leftOut; }
    uint64_t LineBreakCount() const { return counts_.lineBreaks; }

private:
    struct Entry {
        uint64_t records;
        std::string lines;
        Counts counts;
        bool stops;
    };
    void Tell(const Entry &entry); /* with the lock held */

    std::mutex lock_;
    std::map<uint64_t, Entry> waiting_; /* by first record, not yet next */
    uint64_t next_ = 1;
    bool stopped_ = false;
    Counts counts_;
    int fd_ = -1;
    std::string path_;
    bool failed_ = false;
};

#endif
