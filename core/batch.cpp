/*
 * batch.cpp - zelk_decode_batch, on the core's thread pool (pool.h).
 * Values are cut into pieces; threads (the calling one among them) take the
 * next piece as they come free, so long values and short ones balance
 * themselves; the calling thread hands pieces over in input order as soon
 * as every piece before them is done, and asks the host's stop between its
 * own pieces. Each thread keeps its unit buffer from one value to the next,
 * and, with ZELK_BATCH_SHARED_BLOCKS, its block of short texts: a host that
 * makes its own strings of them then frees a few blocks instead of one a
 * value, each on the thread that had it made (cheaper for the allocator).
 */
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "api.h"
#include "pool.h"
#include "processors.h"
#include "text_kernels.h"

/* The heap every block of the core comes from, by its path as api.cpp
 * reaches it. */
#include "../ZelkImport/platform/platform.h"

namespace {

using zelk::Reason;

/* About a millisecond of work a piece: units of packed text decode at some
 * hundreds a microsecond. */
constexpr size_t kPieceUnits = 256u << 10;
constexpr size_t kMostPieceValues = 4096;
/* A short batch is cut finer so that every thread has a few pieces, but a
 * piece stays worth starting a thread for (some tens of microseconds). */
constexpr size_t kLeastPieceUnits = 32u << 10;
constexpr size_t kPiecesAThread = 4;

/* ZELK_BATCH_SHARED_BLOCKS: a thread's block of texts, below the heap's
 * threshold for a block of its own mapping; a text past a quarter of it
 * keeps its own block. */
constexpr size_t kShelfBytes = 60u << 10;

constexpr size_t kNone = SIZE_MAX;

/* Where a thread writes its short texts with ZELK_BATCH_SHARED_BLOCKS. The
 * first text in a block holds it (ZELK_TEXT_HOLDS_BLOCK); a thread takes
 * pieces in input order, so a block holds only texts of later results. */
struct Shelf {
    uint8_t *block = nullptr;
    size_t used = 0;

    /* Moves the text of r into the block, giving its own block back; a long
     * one, or one that finds no room, keeps its block and holds it. The
     * text comes as UTF-8 or UTF-16 (unitBytes a unit); `narrow`: as
     * UTF-16 all below U+0100, to be made one byte a unit on the way, as
     * ZELK_TO_NARROW makes it. */
    void Take(zelk_text *r, size_t unitBytes, bool narrow)
    {
        const size_t bytes = (r->length + 1) * (narrow ? 1 : unitBytes);
        r->shape |= ZELK_TEXT_HOLDS_BLOCK | (narrow ? ZELK_TEXT_NARROWED : 0);
        uint8_t *to = (uint8_t *)r->data;
        if (bytes <= kShelfBytes / 4) {
            used = (used + 1) & ~size_t(1); /* units stay aligned */
            if (block == nullptr || used + bytes > kShelfBytes) {
                uint8_t *fresh = (uint8_t *)PlatformHeapAlloc(kShelfBytes);
                if (fresh != nullptr) {
                    block = fresh;
                    used = 0;
                    to = block;
                }
            } else {
                r->shape &= ~ZELK_TEXT_HOLDS_BLOCK;
                to = block + used;
            }
        }
        if (narrow) {
            /* In place too: each byte lands before the unit it comes from. */
            zelk::NarrowUnits((const ZelkUnit *)r->data, r->length, to);
            to[r->length] = 0;
        } else if (to != r->data) {
            memcpy(to, r->data, bytes);
        }
        if (to != r->data) {
            zelk_free(r->data);
            r->data = to;
            used += bytes;
        }
    }
};

struct Run final : zelk::PieceWork {
    const zelk_value *values;
    size_t count;
    zelk_text *results;
    bool bytes;
    bool stopAtFailure;
    bool shared;
    /* With shared blocks, a text to be narrowed is decoded as UTF-16 and
     * narrowed straight into its block: one pass over it, not two. */
    bool narrow;
    uint32_t decodeFlags;
    size_t unitBytes; /* of a decoded text's units */
    size_t piece;
    size_t pieces;
    const zelk_batch *b;

    std::atomic<size_t> failedAt{kNone}; /* the lowest value that failed (stopAtFailure) */
    /* Pieces decoded, read once every thread is joined: whose blocks a
     * stop gives back. */
    std::unique_ptr<bool[]> decoded;
    size_t end;       /* the results that count (before a failure's stop) */
    int32_t outcome = ZELK_OK;

    size_t Begin(size_t p) const { return p * piece; }
    size_t End(size_t p) const { return std::min(count, (p + 1) * piece); }

    /* A thread's unit buffer and block of short texts. */
    struct Own {
        zelk::Scratch scratch;
        Shelf shelf;
    };

    void *Enter() override { return new (std::nothrow) Own; }
    void Leave(void *own) override { delete (Own *)own; }

