/*
 * core_test.cpp - the front ends' shared core, tested once for all of them:
 * the UTF-8 and UTF-16 conversions against tables of cases and a plain
 * reference, the loops over units at every position around their blocks,
 * the decode call's causes, and the packer's round trip.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "decode.h"
#include "explain.h"
#include "pack.h"
#include "processors.h"
#include "text_kernels.h"
#include "test_util.h"
#include "utf.h"
#if defined(ZELK_CORE_TEST_HEAP_HOOKS)
#include "heap_hooks.h"
#endif

namespace {

using zelk::LoneSurrogates;
using zelk::Utf8Status;
using zelktest::Units;

// Copies by iterator range and not through a pointer, so zero units inside s are kept and the two
// element types need not be the same. Expected values written as u"" literals pass through here
// before they are compared.
Units FromU16(const std::u16string &s) { return Units(s.begin(), s.end()); }

/* ---- UTF-8 to units ---------------------------------------------------- */

struct Utf8Case {
    const char *name;
    std::string bytes;
    Utf8Status status;
    // Compared only when status is kOk; the failing rows leave it empty.
    std::u16string units; /* on kOk */
    // Index of the first byte of the faulty sequence, not of the byte that gives the fault away:
    // "bad_continuation" expects 0 although the wrong byte is the second one.
    size_t at;            /* on failure */
    size_t replaced = 0;
};

/* Sixteen ASCII bytes: a whole block of the vector form, so each fault is
 * also seen just past one. */
const std::string kBlock = "0123456789ABCDEF";

// Rows with a zero byte build their string with an explicit length, since a plain literal would
// end at the zero. The offsets count from the start of the whole input: in "nul_in_second_block"
// the 16 bytes of kBlock and the 4 of "abcd" put the zero at 20.
std::vector<Utf8Case> Utf8Cases()
{
    return {
        {"empty", "", Utf8Status::kOk, u"", 0},
        {"ascii", "4B64486248660000049A0127", Utf8Status::kOk, u"4B64486248660000049A0127", 0},
        {"ascii_blocks", kBlock + kBlock + "xyz", Utf8Status::kOk,
         u"0123456789ABCDEF0123456789ABCDEFxyz", 0},
        {"two_three_four_bytes", "\xC3\xBC\xE4\xB8\x96\xF0\x9F\x98\x80", Utf8Status::kOk,
         u"\u00FC\u4E16\U0001F600", 0},
        {"after_a_block", kBlock + "\xC3\xA9", Utf8Status::kOk, u"0123456789ABCDEF\u00E9", 0},
        {"largest", "\xF4\x8F\xBF\xBF", Utf8Status::kOk, u"\U0010FFFF", 0},
        {"overlong_two", "a\xC0\x80", Utf8Status::kInvalid, u"", 1},
        {"overlong_three", "\xE0\x80\x80", Utf8Status::kInvalid, u"", 0},
        {"overlong_four", "\xF0\x80\x80\x80", Utf8Status::kInvalid, u"", 0},
        {"past_10FFFF", "\xF4\x90\x80\x80", Utf8Status::kInvalid, u"", 0},
        {"lead_F5", "\xF5\x80\x80\x80", Utf8Status::kInvalid, u"", 0},
        {"lone_continuation", "ab\x80", Utf8Status::kInvalid, u"", 2},
        {"cut_sequence", kBlock + "\xE2\x82", Utf8Status::kInvalid, u"", 16},
        {"bad_continuation", "\xE2\x28\xA1", Utf8Status::kInvalid, u"", 0},
        {"encoded_surrogate", "x\xED\xA0\x80", Utf8Status::kInvalid, u"", 1},
        {"nul_first", std::string("\0a", 2), Utf8Status::kHoldsNul, u"", 0},
        {"nul_in_second_block", kBlock + std::string("abcd\0", 5), Utf8Status::kHoldsNul, u"", 20},
    };
}

TEST(CoreUtf8ToUnits, TableOfCases)
{
    for (const Utf8Case &c : Utf8Cases()) {
        SCOPED_TRACE(c.name);
        // One unit for each byte is enough: sequences of one to three bytes give one unit and four
        // bytes give two. The extra unit is for the zero that ends the text, and the '#' filling
        // makes sure that a zero found there was written by the call.
        Units buffer(c.bytes.size() + 1, u'#');
        const zelk::Utf8Decoded r =
            zelk::Utf8ToUnits(c.bytes.data(), c.bytes.size(), &buffer[0], LoneSurrogates::kRefuse);
        // An ASSERT and not an EXPECT, because the fields read next depend on the status: units
        // has its meaning on success and at on failure.
        ASSERT_EQ(r.status, c.status);
        if (c.status == Utf8Status::kOk) {
            EXPECT_EQ(Units(buffer.data(), r.units), FromU16(c.units));
            EXPECT_EQ(buffer[r.units], 0) << "the zero unit after the text";
        } else {
            EXPECT_EQ(r.at, c.at);
        }
    }
}

TEST(CoreUtf8ToUnits, EncodedSurrogatesReplacedWhenAsked)
{
    // The literal is split before the b because a hex escape takes every hex digit that follows,
    // so "\x80b" would be read as one escape. The two sequences encode U+D800 and U+DFFF, the
    // first and last surrogates; each three-byte sequence has to become a single U+FFFD, which
    // makes four units in all.
    const std::string s = "a\xED\xA0\x80" "b\xED\xBF\xBF";
    zelk::UnitString buffer;
    const zelk::Utf8Decoded r = zelk::Utf8ToUnits(s.data(), s.size(), &buffer, LoneSurrogates::kReplace);
    ASSERT_EQ(r.status, Utf8Status::kOk);
    EXPECT_EQ(r.replaced, 2u);
    EXPECT_EQ(Units(buffer.data(), r.units), FromU16(u"a\uFFFDb\uFFFD"));
}

