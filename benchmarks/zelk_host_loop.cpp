/*
 * zelk_host_loop.cpp - ReadString as a host calls it: in a fresh process,
 * call, free, call again. Set beside, on the same packed text:
 *   bare   zlib's uncompress into one buffer made once (the floor of the
 *          inflating itself);
 *   floor  the allocating floor: a block of exactly the text's size from the
 *          process heap, uncompress into it, free it (what any call that
 *          hands the host a new block must at least do);
 *   stock  Debian's libdeflate as shipped, not ours: its zlib reader into
 *          the reused buffer with a decompressor made once (Linux only:
 *          loaded at run time, so that no copy of ours can stand in);
 *   copy   the floor under any inflater: the packed text's pairs turned into
 *          bytes, then the known text written into a new block of its size,
 *          and freed.
 * The loops run in interleaved rounds (their order turning each round)
 * and each figure is the median over the rounds, with the minor page faults
 * per call. One text per process, so no heap is warmed by another size.
 *
 * Usage: zelk_host_loop TEXT UNITS --dump FILE
 *        zelk_host_loop --from FILE [ROUNDS]
 *   TEXT  prose (mixed-language prose, about 9 : 1) or words (random words,
 *         about 3.5 : 1); UNITS: code units of text. --dump writes its
 *         packed text as ASCII hex to FILE and exits.
 *   --from FILE measures the packed text in FILE. Making a text takes and
 *         frees large blocks, which would teach the heap thresholds no host
 *         has taught it; so the measuring process only reads the file, and
 *         keeps every block it takes until it exits.
 * Prints one line: key=value pairs. benchmarks/host_loop.py runs it.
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
#include "baselines.h"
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
    ZelkUnit *packed;
    size_t chars;
    uint8_t *stream; // 78 9C + the packed bytes
    size_t streamBytes;
    uint8_t *reused; // bare uncompress's buffer, made once
    size_t reusedBytes;
    size_t textBytes;
    uint8_t *pairs; // the copy floor's bytes, made once
    StockLibdeflate stock;
};

enum Loop { kReadString, kBare, kFloor, kStock, kCopy, kLoops };
const char *const kLoopNames[kLoops] = {"readstring", "bare", "floor", "stock", "copy"};

struct Sample {
    double nsPerCall;
    double faultsPerCall;
};

/* `calls` calls of one loop; false if any call failed. */
bool RunLoop(Loop loop, const Input &in, int calls, Sample *s)
{
    const uint64_t faults = MinorFaults();
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < calls; ++i) {
        if (loop == kReadString) {
            ZelkUnit *text = nullptr;
            ok &= ReadString(in.packed, &text) == 1;
            ReleaseText(text);
        } else if (loop == kBare) {
            uLongf length = (uLongf)in.reusedBytes;
            ok &= uncompress(in.reused, &length, in.stream, (uLong)in.streamBytes) == Z_OK;
        } else if (loop == kStock) {
            size_t length = 0;
            ok &= in.stock.zlibDecompress(in.stock.decompressor, in.stream, in.streamBytes,
                                          in.reused, in.reusedBytes, &length) == 0;
        } else if (loop == kCopy) {
            CopyFloorPairs(in.packed, in.chars, in.pairs);
            uint8_t *block = (uint8_t *)HeapTake(in.textBytes + 2);
            ok &= block != nullptr;
            if (block != nullptr) {
                memcpy(block, in.reused, in.textBytes + 2);
                ReleaseText((ZelkUnit *)block);
            }
        } else {
            uint8_t *block = (uint8_t *)HeapTake(in.textBytes + 2);
            uLongf length = (uLongf)in.textBytes;
            ok &= block != nullptr &&
                  uncompress(block, &length, in.stream, (uLong)in.streamBytes) == Z_OK;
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

/* Reads the whole file into a block kept until exit; null on failure. */
char *ReadAll(const char *path, size_t *bytes)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr || fseek(f, 0, SEEK_END) != 0)
        return nullptr;
    const long size = ftell(f);
    char *data = size >= 0 ? (char *)malloc((size_t)size + 1) : nullptr;
    if (data == nullptr || fseek(f, 0, SEEK_SET) != 0 ||
        fread(data, 1, (size_t)size, f) != (size_t)size) {
        fclose(f);
        return nullptr;
    }
    fclose(f);
    data[size] = 0;
    *bytes = (size_t)size;
    return data;
}

