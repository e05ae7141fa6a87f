/*
 * read_string.cpp - ReadString, the library's one export: packed text in, a
 * new UTF-16 string on the process heap out, or 0 with nothing changed and
 * the thread's last error saying why. ReadStringFacts is the same road for
 * the front ends' core, which is also told what the call saw (facts.h).
 */
#include <string.h>

#include "kernels.h"
#include "lib_common.h"

namespace {

/* Every failure road returns through here, saying why. */
int32_t Fail(PlatformFailure cause, ZelkFacts *facts)
{
    if (facts != nullptr)
        facts->cause = cause;
    PlatformSetLastError(cause);
    return 0;
}

/* What the call saw past the text, read before it is cleared, where a text
 * stops short of the inflated units, a stream short of the packed bytes, or
 * an odd byte is left: off the way of a whole text. */
__attribute__((noinline)) void NoteWhatFollows(const ZelkUnit *packedText, size_t K, size_t n,
                                               const uint8_t *block, size_t length,
                                               size_t textUnits, ZelkFacts *facts)
{
    const size_t units = (length + 1) / 2;
    if (textUnits < units) {
        size_t last = units;
        while (last > textUnits + 1 && block[2 * last - 2] == 0 && block[2 * last - 1] == 0)
            --last;
        facts->unitsAfterZero = last - (textUnits + 1);
    }
    if ((length & 1) != 0 && textUnits == units)
        facts->oddByte = block[length - 1];
    if (facts->streamBytes < n)
        facts->restIsSpace = PairsAllSpace(packedText, 2 * facts->streamBytes, K);
}

void NoteFacts(const ZelkUnit *packedText, size_t K, size_t n, size_t consumed,
               const uint8_t *block, size_t length, size_t textUnits, ZelkFacts *facts)
{
    facts->streamBytes = consumed - 2;
    facts->inflatedBytes = length;
    facts->textUnits = textUnits;
    facts->unitsAfterZero = 0;
    facts->oddByte = -1;
    facts->restIsSpace = true;
    if (2 * textUnits != length || facts->streamBytes < n)
        NoteWhatFollows(packedText, K, n, block, length, textUnits, facts);
}

} // namespace

/* A packed text of up to this many bytes is rebuilt on the stack; with the
 * decompressor there too (11.3 KiB) and a short text's output (1.75 KiB), a
 * call stays under 16 KiB of stack. The stack's room went to the output
 * rather than to the stream: a block taken at the whole capacity and cut
 * costs a text of 50 to 90 units a sixth of its call, a stream on the heap a
 * text long enough to need it under a hundredth. */
constexpr size_t kStackStreamBytes = 768;

int32_t ReadStringFacts(const ZelkUnit *packedText, ZelkUnit **textOut, ZelkFacts *facts)
{
    if (facts != nullptr)
        facts->packedBytes = 0;
    if (packedText == nullptr || packedText[0] == 0 || textOut == nullptr)
        return Fail(kFailureBadArgument, facts);

    const Kernels &kernels = ChosenKernels();
    const size_t K = kernels.unitLength(packedText);
    const size_t n = K / 2 + (K & 1);
    if (facts != nullptr)
        facts->packedBytes = n;
    if (n > (size_t)ZELK_MAX_PACKED_BYTES)
        return Fail(kFailureTooLong, facts);

    /* The pairs are converted straight into the rebuilt stream, behind its
     * two header bytes; a long one goes on the heap. */
    alignas(16) uint8_t onStack[kStackStreamBytes + kInflateStreamSlack];
    const size_t streamBytes = n + 2;
    uint8_t *stream = onStack;
    uint8_t *onHeap = nullptr;
    if (streamBytes > kStackStreamBytes) {
        onHeap = (uint8_t *)BlockAlloc(streamBytes + kInflateStreamSlack);
        if (onHeap == nullptr)
            return Fail(kFailureNoMemory, facts);
        stream = onHeap;
    }
    /* The header every producer's stream is read with: deflate, 32 KiB
     * window, no dictionary; the producer's own two bytes were dropped. */
    stream[0] = 0x78;
    stream[1] = 0x9C;
    ConvertPairs(packedText, K, stream + 2);

    /* The host's block: room for K + 1 units or the text, whichever is
     * longer, cut to that size if it was taken at the whole capacity. */
    InflateResult inflated;
    const int32_t length =
        InflateString(stream, (int32_t)n, (K + 1) * sizeof(ZelkUnit), &inflated);
    BlockFree(onHeap);
    if (length < 0)
        return Fail(inflated.why, facts);

    uint8_t *block = inflated.block;
    /* The text is the inflated units up to the first zero unit, or all of
     * them; an odd last byte pairs with this zero byte, for which the block
     * always has room. */
    block[length] = 0;
    const size_t textUnits = kernels.firstZeroUnit(block, ((size_t)length + 1) / 2);
    if (facts != nullptr)
        NoteFacts(packedText, K, n, inflated.consumed, block, (size_t)length, textUnits, facts);
    size_t blockBytes = ((textUnits > K ? textUnits : K) + 1) * sizeof(ZelkUnit);
    if (blockBytes < inflated.blockBytes) {
        /* A heap that cannot cut the block where it lies leaves it larger
         * than it need be, which costs the host nothing but memory: the text
         * is whole, so the call does not fail over it. */
        uint8_t *shrunk = (uint8_t *)BlockShrink(block, blockBytes);
        if (shrunk != nullptr)
            block = shrunk;
        else
            blockBytes = inflated.blockBytes;
    }
    /* Past the text the host sees zeros: the zero unit that ends it and
     * whatever the stream held after that unit. */
    const size_t textEnd =
        textUnits * sizeof(ZelkUnit) < (size_t)length ? textUnits * sizeof(ZelkUnit) : (size_t)length;
    memset(block + textEnd, 0, blockBytes - textEnd);
    *textOut = (ZelkUnit *)block;
    return 1;
}

extern "C" ZELK_EXPORT int32_t ZELKIMPORT_CALL ReadString(const ZelkUnit *packedText,
                                                          ZelkUnit **textOut)
{
    return ReadStringFacts(packedText, textOut, nullptr);
}
