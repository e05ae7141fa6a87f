/*
 * pool_test.cpp - the core's thread pool held to its promises, whatever the
 * threads' timing: hand-over on the calling thread in number order, only
 * of pieces done; no more threads at once than asked, none for a lone
 * piece; a streamed window never overrun; a hand-over that says no, and a
 * stop, leaving what was handed over a prefix; every thread's own state
 * made and given back on it.
 */
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pool.h"

namespace {

struct Case {
    const char *what;
    size_t pieces;
    size_t threads;
    size_t window;     /* 0: every piece offered at once, window = pieces */
    size_t endAt;      /* the hand-over that says no; SIZE_MAX: none */
    size_t stopAfter;  /* stop asks answered no before a yes; SIZE_MAX: none */
    zelk::Pool::Outcome want;
    bool callerHandsOver = false; /* the calling thread writes, others do the pieces */
};

constexpr size_t kNo = SIZE_MAX;

struct Recorder final : zelk::PieceWork {
    explicit Recorder(const Case &c) : c(c), done(c.pieces) {}

    const Case &c;
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex m;
    std::vector<char> done;
    std::vector<size_t> handed;
    std::set<std::thread::id> workers;
    std::atomic<size_t> handedCount{0};
    std::atomic<int> running{0};
    int mostRunning = 0;
    int entered = 0, left = 0;
    std::atomic<size_t> asks{0};
    std::vector<std::string> wrong;

    void Wrong(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(m);
        wrong.push_back(what);
    }

    void *Enter() override
    {
        std::lock_guard<std::mutex> lock(m);
        ++entered;
        workers.insert(std::this_thread::get_id());
        return new std::thread::id(std::this_thread::get_id());
    }
    void Leave(void *own) override
    {
        std::thread::id *id = (std::thread::id *)own;
        if (*id != std::this_thread::get_id())
            Wrong("own state given back on another thread");
        delete id;
        std::lock_guard<std::mutex> lock(m);
        ++left;
    }
    void Do(size_t p, void *own) override
    {
        /* With a stop to come, the other threads wait for it, so that the
         * pieces cannot all be done before it is asked (the calling thread
         * asks between its own pieces: the window leaves it some). */
        while (c.stopAfter != kNo && std::this_thread::get_id() != caller &&
               asks.load() <= c.stopAfter)
            std::this_thread::yield();
        if (c.callerHandsOver && std::this_thread::get_id() == caller)
            Wrong("piece " + std::to_string(p) + " done by the calling thread, which hands over");
        const int now = ++running;
        if (own == nullptr || *(std::thread::id *)own != std::this_thread::get_id())
            Wrong("piece " + std::to_string(p) + " without its thread's own state");
        if (c.window != 0 && p >= handedCount.load() + c.window)
            Wrong("piece " + std::to_string(p) + " past the window");
        /* Pieces of uneven length, so that they finish out of order. */
        for (volatile size_t spin = (p * 7919) % 2000; spin > 0; --spin)
            ;
        {
            std::lock_guard<std::mutex> lock(m);
            mostRunning = std::max(mostRunning, now);
            if (done[p])
                Wrong("piece " + std::to_string(p) + " done twice");
            done[p] = 1;
        }
        --running;
    }
    bool HandOver(size_t p) override
    {
        if (std::this_thread::get_id() != caller)
            Wrong("handed over off the calling thread");
        std::lock_guard<std::mutex> lock(m);
        if (!done[p])
            Wrong("piece " + std::to_string(p) + " handed over before it was done");
        handed.push_back(p);
        handedCount = handed.size();
        return p != c.endAt;
    }
    bool StopAsked() override { return asks++ >= c.stopAfter; }
};

using O = zelk::Pool::Outcome;

const Case kCases[] = {
    {"every piece at once", 400, 4, 0, kNo, kNo, O::kDone},
    {"streamed through a window of three", 300, 4, 3, kNo, kNo, O::kDone},
    {"streamed, more threads than the window", 200, 8, 2, kNo, kNo, O::kDone},
    {"the calling thread alone", 50, 1, 0, kNo, kNo, O::kDone},
    {"one piece, eight threads", 1, 8, 0, kNo, kNo, O::kDone},
    {"a hand-over says no", 400, 4, 0, 123, kNo, O::kEnded},
    {"streamed, a hand-over says no", 300, 4, 5, 40, kNo, O::kEnded},
    {"the first hand-over says no", 100, 6, 0, 0, kNo, O::kEnded},
    {"stopped after ten asks", 400, 4, 0, kNo, 10, O::kStopped},
    {"stopped at the first ask", 400, 4, 0, kNo, 0, O::kStopped},
    {"streamed, stopped", 300, 3, 40, kNo, 20, O::kStopped},
    {"streamed, the calling thread only hands over", 300, 4, 3, kNo, kNo, O::kDone, true},
    {"every piece at once, the calling thread only hands over", 400, 2, 0, kNo, kNo, O::kDone,
     true},
    {"one piece, the calling thread only hands over", 1, 3, 0, kNo, kNo, O::kDone, true},
    {"the calling thread hands over, a hand-over says no", 300, 4, 6, 77, kNo, O::kEnded, true},
};

TEST(CorePool, KeepsItsPromisesOnEveryRoad)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Recorder r(c);
        zelk::Pool pool(&r, c.threads, c.window != 0 ? c.window : c.pieces, c.callerHandsOver);
        std::thread producer;
        bool roomRefused = false;
        if (c.window == 0) {
            pool.Offer(c.pieces, true);
        } else {
            producer = std::thread([&] {
                size_t p = 0;
                for (; p < c.pieces && pool.WaitForRoom(p); ++p)
                    pool.Offer(p + 1, false);
                roomRefused = p < c.pieces;
                pool.Offer(p, true);
            });
        }
        const zelk::Pool::Outcome got = pool.Run();
        if (producer.joinable())
            producer.join();

        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(r.wrong.empty()) << r.wrong.front();
        for (size_t i = 0; i < r.handed.size(); ++i)
            ASSERT_EQ(r.handed[i], i) << "not handed over in order";
        EXPECT_LE(r.mostRunning, (int)c.threads);
        EXPECT_LE(r.workers.size(), c.threads + (c.callerHandsOver ? 1 : 0));
        EXPECT_EQ(r.entered, r.left) << "a thread's own state not given back";
        switch (c.want) {
        case O::kDone:
            EXPECT_EQ(r.handed.size(), c.pieces);
            break;
        case O::kEnded:
            EXPECT_EQ(r.handed.size(), c.endAt + 1) << "handed over past the one that said no";
            if (c.window != 0)
                EXPECT_TRUE(roomRefused) << "room still given after the run ended";
            break;
        case O::kStopped:
            /* Everything done before the first piece not done is handed
             * over, and nothing after it. */
            ASSERT_LT(r.handed.size(), c.pieces);
            EXPECT_FALSE(r.done[r.handed.size()]);
            break;
        default:
            ADD_FAILURE() << "no case expects that";
        }
        if (c.pieces == 1 && !c.callerHandsOver)
            EXPECT_EQ(r.workers, std::set<std::thread::id>{r.caller}) << "a thread for one piece";
    }
}

} // namespace
