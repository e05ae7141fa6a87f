/*
 * heap_test.cpp - what ReadString takes from the heap: the size of every
 * block, every allocation failing in turn (the library's own and zlib's
 * working memory), the balance after each road, and the block the host gets
 * as it grows: its capacity edges, its size and the zeros past the text.
 *
 * Linked with the fault-hook build of the library and the counting heap of
 * heap_hooks.h, so every block, zlib's working memory included, is counted
 * and can fail.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "heap_hooks.h"
#include "lib_common.h"
#include "test_util.h"

#if defined(_WIN32)
#include <windows.h>
const unsigned long kNoMemory = ERROR_NOT_ENOUGH_MEMORY;
#else
#include <errno.h>
const unsigned long kNoMemory = ENOMEM;
#endif

using namespace zelktest;

namespace {

/* Nothing is counted or failed while a test prepares its input, whatever
 * the test before it left. */
class Heap : public ::testing::Test {
protected:
    void SetUp() override { DisarmHeap(); }
    void TearDown() override { DisarmHeap(); }
};

TEST_F(Heap, SampleBlocksAndOutputContents)
{
    ArmHeap(-1);
    ZelkUnit *out = kUntouched;
    ASSERT_EQ(ReadString(U("4B64486248660000049A0127").c_str(), &out), 1);
    // The stream, the inflater's state and a short text's output stay on the
    // stack: one block, the host's, of 2K + 2 = 50 bytes, and the text fits.
    const std::vector<size_t> sizes{50};
    EXPECT_EQ(g_heap.ownSizes, sizes);
    EXPECT_EQ(g_heap.ownLive, 1) << "only the host's block remains";
    ASSERT_EQ((void *)out, g_heap.lastOwn);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(out);
    const uint8_t want[6] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(memcmp(bytes, want, 6), 0);
    for (int i = 6; i < 50; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    FaultHookFree(out);
}

/* The packed text's length K, read from the size of the host's block, wherever
 * the text starts in memory and whatever its length (bytes after the
 * checksum change nothing), ended by its zero unit and not by the
 * characters after it. */
TEST_F(Heap, PackedTextLengthAtAnyAddress)
{
    for (size_t pad = 0; pad <= 40; ++pad) {
        Units packed = U("4B64486248660000049A0127");
        packed.append(2 * pad, u'7');
        for (size_t offset = 0; offset < 16; ++offset) {
            std::vector<ZelkUnit> buffer(offset, u'5');
            buffer.insert(buffer.end(), packed.begin(), packed.end());
            buffer.push_back(0);
            buffer.insert(buffer.end(), 40, u'Q');
            ArmHeap(-1);
            ZelkUnit *out = kUntouched;
            ASSERT_EQ(ReadString(buffer.data() + offset, &out), 1)
                << "pad " << pad << ", offset " << offset;
            ASSERT_FALSE(g_heap.ownSizes.empty());
            EXPECT_EQ(g_heap.lastOwnBytes, (packed.size() + 1) * sizeof(ZelkUnit))
                << "pad " << pad << ", offset " << offset;
            EXPECT_EQ(std::u16string(out, out + std::char_traits<ZelkUnit>::length(out)), u"abc");
            FaultHookFree(out);
        }
    }
}

/* A text that needs more than 2K + 2 bytes gets a block that holds it. */
TEST_F(Heap, OutputGrowsForWellCompressedText)
{
    Bytes packed = PackBytes(Utf16Le(std::u16string(4000, u'q')), 9);
    packed.resize(800, 0);
    ArmHeap(-1);
    ZelkUnit *out = kUntouched;
    ASSERT_EQ(ReadString(U(ToHex(packed).c_str()).c_str(), &out), 1);
    EXPECT_EQ(g_heap.ownSizes.back(), 8002u);
    EXPECT_EQ(std::char_traits<ZelkUnit>::length(out), 4000u);
    FaultHookFree(out);
}

/* Each allocation fails in turn, until a call asks for no more than came
 * before; every failed call returns 0, says it ran out of memory, leaves the
 * variable and leaves nothing allocated, and the full call leaves just the
 * host's block and the thread's last error as it was. A cut of the host's
 * block that fails is no failure: the block stays as it was, the text whole
 * and zeros after it to the block's end. */
void EveryAllocationFailsInTurn(const Units &packed, const std::u16string &text,
                                const std::vector<std::string> &requests)
{
    const unsigned long preset = 12345;
    std::vector<std::string> failedKinds;
    for (int failAt = 0;; ++failAt) {
        ArmHeap(failAt);
        ZelkUnit *out = kUntouched;
        PresetLastError(preset);
        const int32_t ok = ReadString(packed.c_str(), &out);
        const unsigned long lastError = LastError();
        if (g_heap.calls <= failAt) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(lastError, preset);
            EXPECT_EQ(g_heap.ownLive, 1);
            EXPECT_EQ(std::u16string(out, out + std::char_traits<ZelkUnit>::length(out)), text);
            FaultHookFree(out);
            break;
        }
        failedKinds.push_back(g_heap.kinds[(size_t)failAt]);
        if (failedKinds.back() == "shrink") {
            ASSERT_EQ(ok, 1) << "the cut of the block failed";
            EXPECT_EQ(lastError, preset);
            EXPECT_EQ(g_heap.ownLive, 1);
            EXPECT_EQ(std::u16string(out, out + std::char_traits<ZelkUnit>::length(out)), text);
            const uint8_t *bytes = (const uint8_t *)out;
            const size_t end = g_heap.ownSizes[(size_t)failAt - 1];
            size_t nonZero = 0;
            for (size_t i = text.size() * sizeof(ZelkUnit); i < end; ++i)
                nonZero += bytes[i] != 0;
            EXPECT_EQ(nonZero, 0u) << "bytes after the text, to the uncut block's end";
            FaultHookFree(out);
            continue;
        }
        EXPECT_EQ(ok, 0) << "allocation " << failAt << " failed";
        EXPECT_EQ(lastError, kNoMemory) << "allocation " << failAt;
        EXPECT_EQ(out, kUntouched) << "allocation " << failAt;
        EXPECT_EQ(g_heap.ownLive, 0) << "allocation " << failAt;
        ASSERT_LT(failAt, 50);
    }
    EXPECT_EQ(failedKinds, requests);
}

