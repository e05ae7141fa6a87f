/*
 * baselines.h - what the benchmarks set ReadString beside, besides zlib:
 *   - Debian's libdeflate as shipped, loaded from the system's shared
 *     library at run time, so that no copy of ours (whose symbols the
 *     library and the front ends' core carry) can stand in for it; Linux
 *     only, elsewhere it is never found;
 *   - the copy floor's pair conversion: ASCII hex digits to bytes, one look
 *     a character, with none of the rules a packed text's pairs follow (the
 *     benchmarks' texts hold nothing else).
 */
#ifndef ZELK_BENCHMARKS_BASELINES_H
#define ZELK_BENCHMARKS_BASELINES_H

#include <stddef.h>
#include <stdint.h>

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

/* Digit values by character, the high one shifted already. */
struct HexDigits {
    uint8_t high[128], low[128];
    HexDigits()
    {
        for (unsigned c = 0; c < 128; ++c) {
            const unsigned l = c | 0x20;
            low[c] = c >= '0' && c <= '9' ? (uint8_t)(c - '0')
                     : l >= 'a' && l <= 'f' ? (uint8_t)(l - 'a' + 10)
                                            : 0;
            high[c] = (uint8_t)(low[c] << 4);
        }
    }
};

template <class Char>
inline void CopyFloorPairs(const Char *hex, size_t chars, uint8_t *bytes)
{
    static const HexDigits digits;
    for (size_t i = 0; i + 1 < chars; i += 2)
        bytes[i / 2] = digits.high[hex[i] & 127] | digits.low[hex[i + 1] & 127];
}

#endif
