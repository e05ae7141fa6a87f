/*
 * batch.h - decodeMany's work: every value's units gathered on the calling
 * thread (V8's strings may be read nowhere else), decoded on threads of our
 * own, and their strings made in input order on the calling thread again.
 */
#ifndef ZELKIMPORT_NODE_BATCH_H
#define ZELKIMPORT_NODE_BATCH_H

#include <stddef.h>

#include <vector>

#include "values.h"

namespace zelknode {

class Batch {
public:
    Batch(size_t jobs, bool stopAtFailure) : jobs_(jobs), stopAtFailure_(stopAtFailure) {}
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch();

    /* Copies the values of `array` (strings or Buffers); throws a TypeError
     * for any other, or a RangeError when memory runs out. */
    void Gather(Napi::Env env, Napi::Array array, const char *what);

    /* Decodes every value on up to `jobs` threads, this one among them; with
     * stopAtFailure, stops at the first value (in input order) that fails
     * and finds why. Touches nothing of JavaScript: runs on any thread. */
    void Run();

    /* The array of texts (null for a failure without stopAtFailure), made
     * on the thread that gathered; the failure's error when it stopped. */
    Napi::Value Result(Napi::Env env);
    /* Whether Run stopped at a failure; Error is what it is. */
    bool Failed() const { return failedAt_ != kNone; }
    Napi::Error Error(Napi::Env env) const;

private:
    struct Slot {
        ZelkUnit *text;  // the library's block, until its string is made
        size_t length;   // its units, or the value's before it is decoded
        Failure failure; // why it has no text
    };
    static constexpr size_t kNone = (size_t)-1;

    void Work(size_t chunks);
    void Release();

    size_t jobs_;
    bool stopAtFailure_;
    UnitBuffer units_;          // every value's units, a zero unit after each
    std::vector<size_t> start_; // where value i's units begin
    std::vector<Slot> slots_;
    size_t failedAt_ = kNone;
    zelk::Reason reason_ = zelk::Reason::kNone;
    // Shared by the threads while Run decodes.
    struct Shared;
    Shared *shared_ = nullptr;
};

} // namespace zelknode

#endif
