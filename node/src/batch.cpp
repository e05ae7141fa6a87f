/*
 * batch.cpp - decodeMany's threads.
 */
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zelknode {

namespace {

/* A thread takes this many values at a time: few enough that the threads
 * finish together, enough that taking them costs nothing. */
constexpr size_t kChunk = 64;
/* Each thread started should have at least this many units to decode;
 * starting one costs about as much as decoding them. */
constexpr size_t kUnitsPerThread = 1 << 15;

} // namespace

struct Batch::Shared {
    std::atomic<size_t> next{0};      // the next chunk to take
    std::atomic<size_t> stopAt{kNone}; // the lowest value that stops the run
};

Batch::~Batch() { Release(); }

void Batch::Release()
{
    for (Slot &s : slots_) {
        if (s.text != nullptr)
            zelk::ReleaseText(s.text);
        s.text = nullptr;
    }
}

void Batch::Gather(Napi::Env env, Napi::Array array, const char *what)
{
    const size_t count = array.Length();
    start_.resize(count);
    slots_.assign(count, Slot{nullptr, 0, Failure::kNone});
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        napi_value value;
        NAPI_THROW_IF_FAILED_VOID(env, napi_get_element(env, array, (uint32_t)i, &value));
        Slot &s = slots_[i];
        if (AppendValue(env, value, &units_, at, &s.length, &s.failure) != Read::kUnits)
            throw WrongType(env, what, value, (int64_t)i);
        if (s.failure == Failure::kNoMemory)
            throw FailureError(env, zelk::Reason::kNoMemory, -1);
        start_[i] = at;
        at += s.length + 1;
    }
}

void Batch::Work(size_t chunks)
{
    const size_t count = slots_.size();
    for (;;) {
        const size_t chunk = shared_->next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= chunks)
            return;
        const size_t end = std::min(count, (chunk + 1) * kChunk);
        for (size_t i = chunk * kChunk; i < end; ++i) {
            if (i > shared_->stopAt.load(std::memory_order_relaxed))
                return;
            Slot &s = slots_[i];
            if (s.failure == Failure::kNone) {
                zelk::DecodedText text;
                s.failure = DecodeUnits(units_.data() + start_[i], s.length, &text);
                if (s.failure == Failure::kNone) {
                    s.text = text.units;
                    s.length = text.shape.length;
                }
            }
            if (s.failure == Failure::kNoMemory ||
                (stopAtFailure_ && s.failure != Failure::kNone)) {
                size_t seen = shared_->stopAt.load(std::memory_order_relaxed);
                while (i < seen && !shared_->stopAt.compare_exchange_weak(seen, i)) {
                }
            }
        }
    }
}

void Batch::Run()
{
    Shared shared;
    shared_ = &shared;
    const size_t count = slots_.size();
    const size_t chunks = (count + kChunk - 1) / kChunk;
    size_t units = start_.empty() ? 0 : start_.back() + slots_.back().length;
    size_t threads = std::min({jobs_, chunks, std::max<size_t>(1, units / kUnitsPerThread)});
    std::vector<std::thread> started;
    try {
        for (size_t t = 1; t < threads; ++t)
            started.emplace_back(&Batch::Work, this, chunks);
    } catch (const std::system_error &) {
        /* Fewer threads than asked: the ones there are do the work. */
    }
    Work(chunks);
    for (std::thread &t : started)
        t.join();
    shared_ = nullptr;
    failedAt_ = shared.stopAt.load();
    if (failedAt_ != kNone) {
        const Slot &s = slots_[failedAt_];
        reason_ = Diagnosed(units_.data() + start_[failedAt_], s.length, s.failure);
        Release();
    }
    /* The values' units are not needed once decoded. */
    units_.Trim(0);
}

Napi::Error Batch::Error(Napi::Env env) const
{
    return FailureError(env, reason_, reason_ == zelk::Reason::kNoMemory ? -1 : (int64_t)failedAt_);
}

Napi::Value Batch::Result(Napi::Env env)
{
    if (Failed())
        throw Error(env);
    const size_t count = slots_.size();
    Napi::Array out = Napi::Array::New(env, count);
    napi_value null = env.Null();
    for (size_t i = 0; i < count; ++i) {
        Slot &s = slots_[i];
        napi_value v = null;
        if (s.text != nullptr) {
            v = TextToString(env, s.text, s.length);
            zelk::ReleaseText(s.text);
            s.text = nullptr;
            if (v == nullptr)
                throw Napi::Error::New(env);
        }
        NAPI_THROW_IF_FAILED(env, napi_set_element(env, out, (uint32_t)i, v), Napi::Value());
    }
    return out;
}

} // namespace zelknode
