/*
 * pairs_test.cpp - the conversion of packed-text characters into packed
 * bytes: a table of texts and the bytes they must give, and a comparison of
 * the library's conversion with the plain reading in reference_pairs.h.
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
