/*
 * batch.cpp - decodeMany's pieces and threads.
 */
#include "batch.h"

#include <string.h>

#include <algorithm>

#include "text_kernels.h"

namespace zelknode {

namespace {

/* A piece ends after this many values or units, whichever comes first:
 * enough to keep every thread busy, little enough to stay in the caches. */
constexpr size_t kPieceValues = 4096;
constexpr size_t kPieceUnits = size_t(1) << 20;
/* A thread takes this many values at a time. */
constexpr size_t kChunk = 32;
/* A batch of one piece starts a thread for each this many units: starting
 * one costs about as much as decoding them. */
constexpr size_t kUnitsPerThread = size_t(1) << 15;
/* A text longer than this stays in the library's block rather than being
 * copied. */
constexpr size_t kCopyUnits = size_t(1) << 16;

} // namespace

// Runs on the JavaScript thread. The persistent references keep both arrays alive after the
// calling function's handles are gone, as decodeMany needs. slots_ gets its full size here and is
// not resized later, so threads can write to different slots without the lock.
Batch::Batch(Napi::Env env, Napi::Array values, size_t jobs, bool stopAtFailure,
             const char *what)
    : env_(env), values_(Napi::Persistent(values)), what_(what), count_(values.Length()),
      jobs_(jobs), stopAtFailure_(stopAtFailure)
{
    out_ = Napi::Persistent(Napi::Array::New(env, count_));
    slots_.assign(count_, Slot{nullptr, 0, 0, 0, false, false, Failure::kNone});
}

// The threads write to the slots, so they are joined before the texts are released.
Batch::~Batch()
{
    StopThreads();
    ReleaseFrom(0);
}

// Clearing the pointer lets Finished and the destructor both call this without releasing a text
// twice.
void Batch::ReleaseFrom(size_t begin)
{
    for (size_t i = begin; i < slots_.size(); ++i) {
        if (slots_[i].text != nullptr)
            zelk::ReleaseText(slots_[i].text);
        slots_[i].text = nullptr;
    }
}

// Copies values into the piece on the JavaScript thread, because the workers cannot touch
// JavaScript values. Returns false when none are left.
bool Batch::Gather(Piece *piece, size_t begin)
{
    if (begin >= count_)
        return false;
    Napi::HandleScope scope(env_);
    Napi::Array values = values_.Value();
    piece->begin = begin;
    piece->start.clear();
    size_t at = 0;
    size_t i = begin;
    // The limits are tested before a value is added, so the last one may take the piece past
    // kPieceUnits, however long it is.
    for (; i < count_ && i - begin < kPieceValues && (i == begin || at < kPieceUnits); ++i) {
        napi_value value;
        NAPI_THROW_IF_FAILED(env_, napi_get_element(env_, values, (uint32_t)i, &value), false);
        Slot &s = slots_[i];
        if (AppendValue(env_, value, &piece->units, at, &s.length, &s.failure) != Read::kUnits)
            throw WrongType(env_, what_, value, (int64_t)i);
        // Other failures stay in the slot, where Work finds them in their turn; running out of
        // memory ends the batch at once.
        if (s.failure == Failure::kNoMemory)
            throw FailureError(env_, zelk::Reason::kNoMemory, -1);
        piece->start.push_back(at);
        // One unit is left between values: lengths 5 and 3 start at 0 and 6, and the next value
        // starts at 10.
        at += s.length + 1;
    }
    piece->end = i;
    return true;
}

// Called without the lock: the slot belongs to this thread's chunk and the output buffers to this
// thread. parity picks the buffer of the piece being decoded, as the other one may still be read
// by Result.
void Batch::Keep(Slot *s, size_t thread, int parity, const zelk::DecodedText &text)
{
    const size_t length = text.shape.length;
    s->decoded = true;
    s->length = length;
    s->thread = (uint16_t)thread;
    s->oneByte = text.shape.bits < 0x100;
    Output &out = outputs_[thread];
    // One-byte texts are packed two to a unit, rounded up: 5 characters take 3 units.
    const size_t units = s->oneByte ? (length + 1) / 2 : length;
    if (length > kCopyUnits || !out.units[parity].Reserve(out.used[parity] + units,
                                                          out.used[parity])) {
        // Long texts, and those for which no room could be reserved, stay in the library's block,
        // narrowed in place if possible. Result releases it.
        s->text = text.units;
        if (s->oneByte)
            zelk::NarrowUnits(text.units, length, (uint8_t *)text.units);
        return;
    }
    ZelkUnit *at = out.units[parity].data() + out.used[parity];
    if (s->oneByte)
        zelk::NarrowUnits(text.units, length, (uint8_t *)at);
    else
        memcpy(at, text.units, length * sizeof(ZelkUnit));
    // An offset, not a pointer, so it stays right if a later Reserve moves the buffer.
    s->offset = out.used[parity];
    out.used[parity] += units;
    zelk::ReleaseText(text.units);
}

// A thread sleeps until generation_ changes, then takes chunks of the posted piece until none are
// left. The lock covers the shared counters, not the decoding.
void Batch::Work(size_t thread)
{
    std::unique_lock<std::mutex> lock(mutex_);
    size_t seen = 0;
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_)
            return;
        seen = generation_;
        Piece *piece = posted_;
        const int parity = piece == &pieces_[0] ? 0 : 1;
        /* The lock is let go while a chunk decodes, and the next piece may
         * be posted then: this loop is for its own piece only. */
        while (!quit_ && generation_ == seen && nextChunk_ < chunks_) {
            const size_t chunk = nextChunk_++;
            const size_t stop = stopAt_;
            lock.unlock();
            const size_t begin = piece->begin + chunk * kChunk;
            size_t failedAt = kNone;
            // A chunk past the earliest known failure is skipped but still counted as done.
            // Earlier chunks must run, as they may hold an earlier failure: with one at 40 in the
            // first piece, the chunk at 64 is skipped and those at 0 and 32 are not.
            if (begin <= stop) {
                for (size_t i = begin; i < std::min(piece->end, begin + kChunk); ++i) {
                    Slot &s = slots_[i];
                    if (s.failure == Failure::kNone) {
                        zelk::DecodedText text;
                        s.failure = DecodeUnits(piece->units.data() + piece->start[i - piece->begin],
                                                s.length, &text);
                        if (s.failure == Failure::kNone)
                            Keep(&s, thread, parity, text);
                    }
                    if (s.failure == Failure::kNoMemory ||
                        (stopAtFailure_ && s.failure != Failure::kNone)) {
                        failedAt = i;
                        break;
                    }
                }
            }
            lock.lock();
            // The minimum makes the reported failure the first in array order, whichever thread
            // finishes first.
            stopAt_ = std::min(stopAt_, failedAt);
            if (++chunksDone_ == chunks_ && !quit_) {
                decoded_ = true;
                if (pieceDone_ != nullptr) {
                    // The callback can lead to Advance on another thread, which needs this lock.
                    lock.unlock();
                    pieceDone_(context_);
                    lock.lock();
                } else {
                    done_.notify_one();
                }
            }
        }
    }
}

