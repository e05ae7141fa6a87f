/*
 * pool.cpp - the pool's threads, its window of pieces and the hand-over in
 * order. One lock guards the counts; the work itself and the hand-over run
 * outside it. Threads are the system's own (POSIX or Windows), so that each
 * gets the stack size asked for rather than the system's default (8 MiB a
 * thread on Linux, reserved however little is used).
 */
#include "pool.h"

#include <stdint.h>

#include <algorithm>
#include <new>

/* WebAssembly's module runs on one thread: the calling one does it all. */
#if !defined(__wasi__)
#define ZELK_THREADS 1
#include <condition_variable>
#include <mutex>
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#endif

namespace zelk {

namespace {

#if ZELK_THREADS
/* The deepest a piece goes is the inflater's short road (16 KiB of
 * output on the stack) under a sanitizer's larger frames, far below this. */
constexpr size_t kStackBytes = 1u << 20;
#endif

#if ZELK_THREADS && !defined(_WIN32)
/* What a thread reserves of the address space beside its stack: glibc
 * gives a thread that allocates a heap arena of its own, reserved whole
 * (2 x 4 MiB x sizeof(long)) however little of it is used. */
constexpr size_t kArenaBytes = size_t(8u << 20) * sizeof(long);

/* Threads, the calling one among them, that an address-space limit leaves
 * room for, keeping at least half the room for the work's own blocks. */
size_t ThreadsThatFit(size_t wanted)
{
    struct rlimit limit;
    if (wanted <= 1 || getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    unsigned long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return wanted;
    const bool read = fscanf(f, "%lu", &pages) == 1;
    fclose(f);
    if (!read)
        return wanted;
    const uint64_t used = (uint64_t)pages * (uint64_t)sysconf(_SC_PAGESIZE);
    const uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    const uint64_t extra = room / 2 / (kArenaBytes + kStackBytes);
    return (size_t)std::min<uint64_t>(wanted, 1 + extra);
}
#else
size_t ThreadsThatFit(size_t wanted)
{
    return wanted; /* Windows reserves no heap a thread */
}
#endif

#if ZELK_THREADS
using Lock = std::unique_lock<std::mutex>;
#if defined(_WIN32)
using Handle = HANDLE;
#else
using Handle = pthread_t;
#endif
#else
/* One thread: nothing to guard and nothing to wait for. */
struct Mutex {};
struct Lock {
    explicit Lock(Mutex &) {}
    void lock() {}
    void unlock() {}
};
struct Cond {
    void notify_all() {}
    void notify_one() {}
    template <typename F> void wait(Lock &, F) {}
};
#endif

} // namespace

struct PoolState {
#if ZELK_THREADS
    std::mutex m;
    std::condition_variable work;   /* a piece to take, or the end */
    std::condition_variable caller; /* a piece done, offered, or the end */
    std::condition_variable room;   /* a piece handed over, or the end */
    Handle *threads = nullptr;
#else
    Mutex m;
    Cond work, caller, room;
#endif
    size_t most;       /* threads beside the calling one */
    bool callerHandsOver = false; /* the calling thread does pieces only with no thread started */
    size_t started = 0;
    size_t idle = 0;   /* started threads not doing a piece */
    size_t window;
    bool *done = nullptr; /* a ring of `window` */
    size_t total = 0;  /* pieces offered */
    size_t next = 0;   /* the next to take */
    size_t handed = 0;
    bool last = false;
    bool quit = false; /* take nothing more */
    bool ended = false; /* start no thread, offer nothing more */
    PieceWork *pieces;

    bool Waiting() const { return !quit && next < total; }
    /* Whether the calling thread takes a waiting piece itself. */
    bool CallerTakes() const { return Waiting() && (!callerHandsOver || started == 0); }

    /* A piece taken and done outside the lock, which is held on entry and
     * on return. */
    void DoOne(Lock &lock, void *own)
    {
        const size_t p = next++;
        lock.unlock();
        pieces->Do(p, own);
        lock.lock();
        done[p % window] = true;
    }

