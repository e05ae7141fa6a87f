/*
 * inflate_string.cpp - inflates the rebuilt zlib stream of a packed text
 * straight into the block that goes to the host, within the capacity limit
 * of ten bytes out per packed byte.
 *
 * One inflate call with the whole stream and the whole block does the work
 * in the common case: zlib then needs no window and copies nothing. Only a
 * text larger than the first block (one that compresses better than the
 * block's size assumed) grows it, and then zlib keeps its window.
 *
 * How a long text's block grows decides what the heap does on the host's
 * next call. A heap serves a request from the memory it kept, or maps fresh
 * pages for it, by thresholds it learns from the blocks it sees freed; the
 * largest block the host frees is the one it is handed. So the block asks
 * for no more than the output it will hold: grown once to a little under
 * the size the rate so far predicts, then the rest of the output goes
 * through a small spill area and the block grows by exactly what arrives.
 * No request of a call is larger than the block the host gets, as with a
 * host that allocates the text's exact size itself.
 */
#include <string.h>

#include <zlib.h>

#include "lib_common.h"

namespace {

/* zlib's inflate state (7,120 to 7,160 bytes in the builds we make) lives on
 * the call's stack instead of the heap: taking and giving back a 7 KiB block
 * is a fifth of a short call. A larger state, from another zlib, goes to the
 * heap as before. */
constexpr size_t kStateRoom = 7424;

/* A capacity up to this is taken whole at once: one inflate call, no
 * window, and the block cut to the text's size after. It stays below the
 * size from which a heap may map fresh pages (glibc's least threshold is
 * 128 KiB), so overshooting the text costs nothing. Below the second bound
 * the first block is what was asked for: a stream that short seldom
 * inflates past it (deflate's own overhead weighs on it), and cutting the
 * block would cost more than the rare growth. */
constexpr size_t kWholeCapacityUpTo = 64 * 1024;
constexpr size_t kWholeCapacityFrom = 1024;

/* Past a first block of this size the heap might map fresh pages for a
 * larger one, so such a block grows by exactly what arrives. */
constexpr size_t kExactGrowthFrom = 64 * 1024;

/* A first block from this size up that may have to grow takes zlib's window
 * before it, so that the window does not stand between the block and the
 * heap's free end, where the block can grow without being moved. */
constexpr size_t kWindowFirstFrom = 16 * 1024;

/* zlib's window, and for exact growth the spill area behind it. */
constexpr size_t kWindowBytes = (size_t)1 << MAX_WBITS;
constexpr size_t kSpillBytes = 32 * 1024;

struct ZlibMemory {
    alignas(16) uint8_t room[kStateRoom];
    size_t used;
    bool withSpill;   // the window comes with the spill area behind it
    uint8_t *spare;   // window and spill area, once zlib has asked for them
    bool spareOnHeap; // else in the part of the stream zlib has read
    uint8_t *stream;  // the rebuilt stream, and what zlib has read of it
    const z_stream *zs;
    uint8_t *window;  // a window taken before the block, or null
};
constexpr size_t RoundUp16(size_t bytes) { return (bytes + 15) & ~(size_t)15; }

voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size)
{
    ZlibMemory *m = (ZlibMemory *)opaque;
    const uint64_t asked = (uint64_t)items * size;
    if (asked > (size_t)-1 / 2)
        return Z_NULL;
    const size_t bytes = (size_t)asked;
    if (RoundUp16(bytes) <= kStateRoom - m->used) {
        void *p = m->room + m->used;
        m->used += RoundUp16(bytes);
        return p;
    }
    if (m->window != nullptr && bytes <= kWindowBytes)
        return m->window;
    /* The window: zlib asks for it when an inflate call ends before the
     * stream does, which is when the block is about to grow. The part of the
     * stream it has read by then is free: a long text's is large enough,
     * and needs no block of its own that would stand between the host's
     * block and the heap's free end, where the block can grow in place. */
    if (m->withSpill && m->spare == nullptr && bytes <= kWindowBytes) {
        const uintptr_t start = RoundUp16((uintptr_t)m->stream);
        if ((uintptr_t)m->zs->next_in >= start + kWindowBytes + kSpillBytes) {
            m->spare = (uint8_t *)start;
            m->spareOnHeap = false;
        } else {
            m->spare = (uint8_t *)BlockAlloc(kWindowBytes + kSpillBytes);
            m->spareOnHeap = true;
        }
        return m->spare;
    }
    return BlockAlloc(bytes);
}

void ZlibFree(voidpf opaque, voidpf p)
{
    ZlibMemory *m = (ZlibMemory *)opaque;
    const uint8_t *q = (const uint8_t *)p;
    if ((q >= m->room && q < m->room + kStateRoom) || (q == m->spare && !m->spareOnHeap) ||
        q == m->window)
        return; // the window taken before the block is InflateString's to free
    BlockFree(p);
}

/* The output capacity to grow to when the block is full and the stream is
 * not, from the rate so far (bytes out per byte in), which predicts the rest
 * of a text of one kind a little low, as a stream's start compresses worst.
 * Over: an eighth more of the rest, so one step mostly suffices. Under:
 * fifteen sixteenths of it, so the block stays below the text's size. A text
 * whose later part compresses better grows by a quarter at least. */
