/*
 * batch.cpp - decodeMany's pieces, decoded by the core's batch decoder.
 */
#include "batch.h"

#include <algorithm>

namespace zelknode {

namespace {

/* A piece ends after this many values or units, whichever comes first:
 * enough to keep every thread busy, little enough that its strings are made
 * in a few milliseconds of the event loop's turn and it stays in the caches. */
constexpr size_t kPieceValues = 4096;
constexpr size_t kPieceUnits = size_t(1) << 20;
/* Strings made on one turn of the event loop: a few milliseconds, so that
 * a turn that also holds a pause of V8's collector stays short. */
constexpr size_t kTurnValues = 2048;

} // namespace

Batch::Batch(Napi::Env env, Napi::Array values, size_t jobs, bool stopAtFailure,
             const char *what)
    : env_(env), values_(Napi::Persistent(values)), what_(what), count_(values.Length()),
      jobs_(jobs), stopAtFailure_(stopAtFailure)
{
    out_ = Napi::Persistent(Napi::Array::New(env, count_));
}

Batch::~Batch()
{
    StopThread();
    for (Piece &piece : pieces_)
        Release(piece);
}

void Batch::Release(Piece &piece)
{
    if (!piece.decoded)
        return;
    for (zelk_text &t : piece.results) {
        if (t.shape & ZELK_TEXT_HOLDS_BLOCK)
            zelk_free(t.data);
        t.data = nullptr;
    }
    piece.decoded = false;
}

void Batch::Gather(Piece *piece, size_t begin)
{
    Napi::HandleScope scope(env_);
    Napi::Array values = values_.Value();
    piece->begin = begin;
    piece->start.clear();
    piece->refused.clear();
    size_t at = 0;
    size_t i = begin;
    for (; i < count_ && i - begin < kPieceValues && (i == begin || at < kPieceUnits); ++i) {
        napi_value value;
        NAPI_THROW_IF_FAILED_VOID(env_, napi_get_element(env_, values, (uint32_t)i, &value));
        size_t length = 0;
        Failure failure = Failure::kNone;
        if (AppendValue(env_, value, &piece->units, at, &length, &failure) != Read::kUnits)
            throw WrongType(env_, what_, value, (int64_t)i);
        if (failure == Failure::kNoMemory)
            throw FailureError(env_, zelk::Reason::kNoMemory, -1);
        piece->start.push_back(at);
        piece->refused.push_back(failure);
        at += length + 1;
    }
    piece->end = i;
    /* The units are all in, so their addresses hold; each has its zero
     * unit after it. A value refused as it was read (U+0000, bytes past
     * ASCII) goes to the core as no value. */
    const size_t n = piece->end - piece->begin;
    piece->values.resize(n);
    piece->results.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t next = k + 1 < n ? piece->start[k + 1] : at;
        piece->values[k] = piece->refused[k] == Failure::kNone
                               ? zelk_value{piece->units.data() + piece->start[k],
                                            next - 1 - piece->start[k]}
                               : zelk_value{nullptr, 0};
    }
}

void Batch::Refill()
{
    while (gathered_ < count_) {
        Piece &piece = pieces_[toGather_];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (piece.state != Piece::kFree)
                return;
        }
        Gather(&piece, gathered_);
        gathered_ = piece.end;
        toGather_ = (toGather_ + 1) % kRing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            piece.state = Piece::kGathered;
        }
        wake_.notify_all();
    }
}