    void Spawn();
};

#if ZELK_THREADS
namespace {

void Serve(PoolState *s)
{
    void *own = s->pieces->Enter();
    {
        Lock lock(s->m);
        for (;;) {
            s->work.wait(lock, [s] { return s->quit || s->next < s->total || s->last; });
            if (!s->Waiting())
                break;
            --s->idle;
            s->DoOne(lock, own);
            ++s->idle;
            s->caller.notify_one();
        }
    }
    s->pieces->Leave(own);
}

#if defined(_WIN32)
DWORD WINAPI ThreadMain(void *arg)
{
    Serve((PoolState *)arg);
    return 0;
}
#else
void *ThreadMain(void *arg)
{
    Serve((PoolState *)arg);
    return nullptr;
}
#endif

bool Start(PoolState *s, Handle *h)
{
#if defined(_WIN32)
    *h = CreateThread(nullptr, kStackBytes, ThreadMain, s, STACK_SIZE_PARAM_IS_A_RESERVATION,
                      nullptr);
    return *h != nullptr;
#else
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, kStackBytes);
    const bool ok = pthread_create(h, &attr, ThreadMain, s) == 0;
    pthread_attr_destroy(&attr);
    return ok;
#endif
}

void Join(Handle h)
{
#if defined(_WIN32)
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
#else
    pthread_join(h, nullptr);
#endif
}

} // namespace

/* With the lock held: another thread while more pieces wait than there
 * are threads free to take them, the calling thread counted as one. One
 * the system refuses is done without: the work is the same. */
void PoolState::Spawn()
{
    while (!ended && started < most && total - next > idle + (callerHandsOver ? 0 : 1)) {
        if (!Start(this, &threads[started])) {
            most = started;
            return;
        }
        ++started;
        ++idle;
    }
}
#else
void PoolState::Spawn() {}
#endif

Pool::Pool(PieceWork *work, size_t threads, size_t window, bool callerHandsOver) : work_(work)
{
    s_ = new (std::nothrow) PoolState;
    if (s_ == nullptr)
        return;
    s_->pieces = work;
    s_->window = std::max<size_t>(1, window);
    s_->callerHandsOver = callerHandsOver;
    s_->most = ThreadsThatFit(std::max<size_t>(1, threads) + (callerHandsOver ? 1 : 0)) - 1;
    s_->done = new (std::nothrow) bool[s_->window]();
#if ZELK_THREADS
    if (s_->most != 0)
        s_->threads = new (std::nothrow) Handle[s_->most];
    if (s_->threads == nullptr)
        s_->most = 0;
#else
    s_->most = 0;
#endif
    if (s_->done == nullptr) {
        delete s_;
        s_ = nullptr;
    }
}

Pool::~Pool()
{
    if (s_ == nullptr)
        return;
#if ZELK_THREADS
    delete[] s_->threads;
#endif
    delete[] s_->done;
    delete s_;
}

bool Pool::WaitForRoom(size_t p)
{
    if (s_ == nullptr)
        return false;
    Lock lock(s_->m);
    s_->room.wait(lock, [this, p] { return s_->ended || p < s_->handed + s_->window; });
    return !s_->ended;
}

void Pool::Offer(size_t total, bool last)
{
    if (s_ == nullptr)
        return;
    Lock lock(s_->m);
    if (s_->ended)
        return;
    const size_t added = total > s_->total ? total - s_->total : 0;
    const bool ending = last && !s_->last;
    s_->total = std::max(s_->total, total);
    s_->last = s_->last || last;
    s_->Spawn();
    /* A thread woken for each new piece, not every idle one for each: the
     * pieces come one at a time as the reader reads them, and a wake-up
     * that finds nothing is a context switch on the reader's road. */
    if (ending || added >= s_->idle) {
        s_->work.notify_all();
    } else {
        for (size_t i = 0; i < added; ++i)
            s_->work.notify_one();
    }
    if (ending || s_->CallerTakes())
        s_->caller.notify_one();
}

Pool::Outcome Pool::Run()
{
    if (s_ == nullptr)
        return Outcome::kNoMemory;
    PoolState &s = *s_;
    void *own = work_->Enter();
    Outcome outcome = Outcome::kDone;
    Lock lock(s.m);
    for (;;) {
        bool go = true;
        while (s.handed < s.next && s.done[s.handed % s.window] && go) {
            const size_t p = s.handed;
            lock.unlock();
            go = work_->HandOver(p);
            lock.lock();
            s.done[p % s.window] = false;
            ++s.handed;
            s.room.notify_all();
        }
        if (!go) {
            outcome = Outcome::kEnded;
            break;
        }
        if (s.last && s.handed == s.total)
            break;
        if (s.Waiting()) {
            lock.unlock();
            const bool stop = work_->StopAsked();
            lock.lock();
            if (stop) {
                outcome = Outcome::kStopped;
                break;
            }
            s.Spawn();
            if (s.CallerTakes()) {
                s.DoOne(lock, own);
                continue;
            }
        }
        s.caller.wait(lock, [&s] {
            return (s.handed < s.next && s.done[s.handed % s.window]) || s.CallerTakes() ||
                   (s.last && s.handed == s.total);
        });
    }
    s.quit = true;
    s.ended = true;
    s.work.notify_all();
    s.room.notify_all();
    lock.unlock();
#if ZELK_THREADS
    for (size_t t = 0; t < s.started; ++t)
        Join(s.threads[t]);
#endif
    work_->Leave(own);
    if (outcome == Outcome::kStopped) {
        /* What the threads finished meanwhile is final too. */
        while (s.handed < s.next && s.done[s.handed % s.window]) {
            s.done[s.handed % s.window] = false;
            if (!work_->HandOver(s.handed++))
                break;
        }
    }
    return outcome;
}

} // namespace zelk
