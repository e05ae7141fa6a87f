/*
 * pipeline.cpp - reader, workers and the ordered writer. Every road out of a
 * run goes the same way: the writer stops taking results, tells the reader
 * and the workers to stop (breaking off a read that waits on a slow
 * producer), and joins every thread before the tool says why it stopped. A
 * process that ended with threads still running could lose output, or under
 * some systems' emulation never end at all.
 */
#include "pipeline.h"

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "host_platform.h"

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
    bool done = false;
    bool streamed = false; /* a mark: the record after the batch before it, streamed */
};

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

struct Shared {
    std::mutex m;
    std::condition_variable workReady, jobDone, slotFree;
    std::deque<Job *> work;                 /* read, not yet taken */
    std::deque<std::unique_ptr<Job>> order; /* read, not yet written */
    std::vector<std::unique_ptr<Job>> spare;
    size_t maxInFlight = 0;
    bool inputDone = false;
    bool stopping = false;
    bool readerOutOfMemory = false;
    bool readerActive = false;
    uintptr_t readerToken = 0;
    /* Workers start as the work asks for them, up to maxWorkers: each
     * thread takes a heap arena of its own at its start (64 MiB of address
     * space with glibc), which one long value or a short input should not
     * cost fifteen times over. Started by the reader, joined by the caller
     * once the reader is done, so `workers` never moves under a thread. */
    std::vector<std::thread> *workers = nullptr;
    size_t maxWorkers = 0;
    size_t idle = 0; /* workers waiting for a batch */
    const WorkerFactory *makeWorker = nullptr;
};

void WorkerLoop(Shared *s, const WorkerFactory *makeWorker, const LineReader *reader);

/* Another worker when the batches waiting outnumber the idle ones; with
 * the lock held. One that the system refuses is done without. */
void AddWorkerIfNeeded(Shared *s, const LineReader *reader)
{
    if (s->work.size() <= s->idle || s->workers->size() >= s->maxWorkers)
        return;
    try {
        s->workers->emplace_back(WorkerLoop, s, s->makeWorker, reader);
    } catch (const std::exception &) {
        /* No thread, or no memory for one: the workers there are go on. */
    }
}

void ReaderLoop(Shared *s, LineReader *reader)
{
    const uintptr_t token = HostReaderEnter();
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->readerToken = token;
        s->readerActive = true;
    }
    std::unique_ptr<BatchWorker> streamWorker; /* made for the first record streamed */
    try {
        for (;;) {
            std::unique_ptr<Job> job, mark;
            {
                std::unique_lock<std::mutex> lock(s->m);
                s->slotFree.wait(lock,
                                 [&] { return s->stopping || s->order.size() < s->maxInFlight; });
                if (s->stopping)
                    break;
                if (!s->spare.empty()) {
                    job = std::move(s->spare.back());
                    s->spare.pop_back();
                }
            }
            if (!job)
                job.reset(new Job);
            if (!ReadLineBatch(reader, &job->batch))
                break;
            job->done = false;
            job->streamed = false;
            if (job->batch.streamNext) {
                mark.reset(new Job);
                mark->streamed = true;
                if (!streamWorker)
                    streamWorker = (*s->makeWorker)();
            }
            std::unique_lock<std::mutex> lock(s->m);
            if (s->stopping)
                break;
            if (!job->batch.ends.empty()) {
                s->work.push_back(job.get());
                s->order.push_back(std::move(job));
                AddWorkerIfNeeded(s, reader);
                s->workReady.notify_one();
            }
            if (!mark)
                continue;
            /* The record too long for a batch goes out on this thread, in
             * its place: once the writer has written every batch before it,
             * and before anything after it is read. */
            Job *const streamed = mark.get();
            s->order.push_back(std::move(mark));
            s->slotFree.wait(lock,
                             [&] { return s->stopping || s->order.front().get() == streamed; });
            if (s->stopping)
                break;
            lock.unlock();
            StreamJob(streamWorker.get(), reader, streamed);
            lock.lock();
            streamed->done = true;
            s->jobDone.notify_all();
        }
    } catch (const std::bad_alloc &) {
        std::lock_guard<std::mutex> lock(s->m);
        s->readerOutOfMemory = true;
    }
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->readerActive = false;
        s->inputDone = true;
        s->workReady.notify_all();
        s->jobDone.notify_all();
    }
    HostReaderLeave(token);
}

void WorkerLoop(Shared *s, const WorkerFactory *makeWorker, const LineReader *reader)
{
    std::unique_ptr<BatchWorker> worker;
    try {
        worker = (*makeWorker)();
    } catch (const std::bad_alloc &) {
        /* Each of its batches then stops the run as out of memory. */
    }
    for (;;) {
        Job *job;
        {
            std::unique_lock<std::mutex> lock(s->m);
            ++s->idle;
            s->workReady.wait(lock, [&] { return s->stopping || !s->work.empty() || s->inputDone; });
            --s->idle;
            if (s->stopping || s->work.empty())
                return;
            job = s->work.front();
            s->work.pop_front();
        }
        ProcessJob(worker.get(), *reader, job);
        std::lock_guard<std::mutex> lock(s->m);
        job->done = true;
        s->jobDone.notify_all();
    }
}

/* Tells every thread to stop and waits until the reader has left any read
 * it was blocked in. */
void StopAll(Shared *s)
{
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->stopping = true;
        s->workReady.notify_all();
        s->slotFree.notify_all();
        s->jobDone.notify_all();
    }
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
    s.maxInFlight = 2 * (size_t)jobs + 2;
    std::vector<std::thread> workers;
    std::thread readerThread;
    try {
        s.spare.reserve(s.maxInFlight);
        workers.reserve(jobs);
        s.workers = &workers;
        s.maxWorkers = jobs;
        s.makeWorker = &makeWorker;
        /* One worker to start with, the others as batches wait for them;
         * with none, one thread does everything. */
        try {
            workers.emplace_back(WorkerLoop, &s, &makeWorker, reader);
        } catch (const std::system_error &) {
        }
        if (!workers.empty())
            readerThread = std::thread(ReaderLoop, &s, reader);
    } catch (const std::exception &) {
        /* No memory or no thread for the reader. */
    }
    if (!readerThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.inputDone = true;
            s.workReady.notify_all();
        }
        for (std::thread &w : workers)
            w.join();
        return RunSerially(reader, makeWorker, progress, failures);
    }

    int status = kExitOk;
    bool stopped = false;
    try {
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(s.m);
                s.jobDone.wait(lock, [&] {
                    return (!s.order.empty() && s.order.front()->done) ||
                           (s.inputDone && s.order.empty());
                });
                if (s.order.empty())
                    break;
                job = std::move(s.order.front());
                s.order.pop_front();
            }
            const bool go = WriteJob(*job, progress, failures, &status);
            {
                std::lock_guard<std::mutex> lock(s.m);
                if (!job->streamed)
                    s.spare.push_back(std::move(job)); /* room reserved */
                job.reset();
                s.slotFree.notify_one();
            }
            if (!go) {
                stopped = true;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        EndProgress(progress);
        WriteError("zelkimport: out of memory while writing the output\n");
        status = kExitNoMemory;
        stopped = true;
    }
    if (stopped)
        StopAll(&s);
    readerThread.join();
    for (std::thread &w : workers)
        w.join();
    if (stopped) {
        /* Its read was broken off on purpose, not failed. */
        reader->error = nullptr;
    } else if (s.readerOutOfMemory) {
        EndProgress(progress);
        ReaderOutOfMemory(*reader);
        status = kExitNoMemory;
    }
    return status;
}