void Batch::Work()
{
    /* Each value as decode gives it, one byte a unit where the text allows
     * (Latin-1 strings are V8's cheapest), the texts in blocks of the
     * decoding threads; a failure named only when it is thrown. */
    const uint32_t flags = ZELK_TO_NARROW | ZELK_TERMINATED | ZELK_BATCH_SHARED_BLOCKS |
                           (stopAtFailure_ ? ZELK_BATCH_STOP_AT_FAILURE : ZELK_NO_DIAGNOSIS);
    const zelk_batch batch = {sizeof(zelk_batch), flags, (uint32_t)jobs_, 0,
                              nullptr, nullptr, nullptr};
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || pieces_[toDecode_].state == Piece::kGathered; });
        if (quit_)
            return;
        Piece *piece = &pieces_[toDecode_];
        toDecode_ = (toDecode_ + 1) % kRing;
        lock.unlock();
        piece->outcome = zelk_decode_batch(piece->values.data(), piece->values.size(), &batch,
                                           piece->results.data());
        lock.lock();
        piece->decoded = piece->outcome != ZELK_NO_MEMORY;
        piece->state = Piece::kDone;
        if (quit_)
            return; /* abandoned: the destructor gives back what it holds */
        if (pieceDone_ != nullptr) {
            lock.unlock();
            pieceDone_(context_);
            lock.lock();
        } else {
            done_.notify_one();
        }
    }
}

void Batch::StartThread()
{
    try {
        thread_ = std::thread(&Batch::Work, this);
    } catch (const std::system_error &) {
        throw FailureError(env_, zelk::Reason::kNoMemory, -1);
    }
}

void Batch::StopThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Batch::WaitDecoded()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pieces_[toResult_].state == Piece::kDone; });
}

bool Batch::Decoded(const Piece &piece)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return piece.state == Piece::kDone;
}

bool Batch::Result(Piece &piece)
{
    Napi::HandleScope scope(env_);
    napi_value null = env_.Null();
    Napi::Array out = out_.Value();
    const size_t from = piece.begin + piece.made;
    const size_t to = std::min(piece.end, from + kTurnValues);
    for (size_t i = from; i < to; ++i) {
        const size_t k = i - piece.begin;
        const zelk_text &t = piece.results[k];
        const int32_t reason = piece.refused[k] != Failure::kNone ? (int32_t)ReasonOf(piece.refused[k])
                               : piece.outcome == ZELK_NO_MEMORY  ? ZELK_NO_MEMORY
                                                                  : t.reason;
        napi_value v = null;
        if (reason == ZELK_OK && t.data != nullptr) {
            if (t.shape & ZELK_TEXT_NARROWED) {
                NAPI_THROW_IF_FAILED_VOID(
                    env_, napi_create_string_latin1(env_, (const char *)t.data, t.length, &v));
            } else {
                v = TextToString(env_, (const ZelkUnit *)t.data, t.length);
            }
        } else if (reason != ZELK_OK && (reason == ZELK_NO_MEMORY || stopAtFailure_)) {
            stopAt_ = i;
            reason_ = reason;
            return true;
        }
        NAPI_THROW_IF_FAILED(env_, napi_set_element(env_, out, (uint32_t)i, v), true);
    }
    piece.made = to - piece.begin;
    return to == piece.end;
}

void Batch::Start(void (*pieceDone)(void *), void *context)
{
    pieceDone_ = pieceDone;
    context_ = context;
    StartThread();
    Refill();
}

Batch::Step Batch::Advance()
{
    Piece &done = pieces_[toResult_];
    if (!Decoded(done))
        return kWait;
    if (!Result(done))
        return kAgain;
    if (stopAt_ != kNone || done.end == count_)
        return kOver;
    Release(done);
    done.made = 0;
    toResult_ = (toResult_ + 1) % kRing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done.state = Piece::kFree;
    }
    Refill();
    return Decoded(pieces_[toResult_]) ? kAgain : kWait;
}

Napi::Value Batch::Finished()
{
    StopThread();
    if (stopAt_ != kNone)
        throw FailureError(env_, (zelk::Reason)reason_,
                           reason_ == ZELK_NO_MEMORY ? -1 : (int64_t)stopAt_);
    return out_.Value();
}

Napi::Value Batch::RunSync()
{
    if (count_ == 0)
        return out_.Value();
    Start(nullptr, nullptr);
    for (Step step; (step = Advance()) != kOver;)
        if (step == kWait)
            WaitDecoded();
    return Finished();
}

} // namespace zelknode