TEST(CoreUtf8ToUnits, ReusedBufferOnlyGrows)
{
    zelk::UnitString buffer;
    const std::string longer = kBlock + kBlock;
    zelk::Utf8ToUnits(longer.data(), longer.size(), &buffer);
    // The size after the longer text is what the second, shorter call must leave as it is. The
    // buffer's size is therefore no guide to the text's length, which has to come from the units
    // field of the result.
    const size_t grown = buffer.size();
    const zelk::Utf8Decoded r = zelk::Utf8ToUnits("ab", 2, &buffer);
    ASSERT_EQ(r.status, Utf8Status::kOk);
    EXPECT_EQ(buffer.size(), grown);
    // Reads one unit past the text. The earlier call left the digit 2 in that place, so the
    // comparison holds only if the second call wrote its own zero unit after "ab".
    EXPECT_EQ(Units(buffer.data(), 3), FromU16(std::u16string(u"ab\0", 3)));
}

/* ---- units to UTF-8 ---------------------------------------------------- */

struct UnitsCase {
    const char *name;
    std::u16string units;
    std::string replaced; /* what kReplace writes */
    // How many units are replaced, not how many bytes are written: "reversed_pair" counts 2 while
    // its output is 6 bytes long.
    size_t replacedCount;
    bool refusedOk;       /* kRefuse: measured without a lone surrogate */
    // Index of the first lone surrogate in units; read only when refusedOk is false.
    size_t loneAt;
};

// U+FFFD in UTF-8, three bytes. As a std::string it can be joined to the literals in the table
// with +.
const std::string kFffd = "\xEF\xBF\xBD";

std::vector<UnitsCase> UnitsCases()
{
    const std::u16string ascii40 = u"0123456789012345678901234567890123456789";
    return {
        {"empty", u"", "", 0, true, 0},
        {"ascii_blocks", ascii40, std::string(ascii40.begin(), ascii40.end()), 0, true, 0},
        {"mixed", u"a\u00E9\u4E16\U0001F600z", "a\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80z", 0, true, 0},
        {"pair_after_a_block", u"0123456789ABCDEF\U0001F600",
         "0123456789ABCDEF\xF0\x9F\x98\x80", 0, true, 0},
        {"lone_high_last", u"ab\xD800", "ab" + kFffd, 1, false, 2},
        {"lone_low", u"\xDC00x", kFffd + "x", 1, false, 0},
        {"high_then_other", u"\xD83Dz", kFffd + "z", 1, false, 0},
        {"reversed_pair", u"\xDE00\xD83D", kFffd + kFffd, 2, false, 0},
        {"lone_after_a_block", u"0123456789ABCDEF\xDFFF", "0123456789ABCDEF" + kFffd, 1, false, 16},
    };
}

TEST(CoreUnitsToUtf8, TableOfCases)
{
    for (const UnitsCase &c : UnitsCases()) {
        SCOPED_TRACE(c.name);
        const Units u = FromU16(c.units);
        // The measure has to agree with what the writers below produce, since a caller may size
        // its buffer by it; the same expected string is used for all three.
        const zelk::Utf8Measure replace = zelk::MeasureUtf8(u.data(), u.size(), LoneSurrogates::kReplace);
        EXPECT_TRUE(replace.ok);
        EXPECT_EQ(replace.bytes, c.replaced.size());
        EXPECT_EQ(replace.replaced, c.replacedCount);

        // Under kRefuse the measure also reports where the first lone surrogate stands and its
        // value. For "lone_high_last" that is index 2 and 0xD800.
        const zelk::Utf8Measure refuse = zelk::MeasureUtf8(u.data(), u.size(), LoneSurrogates::kRefuse);
        EXPECT_EQ(refuse.ok, c.refusedOk);
        if (!c.refusedOk) {
            EXPECT_EQ(refuse.loneAt, c.loneAt);
            EXPECT_EQ(refuse.loneUnit, (unsigned)u[c.loneAt]);
        }

        // UnitsToUtf8 is given no capacity, so the caller must provide the room beforehand: the
        // upper bound for this many units plus the slack.
        std::string out(zelk::MaxUtf8Bytes(u.size()) + zelk::kUtf8Slack, '#');
        size_t replaced = 0;
        const char *end = zelk::UnitsToUtf8(u.data(), u.size(), &out[0], &replaced);
        // The end pointer that the call returns is the only mark of the length; the rest of out
        // still holds '#' filling.
        EXPECT_EQ(std::string(out.c_str(), end), c.replaced);
        EXPECT_EQ(replaced, c.replacedCount);

        // Text already in the string must survive, so AppendUtf8 is given one that is not empty.
        std::string appended = "before:";
        EXPECT_EQ(zelk::AppendUtf8(u.data(), u.size(), &appended), c.replacedCount);
        EXPECT_EQ(appended, "before:" + c.replaced);
    }
}

/* Random texts of every kind of character, lone surrogates among them,
 * against a plain unit-by-unit reading. */
