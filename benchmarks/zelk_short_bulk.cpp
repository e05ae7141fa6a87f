/*
 * zelk_short_bulk.cpp - many short values one after another, as an import
 * loop reads a column: ReadString and free for each value of a file, beside
 * the same values through bare zlib (uncompress into one reused buffer),
 * stock libdeflate (Debian's, unpatched, into the same buffer, one
 * decompressor made once; Linux only) and the copy floor (each value's pairs
 * turned into bytes and its known text written into a new block). The loops
 * take turns in interleaved rounds over the whole set; each figure is the
 * median of the rounds. Short values are where the inflater's set-up, not
 * its loop, is the cost, and a table of one text per process cannot show a
 * mix of sizes, codes and levels.
 *
 * Usage: zelk_short_bulk FILE [ROUNDS]
 *   FILE: one packed text a line, ASCII hex (benchmarks/short_bulk.py makes
 *   it). Prints one line of key=value pairs: values/s of each loop.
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

namespace {

struct Value {
    size_t units;  // offset of its packed text in Set::units
    size_t chars;
    size_t stream; // offset of 78 9C + its packed bytes in Set::bytes
    size_t streamBytes;
    size_t text; // offset of its inflated text in Set::bytes
    size_t textBytes;
};

struct Set {
    std::vector<ZelkUnit> units; // every packed text, each ending in a zero unit
    std::vector<uint8_t> bytes;
    std::vector<Value> values;
    size_t mostOut = 0;
};

bool Load(const char *path, Set *set)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    std::string line;
    std::vector<uint8_t> out;
    for (int c = fgetc(f);; c = fgetc(f)) {
        if (c != '\n' && c != EOF) {
            line += (char)c;
            continue;
        }
        if (!line.empty()) {
            Value v;
            v.units = set->units.size();
            v.chars = line.size();
            for (char ch : line)
                set->units.push_back((ZelkUnit)(unsigned char)ch);
            set->units.push_back(0);
            v.stream = set->bytes.size();
            set->bytes.push_back(0x78);
            set->bytes.push_back(0x9C);
            set->bytes.resize(v.stream + 2 + line.size() / 2);
            CopyFloorPairs(line.data(), line.size(), set->bytes.data() + v.stream + 2);
            v.streamBytes = set->bytes.size() - v.stream;
            out.resize(10 * v.streamBytes);
            uLongf length = (uLongf)out.size();
            if (uncompress(out.data(), &length, set->bytes.data() + v.stream,
                           (uLong)v.streamBytes) != Z_OK) {
                fclose(f);
                return false;
            }
            v.text = set->bytes.size();
            v.textBytes = (size_t)length;
            set->bytes.insert(set->bytes.end(), out.begin(), out.begin() + length);
            set->bytes.push_back(0);
            set->bytes.push_back(0);
            set->mostOut = std::max(set->mostOut, 10 * v.streamBytes);
            set->values.push_back(v);
        }
        line.clear();
        if (c == EOF)
            break;
    }
    fclose(f);
    return !set->values.empty();
}

enum Loop { kReadString, kBare, kStock, kCopy, kLoops };
const char *const kLoopNames[kLoops] = {"readstring", "bare", "stock", "copy"};

/* One pass of a loop over every value; false if any value failed. */
bool Pass(Loop loop, Set &set, const StockLibdeflate &stock, std::vector<uint8_t> &reused)
{
    bool ok = true;
    const ZelkUnit *units = set.units.data();
    const uint8_t *bytes = set.bytes.data();
    for (const Value &v : set.values) {
        switch (loop) {
        case kReadString: {
            ZelkUnit *text = nullptr;
            ok &= ReadString(units + v.units, &text) == 1;
            zelktest::ReleaseText(text);
            break;
        }
        case kBare: {
            uLongf length = (uLongf)reused.size();
            ok &= uncompress(reused.data(), &length, bytes + v.stream, (uLong)v.streamBytes) ==
                  Z_OK;
            break;
        }
        case kStock: {
            size_t length = 0;
            ok &= stock.zlibDecompress(stock.decompressor, bytes + v.stream, v.streamBytes,
                                       reused.data(), reused.size(), &length) == 0;
            break;
        }
        case kCopy: {
            const ZelkUnit *p = units + v.units;
            CopyFloorPairs(p, v.chars, reused.data());
            uint8_t *block = (uint8_t *)malloc(v.textBytes + 2);
            ok &= block != nullptr;
            if (block != nullptr) {
                memcpy(block, bytes + v.text, v.textBytes + 2);
                zelktest::ReleaseText((ZelkUnit *)block);
            }
            break;
        }
        default:
            break;
        }
    }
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
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    Set set;
    if (!Load(argv[1], &set) || rounds < 1) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 2;
    }
    StockLibdeflate stock;
    std::vector<Loop> loops = {kReadString, kBare, kCopy};
    if (LoadStockLibdeflate(&stock))
        loops.push_back(kStock);
    std::vector<uint8_t> reused(set.mostOut + 2);

    std::vector<double> seconds[kLoops];
    for (const Loop l : loops) // once each first: pages and the chosen kernels
        Pass(l, set, stock, reused);
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < loops.size(); ++i) {
            const Loop loop = loops[(r + i) % loops.size()];
            const auto start = std::chrono::steady_clock::now();
            if (!Pass(loop, set, stock, reused)) {
                fprintf(stderr, "%s: %s failed on a valid text\n", argv[0], kLoopNames[loop]);
                return 1;
            }
            seconds[loop].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    printf("values=%zu rounds=%d", set.values.size(), rounds);
    for (const Loop l : loops)
        printf(" %s_per_s=%.0f", kLoopNames[l], (double)set.values.size() / Median(seconds[l]));
    printf("\n");
    return 0;
}