int Dump(const std::string &kind, size_t units, const char *path)
{
    const std::u16string text = kind == "prose" ? Prose(units, 7) : Words(units);
    const std::string hex = ToHex(PackBytes(Utf16Le(text), 6));
    FILE *f = fopen(path, "wb");
    if (f == nullptr || fwrite(hex.data(), 1, hex.size(), f) != hex.size() || fclose(f) != 0)
        return 1;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[3], "--dump") == 0) {
        const std::string kind = argv[1];
        const size_t units = strtoul(argv[2], nullptr, 0);
        if ((kind != "prose" && kind != "words") || units == 0) {
            fprintf(stderr, "%s: bad arguments\n", argv[0]);
            return 2;
        }
        return Dump(kind, units, argv[4]);
    }
    if (argc < 3 || strcmp(argv[1], "--from") != 0) {
        fprintf(stderr, "usage: %s prose|words UNITS --dump FILE\n"
                        "       %s --from FILE [ROUNDS]\n", argv[0], argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? atoi(argv[3]) : 21;
    size_t chars = 0;
    const char *hex = ReadAll(argv[2], &chars);
    if (hex == nullptr || chars == 0 || chars % 2 != 0 || rounds < 1) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 2;
    }

    /* The packed text as a host holds it, the stream bare uncompress reads,
     * and its buffer: each taken once and kept. */
    Input in;
    in.packed = (ZelkUnit *)malloc((chars + 1) * sizeof(ZelkUnit));
    in.chars = chars;
    in.pairs = (uint8_t *)malloc(chars / 2 + 1);
    in.streamBytes = 2 + chars / 2;
    in.stream = (uint8_t *)malloc(in.streamBytes);
    in.reusedBytes = 10 * in.streamBytes;
    in.reused = (uint8_t *)malloc(in.reusedBytes);
    if (in.packed == nullptr || in.stream == nullptr || in.reused == nullptr ||
        in.pairs == nullptr)
        return 1;
    const bool haveStock = LoadStockLibdeflate(&in.stock);
    for (size_t i = 0; i < chars; ++i)
        in.packed[i] = (ZelkUnit)hex[i];
    in.packed[chars] = 0;
    in.stream[0] = 0x78;
    in.stream[1] = 0x9C;
    CopyFloorPairs(hex, chars, in.stream + 2);
    uLongf length = (uLongf)in.reusedBytes;
    if (uncompress(in.reused, &length, in.stream, (uLong)in.streamBytes) != Z_OK)
        return 1;
    in.textBytes = (size_t)length;
    in.reused[in.textBytes] = in.reused[in.textBytes + 1] = 0; // the copy floor's zero unit
    /* The loops this build has, in the order the rounds turn through. */
    std::vector<Loop> loops = {kReadString, kBare, kFloor, kCopy};
    if (haveStock)
        loops.push_back(kStock);

    /* About 20 ms a loop a round; a few calls first, so that what is
     * measured is the steady state of a long-running host. */
    Sample probe;
    RunLoop(kFloor, in, 3, &probe);
    const int calls = std::max(3, (int)(20e6 / std::max(probe.nsPerCall, 1.0)));
    for (const Loop l : loops)
        RunLoop(l, in, std::max(3, calls / 10), &probe);

    /* The figures are kept in blocks taken now, at their full size. */
    std::vector<double> ns[kLoops], faults[kLoops];
    for (int l = 0; l < kLoops; ++l) {
        ns[l].reserve((size_t)rounds);
        faults[l].reserve((size_t)rounds);
    }
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < loops.size(); ++i) {
            const Loop loop = loops[(r + i) % loops.size()];
            Sample s;
            if (!RunLoop(loop, in, calls, &s)) {
                fprintf(stderr, "%s: %s failed on a valid text\n", argv[0], kLoopNames[loop]);
                return 1;
            }
            ns[loop].push_back(s.nsPerCall);
            faults[loop].push_back(s.faultsPerCall);
        }
    }
    printf("units=%zu ratio=%.2f chars=%zu calls=%d rounds=%d", in.textBytes / 2,
           (double)in.textBytes / (double)(chars / 2), chars, calls, rounds);
    for (const Loop l : loops)
        printf(" %s_ns=%.1f %s_faults=%.2f", kLoopNames[l], Median(ns[l]), kLoopNames[l],
               Median(faults[l]));
    printf("\n");
    return 0;
}
