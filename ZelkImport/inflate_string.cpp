/*
 * inflate_string.cpp - inflates the rebuilt zlib stream of a packed text
 * straight into the block that goes to the host, within the capacity limit
 * of ten bytes out per packed byte, with zlib's verdict on every stream.
 *
 * The block is the whole capacity, taken at once: libdeflate inflates in one
 * call into one buffer, and a fresh block that is larger than its text costs
 * only the pages the text touches. The caller cuts it to the text's size
 * (see PlatformHeapShrink for what a cut is on each platform). A capacity
 * under 1 KiB is inflated on the stack and copied into a block of the
 * text's size.
 *
 * The inflater is libdeflate's pinned release with our patches
 * (third_party/libdeflate/series), which add exactly the streams zlib
 * rejects and libdeflate did not, and let the decompressor live in the
 * caller's memory: here, this call's stack, so that no call keeps anything
 * and none takes a block for it. Built with ZELK_INFLATER=zlib, zlib does the
 * same work, with the same verdicts.
 */
#include <string.h>

#if defined(ZELKIMPORT_INFLATE_WITH_ZLIB)
#include <zlib.h>
#else
#include "libdeflate.h"
#endif

#include "lib_common.h"

namespace {

enum Verdict { kInflated, kBadStream, kNoRoom };

#if defined(ZELKIMPORT_INFLATE_WITH_ZLIB)

/* zlib's inflate state (7,120 to 7,160 bytes in the builds we make) lives on
 * the call's stack instead of the heap: taking and giving back a 7 KiB block
 * is a fifth of a short call. A larger state, from another zlib, goes to the
 * heap. */
constexpr size_t kStateRoom = 7424;

struct ZlibMemory {
    alignas(16) uint8_t room[kStateRoom];
    bool used;
};

voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size)
{
    ZlibMemory *m = (ZlibMemory *)opaque;
    const uint64_t bytes = (uint64_t)items * size;
    if (bytes > (size_t)-1 / 2)
        return Z_NULL;
    if (!m->used && bytes <= kStateRoom) {
        m->used = true;
        return m->room;
    }
    /* The window: zlib asks for it only when the call ends before the
     * stream does, which with the whole capacity is a stream that fails. */
    return BlockAlloc((size_t)bytes);
}

void ZlibFree(voidpf opaque, voidpf p)
{
    ZlibMemory *m = (ZlibMemory *)opaque;
    if (p != m->room)
        BlockFree(p);
}

/* One inflate call with the whole stream and the whole capacity: zlib then
 * needs no window. With Z_FINISH it reads the rest of the stream (the end of
 * the last block and the checksum) even once the output is full, so output
 * of exactly the capacity succeeds, as with uncompress. */
Verdict Inflate(const uint8_t *stream, size_t n, uint8_t *out, size_t capacity, size_t *produced,
                size_t *consumed)
{
    ZlibMemory memory;
    memory.used = false;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    zs.zalloc = ZlibAlloc;
    zs.zfree = ZlibFree;
    zs.opaque = &memory;
    if (inflateInit(&zs) != Z_OK)
        return kNoRoom; // the only way it can fail here
    zs.next_in = (Bytef *)stream;
    zs.avail_in = (uInt)n + 2;
    zs.next_out = out;
    zs.avail_out = (uInt)capacity;
    /* Anything but the stream's end is the stream's fault: bad data, a
     * checksum that differs, a stream cut short, or more output than the
     * capacity allows. zlib wants a window only on those roads, so not
     * having one changes no verdict. */
    const int status = inflate(&zs, Z_FINISH);
    *produced = capacity - zs.avail_out;
    *consumed = (size_t)zs.total_in;
    inflateEnd(&zs);
    return status == Z_STREAM_END ? kInflated : kBadStream;
}

#else

/* The decompressor's storage, aligned for its tables of 32-bit entries. */
union DecompressorRoom {
    uint32_t align;
    unsigned char bytes[LIBDEFLATE_DECOMPRESSOR_STORAGE_SIZE];
};

/* Up to this many bytes the Adler-32 is summed here, with one reduction at
 * the end (255 * n * (n + 1) / 2 stays under 2^32 up to n = 5,803).
 * libdeflate's vector forms take whole 64-byte lines only and sum the rest
 * byte by byte, through a chain of two adds a byte: a short text's checksum
 * was a tenth of its call. */
constexpr size_t kShortChecksumBytes = 1024;

/* Eight bytes a step without vectors: their sum and their sum weighted
 * 8, 7, .. 1 come from multiplies of 16-bit lanes, which hold every running
 * sum of them (at most 8,160) without a carry. */