TEST_F(Heap, EveryAllocationFailsInTurnShortText)
{
    // Only the host's block: the stream, the inflater's state and a short
    // text's output are on the stack.
    EveryAllocationFailsInTurn(U("4B64486248660000049A0127"), u"abc", {"alloc"});
}

TEST_F(Heap, EveryAllocationFailsInTurnLongText)
{
    const std::u16string text = Prose(65536, 9);
    // The stream, the host's block at the whole capacity (the inflater
    // writes its output in one piece), its cut to the text's size.
    EveryAllocationFailsInTurn(PackText(text), text, {"alloc", "alloc", "shrink"});
}

/* A text that compresses far better than its packed text's size assumes
 * (where the block once grew, with zlib's window on the heap): the stream,
 * the whole capacity, its cut; the inflater takes no window. */
TEST_F(Heap, EveryAllocationFailsInTurnWindowOnTheHeap)
{
    const std::u16string text(40000, u'q');
    Bytes packed = PackBytes(Utf16Le(text), 9);
    packed.resize(8000, 0);
    EveryAllocationFailsInTurn(U(ToHex(packed).c_str()), text, {"alloc", "alloc", "shrink"});
}

/* A text whose later part compresses far better than its start (which once
 * made the host's block grow step by step): the whole capacity is taken at
 * once and cut to the text's size, each request able to fail. */
std::u16string RisingRateText()
{
    std::u16string text;
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        text += (char16_t)(0x4E00 + (state >> 16) % 0x5000);
    }
    text.append(160000, u'a');
    return text;
}

TEST_F(Heap, EveryAllocationFailsInTurnThroughEveryGrowthStep)
{
    const std::u16string text = RisingRateText();
    const Units packed = PackText(text, 9);
    ASSERT_LE(2 * text.size(), 10 * ((packed.size() + 1) / 2 + 2)) << "within the capacity";
    ArmHeap(-1);
    ZelkUnit *out = kUntouched;
    ASSERT_EQ(ReadString(packed.c_str(), &out), 1);
    DisarmHeap();
    ASSERT_EQ(std::u16string(out, out + std::char_traits<ZelkUnit>::length(out)), text);
    FaultHookFree(out);
    const size_t finalBytes = (text.size() + 1) * sizeof(ZelkUnit);
    EXPECT_EQ(g_heap.lastOwnBytes, finalBytes);
    // No growth, the output arriving in one piece: the stream with the
    // inflater's slack, the whole capacity, its cut.
    EXPECT_EQ(g_heap.ownSizes, (std::vector<size_t>{(packed.size() + 1) / 2 + 2 +
                                                        kInflateStreamSlack,
                                                    10 * ((packed.size() + 1) / 2 + 2) + 2,
                                                    finalBytes}));
    EveryAllocationFailsInTurn(packed, text, {"alloc", "alloc", "shrink"});
}

/* Which block a call hands over, and what it holds past the text. */
struct HandedOver {
    bool ok = false;
    std::u16string text;
    size_t blockBytes = 0;
    bool zerosAfterText = false;
};

HandedOver Decode(const Units &packed)
{
    HandedOver h;
    ArmHeap(-1);
    ZelkUnit *out = kUntouched;
    h.ok = ReadString(packed.c_str(), &out) == 1;
    DisarmHeap();
    if (!h.ok) {
        EXPECT_EQ(out, kUntouched);
        EXPECT_EQ(g_heap.ownLive, 0);
        return h;
    }
    EXPECT_EQ((void *)out, g_heap.lastOwn);
    h.blockBytes = g_heap.lastOwnBytes;
    const size_t units = std::char_traits<ZelkUnit>::length(out);
    h.text.assign(out, out + units);
    h.zerosAfterText = true;
    for (size_t i = units; i < h.blockBytes / sizeof(ZelkUnit); ++i)
        h.zerosAfterText = h.zerosAfterText && out[i] == 0;
    FaultHookFree(out);
    return h;
}

