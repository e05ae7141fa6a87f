/*
 * batch.h - decodeMany's work. V8's strings may be read and made on the
 * calling thread only, so the values go in pieces through two stages: that
 * thread copies a piece's units (the gather) and later makes its strings
 * (the result), while threads of the batch's own decode the piece before.
 * Pieces keep the memory they touch small and warm: a piece's buffer and
 * its blocks are used again by the next.
 */
#ifndef ZELKIMPORT_NODE_BATCH_H
#define ZELKIMPORT_NODE_BATCH_H

#include <stddef.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "values.h"

namespace zelknode {

class Batch {
public:
    Batch(Napi::Env env, Napi::Array values, size_t jobs, bool stopAtFailure, const char *what);
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch();

    /* The whole batch on the calling thread's turn: the array of texts
     * (null for a failure without stopAtFailure), or throws the failure. */
    Napi::Value RunSync();

    /* The calling thread's first steps of a batch run across turns of the
     * event loop: gathers the first pieces and starts their decoding.
     * `pieceDone` is called on a batch thread when a piece is decoded;
     * the caller then calls Advance on the calling thread. */
    void Start(void (*pieceDone)(void *), void *context);
    /* Takes the decoded piece's strings and starts the next; true when the
     * batch is over (Finished gives the texts, or throws). */
    bool Advance();
    Napi::Value Finished();
    /* Stops a batch that failed otherwise (an exception from Start or
     * Advance): its threads are joined, and call nothing any more. */
    void Abandon() { StopThreads(); }

private:
    /* A decoded text waits for its string in the decoding thread's own
     * buffer for the piece (copied there, its block freed by the thread
     * that took it, as glibc's arenas prefer), narrowed to bytes when it
     * is all Latin-1; a long one stays in the library's block. */
    struct Slot {
        ZelkUnit *text;   // the library's block, for a long text
        size_t offset;    // else where it starts in its thread's buffer
        size_t length;    // its units; before decoding, the value's
        uint16_t thread;  // the thread that decoded it
        bool oneByte;     // its units narrowed to bytes
        bool decoded;     // it has a text
        Failure failure;  // why it has none
    };
    struct Output {
        UnitBuffer units[2]; // a buffer for each of the two pieces
        size_t used[2] = {0, 0};
    };
    struct Piece {
        size_t begin = 0, end = 0; // the values it holds
        UnitBuffer units;          // their units, a zero unit after each
        std::vector<size_t> start; // where value begin + i's units begin
    };
    static constexpr size_t kNone = (size_t)-1;

    bool Gather(Piece *piece, size_t begin); // false when nothing was left
    void Post(Piece *piece);
    void WaitDecoded();
    bool Stopped();                  // the piece decoded stopped the batch
    void Result(const Piece &piece); // its strings, and its blocks freed
    void StartThreads(size_t threads);
    void StopThreads();
    void Work(size_t thread);
    void Keep(Slot *s, size_t thread, int parity, const zelk::DecodedText &text);
    void ReleaseFrom(size_t begin);

    Napi::Env env_;
    /* Held across turns of the event loop, where a handle would not last. */
    Napi::Reference<Napi::Array> values_;
    Napi::Reference<Napi::Array> out_;
    const char *what_;
    size_t count_;
    size_t jobs_;
    bool stopAtFailure_;
    std::vector<Slot> slots_;
    Piece pieces_[2];
    int current_ = 0; // the piece being decoded (or last decoded)
    bool nextGathered_ = false;

    std::vector<std::thread> threads_;
    std::unique_ptr<Output[]> outputs_; // a thread's each
    size_t outputCount_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Piece *posted_ = nullptr; // the piece the threads decode
    size_t generation_ = 0;   // a new piece posted
    size_t nextChunk_ = 0;
    size_t chunks_ = 0;
    size_t chunksDone_ = 0;
    bool decoded_ = false;
    bool quit_ = false;
    size_t stopAt_ = kNone; // the lowest value that stops the batch
    void (*pieceDone_)(void *) = nullptr;
    void *context_ = nullptr;
    zelk::Reason reason_ = zelk::Reason::kNone;
};

} // namespace zelknode

#endif