uint32_t Adler32Short(const uint8_t *p, size_t len)
{
    uint32_t s1 = 1, s2 = 0;
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    constexpr uint64_t kOnes = 0x0001000100010001ull;
    for (; i + 8 <= len; i += 8) {
        uint64_t x;
        memcpy(&x, p + i, 8);
        const uint64_t odd = (x >> 8) & kLanes;
        const uint64_t pairs = (x & kLanes) + odd;
        const uint64_t prefixes = pairs * kOnes;
        const uint32_t sum = (uint32_t)(prefixes >> 48);
        const uint32_t weighted = 2 * (uint32_t)((prefixes * kOnes) >> 48) -
                                  (uint32_t)((odd * kOnes) >> 48);
        s2 += 8 * s1 + weighted;
        s1 += sum;
    }
#endif
    for (; i < len; ++i) {
        s1 += p[i];
        s2 += s1;
    }
    return (s2 % 65521) << 16 | (s1 % 65521);
}

/* What libdeflate's zlib reader does after the two header bytes, which 78 9C
 * always passes: the deflate data may reach to the last four bytes, the
 * Adler-32 (big-endian) follows the last block, and whatever comes after it
 * is ignored, as zlib ignores it. Reading the data in place spares a copy of
 * the stream behind a header. */
Verdict Inflate(const uint8_t *stream, size_t n, uint8_t *out, size_t capacity, size_t *produced,
                size_t *consumed)
{
    const uint8_t *data = stream + 2;
    if (n < 4)
        return kBadStream; // no room for a checksum, let alone a block
    DecompressorRoom room;
    libdeflate_decompressor *d = libdeflate_init_decompressor(&room, sizeof room);
    size_t used = 0;
    /* With a place for the length out, libdeflate accepts any output up to
     * the capacity, exactly the capacity included. */
    if (d == nullptr ||
        libdeflate_deflate_decompress_ex(d, data, n - 4, out, capacity, &used, produced) !=
            LIBDEFLATE_SUCCESS)
        return kBadStream;
    const uint8_t *check = data + used;
    *consumed = 2 + used + 4; // the header, the deflate data, the checksum
    const uint32_t expected = (uint32_t)check[0] << 24 | (uint32_t)check[1] << 16 |
                              (uint32_t)check[2] << 8 | check[3];
    const uint32_t actual = *produced <= kShortChecksumBytes ? Adler32Short(out, *produced)
                                                             : libdeflate_adler32(1, out, *produced);
    return actual == expected ? kInflated : kBadStream;
}

#endif

/* A short text is inflated on the stack first, so that the host's block is
 * taken at its final size: no cut, and a block the heap hands out again at
 * once, where a cut would leave a piece of another size behind each call. */
constexpr size_t kShortOutputBytes = 1024;

} // namespace

int32_t InflateString(uint8_t *stream, int32_t n, size_t roomBytes, InflateResult *result)
{
    result->block = nullptr;
    result->blockBytes = 0;
    result->why = kFailureMalformed;
    result->consumed = 0;
    if (n < 0 || n > ZELK_MAX_PACKED_BYTES) {
        result->why = n < 0 ? kFailureBadArgument : kFailureTooLong;
        return -1;
    }

    /* Fits in int32_t by the bound on n, hence in uInt and size_t too. The
     * block keeps two bytes past the output: the zero that ends the text, or
     * pairs with an odd last byte. */
    const size_t capacity = 10 * ((size_t)n + 2);
    alignas(16) uint8_t shortOutput[kShortOutputBytes];
    const bool isShort = capacity + 2 <= sizeof shortOutput;
    size_t blockBytes = roomBytes > capacity + 2 ? roomBytes : capacity + 2;
    uint8_t *block = isShort ? shortOutput : (uint8_t *)BlockAlloc(blockBytes);
    if (block == nullptr) {
        result->why = kFailureNoMemory;
        return -1;
    }
    size_t produced = 0, consumed = 0;
    const Verdict verdict = Inflate(stream, (size_t)n, block, capacity, &produced, &consumed);
    if (verdict != kInflated) {
        if (!isShort)
            BlockFree(block);
        result->why = verdict == kNoRoom ? kFailureNoMemory : kFailureMalformed;
        return -1;
    }
    if (isShort) {
        /* The text's size is known before the host's block is taken: it is
         * taken at the size the caller asked for, or the text's if longer,
         * and needs no cut. */
        const size_t needed = ((produced + 1) & ~(size_t)1) + 2;
        blockBytes = roomBytes > needed ? roomBytes : needed;
        block = (uint8_t *)BlockAlloc(blockBytes);
        if (block == nullptr) {
            result->why = kFailureNoMemory;
            return -1;
        }
        memcpy(block, shortOutput, produced);
    }
    result->block = block;
    result->blockBytes = blockBytes;
    result->consumed = consumed;
    return (int32_t)produced;
}
