/*
 * pipeline.cpp - decode_many's threads. The values are decoded by `jobs`
 * threads, the calling one among them, in chunks taken in order. The calling
 * thread alone turns decoded chunks into strs, in input order and holding the
 * GIL only for that; meanwhile the others decode on. Decoded chunks wait in
 * a ring of slots, so only that many of the library's blocks are alive at
 * once, however long the input; a thread that runs a full ring ahead waits.
 *
 * Python runs its signal handlers (KeyboardInterrupt's among them) only on
 * the main thread and only when asked, so the calling thread asks every
 * kSignalSlice, whether it waits, decodes or makes strs. When a handler
 * raises, every thread leaves its chunk at the next value and is joined.
 */
#include "pipeline.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace zelkpy {

namespace {

constexpr size_t kChunk = 64;

using Clock = std::chrono::steady_clock;

/* How long the calling thread goes without asking for signals: a Ctrl+C is
 * heard within this and the value being decoded. */
constexpr auto kSignalSlice = std::chrono::milliseconds(20);

/* The calling thread's ear while it has let the GIL go. */
class Listener {
public:
    explicit Listener(PyThreadState **state) : state_(state), last_(Clock::now()) {}

    /* False once a signal handler has raised, with the exception set. It
     * takes the GIL for a moment, so no lock may be held. */
    bool Hear()
    {
        if (!Due())
            return true;
        PyEval_RestoreThread(*state_);
        const bool quiet = PyErr_CheckSignals() == 0;
        *state_ = PyEval_SaveThread();
        return quiet;
    }

    /* The same for a thread that holds the GIL. */
    bool HearHoldingGil() { return !Due() || PyErr_CheckSignals() == 0; }

private:
    bool Due()
    {
        const Clock::time_point now = Clock::now();
        if (now - last_ < kSignalSlice)
            return false;
        last_ = now;
        return true;
    }

    PyThreadState **state_;
    Clock::time_point last_;
};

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
    /* A signal handler raised: chunks are left where they are. */
    std::atomic<bool> abandon{false};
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

    /* Decodes a chunk taken with Take, without the lock or the GIL; the
     * calling thread comes with its ear. An abandoned chunk is never marked
     * decoded: nobody waits for it any more. */
    void Run(size_t chunk, Units *units, Listener *ear)
    {
        const size_t start = chunk * kChunk;
        const size_t end = start + kChunk < count ? start + kChunk : count;
        Slot *slots = Place(chunk);
        for (size_t i = start; i < end; ++i) {
            if (abandon.load(std::memory_order_relaxed) || (ear != nullptr && !ear->Hear())) {
                abandon.store(true);
                return;
            }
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
    bool RunNext(std::unique_lock<std::mutex> &held, Units *units, Listener *ear)
    {
        size_t chunk;
        if (!Take(&chunk))
            return false;
        held.unlock();
        Run(chunk, units, ear);
        held.lock();
        if (abandon.load())
            stop = true;
        return true;
    }
};

void *Worker(void *arg)
{
    Pipeline *p = (Pipeline *)arg;
    Units units;
    std::unique_lock<std::mutex> held(p->lock);
    for (;;) {
        if (p->RunNext(held, &units, nullptr))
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
    PyThreadState *state = nullptr;
    Listener ear(&state);
    for (size_t chunk = 0; outcome.done && chunk < p->chunks; ++chunk) {
        if (p->decoded[chunk % p->ringChunks].load(std::memory_order_acquire) != chunk + 1) {
            /* Decode meanwhile, or wait for the chunk, without the GIL. */
            state = PyEval_SaveThread();
            std::unique_lock<std::mutex> held(p->lock);
            while (!p->abandon.load() &&
                   p->decoded[chunk % p->ringChunks].load(std::memory_order_acquire) !=
                       chunk + 1) {
                if (p->RunNext(held, &units, &ear))
                    continue;
                p->mainWaitsFor = chunk;
                p->mainWaits.wait_for(held, kSignalSlice);
                p->mainWaitsFor = SIZE_MAX;
                held.unlock();
                if (!ear.Hear())
                    p->abandon.store(true);
                held.lock();
            }
            held.unlock();
            PyEval_RestoreThread(state);
            if (p->abandon.load()) {
                /* The handler's exception is set. */
                outcome = {false, Failure::kNone, 0};
                break;
            }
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
        /* Making strs of chunks decoded long ago can take a while too. */
        if (outcome.done && !ear.HearHoldingGil()) {
            outcome = {false, Failure::kNone, 0};
            p->abandon.store(true);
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

    state = PyEval_SaveThread();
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

namespace {

/* One long value decoded on a thread of its own. What it reads (a copy of
 * the value) and what it makes are its own, so that the caller may leave
 * it behind; left behind, it gives back everything itself. */
struct LoneValue {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool leftBehind = false;
    void *copy = nullptr;
    Source src{};
    Units units;
    zelk::DecodedText text{};
    Failure failure = Failure::kNone;

    ~LoneValue() { free(copy); }
};

void *DecodeLone(void *arg)
{
    LoneValue *v = (LoneValue *)arg;
    v->failure = DecodeValue(v->src, &v->units, &v->text);
    bool alone;
    {
        std::lock_guard<std::mutex> hold(v->lock);
        v->done = true;
        alone = v->leftBehind;
        if (!alone)
            v->finished.notify_one();
    }
    if (alone) {
        if (v->failure == Failure::kNone)
            zelk::ReleaseText(v->text.units);
        delete v;
    }
    return nullptr;
}

} // namespace

bool DecodeHearingSignals(const Source &src, zelk::DecodedText *text, Failure *failure)
{
    const size_t width = src.kind == kBytesKind ? 1 : (size_t)src.kind;
    const size_t bytes = (size_t)src.length * width;
    LoneValue *v = new (std::nothrow) LoneValue;
    if (v != nullptr)
        v->copy = malloc(bytes + 1);
    PyThreadState *state = PyEval_SaveThread();
    pthread_t thread;
    bool started = false;
    if (v != nullptr && v->copy != nullptr) {
        memcpy(v->copy, src.data, bytes);
        v->src = {v->copy, src.length, src.kind};
        started = pthread_create(&thread, nullptr, DecodeLone, v) == 0;
    }
    if (!started) {
        /* No room or no thread for it: decoded here, deaf meanwhile. */
        delete v;
        Units units;
        *failure = DecodeValue(src, &units, text);
        PyEval_RestoreThread(state);
        return true;
    }
    Listener ear(&state);
    std::unique_lock<std::mutex> held(v->lock);
    while (!v->done) {
        v->finished.wait_for(held, kSignalSlice);
        if (v->done)
            break;
        held.unlock();
        const bool quiet = ear.Hear();
        held.lock();
        if (!quiet && !v->done) {
            v->leftBehind = true;
            held.unlock();
            pthread_detach(thread);
            PyEval_RestoreThread(state);
            return false;
        }
    }
    held.unlock();
    pthread_join(thread, nullptr);
    *text = v->text;
    *failure = v->failure;
    delete v;
    PyEval_RestoreThread(state);
    return true;
}

} // namespace zelkpy