void Batch::StartThreads(size_t threads)
{
    try {
        outputs_.reset(new Output[threads]);
        outputCount_ = threads;
        for (size_t t = 0; t < threads; ++t)
            threads_.emplace_back(&Batch::Work, this, t);
    } catch (const std::system_error &) {
        /* Fewer threads than asked: the ones there are do the work. */
    }
    if (threads_.empty())
        throw FailureError(env_, zelk::Reason::kNoMemory, -1);
}

// quit_ is set under the lock so that a thread about to sleep cannot miss it. Chunks under way are
// finished first. A second call finds no threads and does nothing.
void Batch::StopThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
}

// The piece before must be completely decoded, since its counters are reset here.
void Batch::Post(Piece *piece)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_ = piece;
        for (size_t t = 0; t < outputCount_; ++t)
            outputs_[t].used[piece == &pieces_[0] ? 0 : 1] = 0;
        // Rounded up: 70 values make 3 chunks, the last with 6.
        chunks_ = (piece->end - piece->begin + kChunk - 1) / kChunk;
        nextChunk_ = 0;
        chunksDone_ = 0;
        decoded_ = false;
        ++generation_;
    }
    wake_.notify_all();
}

void Batch::WaitDecoded()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return decoded_; });
}

bool Batch::Stopped()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopAt_ != kNone;
}