    void Do(size_t p, void *own) override
    {
        Own *mine = (Own *)own;
        zelk::Scratch spare; /* no room for the thread's own: a buffer a piece */
        zelk::Scratch *scratch = mine != nullptr ? &mine->scratch : &spare;
        Shelf noShelf;
        Shelf *shelf = mine != nullptr ? &mine->shelf : &noShelf;
        for (size_t i = Begin(p); i < End(p); ++i) {
            zelk_text *r = &results[i];
            const zelk_value &v = values[i];
            if (stopAtFailure && i > failedAt.load(std::memory_order_relaxed)) {
                zelk::ClearResult(r);
                r->reason = ZELK_STOPPED;
                continue;
            }
            if (v.data == nullptr) {
                zelk::ClearResult(r);
                r->shape = ZELK_TEXT_ABSENT;
                continue;
            }
            if (zelk::DecodeValue(v.data, v.length, decodeFlags, bytes, nullptr, scratch, r) !=
                Reason::kNone) {
                if (stopAtFailure) {
                    size_t seen = failedAt.load(std::memory_order_relaxed);
                    while (i < seen && !failedAt.compare_exchange_weak(seen, i))
                        ;
                }
            } else if (shared) {
                shelf->Take(r, unitBytes, narrow && (r->shape & ZELK_TEXT_LATIN1));
            }
        }
        decoded[p] = true;
    }

    bool HandOver(size_t p) override
    {
        const size_t first = Begin(p);
        size_t last = End(p);
        /* Every piece before is done, so no lower value failed. */
        const size_t failed = failedAt.load(std::memory_order_acquire);
        const bool go = failed >= last;
        if (!go) {
            last = failed + 1;
            end = last;
            outcome = results[failed].reason;
        }
        if (b->ready != nullptr && last > first)
            b->ready(first, last - first, b->context);
        return go;
    }

    bool StopAsked() override { return b->stop != nullptr && b->stop(b->context) != 0; }
};

/* Marks the results from value `from` on stopped, freeing the blocks of
 * those a thread decoded (the rest were never written). */
void StopResults(Run &run, size_t from)
{
    for (size_t i = from; i < run.count; ++i) {
        zelk_text *r = &run.results[i];
        if (run.decoded[i / run.piece] && (!run.shared || (r->shape & ZELK_TEXT_HOLDS_BLOCK)))
            zelk_free(r->data);
        zelk::ClearResult(r);
        r->reason = ZELK_STOPPED;
    }
}

size_t PieceSize(const zelk_value *values, size_t count, size_t asked, size_t jobs)
{
    if (asked != 0)
        return asked;
    /* From the first values' length: a batch is mostly of one kind. */
    const size_t sample = std::min<size_t>(count, 64);
    size_t units = 0;
    for (size_t i = 0; i < sample; ++i)
        units += values[i].length;
    const size_t mean = sample != 0 ? units / sample + 1 : 1;
    const size_t share = (count - 1) / (jobs * kPiecesAThread) + 1;
    const size_t piece = std::max(kLeastPieceUnits / mean, std::min(share, kPieceUnits / mean));
    return std::max<size_t>(1, std::min(kMostPieceValues, piece));
}

} // namespace

extern "C" int32_t ZELK_CALL zelk_decode_batch(const zelk_value *values, size_t count,
                                               const zelk_batch *batch, zelk_text *results)
{
    if (((values == nullptr || results == nullptr) && count != 0) ||
        (batch != nullptr && batch->size < sizeof(zelk_batch)))
        return ZELK_BAD_ARGUMENT;
    if (count == 0)
        return ZELK_OK;
    const zelk_batch defaults = {sizeof(zelk_batch), 0, 0, 0, nullptr, nullptr, nullptr};
    const zelk_batch &b = batch != nullptr ? *batch : defaults;
    ZELK_TRY {
        Run run;
        run.values = values;
        run.count = count;
        run.results = results;
        run.b = &b;
        run.bytes = (b.flags & ZELK_BATCH_BYTES) != 0;
        run.stopAtFailure = (b.flags & ZELK_BATCH_STOP_AT_FAILURE) != 0;
        run.shared = (b.flags & ZELK_BATCH_SHARED_BLOCKS) != 0;
        run.narrow = run.shared && (b.flags & 0xF) == ZELK_TO_NARROW;
        run.decodeFlags = run.narrow ? (b.flags & ~0xFu) | ZELK_TO_UTF16 : b.flags;
        run.unitBytes = (b.flags & 0xF) == ZELK_TO_UTF8 ? 1 : sizeof(uint16_t);
        const size_t jobs = b.jobs != 0 ? b.jobs : zelk::ProcessorCount();
        run.piece = PieceSize(values, count, b.piece, jobs);
        run.pieces = (count - 1) / run.piece + 1;
        run.end = count;
        run.decoded.reset(new bool[run.pieces]());

        zelk::Pool pool(&run, jobs, run.pieces);
        pool.Offer(run.pieces, true);
        switch (pool.Run()) {
        case zelk::Pool::Outcome::kNoMemory:
            return ZELK_NO_MEMORY;
        case zelk::Pool::Outcome::kStopped: {
            /* What the host was handed, and what it holds, is a prefix of
             * the values: the pieces done before the first not done. */
            size_t handed = 0;
            while (handed < run.pieces && run.decoded[handed])
                ++handed;
            run.end = std::min(run.end, handed < run.pieces ? run.Begin(handed) : count);
            run.outcome = ZELK_STOPPED;
            break;
        }
        default:
            break;
        }
        if (run.end < count)
            StopResults(run, run.end);
        return run.outcome;
    } ZELK_CATCH(std::bad_alloc) {
        return ZELK_NO_MEMORY;
    }
}
