/*
 * stock_libdeflate.h - Debian's libdeflate as shipped, for the benchmarks to
 * set beside ours: loaded from the system's shared library at run time, so
 * that no copy of ours (whose symbols the library and the front ends' core
 * carry) can stand in for it. Linux only: elsewhere it is never found.
 */
#ifndef ZELK_BENCHMARKS_STOCK_LIBDEFLATE_H
#define ZELK_BENCHMARKS_STOCK_LIBDEFLATE_H

#include <stddef.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

/* Its zlib reader, with a decompressor made once. */
struct StockLibdeflate {
    int (*zlibDecompress)(void *d, const void *in, size_t inBytes, void *out, size_t outBytes,
                          size_t *produced) = nullptr;
    void *decompressor = nullptr;
};

inline bool LoadStockLibdeflate(StockLibdeflate *stock)
{
#if defined(_WIN32)
    (void)stock;
    return false;
#else
    void *lib = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return false;
    void *(*alloc)(void) = (void *(*)(void))dlsym(lib, "libdeflate_alloc_decompressor");
    stock->zlibDecompress =
        (int (*)(void *, const void *, size_t, void *, size_t, size_t *))dlsym(
            lib, "libdeflate_zlib_decompress");
    stock->decompressor = alloc != nullptr ? alloc() : nullptr;
    return stock->zlibDecompress != nullptr && stock->decompressor != nullptr;
#endif
}

#endif