std::string ReferenceUtf8(const Units &u, size_t *replaced)
{
    std::string out;
    char b[4];
    // A high surrogate followed by a low one is taken as a pair, and ++i then steps over the low
    // half. The bound is tested before the next unit is read, so a high surrogate at the end falls
    // to the second branch and becomes U+FFFD. The units D83D DE00 join to U+1F600 and come out as
    // F0 9F 98 80. The count is added to *replaced, so the caller has to start it at zero.
    for (size_t i = 0; i < u.size(); ++i) {
        unsigned cp = u[i];
        if (zelk::IsHighSurrogate(cp) && i + 1 < u.size() && zelk::IsLowSurrogate(u[i + 1]))
            cp = zelk::JoinSurrogates(cp, u[++i]);
        else if (zelk::IsSurrogate(cp))
            cp = 0xFFFD, ++*replaced;
        // PutUtf8 fills b while the arguments are being evaluated, so append finds the finished
        // bytes there. Four bytes are the most that one code point takes.
        out.append(b, zelk::PutUtf8(cp, b));
    }
    return out;
}

Units RandomUnits(std::mt19937 *rng, size_t n)
{
    // Inclusive ranges, one picked with equal chance for each unit. ASCII stands three times so
    // that runs of it are common, and separate rows for high and low surrogates give both true
    // pairs and lone ones. No range includes zero, which the way back in the round trip would
    // refuse as kHoldsNul.
    static const unsigned kKinds[][2] = {
        {0x20, 0x7F}, {0x20, 0x7F}, {0x20, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF},
        {0xD800, 0xDBFF}, {0xDC00, 0xDFFF}, {0xE000, 0xFFFF}};
    Units u;
    for (size_t i = 0; i < n; ++i) {
        // The 8 must stay equal to the number of rows in kKinds.
        const auto &k = kKinds[(*rng)() % 8];
        // The + 1 makes the upper end reachable: for the row 0x20 to 0x7F the remainder runs from
        // 0 to 0x5F.
        u.push_back((ZelkUnit)(k[0] + (*rng)() % (k[1] - k[0] + 1)));
    }
    return u;
}

TEST(CoreUnitsToUtf8, AgreesWithPlainReadingAndRoundTrips)
{
    // A fixed seed, and std::mt19937 gives the same sequence on every platform, so a failing round
    // can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        // Lengths from 0 to 69, so empty texts and tails of many sizes after whole blocks come up
        // as well.
        const Units u = RandomUnits(&rng, rng() % 70);
        size_t expectedReplaced = 0;
        const std::string expected = ReferenceUtf8(u, &expectedReplaced);
        std::string got;
        ASSERT_EQ(zelk::AppendUtf8(u.data(), u.size(), &got), expectedReplaced);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(zelk::MeasureUtf8(u.data(), u.size(), LoneSurrogates::kReplace).bytes, got.size());

        /* Back again: the same units, each lone surrogate as U+FFFD. */
        zelk::UnitString back;
        // The text read here holds no encoded surrogates, as the writer has already turned the
        // lone ones into U+FFFD, so decoding must succeed without replacing anything.
        const zelk::Utf8Decoded r = zelk::Utf8ToUnits(got.data(), got.size(), &back);
        ASSERT_EQ(r.status, Utf8Status::kOk);
        Units want;
        // Pairs are recognised by the same rule as in ReferenceUtf8, but the units themselves are
        // kept. Both halves of a pair must be pushed together, or the low half would be taken for
        // a lone one on the next turn.
        for (size_t i = 0; i < u.size(); ++i) {
            if (zelk::IsHighSurrogate(u[i]) && i + 1 < u.size() && zelk::IsLowSurrogate(u[i + 1])) {
                want.push_back(u[i]);
                want.push_back(u[++i]);
            } else {
                want.push_back(zelk::IsSurrogate(u[i]) ? (ZelkUnit)0xFFFD : u[i]);
            }
        }
        ASSERT_EQ(Units(back.data(), r.units), want);
    }
}

/* ---- units and code points ---------------------------------------------- */

TEST(CoreCodePoints, PairsJoinedLoneKeptAtEveryPosition)
{
    /* A pair or a lone surrogate at each position around the 8-unit blocks,
     * pairs split across a block's end included. */
    for (size_t at = 0; at < 20; ++at) {
        // Kind 0 is a pair, kind 1 a lone high surrogate and kind 2 a lone low one.
        for (int kind = 0; kind < 3; ++kind) {
            // With 24 units and at no higher than 19, the second half of a pair at at + 1 stays
            // inside the text.
            Units u(24, u'a');
            std::vector<uint32_t> want(u.begin(), u.end());
            if (kind == 0) {
                u[at] = 0xD83D, u[at + 1] = 0xDE00;
                want[at] = 0x1F600;
                // A pair becomes one code point, so the entry for its low half goes and 23 values
                // are left for 24 units.
                want.erase(want.begin() + (long)at + 1);
            } else {
                // A lone surrogate is expected to pass through with its own value; unlike the
                // UTF-8 writers, this conversion does not put U+FFFD in its place.
                u[at] = want[at] = kind == 1 ? 0xD800 : 0xDFFF;
            }
            // A unit gives at most one code point, so the unit count is room enough. The filling
            // is not a valid code point, and the resize then cuts the vector to the count
            // returned.
            std::vector<uint32_t> got(u.size(), 0xFFFFFFFFu);
            got.resize(zelk::UnitsToCodePoints(u.data(), u.size(), got.data()));
            ASSERT_EQ(got, want) << "at " << at << " kind " << kind;

            // Code points past U+FFFF need a second unit, hence the added AstralCount. Starting
            // from u.size() leaves one unit to spare for a pair (24 + 1 where 24 are needed), and
            // the resize drops it.
            Units again(u.size() + zelk::AstralCount(got.data(), got.size()), 0);
            // Starts as the opposite of the expected answer, so the check also shows that the call
            // writes the flag. The case with a zero below does the same the other way round.
            bool nul = true;
            again.resize(zelk::CodePointsToUnits(got.data(), got.size(), &again[0], &nul));
            EXPECT_FALSE(nul);
            EXPECT_EQ(again, u);
        }
    }
    const uint32_t withZero[] = {'a', 0, 'b'};
    ZelkUnit out[3];
    bool nul = false;
    // A zero code point is reported but does not end the conversion: all three units are counted.
    EXPECT_EQ(zelk::CodePointsToUnits(withZero, 3, out, &nul), 3u);
    EXPECT_TRUE(nul);
}

