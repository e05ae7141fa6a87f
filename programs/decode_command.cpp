/*
 * decode_command.cpp - `zelkimport decode`: packed text in, text out, one
 * value a line. Large inputs are decoded by a pool of threads in batches of
 * lines; a bounded number of batches is in flight at once, so memory stays
 * the same however long the input, and batches are written in input order.
 */
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ZelkImport.h"
#include "commands.h"
#include "host_platform.h"
#include "line_reader.h"
#include "tool_output.h"
#include "unicode.h"

namespace {

// Turns packed values into lines of text and sets the exit code by whether any value failed.
// Values given as arguments are decoded in one go; otherwise the input is read in batches.
// DecodeValue decodes one value and returns a verdict, which Report turns into a message and a
// failed-or-not answer. Batches pass through DecodeBatch and then WriteJob, either in turn on one
// thread or with a reader thread, several decoders and the calling thread as writer. In the
// threaded case one mutex guards the queues, the spare jobs and the end-of-input flag.
enum class Verdict { kDecoded, kReplaced, kBadUtf8, kHoldsNul, kNotPacked };

/* Decodes one value and appends its output line; the verdict says what the
 * message about it, if any, should be. */
Verdict DecodeValue(const char *text, size_t length, bool json, UnitString *units,
                    std::string *out)
{
    size_t count = 0;
    const Utf8Status status = Utf8ToUnits(text, length, units, &count);
    Verdict verdict = Verdict::kNotPacked;
    ZelkUnit *decoded = nullptr;
    if (status == Utf8Status::kInvalid)
        verdict = Verdict::kBadUtf8;
    else if (status == Utf8Status::kHoldsNul)
        verdict = Verdict::kHoldsNul;
    else if (ReadString(units->data(), &decoded) == 1)
        verdict = Verdict::kDecoded;

    // A failed value still takes up a line, so the lines after it do not shift. With JSON the line
    // is null, which stays distinct from an empty string.
    if (verdict != Verdict::kDecoded) {
        out->append(json ? "null\n" : "\n");
        return verdict;
    }
    if (json) {
        AppendJsonString(decoded, out);
    } else if (AppendUtf8(decoded, out) != 0) {
        // The text is still written in full; only the verdict changes, so that a warning follows.
        verdict = Verdict::kReplaced;
    }
    HostReleaseText(decoded);
    out->push_back('\n');
    return verdict;
}

/* Appends the message for a verdict; returns whether the value failed. */
bool Report(Verdict verdict, const char *kind, uint64_t number, std::string *messages)
{
    const char *what = nullptr;
    switch (verdict) {
    // Returns before the formatting below, so what is never null when snprintf reads it.
    case Verdict::kDecoded: return false;
    case Verdict::kReplaced:
        what = "warning: unpaired surrogate written as U+FFFD (--json keeps it)";
        break;
    case Verdict::kBadUtf8: what = "not valid UTF-8"; break;
    case Verdict::kHoldsNul: what = "holds a NUL character, not a valid packed text"; break;
    case Verdict::kNotPacked: what = "not a valid packed text"; break;
    }
    char buf[160];
    snprintf(buf, sizeof buf, "zelkimport: %s %llu: %s\n", kind, (unsigned long long)number,
             what);
    messages->append(buf);
    // A replaced surrogate is only a warning: a run with no worse verdict still ends with kExitOk.
    return verdict != Verdict::kReplaced;
}

// One batch and its results. The reader fills batch, one decoder fills the rest, then the writer
// reads it all; done, set under the mutex, hands it from decoder to writer.
struct Job {
    LineBatch batch;
    std::string out;
    std::string messages;
    uint64_t failures = 0;
    bool done = false;
};

void DecodeBatch(Job *job, bool json, UnitString *units)
{
    const LineBatch &b = job->batch;
    // Jobs are reused, so the results of the previous batch have to go first.
    job->out.clear();
    job->messages.clear();
    job->failures = 0;
    job->out.reserve(b.data.size());
    for (size_t i = 0; i < b.ends.size(); ++i) {
        const char *text;
        size_t length;
        BatchLine(b, i, &text, &length);
        const Verdict v = DecodeValue(text, length, json, units, &job->out);
        if (v != Verdict::kDecoded && Report(v, "line", b.firstLine + i, &job->messages))
            ++job->failures;
    }
}

/* Writes one decoded batch; returns how many of its values failed. */
uint64_t WriteJob(const Job &job, Progress *progress)
{
    WriteMessages(progress, job.messages);
    WriteOutput(job.out);
    // The number of the batch's last line: firstLine 101 with 50 lines gives 150. This needs a
    // batch of at least one line.
    ShowProgress(progress, job.batch.firstLine + job.batch.ends.size() - 1,
                 job.batch.endOffset);
    return job.failures;
}

uint64_t DecodeSerially(LineReader *reader, bool json, Progress *progress)
{
    Job job;
    UnitString units;
    uint64_t failures = 0;
    while (ReadLineBatch(reader, &job.batch)) {
        DecodeBatch(&job, json, &units);
        failures += WriteJob(job, progress);
    }
    return failures;
}

/* One thread reads batches, `jobs` threads decode them, and the calling
 * thread writes them in the order they were read. */
uint64_t DecodeInParallel(LineReader *reader, bool json, unsigned jobs, Progress *progress)
{
    std::mutex m;
    std::condition_variable workReady, jobDone, slotFree;
    std::deque<Job *> work;                 /* read, not yet taken */
    // Owns each job from reading until the writer takes it; work holds plain pointers to the same
    // jobs, so a job must not leave order before it is done.
    std::deque<std::unique_ptr<Job>> order; /* read, not yet written */
    std::vector<std::unique_ptr<Job>> spare;
    bool inputDone = false;
    // Lets the reader get ahead of the decoders, within a limit: 4 jobs allow 10 batches in order.
    const size_t maxInFlight = 2 * (size_t)jobs + 2;

    std::thread readerThread([&] {
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m);
                // The lock is dropped while reading, yet the room found here remains, since no
                // other thread adds to order.
                slotFree.wait(lock, [&] { return order.size() < maxInFlight; });
                if (!spare.empty()) {
                    job = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (!job)
                job.reset(new Job);
            if (!ReadLineBatch(reader, &job->batch))
                break;
            // A spare job still has done set from its last use; left so, the writer could take it
            // before it was decoded.
            job->done = false;
            std::lock_guard<std::mutex> lock(m);
            work.push_back(job.get());
            order.push_back(std::move(job));
            workReady.notify_one();
        }
        std::lock_guard<std::mutex> lock(m);
        // Set under the lock, so a thread between testing its condition and going to sleep cannot
        // miss it. Both groups are woken: idle decoders to leave, and the writer in case order is
        // already empty.
        inputDone = true;
        workReady.notify_all();
        jobDone.notify_all();
    });

