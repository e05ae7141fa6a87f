/*
 * read_string_test.cpp - ReadString through the shipped shared library, as a
 * host calls it: results, failures that leave the host's variable alone, and
 * many threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ZelkImport.h"
#include "test_util.h"

#if defined(_WIN32)
#include <windows.h>
#define ZELK_LAST_ERROR(windows, linux) (unsigned long)(windows)
#else
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#define ZELK_LAST_ERROR(windows, linux) (unsigned long)(linux)
#endif

using namespace zelktest;

namespace {

/* Decodes, releases the block as a host does, and reports the text. */
bool Decode(const Units &packed, std::u16string *text)
{
    ZelkUnit *out = kUntouched;
    const int32_t ok = ReadString(packed.c_str(), &out);
    if (ok != 1) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(out, kUntouched) << "a failure wrote the host's variable";
        return false;
    }
    EXPECT_NE(out, kUntouched);
    text->assign(out, out + std::char_traits<ZelkUnit>::length(out));
    ReleaseText(out);
    return true;
}

struct TextCase {
    const char *what;
    const char *packed;
    bool ok;
    std::u16string text;
};

const TextCase kCases[] = {
    {"sample", "4B64486248660000049A0127", true, u"abc"},
    {"sample in lower case", "4b64486248660000049a0127", true, u"abc"},
    {"empty text", "030000000001", true, u""},
    {"stored block", "010600F9FF610062006300049A0127", true, u"abc"},
    {"checksum altered", "4B64486248660000049A0128", false, u""},
    {"not hex at all", "hello world", false, u""},
    {"single digit", "0", false, u""},
};

