/*
 * pipeline.cpp - the reader, and the batches on the core's thread pool
 * (core/pool.h), whose calling thread writes them in order. Every road out
 * of a run goes the same way: the writer stops taking results, the pool
 * takes no more batches and joins its threads, the reader is told to stop
 * (breaking off a read that waits on a slow producer) and joined, and only
 * then does the tool say why it stopped. A
 * process that ended with threads still running could lose output, or under
 * some systems' emulation never end at all.
 */
#include "pipeline.h"

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "host_platform.h"
#include "pool.h"

// Throws away whatever the batch had produced by setting both kept lengths to 0, so WriteJob
// writes none of its output or messages, only stopMessage. The text is formatted into a fixed
// array, which needs no string to grow when memory has just run out.
void BatchResult::OutOfMemoryAt(const char *word, uint64_t number)
{
    stop = Stop::kOutOfMemory;
    outKept = 0;
    messagesKept = 0;
    failures = 0;
    snprintf(stopMessage, sizeof stopMessage, "zelkimport: out of memory at %s %llu\n", word,
             (unsigned long long)number);
}

namespace {

struct Job {
    LineBatch batch;
    BatchResult result;
    bool streamed = false; /* a mark: the record after the batch before it, streamed */
};

// Turns running out of memory into an ordinary result that stops the run, so no bad_alloc from
// Process leaves a worker thread. A null worker, left when the factory failed, throws inside the
// try to take the same road.
void ProcessJob(BatchWorker *worker, const LineReader &reader, Job *job)
{
    job->result.Clear();
    try {
        if (worker == nullptr)
            throw std::bad_alloc();
        worker->Process(job->batch, &job->result);
    } catch (const std::bad_alloc &) {
        job->result.OutOfMemoryAt(reader.recordWord, job->batch.firstLine);
    }
}

/* Streams the record after a batch marked streamNext, on the calling
 * thread, once every earlier batch is written. */
void StreamJob(BatchWorker *worker, LineReader *reader, Job *job)
{
    job->result.Clear();
    const uint64_t number = reader->nextLine;
    try {
        if (worker == nullptr)
            throw std::bad_alloc();
        worker->Stream(reader, number, &job->result);
    } catch (const std::bad_alloc &) {
        job->result.OutOfMemoryAt(reader->recordWord, number);
    }
}

/* Writes one finished job; false when the run must stop (a failed write, or
 * the job stopped it), with the exit status in *status. */
bool WriteJob(const Job &job, Progress *progress, uint64_t *failures, int *status)
{
    const BatchResult &r = job.result;
    *failures += r.failures;
    if (r.stop != BatchResult::Stop::kNone) {
        WriteMessages(progress, r.messages.data(), r.messagesKept);
        const bool written = WriteOutput(r.out.data(), r.outKept);
        EndProgress(progress);
        WriteError(r.stopMessage);
        *status = !written || r.stop == BatchResult::Stop::kWriteFailed ? kExitUsage
                  : r.stop == BatchResult::Stop::kFailed ? kExitSomeFailed : kExitNoMemory;
        return false;
    }
    WriteMessages(progress, r.messages);
    if (!WriteOutput(r.out)) {
        *status = kExitUsage;
        return false;
    }
    if (!job.streamed)
        ShowProgress(progress, job.batch.firstLine + job.batch.ends.size() - 1,
                     job.batch.endOffset);
    return true;
}

void ReaderOutOfMemory(const LineReader &reader)
{
    char message[160];
    snprintf(message, sizeof message, "zelkimport: out of memory at %s %llu\n",
             reader.recordWord, (unsigned long long)reader.nextLine);
    WriteError(message);
}

int RunSerially(LineReader *reader, const WorkerFactory &makeWorker, Progress *progress,
                uint64_t *failures)
{
    std::unique_ptr<BatchWorker> worker;
    std::unique_ptr<Job> job;
    try {
        worker = makeWorker();
        job.reset(new Job);
    } catch (const std::bad_alloc &) {
        ReaderOutOfMemory(*reader);
        return kExitNoMemory;
    }
    int status = kExitOk;
    for (;;) {
        try {
            if (!ReadLineBatch(reader, &job->batch))
                break;
        } catch (const std::bad_alloc &) {
            EndProgress(progress);
            ReaderOutOfMemory(*reader);
            return kExitNoMemory;
        }
        job->streamed = false;
        if (!job->batch.ends.empty()) {
            ProcessJob(worker.get(), *reader, job.get());
            if (!WriteJob(*job, progress, failures, &status))
                return status;
        }
        if (job->batch.streamNext) {
            job->streamed = true;
            StreamJob(worker.get(), reader, job.get());
            if (!WriteJob(*job, progress, failures, &status))
                return status;
        }
    }
    return status;
}

/* The batches in flight as the core pool's pieces: piece p is the batch
 * in slot p % window, read into it by the reader thread before it is
 * offered, turned into output by whichever of the pool's threads takes it
 * (each with a BatchWorker of its own), and written by the calling thread
 * as its hand-over, in input order. */
struct Batches final : zelk::PieceWork {
    const WorkerFactory *makeWorker = nullptr;
    const LineReader *reader = nullptr;
    Progress *progress = nullptr;
    uint64_t *failures = nullptr;
    std::vector<std::unique_ptr<Job>> slots;
    int status = kExitOk;
    bool stopped = false; /* a write failed, or a batch stopped the run */