/* ---- the loops over units ---------------------------------------------- */

TEST(CoreTextKernels, WidenBytesSeesEveryByte)
{
    for (size_t n = 0; n < 40; ++n) {
        // When at equals n the odd byte is not placed, so each length is also tried with nothing
        // to find.
        for (size_t at = 0; at <= n; ++at) {
            // Zero must raise the nul flag alone, and 0xE9 must show as the 0x80 bit in bits
            // alone. Trying them at each position catches a block or a tail that is left out of
            // either result.
            for (uint8_t odd : {(uint8_t)0, (uint8_t)0xE9}) {
                std::vector<uint8_t> s(n, 'x');
                if (at < n)
                    s[at] = odd;
                Units out(n, u'#');
                unsigned bits = 0;
                bool nul = false;
                zelk::WidenBytes(s.data(), n, &out[0], &bits, &nul);
                ASSERT_EQ(out, Units(s.begin(), s.end())) << n << " " << at;
                ASSERT_EQ(nul, at < n && odd == 0) << n << " " << at;
                ASSERT_EQ((bits & 0x80) != 0, at < n && odd == 0xE9) << n << " " << at;

                std::vector<uint16_t> wide(s.begin(), s.end());
                // CopyUnits answers whether the units it copied include a zero, so 0xE9 must not
                // make it true.
                ASSERT_EQ(zelk::CopyUnits(wide.data(), n, &out[0]), at < n && odd == 0);
            }
        }
    }
}

TEST(CoreTextKernels, NarrowInPlace)
{
    Units u;
    // The values run from 0xC0 to 0xE4, all within one byte. The count of 37 is not a multiple of
    // 8 or 16, so units are left over after the whole blocks.
    for (unsigned i = 0; i < 37; ++i)
        u.push_back((ZelkUnit)(0xC0 + i));
    // Has to be taken before the call, which writes its bytes over the very units it reads.
    std::vector<uint8_t> want(u.begin(), u.end());
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&u[0]);
    zelk::NarrowUnits(u.data(), u.size(), bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + want.size()), want);
}

TEST(CoreTextKernels, ScanTextFindsLengthBitsAndSurrogates)
{
    /* The text ends at every position, with the room the block promises and
     * with less (the scan then goes on unit by unit). */
    for (size_t length = 0; length < 40; ++length) {
        // The room given is the zero unit included, then about half the text, then a single unit.
        // The length found must be the same each time, because the zero unit ends the text and not
        // the room.
        for (size_t room : {length + 1, length / 2 + 1, (size_t)1}) {
            for (ZelkUnit odd : {(ZelkUnit)0, (ZelkUnit)0x4E16, (ZelkUnit)0xDC00}) {
                // The zeros past the text serve as its end and also keep a block read that starts
                // near that end inside the allocation.
                Units block(length + 16, 0);
                for (size_t i = 0; i < length; ++i)
                    block[i] = u'a';
                if (length > 0 && odd != 0)
                    block[length - 1] = odd;
                const zelk::TextShape s = zelk::ScanText(block.data(), room);
                ASSERT_EQ(s.length, length) << room;
                // The bits are all units ORed together. In a text of one unit the odd value has
                // taken the place of the only 'a', so it stands alone; in longer ones 'a' remains,
                // and 0x61 with 0x4E16 gives 0x4E77.
                const unsigned want = length == 0 ? 0 : length == 1 && odd ? odd : 'a' | odd;
                ASSERT_EQ(s.bits, want) << length << " " << room;
                ASSERT_EQ(s.surrogates, length > 0 && odd == 0xDC00) << length;
            }
        }
    }
}

TEST(CoreTextKernels, AsciiRunsStopAtTheFirstBlockThatIsNot)
{
    std::string s = kBlock + kBlock + kBlock;
    // Index 20 lies inside the second 16-byte block, behind a clean first one.
    s[20] = '\xC3';
    Units out(s.size(), 0);
    const size_t widened = zelk::WidenAsciiRun((const uint8_t *)s.data(), s.size(), &out[0]);
    // Only an upper bound, since a run may end at the start of the block that holds the odd byte
    // (16 with blocks of sixteen) and the block size depends on the form in use. What was written
    // up to the returned count must still be right.
    EXPECT_LE(widened, 20u);
    EXPECT_EQ(Units(out.data(), widened), Units(s.begin(), s.begin() + (long)widened));

    Units u(s.begin(), s.end());
    // The low byte of 0x100 is zero, so a test that looked only at low bytes would miss this unit.
    u[20] = 0x100;
    std::vector<uint8_t> bytes(u.size(), 0);
    const size_t narrowed = zelk::NarrowAsciiRun(u.data(), u.size(), bytes.data());
    EXPECT_LE(narrowed, 20u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + (long)narrowed), s.substr(0, narrowed));
}

