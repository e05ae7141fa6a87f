/*
 * pairs_test.cpp - the conversion of packed-text characters into packed
 * bytes: a table of texts and the bytes they must give, and a comparison of
 * the library's conversion with the plain reading in reference_pairs.h,
 * shaped to reach every edge of its all-digit blocks.
 */
#include <gtest/gtest.h>

#include <random>

#include "lib_common.h"
#include "reference_pairs.h"
#include "test_util.h"

using namespace zelktest;

namespace {

std::string Convert(const Units &text)
{
    Bytes bytes(text.size() + 1, 0xEE);
    ConvertPairs(text.data(), text.size(), bytes.data());
    EXPECT_EQ(bytes[(text.size() + 1) / 2], 0xEE) << "wrote past ceil(K/2) bytes";
    bytes.resize((text.size() + 1) / 2);
    return ToHex(bytes);
}

struct PairCase {
    const char *what;
    std::u16string text;
    const char *bytes;
};

const PairCase kCases[] = {
    {"sample", u"4B64486248660000049A0127", "4B64486248660000049A0127"},
    {"lower case", u"4b64486248660000049a0127", "4B64486248660000049A0127"},
    {"mixed case", u"aBcDeF", "ABCDEF"},
    {"four spaces then AB", u"    AB", "ABABAB"},
    {"space then 4142", u" 4142", "411402"},
    {"digit ended by G", u"4G42", "0442"},
    {"minus one then FF", u"-1FF", "FFFF"},
    {"odd last digit", u"41424", "414204"},
    {"single digit ended by space", u"A ", "0A"},
    {"digit ended by space, rest shifts", u"4 4142", "044142"},
    {"white space run into the next pairs", u"41      42", "4142424242"},
    {"white space inside a later pair", u"41 4 42", "41044202"},
    {"white space to the end repeats", u"41  ", "4141"},
    {"plus digit", u"+F", "0F"},
    {"minus digit", u"-1", "FF"},
    {"minus F", u"-F", "F1"},
    {"minus zero", u"-0", "00"},
    {"sign after a pair", u"41-A", "41F6"},
    {"two signs convert nothing", u"41+-", "4141"},
    {"sign at the end", u"41-", "4141"},
    {"space then sign", u" -1", "FF01"},
    {"0x swallows the field", u"410x42", "414142"},
    {"0X swallows the field", u"410X42", "414142"},
    {"sign then 0 leaves x unread", u"41-0x", "410000"},
    {"0 then non-x is a digit", u"410G", "4100"},
    {"0 at the end is a digit", u"410", "4100"},
    {"non-digits repeat the previous byte", u"41GGGG", "414141"},
    {"fullwidth digits are not digits", u"41\uFF11\uFF12", "4141"},
    {"superscript digits are not digits", u"41\u00B2\u00B3", "4141"},
    {"Arabic-Indic digits are not digits", u"41\u0661\u0662", "4141"},
};

TEST(Pairs, TableOfTexts)
{
    for (const PairCase &c : kCases)
        EXPECT_EQ(Convert(U(c.text)), c.bytes) << c.what;
}

/* "41" + w + "4243": with w white space the 42 is found past it (41 42 24 03);
 * otherwise w ends the field with no digit and 41 repeats (41 41 24 03). */
TEST(Pairs, WhiteSpaceClasses)
{
    const char16_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000,
                               0x2001, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char16_t others[] = {0x08, 0x0E, 0x1C, 0x1F, 0x85, 0xAD, 0x180E, 0x200B,
                               0x2060, 0x2800, 0xFEFF, 0xFFFF, 0x00, 0x7F};
    for (char16_t w : spaces) {
        std::u16string t = u"41";
        t += w;
        t += u"4243";
        EXPECT_EQ(Convert(U(t)), "41422403") << "U+" << std::hex << (unsigned)w;
    }
    for (char16_t w : others) {
        std::u16string t = u"41";
        t += w;
        t += u"4243";
        EXPECT_EQ(Convert(U(t)), "41412403") << "U+" << std::hex << (unsigned)w;
    }
}

/* Long runs of white space and of non-digits must convert exactly, however
 * far the skipping runs ahead of its pair. */
TEST(Pairs, LongRuns)
{
    std::u16string t = u"7A";
    t.append(20001, u' ');
    t += u"5C";
    const std::string got = Convert(U(t));
    // Pairs 1..10000 start inside the run and all land on "5C"; the last
    // pair starts at the 'C'.
    std::string want = "7A";
    for (int i = 0; i < 10001; ++i)
        want += "5C";
    want += "0C";
    EXPECT_EQ(got, want);

    std::u16string spaces = u"41";
    spaces.append(100000, u'\u3000');
    std::string repeated;
    for (int i = 0; i < 50001; ++i)
        repeated += "41";
    EXPECT_EQ(Convert(U(spaces)), repeated);
}

/* The conversion's bytes against the plain reading's, from the first pair
 * that converts (the byte of a first pair that converts nothing is open). */
::testing::AssertionResult MatchesReference(const Units &t)
{
    const size_t K = t.size();
    const Bytes want = ReferencePairs(t.data(), K);
    Bytes got((K + 1) / 2 + 1, 0xEE);
    ConvertPairs(t.data(), K, got.data());
    if (got.back() != 0xEE)
        return ::testing::AssertionFailure() << "wrote past ceil(K/2) bytes";
    got.pop_back();
    uint16_t ignored;
    size_t from = 0;
    while (2 * from < K && !ReferenceField(t.data(), K, 2 * from, &ignored))
        ++from;
    for (size_t k = from; k < want.size(); ++k) {
        if (got[k] != want[k])
            return ::testing::AssertionFailure()
                   << "K " << K << ": byte " << k << " is " << (unsigned)got[k] << ", rules give "
                   << (unsigned)want[k];
    }
    return ::testing::AssertionSuccess();
}

Units RandomDigits(size_t K, std::mt19937 &rng)
{
    Units t(K, 0);
    for (ZelkUnit &c : t)
        c = (ZelkUnit)"0123456789abcdefABCDEF"[rng() % 22];
    return t;
}

/* Characters that must take the exact rules wherever they stand: white
 * space of every kind, signs, the x of a prefix, non-digits, and units whose
 * low byte is a digit (U+0130, U+0141, U+3030, U+FF41, U+8039), which a
 * careless narrowing would read as that digit. */
const ZelkUnit kSpecials[] = {u' ', u'\t', u'\r', 0xA0, 0x3000, 0x2000, 0x85, u'+', u'-',
                              u'x', u'X', u'G', u'g', u'/', u':', u'@', u'`', 0x7F, 0xB2,
                              0x130, 0x141, 0x3030, 0xFF41, 0xFF10, 0x8039, 0xFFFF};

/* Every special character at every position of all-digit texts whose
 * lengths run across the fast path's blocks (16, 32 and 64 characters) and
 * their remainders, odd lengths included. */
TEST(Pairs, OneSpecialCharacterAnywhere)
{
    std::vector<size_t> lengths;
    for (size_t K = 1; K <= 140; ++K)
        lengths.push_back(K);
    for (size_t K : {191, 192, 193, 207, 208, 209, 255, 256, 257})
        lengths.push_back(K);
    std::mt19937 rng(7);
    for (size_t K : lengths) {
        const Units digits = RandomDigits(K, rng);
        ASSERT_TRUE(MatchesReference(digits));
        for (size_t i = 0; i < K; ++i) {
            for (ZelkUnit c : kSpecials) {
                Units t = digits;
                t[i] = c;
                ASSERT_TRUE(MatchesReference(t)) << "U+" << std::hex << (unsigned)c
                                                 << " at " << std::dec << i;
            }
        }
    }
}

/* A run of white space, or of a sign and white space, placed across block
 * edges: the skipping crosses into the next block and the pairs that start
 * in the run all land past it. */
TEST(Pairs, RunsAcrossBlockEdges)
{
    const std::u16string runs[] = {u" ", u"  ", u"   ", std::u16string(15, u' '),
                                   std::u16string(16, u' '), std::u16string(17, u'\u3000'),
                                   std::u16string(31, u' '), std::u16string(33, u'\t'),
                                   u"- ", u" +", u"0x", u"-0x"};
    std::mt19937 rng(11);
    const Units digits = RandomDigits(200, rng);
    for (const std::u16string &run : runs) {
        for (size_t at = 0; at + run.size() <= digits.size(); ++at) {
            Units t = digits;
            std::copy(run.begin(), run.end(), t.begin() + (ptrdiff_t)at);
            ASSERT_TRUE(MatchesReference(t)) << "run of " << run.size() << " at " << at;
        }
    }
}

/* Long texts of digits with special characters strewn thinly, so that fast
 * blocks, blocks with one odd character and the slow pairs between them
 * meet in every order. */
TEST(Pairs, SparseSpecialsInLongTexts)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        const size_t K = rng() % 300 + 1;
        Units t = RandomDigits(K, rng);
        const unsigned density = rng() % 64 + 4;
        for (ZelkUnit &c : t) {
            if (rng() % density == 0)
                c = kSpecials[rng() % (sizeof kSpecials / sizeof kSpecials[0])];
        }
        ASSERT_TRUE(MatchesReference(t)) << "round " << round;
    }
}

