/*
 * fuzz_common.h - what the fuzz targets share: turning the fuzzer's bytes
 * into a host's packed text, and a check that stops the run loudly.
 *
 * Half the inputs are taken as raw 16-bit characters; the other half as
 * packed bytes that are spelled out in hex digits, optionally with their
 * Adler-32 repaired, so that mutated deflate data still reaches the inflater
 * instead of dying at the checksum.
 */
#ifndef ZELKIMPORT_FUZZ_COMMON_H
#define ZELKIMPORT_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <zlib.h>

#include "ZelkImport.h"

/* Not assert(): it must hold in release builds and under wine alike. */
#define FUZZ_CHECK(cond)                                                          \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            fflush(stderr);                                                       \
            abort();                                                              \
        }                                                                         \
    } while (0)

namespace zelkfuzz {

/* The first input byte says how to read the rest. */
enum : uint8_t {
    kShapeHex = 1u << 0,      /* bytes are packed bytes, spelled as hex digits */
    kRepairChecksum = 1u << 1, /* ...with the Adler-32 after the deflate data fixed */
    kLowerCase = 1u << 2,     /* ...in lower-case digits */
    kFailInTurn = 1u << 3,    /* read_string only: fail every allocation in turn */
};

/* Longest host text a target builds; keeps each execution quick. */
constexpr size_t kMaxUnits = 1u << 16;

/* Where the deflate data of `packed` ends and which bytes it inflates to,
 * within the capacity a packed text of this size has; false when it is not a
 * complete deflate stream there. */
inline bool RawInflate(const std::vector<uint8_t> &packed, size_t *consumed,
                       std::vector<uint8_t> *out)
{
    out->assign(10 * (packed.size() + 2), 0);
    z_stream zs = {};
    if (inflateInit2(&zs, -15) != Z_OK)
        return false;
    zs.next_in = const_cast<Bytef *>(packed.data());
    zs.avail_in = (uInt)packed.size();
    zs.next_out = out->data();
    zs.avail_out = (uInt)out->size();
    const int status = inflate(&zs, Z_FINISH);
    *consumed = zs.total_in;
    out->resize(zs.total_out);
    inflateEnd(&zs);
    return status == Z_STREAM_END;
}

/* Writes the Adler-32 of what the deflate data inflates to right after it,
 * over whatever four bytes stood there; later bytes are kept. */
inline void RepairChecksum(std::vector<uint8_t> *packed)
{
    size_t consumed = 0;
    std::vector<uint8_t> inflated;
    if (!RawInflate(*packed, &consumed, &inflated))
        return;
    const uLong sum = adler32(adler32(0, nullptr, 0), inflated.data(), (uInt)inflated.size());
    if (packed->size() < consumed + 4)
        packed->resize(consumed + 4);
    for (int i = 0; i < 4; ++i)
        (*packed)[consumed + (size_t)i] = (uint8_t)(sum >> (24 - 8 * i));
}

/* The host's text for an input, without its terminating zero. Raw inputs end
 * at their first zero unit, as the host's string would. */
inline std::vector<ZelkUnit> ShapeText(const uint8_t *data, size_t size, uint8_t *mode)
{
    std::vector<ZelkUnit> text;
    *mode = size > 0 ? data[0] : 0;
    if (size == 0)
        return text;
    ++data;
    --size;
    if ((*mode & kShapeHex) == 0) {
        for (size_t i = 0; i < size && text.size() < kMaxUnits; i += 2) {
            const unsigned lo = data[i];
            const unsigned hi = i + 1 < size ? data[i + 1] : 0;
            const ZelkUnit c = (ZelkUnit)(lo | hi << 8);
            if (c == 0)
                break;
            text.push_back(c);
        }
        return text;
    }
    /* Room for the four checksum bytes a repair may add. */
    const size_t most = kMaxUnits / 2 - 4;
    std::vector<uint8_t> packed(data, data + (size < most ? size : most));
    if (*mode & kRepairChecksum)
        RepairChecksum(&packed);
    const char *digits = (*mode & kLowerCase) ? "0123456789abcdef" : "0123456789ABCDEF";
    for (uint8_t b : packed) {
        text.push_back((ZelkUnit)digits[b >> 4]);
        text.push_back((ZelkUnit)digits[b & 15]);
    }
    return text;
}

} // namespace zelkfuzz

#endif