/* The characters at the edges of ASCII, at every position of three blocks:
 * those that must stop a run (NUL, the first and last values past U+007F)
 * and those that must not (U+0001, U+007F). 48 is whole blocks of every
 * form, so a text that stops nothing is taken whole. */
TEST(CoreTextKernels, AsciiRunsStopAtEveryEdgeCharacter)
{
    struct Edge {
        unsigned c;
        bool stops;
    };
    const size_t n = 48;
    for (const Edge e : {Edge{0x00, true}, Edge{0x01, false}, Edge{0x7F, false},
                         Edge{0x80, true}, Edge{0xFF, true}}) {
        for (size_t at = 0; at < n; ++at) {
            std::vector<uint8_t> s(n, 'a');
            s[at] = (uint8_t)e.c;
            Units out(n, u'#');
            const size_t widened = zelk::WidenAsciiRun(s.data(), n, &out[0]);
            // For a character that stops the run, comparing with min(widened, at) is the same as
            // asking for widened <= at, so stopping early at a block's start is allowed. For the
            // others the run must take all 48.
            ASSERT_EQ(widened, e.stops ? std::min(widened, at) : n) << e.c << " at " << at;
            ASSERT_EQ(Units(out.data(), widened), Units(s.begin(), s.begin() + (long)widened));
        }
    }
    // The units past 0xFF matter as much as the edges of ASCII: 0x8000 and 0xFFFF are negative as
    // signed 16-bit numbers, so a signed comparison with 0x7F would let them through.
    for (const Edge e : {Edge{0x01, false}, Edge{0x7F, false}, Edge{0x80, true},
                         Edge{0xFF, true}, Edge{0x100, true}, Edge{0x8000, true},
                         Edge{0xFFFF, true}}) {
        for (size_t at = 0; at < n; ++at) {
            Units u(n, u'a');
            u[at] = (ZelkUnit)e.c;
            std::vector<uint8_t> bytes(n, '#');
            const size_t narrowed = zelk::NarrowAsciiRun(u.data(), n, bytes.data());
            ASSERT_EQ(narrowed, e.stops ? std::min(narrowed, at) : n) << e.c << " at " << at;
            ASSERT_EQ(Units(bytes.begin(), bytes.begin() + (long)narrowed),
                      Units(u.begin(), u.begin() + (long)narrowed));
        }
    }
}

/* ---- the decode call --------------------------------------------------- */

zelk::DecodeStatus Decode(const Units &packed, zelk::DecodedText *text)
{
    // On kOk the text's units belong to the caller, who hands them back with ReleaseText; a failed
    // call leaves nothing to release.
    return zelk::DecodePacked(packed.c_str(), packed.size(), text);
}

TEST(CoreDecode, TextAndItsShape)
{
    struct Case {
        std::u16string text;
        unsigned bits;
        bool surrogates;
    };
    // The expected bits are the OR of all units, so "abc" gives 0x61 | 0x62 | 0x63 = 0x63. The
    // last row shows that surrogates is set by a proper pair too, not just by a lone one.
    for (const Case &c : std::vector<Case>{{u"abc", 'a' | 'b' | 'c', false},
                                           {u"", 0, false},
                                           {u"\u00E9t\u00E9", 0xE9 | 't', false},
                                           {u"x\U0001F600", 'x' | 0xD83D | 0xDE00, true}}) {
        zelk::DecodedText text;
        ASSERT_EQ(Decode(zelktest::PackText(c.text), &text), zelk::DecodeStatus::kOk);
        EXPECT_EQ(Units(text.units, text.shape.length), FromU16(c.text));
        EXPECT_EQ(text.shape.bits, c.bits);
        EXPECT_EQ(text.shape.surrogates, c.surrogates);
        // Comes after the last read of text.units, as the pointer may not be used once it is
        // released.
        zelk::ReleaseText(text.units);
    }
}

TEST(CoreDecode, CausesOfFailure)
{
    // The marker pointer must still be there after each failure, which shows that a failed call
    // does not write to units.
    zelk::DecodedText text{zelktest::kUntouched, {}};
    // In order: no digits at all, characters that are not hex digits, a valid text with its last
    // checksum byte changed, and a stream that ends too early. The decode call gives one status
    // for them all; the finer reasons come from ExplainPacked.
    for (const char *bad : {"", "zz", "4B64486248660000049A0128", "4B6448624866"}) {
        EXPECT_EQ(Decode(zelktest::U(bad), &text), zelk::DecodeStatus::kNotPacked) << bad;
        EXPECT_EQ(text.units, zelktest::kUntouched);
    }
    /* A stale last error from an earlier failure does not pass for the
     * cause of this one. */
#if defined(_WIN32)
    zelktest::PresetLastError(ERROR_NOT_ENOUGH_MEMORY);
#else
    zelktest::PresetLastError(ENOMEM);
#endif
    EXPECT_EQ(Decode(zelktest::U("zz"), &text), zelk::DecodeStatus::kNotPacked);

    const size_t overLimit = 429496725;
    zelktest::RepeatedText longText(overLimit, u'0');
    // A machine that cannot supply a text this long gets a null pointer, and the check is then
    // skipped rather than failed.
    if (longText.text() != nullptr) {
        /* Told apart on every platform: the library says so itself, where
         * Windows' last error has one code for both. */
        EXPECT_EQ(zelk::DecodePacked(longText.text(), overLimit, &text),
                  zelk::DecodeStatus::kTooLong);
    }
}

