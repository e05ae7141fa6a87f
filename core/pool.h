/*
 * pool.h - the one thread pool of the tool and the front ends: numbered
 * pieces of work done on up to N threads, the calling thread among them,
 * and handed over on the calling thread in number order as each becomes
 * final. The batch decoder runs on it with every piece known at the start;
 * the tool's pipeline offers its batches one at a time as its reader reads
 * them, at most a window ahead of what was handed over, so that memory
 * stays bounded however long the input.
 *
 * Threads start only as pieces wait for them, never more than the pieces
 * waiting, and each with a modest stack of its own size: under an
 * address-space limit a thread costs its stack and, with glibc, a heap
 * arena's reserve (64 MiB), which a short input or one long value should
 * not pay fifteen times over. Every thread is joined before Run returns.
 */
#ifndef ZELKIMPORT_CORE_POOL_H
#define ZELKIMPORT_CORE_POOL_H

#include <stddef.h>

namespace zelk {

/* What the pool runs. Nothing here may throw. */
class PieceWork {
public:
    virtual ~PieceWork() = default;
    /* Made on a thread before its first piece and given back on it after
     * its last: what the thread keeps from one piece to the next (its
     * buffers). nullptr is allowed; Do then makes do without. */
    virtual void *Enter() { return nullptr; }
    virtual void Leave(void *own) { (void)own; }
    /* Piece p, on any thread; no two threads take the same piece. */
    virtual void Do(size_t p, void *own) = 0;
    /* On the calling thread, in number order, once piece p and every one
     * before it are done. False ends the run: no piece after p is handed
     * over, and none not yet begun is begun. */
    virtual bool HandOver(size_t p) = 0;
    /* Asked on the calling thread between its pieces: true stops the run
     * after the pieces under way. */
    virtual bool StopAsked() { return false; }
};

struct PoolState;

class Pool {
public:
    enum class Outcome {
        kDone,    /* every piece handed over */
        kEnded,   /* a hand-over said no */
        kStopped, /* a stop was asked; the pieces done before the first
                   * not done were handed over still, in order */
        kNoMemory /* no room for the pool's own bookkeeping: nothing done */
    };

    /* At most `threads` at once, the calling thread among them; at most
     * `window` pieces offered and not yet handed over. With `callerHandsOver`
     * the calling thread does no piece while another thread can (it has
     * output to write, which must not wait behind a piece), and `threads`
     * others do them. */
    Pool(PieceWork *work, size_t threads, size_t window, bool callerHandsOver = false);
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    /* From any thread, the one that offers pieces: waits until piece `p`
     * fits in the window, false once the run has ended (offer no more). */
    bool WaitForRoom(size_t p);
    /* Pieces 0 to total - 1 may be taken; with `last`, there are no more. */
    void Offer(size_t total, bool last);

    /* On the calling thread: does pieces and hands them over until every
     * piece offered before the last offer is handed over, or the work ends
     * or stops the run. */
    Outcome Run();

private:
    PieceWork *work_;
    PoolState *s_;
};

} // namespace zelk

#endif