TEST(ReadString, TableOfPackedTexts)
{
    for (const TextCase &c : kCases) {
        std::u16string text;
        EXPECT_EQ(Decode(U(c.packed), &text), c.ok) << c.what;
        if (c.ok)
            EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST(ReadString, NullAndEmptyLeaveTheVariable)
{
    ZelkUnit *out = kUntouched;
    EXPECT_EQ(ReadString(nullptr, &out), 0);
    EXPECT_EQ(out, kUntouched);
    const ZelkUnit empty[] = {0};
    EXPECT_EQ(ReadString(empty, &out), 0);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(ReadString(U("4B64486248660000049A0127").c_str(), nullptr), 0);
}

/* Why a call failed, as a host reads it after the 0; whatever the thread's
 * last error held before is replaced. Running out of memory is in the heap
 * tests, which can make an allocation fail. */
TEST(ReadString, LastErrorTellsWhy)
{
    struct {
        const char *what;
        bool nullText;
        Units packed;
        bool withVariable;
        unsigned long error;
    } cases[] = {
        {"null packed text", true, U(""), true, ZELK_LAST_ERROR(ERROR_INVALID_PARAMETER, EINVAL)},
        {"empty packed text", false, U(""), true,
         ZELK_LAST_ERROR(ERROR_INVALID_PARAMETER, EINVAL)},
        {"null variable", false, U("4B64486248660000049A0127"), false,
         ZELK_LAST_ERROR(ERROR_INVALID_PARAMETER, EINVAL)},
        {"checksum altered", false, U("4B64486248660000049A0128"), true,
         ZELK_LAST_ERROR(ERROR_INVALID_DATA, EINVAL)},
        {"cut inside the deflate data", false, U("4B644862"), true,
         ZELK_LAST_ERROR(ERROR_INVALID_DATA, EINVAL)},
        {"not hex at all", false, U("hello world"), true,
         ZELK_LAST_ERROR(ERROR_INVALID_DATA, EINVAL)},
        {"beyond the capacity", false, PackText(std::u16string(10000, u'a')), true,
         ZELK_LAST_ERROR(ERROR_INVALID_DATA, EINVAL)},
    };
    for (const auto &c : cases) {
        for (unsigned long preset : {0ul, 12345ul}) {
            PresetLastError(preset);
            ZelkUnit *out = kUntouched;
            EXPECT_EQ(ReadString(c.nullText ? nullptr : c.packed.c_str(),
                                 c.withVariable ? &out : nullptr),
                      0)
                << c.what;
            EXPECT_EQ(LastError(), c.error) << c.what;
            EXPECT_EQ(out, kUntouched) << c.what;
        }
    }
}

/* A packed text one pair over the size limit is refused for its length
 * alone, before anything is allocated or converted: its 429,496,726
 * characters are all '0', which would be a malformed stream. */
TEST(ReadString, OverTheSizeLimitTellsWhy)
{
    const size_t limitChars = 429496724; // 214,748,362 packed bytes
    for (size_t chars : {limitChars + 1, limitChars + 2}) {
        RepeatedText huge(chars, u'0');
        if (huge.text() == nullptr)
            GTEST_SKIP() << "no free address range of " << chars * 2 << " bytes";
        PresetLastError(0);
        ZelkUnit *out = kUntouched;
        EXPECT_EQ(ReadString(huge.text(), &out), 0) << chars;
        EXPECT_EQ(LastError(), ZELK_LAST_ERROR(ERROR_INVALID_DATA, EOVERFLOW)) << chars;
        EXPECT_EQ(out, kUntouched);
    }
}

/* Success leaves whatever the thread's last error held, short texts and
 * long, which take the large blocks. */
TEST(ReadString, SuccessLeavesTheLastError)
{
    const std::u16string prose = Prose(300000, 5);
    const Units texts[] = {U("4B64486248660000049A0127"), U("030000000001"), PackText(prose)};
    for (const Units &packed : texts) {
        for (unsigned long preset : {0ul, 12345ul, ZELK_LAST_ERROR(ERROR_INVALID_DATA, EINVAL)}) {
            PresetLastError(preset);
            ZelkUnit *out = nullptr;
            ASSERT_EQ(ReadString(packed.c_str(), &out), 1);
            EXPECT_EQ(LastError(), preset) << packed.size() << " characters";
            ReleaseText(out);
        }
    }
}

/* The text ends at the first zero unit of the inflated bytes, or runs to
 * their end; an odd last byte becomes a unit whose high byte is zero. */
TEST(ReadString, TextEndsAtZeroUnitOrAtTheEnd)
{
    struct {
        const char *what;
        Bytes raw;
        std::u16string text;
    } cases[] = {
        {"zero unit inside", {'a', 0, 'b', 0, 0, 0, 'c', 0}, u"ab"},
        {"zero unit at the end", {'a', 0, 'b', 0, 0, 0}, u"ab"},
        {"no zero unit", {'a', 0, 'b', 0}, u"ab"},
        {"odd byte count", {'a', 0, 'b'}, u"ab"},
        {"zero first", {0, 0, 'a', 0}, u""},
        {"zero byte inside a unit is not a zero unit", {0, 'a', 'b', 0}, u"\u6100b"},
        {"surrogates are copied, not judged", {0x00, 0xD8, 'a', 0}, u"\xD800" u"a"},
    };
    for (const auto &c : cases) {
        std::u16string text;
        ASSERT_TRUE(Decode(U(ToHex(PackBytes(c.raw)).c_str()), &text)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

/* The zero unit at every position of texts long enough for several steps of
 * the scan, and none at all, with even and odd byte counts. The filler puts
 * two zero bytes side by side across units (61 00 | 00 61), which must not be
 * taken for a zero unit. Nothing after the zero unit may be copied: the block
 * has room for K + 1 units, K >= the text's units here, and past the text it
 * must hold zeros. */
TEST(ReadString, ZeroUnitAtEveryPosition)
{
    std::u16string filler;
    for (size_t i = 0; i < 400; ++i)
        filler += (i % 2) ? u'\u6100' : u'a';
    // Every length through a few steps, and lengths long enough for the
    // wide steps of 64 units, with and without a partial step after them.
    std::vector<size_t> lengths;
    for (size_t units = 1; units <= 100; ++units)
        lengths.push_back(units);
    for (size_t units : {256, 300, 383})
        lengths.push_back(units);
    for (size_t units : lengths) {
        for (size_t zero = 0; zero <= units; ++zero) {
            std::u16string text = filler.substr(0, units);
            if (zero < units)
                text[zero] = 0;
            for (bool odd : {false, true}) {
                Bytes raw = Utf16Le(text);
                if (odd)
                    raw.push_back('z');
                std::u16string want = text.substr(0, zero);
                if (odd && zero == units)
                    want += u'z';
                want.resize(units + 1, 0);
                // The filler deflates past 10 : 1; bytes after the checksum
                // make room for it.
                Bytes packed = PackBytes(raw, 6, 9);
                packed.resize(std::max(packed.size(), raw.size()), 0);
                ZelkUnit *out = kUntouched;
                ASSERT_EQ(ReadString(U(ToHex(packed).c_str()).c_str(), &out), 1)
                    << units << " units, zero at " << zero << ", odd " << odd;
                const std::u16string got(out, out + units + 1);
                ReleaseText(out);
                ASSERT_EQ(got, want) << units << " units, zero at " << zero << ", odd " << odd;
            }
        }
    }
}

/* Round trips of real texts, including ones that compress far better than
 * 4 : 1, which need more than the 2K + 2 bytes the packed text's size gives. */
TEST(ReadString, RoundTrips)
{
    std::u16string run(4000, u'a');
    const std::u16string texts[] = {
        u"x", u"caf\u00e9 na\u00efve", u"\u6587\u5b57\u8868\u793a", u"\U0001F600 emoji",
        Prose(20), Prose(1024), Prose(65536, 3),
    };
    for (const std::u16string &t : texts) {
        std::u16string got;
        ASSERT_TRUE(Decode(PackText(t), &got));
        EXPECT_EQ(got, t);
    }

    // 8000 bytes of text from a short stream, padded after its checksum to
    // n = 800 so that C = 8020 holds it: the packed text has K = 1600.
    Bytes packed = PackBytes(Utf16Le(run), 9);
    ASSERT_LT(packed.size(), 800u);
    packed.resize(800, 0);
    std::u16string got;
    ASSERT_TRUE(Decode(U(ToHex(packed).c_str()), &got));
    EXPECT_EQ(got, run);
}

/* Text that the capacity limit rejects: a long run deflates past 10 : 1. */
TEST(ReadString, BeyondCapacityFails)
{
    std::u16string got;
    EXPECT_FALSE(Decode(PackText(std::u16string(10000, u'a')), &got));
}

#if !defined(_WIN32)
/* The stack a call takes, short texts and long (the stream on the stack, and
 * a block that grows): measured on a thread whose stack is painted first,
 * from where the thread stood when it called to the deepest byte changed. */
struct StackProbe {
    const Units *packed;
    const volatile uint8_t *callerAt;
    bool ok;
};

void *CallOnPaintedStack(void *arg)
{
    StackProbe *probe = static_cast<StackProbe *>(arg);
    volatile uint8_t here = 0;
    probe->callerAt = &here;
    ZelkUnit *out = nullptr;
    probe->ok = ReadString(probe->packed->c_str(), &out) == 1;
    ReleaseText(out);
    return nullptr;
}

TEST(ReadString, StackUnder16KiB)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own frames are on the stack";
#endif
    // memcheck takes a stack that has been given back for gone, painted or
    // not; its preload library says it is there.
    const char *preload = getenv("LD_PRELOAD");
    if (preload != nullptr && strstr(preload, "vgpreload") != nullptr)
        GTEST_SKIP() << "under valgrind";
    const size_t stackBytes = 256 * 1024;
    const uint8_t paint = 0xA5;
    std::vector<uint8_t> stack(stackBytes, paint);
    const Units texts[] = {U("4B64486248660000049A0127"), PackText(Prose(1024, 2)),
                           PackText(Prose(65536, 9)), PackText(Prose(200000, 3))};
    for (const Units &packed : texts) {
        std::fill(stack.begin(), stack.end(), paint);
        StackProbe probe{&packed, nullptr, false};
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, CallOnPaintedStack, &probe), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        ASSERT_TRUE(probe.ok);
        size_t deepest = 0;
        while (deepest < stack.size() && stack[deepest] == paint)
            ++deepest;
        const size_t used = (size_t)(probe.callerAt - stack.data()) - deepest;
        EXPECT_LT(used, 16u * 1024) << packed.size() << " characters";
    }
}
#endif

TEST(ReadString, ManyThreadsAtOnce)
{
    std::vector<std::u16string> texts;
    std::vector<Units> packed;
    for (uint32_t i = 0; i < 64; ++i) {
        texts.push_back(Prose(50 + 97 * i, i + 1));
        packed.push_back(PackText(texts.back(), (int)(i % 10)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const size_t i = (size_t)(t * 7 + round) % texts.size();
                ZelkUnit *out = nullptr;
                if (ReadString(packed[i].c_str(), &out) != 1) {
                    ++wrong;
                    continue;
                }
                if (std::u16string(out, out + std::char_traits<ZelkUnit>::length(out)) !=
                    texts[i])
                    ++wrong;
                ReleaseText(out);
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
