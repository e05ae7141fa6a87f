/*
 * diagnose.cpp - why a value fails and what inflated before it did: the
 * library's own pair rules (the noting form of the conversion), then zlib's
 * streaming inflate, which tells where it stopped and, in its own words, why.
 * zlib stays the reference for those words whatever inflater ReadString
 * runs. Not ReadString's road and none of its cost: a front end asks for it
 * when a value fails, or when its user asks. Built into the static archive
 * only (sources.list), so the shared library carries none of it.
 */
#include <string.h>

#include <zlib.h>

#include "lib_common.h"

namespace {

/* Output goes through a buffer of this size; only what salvage keeps is
 * held whole. */
constexpr size_t kChunkBytes = 64 * 1024;

voidpf DiagnosisAlloc(voidpf, uInt items, uInt size)
{
    const uint64_t bytes = (uint64_t)items * size;
    return bytes > (size_t)-1 / 2 ? Z_NULL : BlockAlloc((size_t)bytes);
}

void DiagnosisFree(voidpf, voidpf p) { BlockFree(p); }

/* The inflated bytes salvage keeps, in a block that grows as they come. */
struct Kept {
    uint8_t *bytes = nullptr;
    size_t size = 0;
    size_t room = 0;
    bool failed = false;
};

void Keep(Kept *k, const uint8_t *data, size_t count)
{
    if (k->failed || count == 0)
        return;
    if (k->size + count > k->room) {
        size_t room = k->room < kChunkBytes ? kChunkBytes : k->room;
        while (room < k->size + count)
            room *= 2;
        /* A new block and a copy rather than a resize: the library's heap
         * interface only takes, cuts and frees, and this runs only on a
         * failed value. */
        uint8_t *grown = (uint8_t *)BlockAlloc(room);
        if (grown == nullptr) {
            k->failed = true;
            return;
        }
        if (k->size != 0)
            memcpy(grown, k->bytes, k->size);
        BlockFree(k->bytes);
        k->bytes = grown;
        k->room = room;
    }
    memcpy(k->bytes + k->size, data, count);
    k->size += count;
}

/* The kept bytes as ReadString would have made them a text: whole units up
 * to the first zero unit (the half of a unit a cut leaves is no unit). */
void Salvage(Kept *k, ZelkDiagnosis *d)
{
    const size_t units = k->size / 2;
    size_t text = 0;
    while (text < units && (k->bytes[2 * text] | k->bytes[2 * text + 1]) != 0)
        ++text;
    ZelkUnit *out = (ZelkUnit *)BlockAlloc((text + 1) * sizeof(ZelkUnit));
    if (out == nullptr) {
        d->fault = kFaultNoMemory;
        return;
    }
    if (text > 0)
        memcpy(out, k->bytes, text * sizeof(ZelkUnit));
    out[text] = 0;
    d->salvage = out;
    d->salvageUnits = text;
}

/* The text's units among the inflated bytes as they come: whole units up
 * to the first zero unit, a unit split between two pieces included. */
struct UnitCount {
    size_t units = 0;
    bool ended = false;
    int carry = -1; /* the first byte of a unit the piece ended in */
};

void CountUnits(UnitCount *c, const uint8_t *p, size_t n)
{
    size_t i = 0;
    if (c->ended || n == 0)
        return;
    if (c->carry >= 0) {
        if ((c->carry | p[0]) == 0) {
            c->ended = true;
            return;
        }
        ++c->units;
        c->carry = -1;
        i = 1;
    }
    for (; i + 1 < n; i += 2) {
        if ((p[i] | p[i + 1]) == 0) {
            c->ended = true;
            return;
        }
        ++c->units;
    }
    if (i < n)
        c->carry = p[i];
}

/* zlib names a checksum that differs so; any other data error is damage. */
bool IsChecksumMessage(const char *msg)
{
    return msg != nullptr && strcmp(msg, "incorrect data check") == 0;
}

void CopyMessage(const char *msg, ZelkDiagnosis *d)
{
    const char *m = msg != nullptr ? msg : "invalid data";
    size_t i = 0;
    for (; m[i] != 0 && i + 1 < sizeof d->zlibMessage; ++i)
        d->zlibMessage[i] = m[i];
    d->zlibMessage[i] = 0;
}

/* Inflates the rebuilt stream (n packed bytes behind the header) as
 * ReadString's capacity allows, and past it only to count. */
void Inflate(uint8_t *stream, size_t n, bool salvage, ZelkDiagnosis *d, const ZelkStopCheck *check)
{
    uint8_t *chunk = (uint8_t *)BlockAlloc(kChunkBytes);
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    zs.zalloc = DiagnosisAlloc;
    zs.zfree = DiagnosisFree;
    if (chunk == nullptr || inflateInit(&zs) != Z_OK) {
        BlockFree(chunk);
        d->fault = kFaultNoMemory;
        return;
    }
    zs.next_in = stream;
    zs.avail_in = (uInt)(n + 2);
    Kept kept;
    UnitCount text;
    size_t produced = 0;
    bool past = false;
    for (;;) {
        /* Up to the capacity exactly, then one byte to see whether more
         * comes (a stream that ends there is whole, as with uncompress),
         * then on in chunks to count how much more. */
        size_t room = kChunkBytes;
        if (!past && d->capacity - produced < room)
            room = d->capacity - produced;
        if (!past && room == 0)
            room = 1;
        if (past && kExcessCountBound - d->excessBytes < room)
            room = kExcessCountBound - d->excessBytes;
        zs.next_out = chunk;
        zs.avail_out = (uInt)room;
        const int status = inflate(&zs, Z_NO_FLUSH);
        const size_t arrived = room - zs.avail_out;
        const size_t read = (size_t)zs.total_in - 2;
        if (!past && produced + arrived > d->capacity) {
            past = true;
            d->fault = kFaultPastCapacity;
            d->faultAt = read > 0 ? read - 1 : 0;
            d->inflatedBytes = d->capacity;
            d->excessBytes = produced + arrived - d->capacity;
        } else if (past) {
            d->excessBytes += arrived;
        } else {
            CountUnits(&text, chunk, arrived);
            if (salvage)
                Keep(&kept, chunk, arrived);
        }
        produced += arrived;
        d->bytesRead = read;
        if (check != nullptr && check->stop(check->context)) {
            d->fault = kFaultStopped;
            break;
        }
        if (past) {
            if (d->excessBytes >= kExcessCountBound) {
                d->excessAtLeast = true;
                break;
            }
            if (status == Z_OK && !(zs.avail_in == 0 && zs.avail_out != 0))
                continue;
            break; /* the stream ended, broke or ran out: the count is what came */
        }
        d->inflatedBytes = produced;
        if (status == Z_STREAM_END)
            break;
        if (status == Z_MEM_ERROR) {
            d->fault = kFaultNoMemory;
            break;
        }
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
            if (IsChecksumMessage(zs.msg)) {
                d->fault = kFaultChecksum;
                d->faultAt = read >= 4 ? read - 4 : 0;
            } else {
                d->fault = kFaultDamaged;
                d->faultAt = read > 0 ? read - 1 : 0;
            }
            CopyMessage(zs.msg, d);
            break;
        }
        if (status == Z_BUF_ERROR || (zs.avail_in == 0 && zs.avail_out != 0)) {
            d->fault = kFaultCutShort;
            d->faultAt = n - 1;
            break;
        }
    }
    inflateEnd(&zs);
    BlockFree(chunk);
    d->textUnits = text.units;
    const bool salvaged = d->fault == kFaultDamaged || d->fault == kFaultChecksum ||
                          d->fault == kFaultCutShort;
    if (kept.failed && d->fault != kFaultStopped)
        d->fault = kFaultNoMemory;
    else if (salvage && salvaged)
        Salvage(&kept, d);
    BlockFree(kept.bytes);
}

} // namespace

void DiagnosePacked(const ZelkUnit *packedText, size_t K, bool salvage, ZelkDiagnosis *d,
                    const ZelkStopCheck *check)
{
    memset(d, 0, sizeof *d);
    d->fault = kFaultNone;
    d->packedUnits = K;
    d->packedBytes = K / 2 + (K & 1);
    d->pairs.firstAt = K;
    d->pairs.firstRule = kPairTwoDigits;
    if (K == 0) {
        d->fault = kFaultEmpty;
        return;
    }
    const size_t n = d->packedBytes;
    if (n > (size_t)ZELK_MAX_PACKED_BYTES) {
        d->fault = kFaultTooLong;
        return;
    }
    d->capacity = 10 * (n + 2);
    uint8_t *stream = (uint8_t *)BlockAlloc(n + 2);
    if (stream == nullptr) {
        d->fault = kFaultNoMemory;
        return;
    }
    /* The header ReadString rebuilds, then the bytes by its rules. */
    stream[0] = 0x78;
    stream[1] = 0x9C;
    ConvertPairsNoting(packedText, K, stream + 2, &d->pairs);
    Inflate(stream, n, salvage, d, check);
    BlockFree(stream);
}