    std::vector<std::thread> workers;
    for (unsigned t = 0; t < jobs; ++t) {
        workers.emplace_back([&] {
            UnitString units;
            for (;;) {
                Job *job;
                {
                    std::unique_lock<std::mutex> lock(m);
                    workReady.wait(lock, [&] { return !work.empty() || inputDone; });
                    // Tested after the wait, so batches still queued when the input ends are
                    // decoded before a thread leaves.
                    if (work.empty())
                        return;
                    job = work.front();
                    work.pop_front();
                }
                DecodeBatch(job, json, &units);
                std::lock_guard<std::mutex> lock(m);
                job->done = true;
                // The finished batch need not be the front one. If the second is done before the
                // first, the writer wakes, finds the front not done and sleeps again.
                jobDone.notify_all();
            }
        });
    }

    uint64_t failures = 0;
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(m);
            jobDone.wait(lock, [&] {
                return (!order.empty() && order.front()->done) || (inputDone && order.empty());
            });
            if (order.empty())
                break;
            job = std::move(order.front());
            order.pop_front();
        }
        // Written without the lock, so slow output does not hold up reading or decoding.
        failures += WriteJob(*job, progress);
        std::lock_guard<std::mutex> lock(m);
        spare.push_back(std::move(job));
        slotFree.notify_one();
    }
    // The writer gets here only when the input is done and order is empty, so the other threads
    // are finishing. They use this function's locals by reference and must be joined before it
    // returns.
    readerThread.join();
    for (std::thread &w : workers)
        w.join();
    return failures;
}

int DecodeArguments(const DecodeOptions &o)
{
    std::string out, messages;
    UnitString units;
    uint64_t failures = 0;
    for (size_t i = 0; i < o.values.size(); ++i) {
        const char *value = o.values[i];
        const Verdict v = DecodeValue(value, strlen(value), o.json, &units, &out);
        if (v != Verdict::kDecoded && Report(v, "argument", i + 1, &messages))
            ++failures;
    }
    Progress none;
    WriteMessages(&none, messages);
    WriteOutput(out);
    return failures == 0 ? kExitOk : kExitSomeFailed;
}

} // namespace

int RunDecode(const DecodeOptions &o)
{
    if (!o.values.empty())
        return DecodeArguments(o);

    LineReader reader;
    if (!OpenLineReader(o.input, &reader))
        return kExitUsage;

    Progress progress;
    progress.totalBytes = HostRegularFileSize(reader.fd);
    // 1 forces progress on; -1 shows it only for a regular file with standard error on a terminal;
    // other values leave it off.
    progress.enabled = o.progress == 1 ||
                       (o.progress == -1 && progress.totalBytes >= 0 && HostIsTerminal(2));

    const unsigned jobs = o.jobs != 0 ? o.jobs : HostProcessorCount();
    const uint64_t failures = jobs == 1 ? DecodeSerially(&reader, o.json, &progress)
                                        : DecodeInParallel(&reader, o.json, jobs, &progress);
    EndProgress(&progress);
    // A failure here sets the exit code ahead of any count of failed values.
    if (!CloseLineReader(&reader))
        return kExitUsage;
    return failures == 0 ? kExitOk : kExitSomeFailed;
}
