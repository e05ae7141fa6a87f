/*
 * pipeline.cpp - decode_many on the core's batch decoder (zelk_decode_batch):
 * its threads decode, and the calling thread, between its own pieces, takes
 * the GIL to turn each piece handed over into strs (in input order) and to
 * hear signals. Values of one layout go in one batch; a list that mixes
 * layouts (one-byte strs, two-byte strs, bytes) is decoded a batch a layout.
 *
 * Python runs its signal handlers (KeyboardInterrupt's among them) only on
 * the main thread and only when asked, so the batch's stop callback asks at
 * most every kSignalSlice. When a handler raises, the batch stops after the
 * pieces under way, and every thread is joined.
 */
#include "pipeline.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace zelkpy {

namespace {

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

/* One batch: the values of one layout, where their results go in the list,
 * and the GIL's state while the batch runs. */
struct Run {
    PyThreadState **state;
    Listener *ear;
    PyObject *list;
    const size_t *index;   // list position of batch value i
    zelk_text *results;
    bool stopAtFailure;
    bool heardStop = false;
    bool noMemory = false;
    size_t strAt = SIZE_MAX;    // list position whose str could not be made
    size_t failedAt = SIZE_MAX; // lowest list position that failed
    int32_t failure = ZELK_OK;
};

int ZELK_CALL HearSignals(void *context)
{
    Run *run = (Run *)context;
    if (!run->ear->Hear())
        run->heardStop = true;
    return run->heardStop || run->noMemory;
}

/* A piece handed over: its strs into the list, its blocks given back. */
void ZELK_CALL TakePiece(size_t first, size_t count, void *context)
{
    Run *run = (Run *)context;
    PyEval_RestoreThread(*run->state);
    for (size_t i = first; i < first + count; ++i) {
        zelk_text &t = run->results[i];
        const size_t at = run->index[i];
        PyObject *item = nullptr;
        if (t.reason == ZELK_OK && !run->noMemory) {
            item = TextToStr(t);
            if (item == nullptr) {
                PyErr_Clear();
                run->noMemory = true;
                run->strAt = at;
            }
        } else if (t.reason != ZELK_OK && (t.reason == ZELK_NO_MEMORY || run->stopAtFailure)) {
            if (at < run->failedAt) {
                run->failedAt = at;
                run->failure = t.reason;
            }
        }
        zelk_free(t.data);
        t.data = nullptr;
        PyList_SET_ITEM(run->list, (Py_ssize_t)at, item != nullptr ? item : Py_NewRef(Py_None));
    }
    *run->state = PyEval_SaveThread();
}

} // namespace

Outcome DecodeAll(const Source *sources, size_t count, size_t jobs, bool stopAtFailure,
                  PyObject *result)
{
    /* The layouts present, each a batch: bytes, Latin-1 bytes, units. A
     * four-byte str is made units first. */
    struct Group {
        uint32_t flags;
        std::vector<zelk_value> values;
        std::vector<size_t> index;
    };
    Group groups[3] = {{ZELK_BATCH_BYTES | ZELK_FROM_ASCII, {}, {}},
                       {ZELK_BATCH_BYTES | ZELK_FROM_LATIN1, {}, {}},
                       {0, {}, {}}};
    std::vector<uint16_t *> wide;
    Outcome outcome = {false, ZELK_NO_MEMORY, 0, "the call's own lists", false};
    try {
        for (size_t i = 0; i < count; ++i) {
            const Source &s = sources[i];
            Group &g = groups[s.kind == kBytesKind ? 0 : s.kind == PyUnicode_1BYTE_KIND ? 1 : 2];
            zelk_value v = {s.data, (size_t)s.length};
            if (s.kind == PyUnicode_4BYTE_KIND) {
                uint16_t *units = WideUnits(s, &v.length);
                if (units == nullptr)
                    throw std::bad_alloc();
                wide.push_back(units);
                v.data = units;
            }
            g.values.push_back(v);
            g.index.push_back(i);
        }
        size_t used = 0;
        for (const Group &g : groups)
            used += !g.values.empty();
        /* A batch call at most this many values: its results stay few and
         * warm, however long the list. */
        constexpr size_t kCallValues = size_t(1) << 16;
        std::unique_ptr<zelk_text[]> results(new zelk_text[std::min(count, kCallValues)]);
        PyThreadState *state = PyEval_SaveThread();
        Listener ear(&state);
        Run run{&state, &ear, result, nullptr, nullptr, stopAtFailure};
        int32_t reason = ZELK_OK;
        run.results = results.get();
        for (Group &g : groups) {
            /* The first failure in input order stops a lone batch; among
             * several, the lowest failing position is found after them all. */
            uint32_t flags = kStrFlags | g.flags;
            if (stopAtFailure && used == 1)
                flags |= ZELK_BATCH_STOP_AT_FAILURE;
            if (!stopAtFailure)
                flags |= ZELK_NO_DIAGNOSIS;
            const zelk_batch batch = {sizeof(zelk_batch), flags, (uint32_t)jobs, 0,
                                      HearSignals, TakePiece, &run};
            for (size_t from = 0; from < g.values.size(); from += kCallValues) {
                if (reason != ZELK_OK || run.noMemory ||
                    (stopAtFailure && used == 1 && run.failedAt != SIZE_MAX))
                    break;
                const size_t n = std::min(kCallValues, g.values.size() - from);
                run.index = g.index.data() + from;
                reason = zelk_decode_batch(g.values.data() + from, n, &batch, results.get());
                /* A value's own failure: run.failedAt says which. What was
                 * not handed over holds nothing, and a list that is not
                 * done is dropped. */
                if (reason != ZELK_STOPPED && reason != ZELK_NO_MEMORY)
                    reason = ZELK_OK;
            }
        }
        PyEval_RestoreThread(state);
        if (run.heardStop)
            outcome = {false, ZELK_STOPPED, 0, "", false};
        else if (run.noMemory)
            outcome = {false, ZELK_NO_MEMORY, run.strAt, "a str", true};
        else if (run.failedAt != SIZE_MAX && run.failure == ZELK_NO_MEMORY)
            outcome = {false, ZELK_NO_MEMORY, run.failedAt, "the text", true};
        else if (reason == ZELK_NO_MEMORY)
            outcome = {false, ZELK_NO_MEMORY, 0, "the batch's own bookkeeping", false};
        else if (run.failedAt != SIZE_MAX)
            outcome = {false, run.failure, run.failedAt, "", false};
        else
            outcome = {true, ZELK_OK, 0, "", false};
    } catch (const std::bad_alloc &) {
        outcome = {false, ZELK_NO_MEMORY, 0, "the call's own lists", false};
    }
    for (uint16_t *units : wide)
        PyMem_RawFree(units);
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
    zelk_text text{};

    ~LoneValue() { free(copy); }
};

void *DecodeLone(void *arg)
{
    LoneValue *v = (LoneValue *)arg;
    DecodeSource(v->src, kStrFlags, &v->text);
    bool alone;
    {
        std::lock_guard<std::mutex> hold(v->lock);
        v->done = true;
        alone = v->leftBehind;
        if (!alone)
            v->finished.notify_one();
    }
    if (alone) {
        zelk_free(v->text.data);
        delete v;
    }
    return nullptr;
}

} // namespace

bool DecodeHearingSignals(const Source &src, zelk_text *text)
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
        DecodeSource(src, kStrFlags, text);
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
    delete v;
    PyEval_RestoreThread(state);
    return true;
}

} // namespace zelkpy
