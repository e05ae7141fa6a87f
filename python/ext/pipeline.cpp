/*
 * pipeline.cpp - decode_many's threads. The values are decoded by `jobs`
 * threads, the calling one among them, in chunks taken in order. The calling
 * thread alone turns decoded chunks into strs, in input order and holding the
 * GIL only for that; meanwhile the others decode on. Decoded chunks wait in
 * a ring of slots, so only that many of the library's blocks are alive at
 * once, however long the input; a thread that runs a full ring ahead waits.
 */
#include "pipeline.h"

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zelkpy {

namespace {

constexpr size_t kChunk = 64;

/* One value's outcome. */
struct Slot {
    StrText text;
    Failure failure;
};

struct Pipeline {
    const Source *sources;
    size_t count;
    size_t chunks;
    Slot *ring;        // ringChunks * kChunk slots; chunk c uses place c % ringChunks
    size_t ringChunks;
    std::atomic<size_t> *decoded; // per place: 1 + the chunk decoded there

    std::mutex lock;
    std::condition_variable workWaits, mainWaits;
    size_t next = 0;       // the next chunk to hand out
    size_t converted = 0;  // chunks made into strs; their places are free
    bool stop = false;
    /* Who sleeps, so that only a wake-up someone waits for is sent. */
    size_t workersWaiting = 0;
    size_t mainWaitsFor = SIZE_MAX;

    Slot *Place(size_t chunk) { return ring + (chunk % ringChunks) * kChunk; }

    /* Hands out the next chunk if its place is free, else returns false. */
    bool Take(size_t *chunk)
    {
        if (stop || next >= chunks || next >= converted + ringChunks)
            return false;
        *chunk = next++;
        return true;
    }

    /* Decodes a chunk taken with Take, without the lock or the GIL. */
    void Run(size_t chunk, Units *units)
    {
        const size_t start = chunk * kChunk;
        const size_t end = start + kChunk < count ? start + kChunk : count;
        Slot *slots = Place(chunk);
        for (size_t i = start; i < end; ++i) {
            Slot *slot = &slots[i - start];
            /* The blocks of the chunk this place held before go back here,
             * off the thread that makes the strs. */
            ReleaseStrText(&slot->text);
            zelk::DecodedText text;
            slot->failure = DecodeValue(sources[i], units, &text);
            if (slot->failure == Failure::kNone)
                slot->failure = PrepareText(text, &slot->text);
        }
        bool wake;
        {
            std::lock_guard<std::mutex> hold(lock);
            decoded[chunk % ringChunks].store(chunk + 1, std::memory_order_release);
            wake = mainWaitsFor == chunk;
        }
        if (wake)
            mainWaits.notify_one();
    }

    /* Decodes the next chunk if its place is free, `held` (the lock)
     * released meanwhile; returns whether there was one. */
    bool RunNext(std::unique_lock<std::mutex> &held, Units *units)
    {
        size_t chunk;
        if (!Take(&chunk))
            return false;
        held.unlock();
        Run(chunk, units);
        held.lock();
        return true;
    }
};

void *Worker(void *arg)
{
    Pipeline *p = (Pipeline *)arg;
    Units units;
    std::unique_lock<std::mutex> held(p->lock);
    for (;;) {
        if (p->RunNext(held, &units))
            continue;
        if (p->stop || p->next >= p->chunks)
            return nullptr;
        ++p->workersWaiting;
        p->workWaits.wait(held);
        --p->workersWaiting;
    }
}

/* Runs the pipeline over its values into `result`. */
Outcome RunPipeline(Pipeline *p, bool stopAtFailure, size_t threads, PyObject *result)
{
    /* At most 257 threads whatever `jobs` says; a thread that cannot be
     * started leaves its share to the others. */
    pthread_t extra[256];
    size_t started = 0;
    for (; started + 1 < threads && started < sizeof extra / sizeof extra[0]; ++started)
        if (pthread_create(&extra[started], nullptr, Worker, p) != 0)
            break;

    Outcome outcome = {true, Failure::kNone, 0};
    Units units;
    for (size_t chunk = 0; outcome.done && chunk < p->chunks; ++chunk) {
        if (p->decoded[chunk % p->ringChunks].load(std::memory_order_acquire) != chunk + 1) {
            /* Decode meanwhile, or wait for the chunk, without the GIL. */
            PyThreadState *state = PyEval_SaveThread();
            std::unique_lock<std::mutex> held(p->lock);
            while (p->decoded[chunk % p->ringChunks].load(std::memory_order_acquire) !=
                   chunk + 1) {
                if (!p->RunNext(held, &units)) {
                    p->mainWaitsFor = chunk;
                    p->mainWaits.wait(held);
                    p->mainWaitsFor = SIZE_MAX;
                }
            }
            held.unlock();
            PyEval_RestoreThread(state);
        }
        const size_t start = chunk * kChunk;
        const size_t end = start + kChunk < p->count ? start + kChunk : p->count;
        Slot *slots = p->Place(chunk);
        for (size_t i = start; outcome.done && i < end; ++i) {
            Slot *slot = &slots[i - start];
            PyObject *s;
            if (slot->failure == Failure::kNone) {
                s = StrTextToStr(slot->text);
                outcome.done = s != nullptr;
                /* Alone, this thread frees its own blocks while they are
                 * still in its cache. */
                if (started == 0)
                    ReleaseStrText(&slot->text);
            } else if (slot->failure == Failure::kNoMemory || stopAtFailure) {
                outcome = {false, slot->failure, i};
                s = nullptr;
            } else {
                s = Py_NewRef(Py_None);
            }
            if (s != nullptr)
                PyList_SET_ITEM(result, (Py_ssize_t)i, s);
        }
        /* One place is free again: one waiting thread may go on. */
        bool wake;
        {
            std::lock_guard<std::mutex> hold(p->lock);
            p->converted = chunk + 1;
            p->stop = !outcome.done;
            wake = p->workersWaiting > 0;
        }
        if (wake)
            p->workWaits.notify_one();
    }

    PyThreadState *state = PyEval_SaveThread();
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->stop = true;
    }
    p->workWaits.notify_all();
    for (size_t i = 0; i < started; ++i)
        pthread_join(extra[i], nullptr);
    PyEval_RestoreThread(state);
    return outcome;
}

} // namespace