#if defined(ZELK_CORE_TEST_HEAP_HOOKS)
TEST(CoreDecode, NoMemoryIsItsOwnCause)
{
    /* Each of the call's requests fails in turn; a failed one that the
     * library can do without (a shrink) leaves the call a success. */
    const Units packed = zelktest::PackText(zelktest::Prose(30000));
    int noMemory = 0;
    // The loop has no bound of its own and ends once the failure point lies past the last request.
    // If a call makes three requests, numbered 0 to 2, the round with failAt 3 fails none of them,
    // counts 3 calls and breaks.
    for (int failAt = 0;; ++failAt) {
        zelktest::ArmHeap(failAt);
        zelk::DecodedText text{zelktest::kUntouched, {}};
        const zelk::DecodeStatus status = Decode(packed, &text);
        // Disarmed before anything else runs, so that requests made by the checks and by
        // ReleaseText are neither counted nor failed.
        zelktest::DisarmHeap();
        if (status == zelk::DecodeStatus::kOk) {
            zelk::ReleaseText(text.units);
        } else {
            EXPECT_EQ(status, zelk::DecodeStatus::kNoMemory) << failAt;
            // A call that runs out of memory must give back whatever it had obtained before the
            // failure.
            EXPECT_EQ(zelktest::g_heap.ownLive, 0) << failAt;
            ++noMemory;
        }
        if (zelktest::g_heap.calls <= failAt)
            break;
    }
    // Without this the test would pass even if the hooks saw none of the library's requests, since
    // the loop would end after its first round.
    EXPECT_GT(noMemory, 0);
}
#endif

/* ---- reasons and explanations ------------------------------------------ */

TEST(CoreReasons, OneNameEach)
{
    std::vector<std::string> names;
    // Walks the enumeration by number, so it counts on kNone being the first value, kNoSuchField
    // the last, and no gaps between them. When a reason is added after kNoSuchField, this bound
    // has to move with it.
    for (int r = (int)zelk::Reason::kNone; r <= (int)zelk::Reason::kNoSuchField; ++r) {
        const std::string name = zelk::ReasonName((zelk::Reason)r);
        EXPECT_NE(name, "unknown") << r;
        for (const std::string &other : names)
            EXPECT_NE(name, other) << r;
        names.push_back(name);
    }
    // These wordings are pinned exactly, so a change to one of them has to be made here as well.
    EXPECT_STREQ(zelk::FailureText(zelk::Reason::kCutShort), "not a valid packed text (cut short)");
    EXPECT_STREQ(zelk::FailureText(zelk::Reason::kNotPacked), "not a valid packed text");
    EXPECT_STREQ(zelk::FailureText(zelk::Reason::kTooLong), "over the size limit");
    EXPECT_STREQ(zelk::FailureText(zelk::Reason::kHoldsNul), "holds U+0000");
}

/* The names of an explanation's JSON members, in order. */
std::vector<std::string> MemberNames(const std::string &json)
{
    std::vector<std::string> names;
    int depth = 0;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == '"') {
            // Jumps to the closing quote, so brackets and colons inside a string do not count.
            // This relies on the strings holding no escaped quotes, as the next quote is taken for
            // the end.
            const size_t end = json.find('"', i + 1);
            // At depth 1 a string followed directly by a colon is a member's name; without the
            // colon it is a value. From {"a":"b","c":[{"d":1}]} this gives a and c, while d is at
            // depth 3 and is left out.
            if (depth == 1 && json[end + 1] == ':')
                names.push_back(json.substr(i + 1, end - i - 1));
            i = end;
        }
    }
    return names;
}

struct ExplainCase {
    const char *what;
    Units packed;
    zelk::Reason reason;
    // Whether a text that decodes also leaves something out. Rows with a failing reason expect
    // false.
    bool warned;
    const char *text; /* a fragment of the line for people */
    const char *json; /* a fragment of the JSON */
};

