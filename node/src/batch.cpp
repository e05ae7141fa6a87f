/*
 * batch.cpp - decodeMany's pieces, decoded by the core's batch decoder.
 */
#include "batch.h"

#include <string.h>

#include <new>

namespace zelknode {

namespace {

/* A piece ends after this many values or units, whichever comes first:
 * enough to keep every thread busy, little enough that its strings are made
 * in a few milliseconds of the event loop's turn and it stays in the caches. */
constexpr size_t kPieceValues = 4096;
constexpr size_t kPieceUnits = size_t(1) << 20;
/* A turn's texts become two strings (one-byte and two-byte), made in V8's
 * old generation (OldString), and each text a slice of one: V8's young
 * generation then holds 32-byte slices, not the characters, and its
 * collections, which copy what survives them (here, everything), are fewer
 * and shorter. A turn ends once either string reaches this size; it is
 * also the most a kept text holds alive of its neighbours. */
constexpr size_t kTurnBytes = size_t(512) << 10;
/* A text this long is a string of its own, neither copied into a turn's
 * strings nor keeping others alive. */
constexpr size_t kAloneBytes = size_t(32) << 10;
constexpr size_t kArenaBytes = kTurnBytes + kAloneBytes;

} // namespace

Batch::Batch(Napi::Env env, Napi::Array values, size_t jobs, bool stopAtFailure,
             const char *what, Napi::Int32Array spans, Napi::Function take)
    : env_(env), values_(Napi::Persistent(values)), spans_(Napi::Persistent(spans)),
      take_(Napi::Persistent(take)), span_(spans.Data()), what_(what), count_(values.Length()),
      jobs_(jobs), stopAtFailure_(stopAtFailure)
{
    if (spans.ElementLength() < 2 * kTurnValues)
        throw Napi::RangeError::New(env, "zelkimport: the spans hold too few values");
    latin_.reset(new (std::nothrow) char[kArenaBytes]);
    wide_.reset(new (std::nothrow) char16_t[kArenaBytes / 2]);
    if (!latin_ || !wide_)
        throw FailureError(env_, ZELK_NO_MEMORY, -1);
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
        int32_t refused = ZELK_OK;
        if (AppendValue(env_, value, &piece->units, at, &length, &refused) != Read::kUnits)
            throw WrongType(env_, what_, value, (int64_t)i);
        if (refused == ZELK_NO_MEMORY)
            throw FailureError(env_, ZELK_NO_MEMORY, -1);
        piece->start.push_back(at);
        piece->refused.push_back(refused);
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
        piece->values[k] = piece->refused[k] == ZELK_OK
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
        throw FailureError(env_, ZELK_NO_MEMORY, -1);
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
    const size_t from = piece.begin + piece.made;
    size_t latin = 0, wide = 0; // bytes and units of the turn's strings
    bool anyLatin = false, anyWide = false; // texts of each kind, empty ones too
    const zelk_text *alone = nullptr;
    size_t i = from;
    for (; i < piece.end && i - from < kTurnValues && alone == nullptr; ++i) {
        const size_t k = i - piece.begin;
        const zelk_text &t = piece.results[k];
        const int32_t reason = piece.refused[k] != ZELK_OK        ? piece.refused[k]
                               : piece.outcome == ZELK_NO_MEMORY ? ZELK_NO_MEMORY
                                                                 : t.reason;
        int32_t *span = span_ + 2 * (i - from);
        if (reason != ZELK_OK || t.data == nullptr) {
            if (reason != ZELK_OK && (reason == ZELK_NO_MEMORY || stopAtFailure_)) {
                stopAt_ = i;
                reason_ = reason;
                return true;
            }
            span[0] = kSpanNull;
            continue;
        }
        const bool narrow = (t.shape & ZELK_TEXT_NARROWED) != 0;
        const size_t bytes = narrow ? t.length : 2 * t.length;
        if (bytes >= kAloneBytes) {
            if (i > from)
                break;
            alone = &t;
            span[0] = narrow ? kSpanLatin : kSpanWide;
            span[1] = (int32_t)t.length;
            continue;
        }
        if (latin >= kTurnBytes || 2 * wide >= kTurnBytes)
            break;
        if (narrow) {
            memcpy(latin_.get() + latin, t.data, t.length);
            latin += t.length;
            anyLatin = true;
            span[0] = kSpanLatin;
            span[1] = (int32_t)latin;
        } else {
            memcpy(wide_.get() + wide, t.data, t.length * sizeof(char16_t));
            wide += t.length;
            anyWide = true;
            span[0] = kSpanWide;
            span[1] = (int32_t)wide;
        }
    }
    napi_value strings[2] = {env_.Undefined(), env_.Undefined()};
    if (alone != nullptr && (alone->shape & ZELK_TEXT_NARROWED)) {
        strings[0] = LatinToString(env_, (const char *)alone->data, alone->length);
    } else if (alone != nullptr) {
        strings[1] = TextToString(env_, (const uint16_t *)alone->data, alone->length);
    }
    if (anyLatin)
        strings[0] = OldString(env_, latin_.get(), latin, true);
    if (anyWide)
        strings[1] = OldString(env_, wide_.get(), wide, false);
    take_.Call({Napi::Number::New(env_, (double)from), Napi::Number::New(env_, (double)(i - from)),
                Napi::Value(env_, strings[0]), Napi::Value(env_, strings[1])});
    piece.made = i - piece.begin;
    return i == piece.end;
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
        throw FailureError(env_, reason_,
                           reason_ == ZELK_NO_MEMORY ? -1 : (int64_t)stopAt_);
    return env_.Undefined();
}

Napi::Value Batch::RunSync()
{
    if (count_ == 0)
        return env_.Undefined();
    Start(nullptr, nullptr);
    for (Step step; (step = Advance()) != kOver;)
        if (step == kWait)
            WaitDecoded();
    return Finished();
}

} // namespace zelknode
