/*
 * inflate_string.cpp - rebuilds the zlib stream of a packed text and inflates
 * it, within the capacity limit of ten bytes out per byte in.
 */
#include <string.h>

#include <zlib.h>

#include "lib_common.h"

int32_t InflateString(const uint8_t *packed, int32_t n, uint8_t **result)
{
    *result = nullptr;
    if (n < 0) {
        PlatformSetLastError(kFailureBadArgument);
        return -1;
    }
    if (n > ZELK_MAX_PACKED_BYTES) {
        PlatformSetLastError(kFailureTooLong);
        return -1;
    }

    const size_t streamBytes = (size_t)n + 2;
    uint8_t *stream = (uint8_t *)BlockAlloc(streamBytes);
    if (stream == nullptr) {
        PlatformSetLastError(kFailureNoMemory);
        return -1;
    }
    /* The header every producer's stream is read with: deflate, 32 KiB
     * window, no dictionary; the producer's own two bytes were dropped. */
    stream[0] = 0x78;
    stream[1] = 0x9C;
    if (n > 0)
        memcpy(stream + 2, packed, (size_t)n);

    /* Fits in int32_t by the bound on n, hence in uLong and size_t too. */
    const int32_t capacity = 10 * (n + 2);
    uint8_t *inflated = (uint8_t *)BlockAlloc((size_t)capacity + 1);
    if (inflated == nullptr) {
        BlockFree(stream);
        PlatformSetLastError(kFailureNoMemory);
        return -1;
    }

    uLongf length = (uLongf)capacity;
    const int status = uncompress(inflated, &length, stream, (uLong)streamBytes);
    BlockFree(stream);
    if (status != Z_OK) {
        BlockFree(inflated);
        /* Every other status is the stream's fault: bad data, a checksum
         * that differs, or more output than the capacity allows. */
        PlatformSetLastError(status == Z_MEM_ERROR ? kFailureNoMemory : kFailureMalformed);
        return -1;
    }

    inflated[length] = 0;
    *result = inflated;
    return (int32_t)length;
}