/* The capacity C = 10 * (n + 2) as zlib's uncompress applies it, on the
 * block the host gets: n = 998 packed bytes (a short stream padded after its
 * checksum) gives C = 10,000 bytes of output, in a block taken at the whole
 * capacity and cut to the text (K + 1 = 1,997 units would be less). */
TEST_F(Heap, CapacityEdgesOnTheGrowingBlock)
{
    struct {
        const char *what;
        size_t bytes; // of inflated text: 'a' 00 'a' 00 ..., an odd one ending in 'a'
        bool ok;
    } cases[] = {
        {"exactly C, the stream's end and checksum read after the output is full", 10000, true},
        {"C + 1", 10001, false},
        {"C - 1, an odd length", 9999, true},
        {"C - 2", 9998, true},
    };
    for (const auto &c : cases) {
        Bytes raw(c.bytes, 0);
        for (size_t i = 0; i < c.bytes; i += 2)
            raw[i] = 'a';
        Bytes packed = PackBytes(raw, 9);
        ASSERT_LE(packed.size(), 998u);
        packed.resize(998, 0xA5);
        const HandedOver h = Decode(U(ToHex(packed).c_str()));
        ASSERT_EQ(h.ok, c.ok) << c.what;
        if (!c.ok)
            continue;
        const size_t units = (c.bytes + 1) / 2;
        EXPECT_EQ(h.text, std::u16string(units, u'a')) << c.what;
        EXPECT_EQ(h.blockBytes, (units + 1) * sizeof(ZelkUnit)) << c.what;
        EXPECT_TRUE(h.zerosAfterText) << c.what;
    }
}

/* Past the text the block holds zeros to its end once it is cut to size:
 * where the stream holds more after a zero unit, and where the text is
 * shorter than the packed text (room for K + 1 units). */
TEST_F(Heap, TailPastTheTextIsZero)
{
    const std::u16string prose = Prose(30000, 4);
    std::u16string withZero = prose;
    withZero[20000] = 0;
    struct {
        const char *what;
        Units packed;
        size_t textUnits;
        size_t blockUnits; // 0: K + 1
    } cases[] = {
        {"zero unit inside, block grown and cut", PackText(withZero), 20000, 20001},
        {"text shorter than the packed text", PackText(Prose(3000, 2), 0), 3000, 0},
    };
    for (const auto &c : cases) {
        const HandedOver h = Decode(c.packed);
        ASSERT_TRUE(h.ok) << c.what;
        EXPECT_EQ(h.text.size(), c.textUnits) << c.what;
        const size_t blockUnits = c.blockUnits ? c.blockUnits : c.packed.size() + 1;
        EXPECT_EQ(h.blockBytes, blockUnits * sizeof(ZelkUnit)) << c.what;
        EXPECT_TRUE(h.zerosAfterText) << c.what;
    }
}

TEST_F(Heap, FailedDecodeLeavesNothing)
{
    for (const char *bad : {"4B64486248660000049A0128", "ZZZZ", "4B644862"}) {
        ArmHeap(-1);
        ZelkUnit *out = kUntouched;
        EXPECT_EQ(ReadString(U(bad).c_str(), &out), 0) << bad;
        EXPECT_EQ(out, kUntouched) << bad;
        EXPECT_EQ(g_heap.ownLive, 0) << bad;
    }
}

/* The diagnosis of a failed value: each of its requests (the stream, the
 * output piece, zlib's state and window, what salvage keeps) fails in turn,
 * and says so, with nothing left behind; unfailed, only the salvage the
 * caller asked for remains. */
TEST_F(Heap, DiagnosisEveryAllocationFailsInTurn)
{
    const std::u16string text = Prose(100000, 4);
    const Units whole = PackText(text);
    const Units cut = whole.substr(0, whole.size() / 2);
    for (bool salvage : {false, true}) {
        int failures = 0;
        for (int failAt = 0;; ++failAt) {
            ArmHeap(failAt);
            ZelkDiagnosis d;
            DiagnosePacked(cut.c_str(), cut.size(), salvage, &d);
            const int calls = g_heap.calls;
            DisarmHeap();
            if (d.fault == kFaultNoMemory) {
                ++failures;
                EXPECT_EQ(d.salvage, nullptr) << failAt;
                EXPECT_EQ(g_heap.ownLive, 0) << failAt;
            } else {
                EXPECT_EQ(d.fault, kFaultCutShort) << failAt;
                EXPECT_EQ(g_heap.ownLive, d.salvage != nullptr ? 1 : 0) << failAt;
                EXPECT_EQ(d.salvage != nullptr, salvage) << failAt;
                ReleaseText(d.salvage);
            }
            if (calls <= failAt)
                break;
        }
        EXPECT_GE(failures, salvage ? 4 : 3);
    }
}

} // namespace