    Job *Slot(size_t p) { return slots[p % slots.size()].get(); }

    void *Enter() override
    {
        try {
            return makeWorker->operator()().release();
        } catch (const std::bad_alloc &) {
            return nullptr; /* each of its batches then stops the run as out of memory */
        }
    }
    void Leave(void *own) override { delete (BatchWorker *)own; }
    void Do(size_t p, void *own) override { ProcessJob((BatchWorker *)own, *reader, Slot(p)); }
    bool HandOver(size_t p) override
    {
        Write(*Slot(p));
        std::lock_guard<std::mutex> lock(m);
        if (stopped)
            ended = true;
        else
            handed = p + 1;
        handedChanged.notify_all();
        return !stopped;
    }

    /* A record streamed on the reader thread sits between two pieces: the
     * reader waits until the first `n` pieces are written (false once the
     * run has ended), streams it, and writes what is left of it itself. */
    Job mark;
    bool WaitForHandOver(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        handedChanged.wait(lock, [&] { return ended || handed >= n; });
        return !ended;
    }
    bool HandOverMark()
    {
        Write(mark);
        std::lock_guard<std::mutex> lock(m);
        ended = ended || stopped;
        return !ended;
    }
    /* The pool's run is over: a reader waiting for a hand-over waits no more. */
    void EndRun()
    {
        std::lock_guard<std::mutex> lock(m);
        ended = true;
        handedChanged.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable handedChanged;
    size_t handed = 0; /* pieces written */
    bool ended = false;

    void Write(const Job &job)
    {
        try {
            stopped = !WriteJob(job, progress, failures, &status);
        } catch (const std::bad_alloc &) {
            EndProgress(progress);
            WriteError("zelkimport: out of memory while writing the output\n");
            status = kExitNoMemory;
            stopped = true;
        }
    }
};

struct Shared {
    std::mutex m;
    bool readerOutOfMemory = false;
    bool readerActive = false;
    uintptr_t readerToken = 0;
};

/* Reads batches into the pool's window as it has room for them, until the
 * input ends or the run does. */
void ReaderLoop(Shared *s, LineReader *reader, Batches *batches, zelk::Pool *pool)
{
    const uintptr_t token = HostReaderEnter();
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->readerToken = token;
        s->readerActive = true;
    }
    std::unique_ptr<BatchWorker> streamWorker; /* made for the first record streamed */
    size_t read = 0;
    try {
        while (pool->WaitForRoom(read)) {
            std::unique_ptr<Job> &slot = batches->slots[read % batches->slots.size()];
            if (!slot)
                slot.reset(new Job);
            if (!ReadLineBatch(reader, &slot->batch))
                break;
            slot->streamed = false;
            const bool streamNext = slot->batch.streamNext;
            if (!slot->batch.ends.empty())
                pool->Offer(++read, false);
            if (!streamNext)
                continue;
            /* The record too long for a batch goes out on this thread, in
             * its place: once every batch before it is written, and before
             * anything after it is read. The calling thread has nothing to
             * write meanwhile, so the output is this thread's alone. */
            if (!streamWorker)
                streamWorker = (*batches->makeWorker)();
            if (!batches->WaitForHandOver(read))
                break;
            Job &mark = batches->mark;
            mark.streamed = true;
            StreamJob(streamWorker.get(), reader, &mark);
            if (!batches->HandOverMark())
                break;
        }
    } catch (const std::bad_alloc &) {
        std::lock_guard<std::mutex> lock(s->m);
        s->readerOutOfMemory = true;
    }
    pool->Offer(read, true);
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->readerActive = false;
    }
    HostReaderLeave(token);
}

