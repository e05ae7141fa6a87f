/*
 * heap_test.cpp - what ReadString takes from the heap: the size of every
 * block, every allocation failing in turn (the library's own and zlib's
 * working memory), and the balance after each road.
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

ZelkUnit *const kUntouched = reinterpret_cast<ZelkUnit *>(0x5A5A);

/* Nothing is counted or failed while a test prepares its input (packing with
 * zlib goes through the wrapped allocator too), whatever the test before it
 * left. */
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
    // Scratch K = 24, stream n + 2 = 14, result C + 1 = 141, output 2K + 2 = 50.
    EXPECT_EQ(g_heap.ownSizes, (std::vector<size_t>{24, 14, 141, 50}));
    EXPECT_EQ(g_heap.ownLive, 1) << "only the host's block remains";
    EXPECT_EQ(g_heap.zlibLive, 0);
    ASSERT_EQ((void *)out, g_heap.lastOwn);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(out);
    const uint8_t want[6] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(memcmp(bytes, want, 6), 0);
    for (int i = 6; i < 50; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    FaultHookFree(out);
}

/* The packed text's length K, read from the scratch block's size, wherever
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
            EXPECT_EQ(g_heap.ownSizes.front(), packed.size()) << "pad " << pad << ", offset " << offset;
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
 * host's block and the thread's last error as it was. */
void EveryAllocationFailsInTurn(const Units &packed, const std::u16string &text)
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
            EXPECT_EQ(g_heap.zlibLive, 0);
            EXPECT_EQ(std::u16string(out, out + std::char_traits<ZelkUnit>::length(out)), text);
            FaultHookFree(out);
            break;
        }
        failedKinds.push_back(g_heap.kinds[(size_t)failAt]);
        EXPECT_EQ(ok, 0) << "allocation " << failAt << " failed";
        EXPECT_EQ(lastError, kNoMemory) << "allocation " << failAt;
        EXPECT_EQ(out, kUntouched) << "allocation " << failAt;
        EXPECT_EQ(g_heap.ownLive, 0) << "allocation " << failAt;
        EXPECT_EQ(g_heap.zlibLive, 0) << "allocation " << failAt;
        ASSERT_LT(failAt, 50);
    }
    // Scratch, stream, result, zlib's state (and window, where it asks for
    // one), output.
    ASSERT_GE(failedKinds.size(), 5u);
    EXPECT_EQ(failedKinds.front(), "library");
    EXPECT_EQ(failedKinds.back(), "library");
    EXPECT_EQ(std::count(failedKinds.begin(), failedKinds.end(), std::string("library")), 4);
}

TEST_F(Heap, EveryAllocationFailsInTurnShortText)
{
    EveryAllocationFailsInTurn(U("4B64486248660000049A0127"), u"abc");
}

TEST_F(Heap, EveryAllocationFailsInTurnLongText)
{
    const std::u16string text = Prose(50000, 9);
    EveryAllocationFailsInTurn(PackText(text), text);
}

TEST_F(Heap, FailedDecodeLeavesNothing)
{
    for (const char *bad : {"4B64486248660000049A0128", "ZZZZ", "4B644862"}) {
        ArmHeap(-1);
        ZelkUnit *out = kUntouched;
        EXPECT_EQ(ReadString(U(bad).c_str(), &out), 0) << bad;
        EXPECT_EQ(out, kUntouched) << bad;
        EXPECT_EQ(g_heap.ownLive, 0) << bad;
        EXPECT_EQ(g_heap.zlibLive, 0) << bad;
    }
}

} // namespace