/* The library's conversion against the plain reading, on random texts drawn
 * from the characters that matter to the rules. */
TEST(Pairs, MatchesReferenceOnRandomTexts)
{
    const char16_t alphabet[] = {u'0', u'1', u'9', u'a', u'f', u'A', u'F', u'G', u'g', u'x',
                                 u'X', u'+', u'-', u' ', u'\t', u'\r', 0xA0, 0x85, 0x1C,
                                 0x3000, 0x2000, 0x200B, 0xFF11, u'0', u'5', u'c', u'E'};
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        const size_t K = rng() % 40 + 1;
        Units t;
        for (size_t i = 0; i < K; ++i) {
            // Mostly digits, as real packed text is, so the fast and the slow
            // paths meet at every kind of boundary.
            t.push_back(rng() % 3 ? (ZelkUnit)"0123456789abcdefABCDEF"[rng() % 22]
                                  : (ZelkUnit)alphabet[rng() % (sizeof alphabet / 2)]);
        }
        const Bytes want = ReferencePairs(t.data(), t.size());
        Bytes got((K + 1) / 2);
        ConvertPairs(t.data(), t.size(), got.data());
        // The first pair's byte is open when it converts nothing; compare
        // from the first pair that converts.
        uint16_t ignored;
        size_t from = 0;
        while (2 * from < K && !ReferenceField(t.data(), K, 2 * from, &ignored))
            ++from;
        ASSERT_EQ(Bytes(got.begin() + from, got.end()), Bytes(want.begin() + from, want.end()))
            << "round " << round;
    }
}

} // namespace