size_t NextCapacity(size_t produced, size_t consumed, size_t streamBytes, size_t capacity,
                    bool under)
{
    const uint64_t rest = (uint64_t)(streamBytes - consumed);
    const uint64_t more = rest * produced / (consumed ? consumed : 1);
    const uint64_t estimate =
        (uint64_t)produced + (under ? more - more / 16 : more + more / 8 + 256);
    const uint64_t least = (uint64_t)produced + produced / 4 + 64;
    uint64_t next = under || estimate > least ? estimate : least;
    if (next > capacity)
        next = capacity;
    return (size_t)next & ~(size_t)1;
}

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

    /* Fits in int32_t by the bound on n, hence in uInt and size_t too. */
    const size_t capacity = 10 * ((size_t)n + 2);
    size_t blockBytes = roomBytes < 2 ? 2 : (roomBytes + 1) & ~(size_t)1;
    if (blockBytes > capacity + 2 ||
        (capacity + 2 <= kWholeCapacityUpTo && blockBytes >= kWholeCapacityFrom))
        blockBytes = capacity + 2;

    z_stream zs;
    ZlibMemory memory;
    memory.used = 0;
    memory.withSpill = blockBytes >= kExactGrowthFrom;
    memory.spare = nullptr;
    memory.spareOnHeap = false;
    memory.stream = stream;
    memory.zs = &zs;
    memory.window = nullptr;
    memset(&zs, 0, sizeof zs);
    zs.zalloc = ZlibAlloc;
    zs.zfree = ZlibFree;
    zs.opaque = &memory;
    if (inflateInit(&zs) != Z_OK) {
        result->why = kFailureNoMemory; // the only way it can fail here
        return -1;
    }

    if (!memory.withSpill && blockBytes >= kWindowFirstFrom && blockBytes < capacity + 2) {
        memory.window = (uint8_t *)BlockAlloc(kWindowBytes);
        if (memory.window == nullptr) {
            inflateEnd(&zs);
            result->why = kFailureNoMemory;
            return -1;
        }
    }
    uint8_t *block = (uint8_t *)BlockAlloc(blockBytes);
    if (block == nullptr) {
        inflateEnd(&zs);
        BlockFree(memory.window);
        result->why = kFailureNoMemory;
        return -1;
    }
    /* The block keeps two bytes past the output: the zero that ends the
     * text, or pairs with an odd last byte. */
    size_t produced = 0;
    bool grown = false;
    zs.next_in = (Bytef *)stream;
    zs.avail_in = (uInt)n + 2;
    for (;;) {
        /* Into the block while it has room; once it has grown and is full
         * again, into the spill area, whose bytes then join the block. */
        const bool spilling = memory.spare != nullptr && grown && produced + 2 == blockBytes;
        uint8_t *const spill = spilling ? memory.spare + kWindowBytes : nullptr;
        const size_t room = spilling ? (capacity - produced < kSpillBytes ? capacity - produced
                                                                          : kSpillBytes)
                                     : blockBytes - 2 - produced;
        zs.next_out = spilling ? spill : block + produced;
        zs.avail_out = (uInt)room;
        /* With Z_FINISH zlib reads the rest of the stream (the end of the last
         * block and the checksum) even once the output is full, so output of
         * exactly the capacity succeeds, as with uncompress. */
        const int status = inflate(&zs, Z_FINISH);
        const size_t arrived = room - zs.avail_out;
        if (spilling && arrived > 0) {
            uint8_t *longer = (uint8_t *)BlockResize(block, produced + arrived + 2);
            if (longer == nullptr) {
                result->why = kFailureNoMemory;
                break;
            }
            block = longer;
            blockBytes = produced + arrived + 2;
            memcpy(block + produced, spill, arrived);
        }
        produced += arrived;
        if (status == Z_STREAM_END) {
            inflateEnd(&zs);
            BlockFree(memory.window);
            result->block = block;
            result->blockBytes = blockBytes;
            result->consumed = (size_t)zs.total_in;
            return (int32_t)produced;
        }
        if (status == Z_BUF_ERROR && zs.avail_out == 0 && produced < capacity) {
            if (grown && memory.spare != nullptr)
                continue; // the block is full: on into the spill area
            const size_t next = NextCapacity(produced, (size_t)zs.total_in, (size_t)n + 2,
                                             capacity, memory.spare != nullptr);
            uint8_t *longer = (uint8_t *)BlockResize(block, next + 2);
            if (longer == nullptr) {
                result->why = kFailureNoMemory;
                break;
            }
            block = longer;
            blockBytes = next + 2;
            grown = true;
            continue;
        }
        /* Bad data, a checksum that differs, a stream cut short, or more
         * output than the capacity allows: the stream's fault, unless zlib
         * could not have its window. */
        result->why = status == Z_MEM_ERROR ? kFailureNoMemory : kFailureMalformed;
        break;
    }
    inflateEnd(&zs);
    BlockFree(memory.window);
    BlockFree(block);
    return -1;
}
