/*
 * zelk_peak.cpp - the most heap one ReadString call holds at once, measured
 * by counting every malloc of the process (the library's blocks and zlib's
 * working memory alike) while the call runs, set against the block sizes
 * the call is meant to take.
 *
 * Usage: zelk_peak [units]   (default 1048576 code units of prose)
 * Linux only: it replaces the C library's allocator entry points.
 */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelkImport.h"
#include "test_util.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

/* Only the allocations made while counting are tracked; a call makes a
 * handful, so a small table is enough. */
struct Block {
    void *p;
    size_t bytes;
};
constexpr int kMaxBlocks = 64;
Block g_blocks[kMaxBlocks];
size_t g_sizes[kMaxBlocks];
int g_allocs = 0;
bool g_counting = false;
bool g_overflow = false;
size_t g_live = 0;
size_t g_peak = 0;

void Track(void *p, size_t bytes)
{
    if (!g_counting || p == nullptr)
        return;
    for (Block &b : g_blocks) {
        if (b.p == nullptr) {
            b = {p, bytes};
            if (g_allocs < kMaxBlocks)
                g_sizes[g_allocs] = bytes;
            ++g_allocs;
            g_live += bytes;
            if (g_live > g_peak)
                g_peak = g_live;
            return;
        }
    }
    g_overflow = true;
}

void Untrack(void *p)
{
    if (!g_counting || p == nullptr)
        return;
    for (Block &b : g_blocks) {
        if (b.p == p) {
            g_live -= b.bytes;
            b = {nullptr, 0};
            return;
        }
    }
}

} // namespace

extern "C" {
void *malloc(size_t bytes)
{
    void *p = __libc_malloc(bytes);
    Track(p, bytes);
    return p;
}

void *calloc(size_t count, size_t size)
{
    void *p = __libc_calloc(count, size);
    Track(p, count * size);
    return p;
}

void *realloc(void *old, size_t bytes)
{
    Untrack(old);
    void *p = __libc_realloc(old, bytes);
    Track(p, bytes);
    return p;
}

void free(void *p)
{
    Untrack(p);
    __libc_free(p);
}
}

int main(int argc, char **argv)
{
    const size_t units = argc > 1 ? strtoul(argv[1], nullptr, 0) : (size_t)1 << 20;
    const zelktest::Units packed = zelktest::PackText(zelktest::Prose(units, 7), 6);
    const size_t K = packed.size();
    const size_t n = (K + 1) / 2;
    const size_t C = 10 * (n + 2);

    ZelkUnit *out = nullptr;
    g_counting = true;
    const int32_t ok = ReadString(packed.c_str(), &out);
    g_counting = false;
    if (ok != 1 || g_overflow) {
        fprintf(stderr, "zelk_peak: %s\n", ok != 1 ? "ReadString failed" : "too many blocks");
        return 1;
    }
    const size_t outBytes = (std::char_traits<ZelkUnit>::length(out) + 1) * 2;
    free(out);

    printf("text: %zu units (%zu bytes); packed text K = %zu characters, n = %zu bytes\n",
           units, 2 * units, K, n);
    printf("allocations during the call, in order (bytes):");
    for (int i = 0; i < g_allocs && i < kMaxBlocks; ++i)
        printf(" %zu", g_sizes[i]);
    printf("\n");
    // Scratch, stream, result, zlib's working memory, output.
    size_t zlibBytes = 0;
    for (int i = 3; i + 1 < g_allocs && i < kMaxBlocks; ++i)
        zlibBytes += g_sizes[i];
    const size_t output = g_allocs > 0 ? g_sizes[g_allocs - 1] : 0;
    printf("  scratch K = %zu, stream n+2 = %zu, result C+1 = %zu, zlib %zu, output %zu"
           " (2K+2 = %zu, text with its zero %zu)\n",
           K, n + 2, C + 1, zlibBytes, output, 2 * K + 2, outBytes);
    const size_t inflating = K + (n + 2) + (C + 1) + zlibBytes;
    const size_t copying = (C + 1) + output;
    printf("  while inflating: scratch + stream + result + zlib = %zu\n", inflating);
    printf("  while copying:   result + output = %zu\n", copying);
    printf("peak live bytes: %zu (%.2f MiB) = %.3f x the text's own bytes\n", g_peak,
           g_peak / 1048576.0, (double)g_peak / (double)(2 * units));
    return 0;
}