/* Waits until the reader has left any read it was blocked in; the pool
 * has ended, so it offers nothing more. */
void StopReader(Shared *s)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s->m);
            if (!s->readerActive)
                return;
            HostInterruptReader(s->readerToken);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// Runs a single batch on the calling thread through the same ProcessJob and WriteJob. The
// LineReader made here only supplies recordWord for messages, and a failed factory leaves worker
// null, which ProcessJob reports as out of memory.
int RunOneBatch(const LineBatch &batch, const char *recordWord, const WorkerFactory &makeWorker,
                uint64_t *failures)
{
    Progress none;
    LineReader noReader;
    noReader.recordWord = recordWord;
    Job job;
    *failures = 0;
    int status = kExitOk;
    std::unique_ptr<BatchWorker> worker;
    try {
        worker = makeWorker();
    } catch (const std::bad_alloc &) {
    }
    job.batch = batch;
    ProcessJob(worker.get(), noReader, &job);
    WriteJob(job, &none, failures, &status);
    return status;
}

int RunPipeline(LineReader *reader, unsigned jobs, const WorkerFactory &makeWorker,
                Progress *progress, uint64_t *failures)
{
    *failures = 0;
    if (jobs <= 1)
        return RunSerially(reader, makeWorker, progress, failures);

    Shared s;
    Batches batches;
    batches.makeWorker = &makeWorker;
    batches.reader = reader;
    batches.progress = progress;
    batches.failures = failures;
    std::thread readerThread;
    std::unique_ptr<zelk::Pool> pool;
    try {
        batches.slots.resize(2 * (size_t)jobs + 2);
        pool.reset(new zelk::Pool(&batches, jobs, batches.slots.size(), true));
        readerThread = std::thread(ReaderLoop, &s, reader, &batches, pool.get());
    } catch (const std::exception &) {
        /* No memory or no thread for the reader: one thread does everything. */
    }
    if (!readerThread.joinable())
        return RunSerially(reader, makeWorker, progress, failures);

    const zelk::Pool::Outcome outcome = pool->Run();
    batches.EndRun();
    if (outcome != zelk::Pool::Outcome::kDone)
        StopReader(&s);
    readerThread.join();
    int status = batches.status;
    if (outcome == zelk::Pool::Outcome::kNoMemory) {
        EndProgress(progress);
        ReaderOutOfMemory(*reader);
        status = kExitNoMemory;
    } else if (batches.stopped) {
        /* Its read was broken off on purpose, not failed. */
        reader->error = nullptr;
    } else if (s.readerOutOfMemory) {
        EndProgress(progress);
        ReaderOutOfMemory(*reader);
        status = kExitNoMemory;
    }
    return status;
}