Outcome DecodeAll(const Source *sources, size_t count, size_t jobs, bool stopAtFailure,
                  PyObject *result)
{
    const size_t chunks = (count + kChunk - 1) / kChunk;
    const size_t threads = jobs < chunks ? jobs : (chunks ? chunks : 1);
    /* Room for 16 chunks a thread (64 at least), or the whole input. */
    const size_t room = 16 * threads > 64 ? 16 * threads : 64;
    const size_t ringChunks = chunks == 0 ? 1 : chunks < room ? chunks : room;
    Slot *ring = (Slot *)PyMem_Calloc(ringChunks * kChunk, sizeof(Slot));
    std::atomic<size_t> *decoded =
        (std::atomic<size_t> *)PyMem_Calloc(ringChunks, sizeof(std::atomic<size_t>));
    Outcome outcome = {false, Failure::kNoMemory, 0};
    if (ring != nullptr && decoded != nullptr) {
        Pipeline pipeline;
        pipeline.sources = sources;
        pipeline.count = count;
        pipeline.chunks = chunks;
        pipeline.ring = ring;
        pipeline.ringChunks = ringChunks;
        pipeline.decoded = decoded;
        outcome = RunPipeline(&pipeline, stopAtFailure, threads, result);
    }
    if (ring != nullptr)
        for (size_t i = 0; i < ringChunks * kChunk; ++i)
            ReleaseStrText(&ring[i].text); // the blocks of the last round, or of a stopped one
    PyMem_Free(decoded);
    PyMem_Free(ring);
    return outcome;
}

} // namespace zelkpy