TEST(CoreExplain, TableOfValues)
{
    const Units abc = zelktest::U("4B64486248660000049A0127");
    // Positions count from zero, and a packed byte takes two units, so byte 12 is unit 24. In the
    // damaged row the sign stands at unit 4 and spoils the pair made of '-' and '8', whose values
    // are the 45 and 56 in pair_units; the inflater only notices at byte 7.
    const ExplainCase cases[] = {
        {"valid", abc, zelk::Reason::kNone, false,
         "valid: 3 text units from 12 packed bytes (6 bytes inflated, ratio 0.50)",
         "\"verdict\":\"valid\",\"reason\":null"},
        {"bytes after the end", abc + zelktest::U("A5"), zelk::Reason::kNone, true,
         "leaves out 1 packed byte after the stream's end (from packed byte 12, unit 24)",
         "\"warnings\":[{\"reason\":\"bytes after the stream's end\",\"bytes\":1,\"at_byte\":12}]"},
        {"units after a zero unit", zelktest::PackText(std::u16string(u"a\0bc", 4)),
         zelk::Reason::kNone, true, "leaves out 2 units after a zero unit (unit 1 of the text)",
         "{\"reason\":\"units after a zero unit\",\"units\":2,\"at_unit\":1}"},
        {"checksum", zelktest::U("4B64486248660000049A0128"), zelk::Reason::kChecksumMismatch,
         false, "its checksum (packed bytes 8 to 11)", "\"detail\":\"incorrect data check\""},
        {"damaged", zelktest::U("4B64-86248660000049A0127"), zelk::Reason::kDamagedStream, false,
         "zlib says \"invalid distance too far back\" at packed byte 7 (unit 14)",
         "\"pair_rule\":\"a sign\",\"pair_at_unit\":4,\"pair_units\":[45,56]"},
        {"cut short", zelktest::U("4B6448624866"), zelk::Reason::kCutShort, false,
         "looks cut short after 6 packed bytes; 5 bytes inflated before; 2 text units before",
         "\"read_bytes\":6,\"at_byte\":5,\"at_unit\":10"},
        {"empty", zelktest::U(""), zelk::Reason::kEmpty, false, "not a valid packed text (empty)",
         "\"packed_units\":0"},
    };
    std::vector<std::string> members;
    for (const ExplainCase &c : cases) {
        zelk::Explanation e;
        zelk::UnitString salvaged;
        // Returns true for packed texts that do not decode as well; what is wrong with them is in
        // e.reason.
        ASSERT_TRUE(zelk::ExplainPacked(c.packed.c_str(), c.packed.size(), &e, &salvaged)) << c.what;
        EXPECT_EQ(e.reason, c.reason) << c.what;
        EXPECT_EQ(e.Warned(), c.warned) << c.what;
        const std::string text = zelk::ExplanationText(e);
        EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
        const std::string json = zelk::ExplanationJson(e);
        EXPECT_NE(json.find(c.json), std::string::npos) << c.what << ": " << json;
        // Read as unsigned char, because a byte past 0x7F in a signed char would be negative and
        // pass the comparison.
        for (unsigned char ch : json)
            EXPECT_LT(ch, 0x80) << c.what << ": the JSON is ASCII";
        // The first row's names become the model for all later ones, so a reader of the JSON finds
        // the same members whatever the verdict.
        if (members.empty())
            members = MemberNames(json);
        EXPECT_EQ(MemberNames(json), members) << c.what << ": the same members, in order";
        // The salvaged units are returned apart from the explanation, and the two must agree on
        // their number; nothing may be left in the buffer when nothing can be salvaged.
        EXPECT_EQ(salvaged.size(), e.salvageable ? e.salvageUnits : 0) << c.what;
    }
    const zelk::Explanation refused = zelk::ExplainRefused(zelk::Reason::kNotUtf8);
    EXPECT_EQ(zelk::ExplanationText(refused), "not valid UTF-8");
    EXPECT_EQ(MemberNames(zelk::ExplanationJson(refused)), members);
}

TEST(CoreDecode, WhatTheTextLeavesOut)
{
    const Units abc = zelktest::U("4B64486248660000049A0127");
    // Bytes are counted in the packed form and units in the text: "00FF" after the end is 2 bytes,
    // while "ab", a zero and "c" leaves out the 1 unit after the zero. Trailing spaces count as
    // nothing left out. An oddByte of -1 means there is none, which is why Any() is compared with
    // oddByte >= 0.
    struct Case {
        Units packed;
        size_t bytesAfterEnd, unitsAfterZero;
        int32_t oddByte;
    } cases[] = {
        {abc, 0, 0, -1},
        {abc + zelktest::U("00FF"), 2, 0, -1},
        {abc + zelktest::U("  "), 0, 0, -1},
        {zelktest::PackText(std::u16string(u"ab\0c", 4)), 0, 1, -1},
    };
    for (const Case &c : cases) {
        zelk::DecodedText text;
        ASSERT_EQ(Decode(c.packed, &text), zelk::DecodeStatus::kOk);
        const zelk::LeftOut l = zelk::LeftOutOf(text.facts);
        EXPECT_EQ(l.bytesAfterEnd, c.bytesAfterEnd);
        EXPECT_EQ(l.unitsAfterZero, c.unitsAfterZero);
        EXPECT_EQ(l.oddByte, c.oddByte);
        EXPECT_EQ(l.Any(), c.bytesAfterEnd || c.unitsAfterZero || c.oddByte >= 0);
        zelk::ReleaseText(text.units);
    }
}

/* ---- the packer and the processor count ---------------------------------- */

