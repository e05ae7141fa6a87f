/*
 * batch.h - decodeMany's work on the core's batch decoder
 * (zelk_decode_batch). V8's strings may be read and made on the calling
 * thread only, so the values go in pieces through two stages: that thread
 * copies a piece's units (the gather) and later makes its texts' strings
 * and hands them to JavaScript (the result), while a thread of the batch's
 * own hands the pieces gathered to the core's batch decoder, one after
 * another, and waits for each. A ring of pieces lets that thread go on to
 * the next one gathered without waiting for the event loop's turn; it keeps
 * the memory they touch small and warm: a piece's buffers are used again a
 * ring later.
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
    /* `spans` (an Int32Array of 2 * kTurnValues) and `take` are the caller's:
     * each turn's texts are handed to take(first, count, latin, wide), whose
     * spans say, value by value, which of the two strings its text is a part
     * of (a Span) and where that part ends. */
    enum Span : int32_t { kSpanNull = 0, kSpanLatin = 1, kSpanWide = 2 };
    Batch(Napi::Env env, Napi::Array values, size_t jobs, bool stopAtFailure, const char *what,
          Napi::Int32Array spans, Napi::Function take);
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch();

    /* Values a turn hands to `take` at most. */
    static constexpr size_t kTurnValues = 4096;

    /* The whole batch on the calling thread's turn, every text handed to
     * `take` (null for a failure without stopAtFailure), or throws the
     * failure. */
    Napi::Value RunSync();

    /* The calling thread's first steps of a batch run across turns of the
     * event loop: gathers the first pieces and starts their decoding.
     * `pieceDone` is called on the batch's thread each time a piece is
     * decoded; the caller then calls Advance once on the calling thread. */
    void Start(void (*pieceDone)(void *), void *context);
    /* One turn's share of the work: the texts of up to kTurnValues values
     * of the next decoded piece handed to `take` and, once a piece is done
     * with, the pieces there is room for gathered. kAgain: more is ready for
     * another turn; kWait: nothing is until the next piece is decoded (or
     * the call came early: it did nothing); kOver: Finished ends the batch,
     * or throws its failure. */
    enum Step { kAgain, kWait, kOver };
    Step Advance();
    Napi::Value Finished();
    /* Stops a batch that failed otherwise (an exception from Start or
     * Advance): its thread is joined, and calls nothing any more. */
    void Abandon() { StopThread(); }

private:
    struct Piece {
        size_t begin = 0, end = 0;      // the values it holds
        UnitBuffer units;               // their units, a zero unit after each
        std::vector<size_t> start;      // where value begin + i's units begin
        std::vector<int32_t> refused;   // what reading value begin + i found (a reason)
        std::vector<zelk_value> values; // the core's view of them
        std::vector<zelk_text> results; // and what it made of them
        int32_t outcome = ZELK_OK;      // the batch call's own
        bool decoded = false;           // results hold blocks to give back
        size_t made = 0;                // values whose texts are handed over
        enum { kFree, kGathered, kDone } state = kFree;
    };
    static constexpr size_t kNone = (size_t)-1;
    static constexpr int kRing = 3;

    void Gather(Piece *piece, size_t begin);
    void Refill(); // gathers into the free pieces, in order
    void WaitDecoded();
    bool Result(Piece &piece); // its next texts; true once all are handed over (or it stopped the batch)
    bool Decoded(const Piece &piece);
    void Release(Piece &piece);
    void StartThread();
    void StopThread();
    void Work();

    Napi::Env env_;
    /* Held across turns of the event loop, where a handle would not last. */
    Napi::Reference<Napi::Array> values_;
    Napi::Reference<Napi::Int32Array> spans_;
    Napi::FunctionReference take_;
    int32_t *span_;
    /* A turn's texts, one after another, before they become its two strings. */
    std::unique_ptr<char[]> latin_;
    std::unique_ptr<char16_t[]> wide_;
    const char *what_;
    size_t count_;
    size_t jobs_;
    bool stopAtFailure_;
    Piece pieces_[kRing];
    int toGather_ = 0, toDecode_ = 0, toResult_ = 0; // where each stage is in the ring
    size_t gathered_ = 0; // values gathered

    std::thread thread_;
    std::mutex mutex_; // guards the pieces' state and decoded, and quit_
    std::condition_variable wake_, done_;
    bool quit_ = false;
    void (*pieceDone_)(void *) = nullptr;
    void *context_ = nullptr;
    size_t stopAt_ = kNone; // the value that stopped the batch
    int32_t reason_ = ZELK_OK;
};

} // namespace zelknode

#endif
