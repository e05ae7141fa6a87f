/*
 * zelk_call_parts.cpp - where one ReadString call's time goes, beside bare
 * uncompress, in one process: a host-like loop's ratio says how far the call
 * is from the target, this says which part of it is the inflater, which the
 * pair conversion and which the heap's fresh pages. Written for the Windows
 * builds under wine, where every block past a size the heap maps on its own
 * comes back as fresh pages on each call (see benchmarks/README.md); it runs
 * natively too.
 *
 * Usage: zelk_call_parts FILE [ROUNDS]
 *        zelk_call_parts FILE --calls PART N
 *   FILE: a packed text as ASCII hex (zelk_host_loop TEXT UNITS --dump FILE).
 * Prints one line per part: its median ns per call over interleaved rounds
 * and its ratio to bare uncompress. --calls runs part number PART (0 for the
 * first printed) N times and nothing else, for a count of what the process
 * pays from outside it (wine reports no page faults of its own:
 * perf stat -e page-faults on the emulator, against N = 0).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <zlib.h>

#include "kernels.h"
#include "lib_common.h"
#include "libdeflate.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

void *HeapTake(size_t bytes)
{
#if defined(_WIN32)
    return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
    return malloc(bytes);
#endif
}

void HeapGive(void *block)
{
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
}

struct Input {
    ZelkUnit *packed;
    size_t K;
    uint8_t *stream; // 78 9C + the packed bytes
    size_t n;        // packed bytes
    uint8_t *reused; // the capacity, made once
    size_t capacity;
    size_t textBytes;
};

enum Part {
    kBare,        // zlib uncompress into the reused buffer
    kInflater,    // libdeflate and the Adler-32, as the library calls them, into it
    kInflaterNew, // the same into a fresh block of the capacity, then freed
    kFloor,       // a block of the text's size, uncompress into it, free
    kTouchNew,    // a block of the text's size written through and freed
    kTouchReused, // the same bytes written into the reused buffer
    kCallBlocks,  // the call's blocks and writes without its work, by the
                  // library's rules (read_string.cpp, inflate_string.cpp):
                  // the stream's block (past 1.5 KiB), the capacity (past
                  // 1 KiB; else a block of the final size), the text written,
                  // the cut to K + 1 units, the zeros past the text, the free
    kPairs,       // the host's length and the pairs into the reused buffer
    kReadString,  // the whole call and the host's free
    kParts
};
const char *const kPartNames[kParts] = {
    "bare uncompress", "inflater, reused buffer", "inflater, new block of the capacity",
    "allocating floor", "text-size block written, new", "text-size block written, reused",
    "the call's blocks, no inflating",
    "length and pairs", "ReadString + free",
};

union DecompressorRoom {
    uint32_t align;
    unsigned char bytes[LIBDEFLATE_DECOMPRESSOR_STORAGE_SIZE];
};

bool Inflate(const Input &in, uint8_t *out)
{
    DecompressorRoom room;
    libdeflate_decompressor *d = libdeflate_init_decompressor(&room, sizeof room);
    size_t used = 0, produced = 0;
    if (libdeflate_deflate_decompress_ex(d, in.stream + 2, in.n - 4, out, in.capacity, &used,
                                         &produced) != LIBDEFLATE_SUCCESS)
        return false;
    const uint8_t *check = in.stream + 2 + used;
    const uint32_t expected = (uint32_t)check[0] << 24 | (uint32_t)check[1] << 16 |
                              (uint32_t)check[2] << 8 | check[3];
    return libdeflate_adler32(1, out, produced) == expected;
}

bool RunPart(Part part, const Input &in)
{
    switch (part) {
    case kBare: {
        uLongf length = (uLongf)in.capacity;
        return uncompress(in.reused, &length, in.stream, (uLong)in.n + 2) == Z_OK;
    }
    case kInflater:
        return Inflate(in, in.reused);
    case kInflaterNew: {
        uint8_t *block = (uint8_t *)HeapTake(in.capacity + 2);
        const bool ok = block != nullptr && Inflate(in, block);
        HeapGive(block);
        return ok;
    }
    case kFloor: {
        uint8_t *block = (uint8_t *)HeapTake(in.textBytes + 2);
        uLongf length = (uLongf)in.textBytes;
        const bool ok = block != nullptr &&
                        uncompress(block, &length, in.stream, (uLong)in.n + 2) == Z_OK;
        HeapGive(block);
        return ok;
    }
    case kTouchNew: {
        uint8_t *block = (uint8_t *)HeapTake(in.textBytes + 2);
        if (block == nullptr)
            return false;
        memset(block, 1, in.textBytes + 2);
        asm volatile("" : : "r"(block) : "memory");
        HeapGive(block);
        return true;
    }
    case kTouchReused:
        memset(in.reused, 1, in.textBytes + 2);
        asm volatile("" : : "r"(in.reused) : "memory");
        return true;
    case kCallBlocks: {
        const size_t kept = std::max(in.textBytes, in.K * sizeof(ZelkUnit)) + sizeof(ZelkUnit);
        const bool wholeCapacity = in.capacity + 2 > 1024;
        uint8_t *stream = in.n + 2 > 1536 ? (uint8_t *)HeapTake(in.n + 2) : nullptr;
        uint8_t *block = (uint8_t *)HeapTake(wholeCapacity ? in.capacity + 2 : kept);
        if ((stream == nullptr && in.n + 2 > 1536) || block == nullptr)
            return false;
        if (stream != nullptr)
            memset(stream, 1, in.n + 2);
        memset(block, 1, in.textBytes);
        asm volatile("" : : "r"(stream), "r"(block) : "memory");
        if (stream != nullptr)
            HeapGive(stream);
        if (wholeCapacity && kept < in.capacity + 2) {
            uint8_t *cut = (uint8_t *)BlockShrink(block, kept);
            block = cut != nullptr ? cut : block;
        }
        memset(block + in.textBytes, 0, kept - in.textBytes);
        asm volatile("" : : "r"(block) : "memory");
        HeapGive(block);
        return true;
    }
    case kPairs: {
        const Kernels &kernels = ChosenKernels();
        const size_t K = kernels.unitLength(in.packed);
        ConvertPairs(in.packed, K, in.reused);
        asm volatile("" : : "r"(in.reused) : "memory");
        return K == in.K;
    }
    case kReadString: {
        ZelkUnit *text = nullptr;
        const bool ok = ReadString(in.packed, &text) == 1;
        HeapGive(text);
        return ok;
    }
    case kParts:
        break;
    }
    return false;
}

unsigned HexValue(char c)
{
    return c <= '9' ? (unsigned)(c - '0') : (unsigned)((c | 0x20) - 'a' + 10);
}

} // namespace

int main(int argc, char **argv)
{
    const bool countOnly = argc == 5 && strcmp(argv[2], "--calls") == 0;
    if (argc < 2 || (argc > 3 && !countOnly)) {
        fprintf(stderr, "usage: %s FILE [ROUNDS]\n       %s FILE --calls PART N\n", argv[0],
                argv[0]);
        return 2;
    }
    const int rounds = argc > 2 && !countOnly ? atoi(argv[2]) : 21;
    FILE *f = fopen(argv[1], "rb");
    std::vector<char> hex;
    if (f != nullptr) {
        char buffer[1 << 16];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
            hex.insert(hex.end(), buffer, buffer + got);
        fclose(f);
    }
    if (hex.empty() || hex.size() % 2 != 0 || rounds < 1) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 2;
    }

    Input in;
    in.K = hex.size();
    in.n = in.K / 2;
    in.packed = (ZelkUnit *)malloc((in.K + 1) * sizeof(ZelkUnit));
    in.stream = (uint8_t *)malloc(in.n + 2);
    in.capacity = 10 * (in.n + 2);
    in.reused = (uint8_t *)malloc(in.capacity + 2);
    if (in.packed == nullptr || in.stream == nullptr || in.reused == nullptr)
        return 1;
    for (size_t i = 0; i < in.K; ++i)
        in.packed[i] = (ZelkUnit)hex[i];
    in.packed[in.K] = 0;
    in.stream[0] = 0x78;
    in.stream[1] = 0x9C;
    for (size_t i = 0; i < in.n; ++i)
        in.stream[2 + i] = (uint8_t)(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
    uLongf length = (uLongf)in.capacity;
    if (uncompress(in.reused, &length, in.stream, (uLong)in.n + 2) != Z_OK)
        return 1;
    in.textBytes = (size_t)length;

    if (countOnly) {
        const int part = atoi(argv[3]), calls = atoi(argv[4]);
        if (part < 0 || part >= kParts || calls < 0)
            return 2;
        for (int c = 0; c < calls; ++c) {
            if (!RunPart((Part)part, in))
                return 1;
        }
        return 0;
    }

    /* About 10 ms a part a round, sized by the slowest part. */
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        RunPart(kFloor, in);
    const double probe =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 3;
    const int calls = std::max(3, (int)(10e6 / std::max(probe, 1.0)));
    std::vector<double> ns[kParts];
    for (int r = -1; r < rounds; ++r) { // round -1 warms every part up
        for (int i = 0; i < kParts; ++i) {
            const Part part = (Part)((r + 1 + i) % kParts);
            const auto t = Clock::now();
            for (int c = 0; c < calls; ++c) {
                if (!RunPart(part, in)) {
                    fprintf(stderr, "%s: %s failed\n", argv[0], kPartNames[part]);
                    return 1;
                }
            }
            if (r >= 0)
                ns[part].push_back(
                    std::chrono::duration<double, std::nano>(Clock::now() - t).count() / calls);
        }
    }
    double median[kParts];
    for (int p = 0; p < kParts; ++p) {
        std::sort(ns[p].begin(), ns[p].end());
        median[p] = ns[p][ns[p].size() / 2];
    }
    const char *name = argv[1];
    for (const char *c = argv[1]; *c != 0; ++c) {
        if (*c == '/' || *c == '\\')
            name = c + 1;
    }
    printf("%s: %zu packed bytes, %zu text bytes, kernels %s\n", name, in.n, in.textBytes,
           ChosenKernels().name);
    for (int p = 0; p < kParts; ++p)
        printf("  %-38s %12.0f ns  %6.3f x bare\n", kPartNames[p], median[p],
               median[p] / median[kBare]);
    return 0;
}