// Makes the strings on the JavaScript thread; a value that was not decoded becomes null at its
// index.
void Batch::Result(const Piece &piece)
{
    Napi::HandleScope scope(env_);
    napi_value null = env_.Null();
    const int parity = &piece == &pieces_[0] ? 0 : 1;
    Napi::Array out = out_.Value();
    for (size_t i = piece.begin; i < piece.end; ++i) {
        Slot &s = slots_[i];
        napi_value v = null;
        if (s.decoded) {
            const void *text = s.text != nullptr ? (const void *)s.text
                                                 : outputs_[s.thread].units[parity].data() + s.offset;
            if (s.oneByte) {
                NAPI_THROW_IF_FAILED_VOID(
                    env_, napi_create_string_latin1(env_, (const char *)text, s.length, &v));
            } else {
                v = TextToString(env_, (const ZelkUnit *)text, s.length);
            }
            if (s.text != nullptr)
                zelk::ReleaseText(s.text);
            s.text = nullptr;
        }
        NAPI_THROW_IF_FAILED_VOID(env_, napi_set_element(env_, out, (uint32_t)i, v));
    }
}

// count_ must not be 0, because the first piece's last start is read below; both callers handle an
// empty array themselves.
void Batch::Start(void (*pieceDone)(void *), void *context)
{
    pieceDone_ = pieceDone;
    context_ = context;
    Gather(&pieces_[0], 0);
    const Piece &first = pieces_[0];
    size_t threads = jobs_;
    if (first.end == count_) {
        const size_t units = first.start.back() + slots_[count_ - 1].length;
        // 100 values of 200,000 units in total with 8 jobs give min(8, 4, 6) = 4 threads.
        threads = std::min({jobs_, (count_ + kChunk - 1) / kChunk,
                            std::max<size_t>(1, units / kUnitsPerThread)});
    }
    StartThreads(threads);
    current_ = 0;
    Post(&pieces_[0]);
    // Gathered while the threads decode the first piece; the two pieces cover different slots.
    nextGathered_ = Gather(&pieces_[1], first.end);
}

// Call it once the current piece is decoded. Returns true when the batch is over, at its end or at
// a failure, and Finished then tells which.
bool Batch::Advance()
{
    Piece &done = pieces_[current_];
    if (Stopped()) {
        // Read without the lock: the piece is done and no other is posted, so no thread writes it.
        const size_t at = stopAt_;
        const Slot &s = slots_[at];
        const size_t length = s.failure == Failure::kNotPacked ? s.length : 0;
        reason_ = Diagnosed(done.units.data() + done.start[at - done.begin], length, s.failure);
        return true;
    }
    const bool more = nextGathered_;
    if (more) {
        current_ ^= 1;
        nextGathered_ = false;
        // Posted before the strings are made, so the threads work meanwhile. The finished piece is
        // refilled only after Result has used its range and outputs.
        Post(&pieces_[current_]);
    }
    Result(done);
    if (more)
        nextGathered_ = Gather(&done, pieces_[current_].end);
    return !more;
}

Napi::Value Batch::Finished()
{
    StopThreads();
    if (stopAt_ != kNone) {
        ReleaseFrom(0);
        // Lack of memory is not the fault of one value, so it carries no index.
        throw FailureError(env_, reason_,
                           reason_ == zelk::Reason::kNoMemory ? -1 : (int64_t)stopAt_);
    }
    return out_.Value();
}

Napi::Value Batch::RunSync()
{
    if (count_ == 0)
        return out_.Value();
    Start(nullptr, nullptr);
    do
        WaitDecoded();
    while (!Advance());
    return Finished();
}

} // namespace zelknode
