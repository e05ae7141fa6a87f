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
bool g_resized[kMaxBlocks];
int g_moves = 0;
int g_allocs = 0;
bool g_counting = false;
bool g_overflow = false;
size_t g_live = 0;
size_t g_peak = 0;

void Track(void *p, size_t bytes, bool resized = false)
{
    if (!g_counting || p == nullptr)
        return;
    for (Block &b : g_blocks) {
        if (b.p == nullptr) {
            b = {p, bytes};
            if (g_allocs < kMaxBlocks) {
                g_sizes[g_allocs] = bytes;
                g_resized[g_allocs] = resized;
            }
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
    void *p = __libc_realloc(old, bytes);
    /* A block that moved was held twice while copied, unless the C library
     * moved its pages (mremap, for a mapped block); counted apart. */
    if (g_counting && p != nullptr && old != nullptr && p != old)
        ++g_moves;
    Untrack(old);
    Track(p, bytes, old != nullptr);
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
    zelktest::ReleaseText(out);

    printf("text: %zu units (%zu bytes); packed text K = %zu characters, n = %zu bytes\n",
           units, 2 * units, K, n);
    printf("requests during the call, in order (bytes; realloc marked r):");
    for (int i = 0; i < g_allocs && i < kMaxBlocks; ++i)
        printf(" %s%zu", g_resized[i] ? "r" : "", g_sizes[i]);
    printf("\n");
    printf("  stream n+2 = %zu (on the heap past %d), the host's block at the capacity"
           " C+2 = %zu, cut to max(K, T)+1 units = %zu (from 128 KiB on Linux by giving"
           " the pages past it back)\n",
           n + 2, 1536, C + 2, outBytes > 2 * K + 2 ? outBytes : 2 * K + 2);
    printf("peak live bytes: %zu (%.2f MiB) = %.3f x the text's own bytes;"
           " %d realloc moved its block\n", g_peak,
           g_peak / 1048576.0, (double)g_peak / (double)(2 * units), g_moves);
    return 0;
}
