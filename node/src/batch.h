/*
 * batch.h - decodeMany's work on the core's batch decoder
 * (zelk_decode_batch). V8's strings may be read and made on the calling
 * thread only, so the values go in pieces through two stages: that thread
 * copies a piece's units (the gather) and later makes its strings (the
 * result), while a thread of the batch's own hands the piece before to the
 * core's batch decoder and waits for it. Pieces keep the memory they touch
 * small and warm: a piece's buffers are used again by the next but one.
 */
#ifndef ZELKIMPORT_NODE_BATCH_H
#define ZELKIMPORT_NODE_BATCH_H

#include <stddef.h>

#include <condition_variable>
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
     * `pieceDone` is called on the batch's thread when a piece is decoded;
     * the caller then calls Advance on the calling thread. */
    void Start(void (*pieceDone)(void *), void *context);
    /* Takes the decoded piece's strings and starts the next; true when the
     * batch is over (Finished gives the texts, or throws). */
    bool Advance();
    Napi::Value Finished();
    /* Stops a batch that failed otherwise (an exception from Start or
     * Advance): its thread is joined, and calls nothing any more. */
    void Abandon() { StopThread(); }

private:
    struct Piece {
        size_t begin = 0, end = 0;      // the values it holds
        UnitBuffer units;               // their units, a zero unit after each
        std::vector<size_t> start;      // where value begin + i's units begin
        std::vector<Failure> refused;   // what reading value begin + i found
        std::vector<zelk_value> values; // the core's view of them
        std::vector<zelk_text> results; // and what it made of them
        int32_t outcome = ZELK_OK;      // the batch call's own
        bool decoded = false;           // results hold blocks to give back
    };
    static constexpr size_t kNone = (size_t)-1;

    bool Gather(Piece *piece, size_t begin); // false when nothing was left
    void Post(Piece *piece);
    void WaitDecoded();
    void Result(Piece &piece); // its strings, and its blocks freed; may stop the batch
    void Release(Piece &piece);
    void StartThread();
    void StopThread();
    void Work();

    Napi::Env env_;
    /* Held across turns of the event loop, where a handle would not last. */
    Napi::Reference<Napi::Array> values_;
    Napi::Reference<Napi::Array> out_;
    const char *what_;
    size_t count_;
    size_t jobs_;
    bool stopAtFailure_;
    Piece pieces_[2];
    int current_ = 0; // the piece being decoded (or last decoded)
    bool nextGathered_ = false;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Piece *posted_ = nullptr; // the piece the thread is to decode
    bool decoded_ = false;
    bool quit_ = false;
    void (*pieceDone_)(void *) = nullptr;
    void *context_ = nullptr;
    size_t stopAt_ = kNone; // the value that stopped the batch
    int32_t reason_ = ZELK_OK;
};

} // namespace zelknode

#endif