TEST(CorePack, EveryTextDecodesBack)
{
    /* libdeflate's lengths, in units: each end and a unit past it. */
    const size_t from = zelk::Packer::kLibdeflateFromBytes / 2;
    // Halved because the limits are in bytes and a unit takes two.
    const size_t to = zelk::Packer::kLibdeflateToBytes / 2;
    const std::vector<std::u16string> texts = {
        u"", u"abc", u"Gr\u00FC\u00DFe, \u4E16\u754C \U0001F600",
        std::u16string(200000, u'a'), /* past 10 : 1 at any level: another form */
        zelktest::Prose(70000),
        zelktest::Prose(from - 1), zelktest::Prose(from), zelktest::Prose(to),
        zelktest::Prose(to + 1),
        std::u16string(to, u'\u4E16'), /* libdeflate's, past 10 : 1 */
        /* Each side of our patch's lengths
         * (third_party/libdeflate/05-short-inputs.patch): a block given codes of its own from 256 bytes, 3-byte matches
         * under 1 KiB, hash tables sized to inputs up to 16 KiB; each
         * after a longer text has filled the tables. */
        zelktest::Prose(127), zelktest::Prose(128), zelktest::Prose(511),
        zelktest::Prose(512), zelktest::Prose(8191), zelktest::Prose(8193)};
    // One packer serves all texts and levels on purpose: state carried over from an earlier text
    // would show as a difference from PackUnits below.
    zelk::Packer packer;
    for (int level : {0, 1, 6, 9}) {
        for (const std::u16string &t : texts) {
            const Units u = FromU16(t);
            // Pack adds its digits after what the string already holds, so the decoding starts at
            // index 5, past "kept:".
            std::string hex = "kept:";
            ASSERT_EQ(packer.Pack(u.data(), u.size(), level, &hex), zelk::PackStatus::kOk);
            ASSERT_EQ(hex.compare(0, 5, "kept:"), 0);
            zelk::DecodedText text;
            ASSERT_EQ(Decode(Units(hex.begin() + 5, hex.end()), &text), zelk::DecodeStatus::kOk);
            EXPECT_EQ(Units(text.units, text.shape.length), u) << level << " " << t.size();
            zelk::ReleaseText(text.units);

            std::string once;
            ASSERT_EQ(zelk::PackUnits(u.data(), u.size(), level, &once), zelk::PackStatus::kOk);
            EXPECT_EQ(once, hex.substr(5)) << "a reused Packer packs as a new one";
        }
    }
    const Units nul = FromU16(std::u16string(u"a\0b", 3));
    std::string hex;
    // A zero unit is refused before any digit is added, even by a packer that has done other work.
    EXPECT_EQ(packer.Pack(nul.data(), nul.size(), 6, &hex), zelk::PackStatus::kHoldsNul);
    EXPECT_TRUE(hex.empty());
}

/* Asked between pieces (a database's cancel): a check that never stops
 * changes nothing of what is written, for texts of many pieces in every
 * form; one that stops at its Nth answer, whichever N, stops the packing
 * there and leaves the digits as they were, and the packer packs on. */
TEST(CorePack, ACheckChangesNothingAndStopsAtAnyAnswer)
{
    struct Answers {
        int calls = 0;
        // Compared after calls has been raised, so the first answer is number 1 and 0 is never
        // matched.
        int stopAt = 0; /* 0: never */
    };
    const std::vector<std::u16string> texts = {
        u"abc", zelktest::Prose(5000), /* libdeflate's one call */
        zelktest::Prose(2500000),
        std::u16string(2500000, u'\u4E16')}; /* past 10 : 1: the other forms too */
    zelk::Packer packer;
    for (int level : {1, 6}) {
        for (const std::u16string &t : texts) {
            const Units u = FromU16(t);
            std::string plain;
            ASSERT_EQ(packer.Pack(u.data(), u.size(), level, &plain), zelk::PackStatus::kOk);
            Answers answers;
            // The lambda captures nothing so that it can serve as a plain function; its state
            // reaches it through the pointer beside it. Returning true asks the packer to stop.
            const zelk::PackCheck check = {
                [](void *a) {
                    Answers *k = (Answers *)a;
                    return ++k->calls == k->stopAt;
                },
                &answers};
            std::string checked;
            ASSERT_EQ(packer.Pack(u.data(), u.size(), level, &checked, &check),
                      zelk::PackStatus::kOk);
            EXPECT_EQ(checked, plain) << level << " " << t.size();
            EXPECT_FALSE(packer.Stopped());
            // Kept aside because answers is reset for each stopping point below.
            const int calls = answers.calls;
            if (t.size() > 1000000)
                EXPECT_GT(calls, 20) << "a long text is not worked in pieces";
            // First, second, middle and last answer. This needs at least two answers for even the
            // shortest text: with only one, calls / 2 would be 0, which never stops, and the 2
            // would not be reached.
            for (int stopAt : {1, 2, calls / 2, calls}) {
                // Assigned in place and not declared anew, since check holds the address of this
                // object.
                answers = Answers{0, stopAt};
                std::string hex = "kept:";
                EXPECT_EQ(packer.Pack(u.data(), u.size(), level, &hex, &check),
                          zelk::PackStatus::kCannotPack)
                    << level << " " << t.size() << " at " << stopAt;
                // The two flags tell a requested stop from a lack of memory, which the status
                // checked above does not spell out.
                EXPECT_TRUE(packer.Stopped());
                EXPECT_FALSE(packer.OutOfMemory());
                EXPECT_EQ(hex, "kept:");
                // Once told to stop, the packer must not ask again.
                EXPECT_EQ(answers.calls, stopAt);
            }
            // Packs without a check right after a stopped run, so anything left behind by the
            // unfinished work would change the digits.
            std::string again;
            ASSERT_EQ(packer.Pack(u.data(), u.size(), level, &again), zelk::PackStatus::kOk);
            EXPECT_EQ(again, plain);
        }
    }
}

TEST(CoreProcessors, AtLeastOneAndNoMoreThanTheMachine)
{
    const unsigned n = zelk::ProcessorCount();
    EXPECT_GE(n, 1u);
    // The standard lets this return 0 when the number is not known, and the upper bound is then
    // left out.
    const unsigned machine = std::thread::hardware_concurrency();
    if (machine != 0)
        EXPECT_LE(n, machine);
}

} // namespace
