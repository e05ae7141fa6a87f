/*
 * zelk_host_loop.cpp - ReadString as a host calls it: in a fresh process,
 * call, free, call again. Set beside, on the same packed text:
 *   bare   zlib's uncompress into one buffer made once (the floor of the
 *          inflating itself);
 *   floor  the allocating floor: a block of exactly the text's size from the
 *          process heap, uncompress into it, free it (what any call that
 *          hands the host a new block must at least do).
 * The three loops run in interleaved rounds (their order turning each round)
 * and each figure is the median over the rounds, with the minor page faults
 * per call. One text per process, so no heap is warmed by another size.
 *
 * Usage: zelk_host_loop TEXT UNITS [ROUNDS] [--dump FILE]
 *   TEXT  prose (mixed-language prose, about 9 : 1) or words (random words,
 *         about 3.5 : 1); UNITS: code units of text.
 *   --dump FILE writes the packed text as ASCII hex and exits, for the
 *         Python loop (benchmarks/host_loop.py) to read the same text.
 * Prints one line: key=value pairs.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <zlib.h>

#include "ZelkImport.h"
#include "test_util.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

using namespace zelktest;

namespace {

/* Random words from a vocabulary of 2,600, about 3.5 : 1 at level 6. */
std::u16string Words(size_t units)
{
    uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::vector<std::u16string> vocabulary(2600);
    for (std::u16string &w : vocabulary) {
        const size_t length = 2 + next() % 8;
        for (size_t i = 0; i < length; ++i)
            w += (char16_t)(u'a' + next() % 26);
    }
    std::u16string out;
    while (out.size() < units) {
        out += vocabulary[next() % vocabulary.size()];
        out += u' ';
    }
    out.resize(units);
    return out;
}

uint64_t MinorFaults()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS c;
    c.cb = sizeof c;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c))
        return 0;
    return c.PageFaultCount;
#else
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (uint64_t)u.ru_minflt;
#endif
}

void *HeapTake(size_t bytes)
{
#if defined(_WIN32)
    return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
    return malloc(bytes);
#endif
}

struct Input {
    Units packed;
    Bytes stream; // 78 9C + the packed bytes
    size_t textBytes;
};

enum Loop { kReadString, kBare, kFloor, kLoops };
const char *const kLoopNames[kLoops] = {"readstring", "bare", "floor"};

struct Sample {
    double nsPerCall;
    double faultsPerCall;
};

/* `calls` calls of one loop; false if any call failed. */
bool RunLoop(Loop loop, const Input &in, std::vector<uint8_t> &reused, int calls, Sample *s)
{
    const uint64_t faults = MinorFaults();
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < calls; ++i) {
        if (loop == kReadString) {
            ZelkUnit *text = nullptr;
            ok &= ReadString(in.packed.c_str(), &text) == 1;
            ReleaseText(text);
        } else if (loop == kBare) {
            uLongf length = (uLongf)reused.size();
            ok &= uncompress(reused.data(), &length, in.stream.data(), (uLong)in.stream.size()) ==
                  Z_OK;
        } else {
            uint8_t *block = (uint8_t *)HeapTake(in.textBytes + 2);
            uLongf length = (uLongf)in.textBytes;
            ok &= block != nullptr &&
                  uncompress(block, &length, in.stream.data(), (uLong)in.stream.size()) == Z_OK;
            ReleaseText((ZelkUnit *)block);
        }
    }
    const auto end = std::chrono::steady_clock::now();
    s->nsPerCall = std::chrono::duration<double, std::nano>(end - start).count() / calls;
    s->faultsPerCall = (double)(MinorFaults() - faults) / calls;
    return ok;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s prose|words UNITS [ROUNDS] [--dump FILE]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const size_t units = strtoul(argv[2], nullptr, 0);
    int rounds = 21;
    const char *dump = nullptr;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc)
            dump = argv[++i];
        else
            rounds = atoi(argv[i]);
    }
    if ((kind != "prose" && kind != "words") || units == 0 || rounds < 1) {
        fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }

    const std::u16string text = kind == "prose" ? Prose(units, 7) : Words(units);
    Input in;
    const Bytes packed = PackBytes(Utf16Le(text), 6);
    in.packed = U(ToHex(packed).c_str());
    in.stream = {0x78, 0x9C};
    in.stream.insert(in.stream.end(), packed.begin(), packed.end());
    in.textBytes = text.size() * 2;
    if (dump != nullptr) {
        FILE *f = fopen(dump, "wb");
        const std::string hex = ToHex(packed);
        if (f == nullptr || fwrite(hex.data(), 1, hex.size(), f) != hex.size() || fclose(f) != 0)
            return 1;
        return 0;
    }

    std::vector<uint8_t> reused(10 * in.stream.size());
    /* About 20 ms a loop a round; a few calls first, so that what is
     * measured is the steady state of a long-running host. */
    Sample probe;
    RunLoop(kFloor, in, reused, 3, &probe);
    const int calls = std::max(3, (int)(20e6 / std::max(probe.nsPerCall, 1.0)));
    for (int l = 0; l < kLoops; ++l)
        RunLoop((Loop)l, in, reused, std::max(3, calls / 10), &probe);

    std::vector<double> ns[kLoops], faults[kLoops];
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < kLoops; ++i) {
            const Loop loop = (Loop)((r + i) % kLoops);
            Sample s;
            if (!RunLoop(loop, in, reused, calls, &s)) {
                fprintf(stderr, "%s: %s failed on a valid text\n", argv[0], kLoopNames[loop]);
                return 1;
            }
            ns[loop].push_back(s.nsPerCall);
            faults[loop].push_back(s.faultsPerCall);
        }
    }
    printf("text=%s units=%zu ratio=%.2f chars=%zu calls=%d rounds=%d", kind.c_str(), units,
           (double)in.textBytes / (double)packed.size(), in.packed.size(), calls, rounds);
    for (int l = 0; l < kLoops; ++l)
        printf(" %s_ns=%.1f %s_faults=%.2f", kLoopNames[l], Median(ns[l]), kLoopNames[l],
               Median(faults[l]));
    printf("\n");
    return 0;
}
