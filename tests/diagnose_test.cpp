/*
 * diagnose_test.cpp - what the library tells its front ends beside the text:
 * ReadStringFacts (what follows the stream's end, the zero unit, an odd
 * byte), the noting form of the pair conversion against the plain one, and
 * the diagnosis of failed values (zlib's reason, where inflation stopped,
 * the capacity to the byte, what salvage keeps), each from a table of cases
 * made here with zlib.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#include <zlib.h>

#include "lib_common.h"
#include "test_util.h"

using namespace zelktest;

namespace {

// Gives two units a byte, so a stream of 998 bytes becomes a text of 1,996 units. Byte strings
// that were cut, padded or altered go through here to become values the library can be given.
Units Packed(const Bytes &bytes) { return U(ToHex(bytes).c_str()); }

// Takes the bytes as they stand, zeros and odd counts included, which a text of whole UTF-16 units
// could not give. The string must be built with an explicit length, as "a\0b" otherwise ends at
// its first zero.
Bytes Raw(const std::string &s) { return Bytes(s.begin(), s.end()); }

/* A stream of `inflated` bytes padded after its checksum to `packed` bytes,
 * which sets the capacity 10 * (packed + 2). */
Units Padded(size_t inflated, size_t packed)
{
    Bytes stream = PackBytes(Bytes(inflated, 'z'), 9);
    // The stream may not be longer than `packed`, or the resize below would cut it instead of
    // padding it. A run of one letter deflates far enough for the sizes used here.
    EXPECT_LE(stream.size(), packed);
    // The filler changes the capacity and not what inflates: at 998 packed bytes the capacity is
    // 10 * 1000 = 10,000 bytes, so 10,000 inflated bytes just fit and 10,001 are one too many.
    stream.resize(packed, 0xA5);
    return Packed(stream);
}

/* ---- ReadStringFacts --------------------------------------------------- */

struct FactsCase {
    const char *what;
    Units packed;
    // Zero where the length depends on how zlib deflated the text; the test then only checks that
    // it does not exceed packedBytes.
    size_t streamBytes;
    size_t inflatedBytes;
    size_t textUnits;
    // Counted from just after the first zero unit to the last unit that is not zero. "ab\0cd"
    // gives 2, "a\0\0b" also gives 2 because the inner zero counts, and "ab\0\0" gives 0.
    size_t unitsAfterZero;
    // The last byte of an odd inflated length when it ends the text as a unit of its own,
    // otherwise -1. A zero there gives -1, and so does one behind a zero unit, which is counted in
    // unitsAfterZero instead.
    int32_t oddByte;
    bool restIsSpace;
};

std::vector<FactsCase> FactsCases()
{
    // The text "abc": eight bytes of deflate data, then the Adler-32 checksum 049A0127 of its six
    // UTF-16 bytes. There is no zlib header in front, so the stream is 12 bytes long.
    const Units abc = U("4B64486248660000049A0127");
    const Units one = PackText(u"one");
    return {
        {"the whole stream, the text whole", abc, 12, 6, 3, 0, -1, true},
        {"packed bytes after the stream's end", abc + U("DEADBEEF"), 12, 6, 3, 0, -1, false},
        {"two streams run together", one + U("\r") + one, one.size() / 2, 6, 3, 0, -1, false},
        {"white space after the stream's end", abc + U(u" \t\u3000"), 12, 6, 3, 0, -1, true},
        {"an odd last digit after the end", abc + U("5"), 12, 6, 3, 0, -1, false},
        {"units after a zero unit", PackText(std::u16string(u"ab\0cd", 5)), 0, 10, 2, 2, -1, true},
        {"zero units only after the zero unit", PackText(std::u16string(u"ab\0\0", 4)), 0, 8, 2,
         0, -1, true},
        {"a zero unit, then a zero, then a unit", PackText(std::u16string(u"a\0\0b", 4)), 0, 8,
         1, 2, -1, true},
        {"an odd inflated byte", Packed(PackBytes(Raw(std::string("a\0b", 3)))), 0, 3, 2, 0,
         'b', true},
        {"an odd zero byte", Packed(PackBytes(Raw(std::string("a\0\0", 3)))), 0, 3, 1, 0, -1, true},
        {"an odd byte after a zero unit", Packed(PackBytes(Raw(std::string("a\0\0\0b", 5)))), 0,
         5, 1, 1, -1, true},
    };
}

TEST(ReadStringFacts, TableOfCases)
{
    for (const FactsCase &c : FactsCases()) {
        ZelkUnit *text = kUntouched;
        ZelkFacts facts;
        // Filled with a pattern so that a fact the call leaves unset shows up as a wrong value and
        // not as a lucky zero.
        memset(&facts, 0x5A, sizeof facts);
        ASSERT_EQ(ReadStringFacts(c.packed.c_str(), &text, &facts), 1) << c.what;
        // Rounded up, since an odd last unit still makes a byte: 24 units with a "5" after them
        // are 25 units and 13 packed bytes.
        EXPECT_EQ(facts.packedBytes, (c.packed.size() + 1) / 2) << c.what;
        /* Zero: the stream's own length, from zlib. */
        if (c.streamBytes != 0)
            EXPECT_EQ(facts.streamBytes, c.streamBytes) << c.what;
        EXPECT_LE(facts.streamBytes, facts.packedBytes) << c.what;
        EXPECT_EQ(facts.inflatedBytes, c.inflatedBytes) << c.what;
        EXPECT_EQ(facts.textUnits, c.textUnits) << c.what;
        EXPECT_EQ(facts.unitsAfterZero, c.unitsAfterZero) << c.what;
        EXPECT_EQ(facts.oddByte, c.oddByte) << c.what;
        EXPECT_EQ(facts.restIsSpace, c.restIsSpace) << c.what;

        /* ReadString gives the same block: the same road. */
        ZelkUnit *plain = kUntouched;
        ASSERT_EQ(ReadString(c.packed.c_str(), &plain), 1) << c.what;
        EXPECT_EQ(Units(text), Units(plain)) << c.what;
        // Runs up to and including index packed.size(), so the block must hold at least one unit
        // more than the packed text. For the plain "abc" value that is indexes 3 to 24.
        for (size_t i = c.textUnits; i <= c.packed.size(); ++i)
            ASSERT_EQ(text[i], 0) << c.what << ": what follows the text is cleared, at " << i;
        ReleaseText(text);
        ReleaseText(plain);
    }
}

TEST(ReadStringFacts, StreamBytesAreTheStreamsOwn)
{
    /* Streams of every level and size, each with packed bytes after it:
     * the stream's length is where zlib says it ends. */
    std::mt19937 rng(5);
    // Level 0 gives stored blocks and the others compressed ones, so the end of the stream is
    // found after both kinds of data.
    for (int level : {0, 1, 6, 9}) {
        for (size_t units : {1, 7, 300, 5000}) {
            const Bytes stream = PackBytes(Utf16Le(Prose(units, (uint32_t)rng())), level);
            // The extra bytes 00 and A5 lie past the checksum. They must not be counted in
            // streamBytes, and being digits they make restIsSpace false.
            Units packed = Packed(stream) + U("00A5");
            ZelkUnit *text = kUntouched;
            ZelkFacts facts;
            ASSERT_EQ(ReadStringFacts(packed.c_str(), &text, &facts), 1);
            EXPECT_EQ(facts.streamBytes, stream.size()) << level << " " << units;
            EXPECT_FALSE(facts.restIsSpace);
            ReleaseText(text);
        }
    }
}

// Checks that a failed call returns 0, leaves the caller's pointer as it was and still fills in
// the cause. An empty value counts as a bad argument, while a value with contents that do not
// inflate is malformed.
TEST(ReadStringFacts, FailureSaysWhy)
{
    struct Case {
        const char *what;
        Units packed;
        PlatformFailure cause;
    } cases[] = {
        {"empty", U(""), kFailureBadArgument},
        {"checksum", U("4B64486248660000049A0128"), kFailureMalformed},
        {"cut short", U("4B6448624866"), kFailureMalformed},
        {"past the capacity", Padded(10001, 998), kFailureMalformed},
    };
    for (const Case &c : cases) {
        ZelkUnit *text = kUntouched;
        ZelkFacts facts;
        EXPECT_EQ(ReadStringFacts(c.packed.c_str(), &text, &facts), 0) << c.what;
        EXPECT_EQ(text, kUntouched) << c.what;
        EXPECT_EQ(facts.cause, c.cause) << c.what;
    }
    ZelkUnit *text = kUntouched;
    EXPECT_EQ(ReadStringFacts(U("4B64486248660000049A0127").c_str(), &text, nullptr), 1)
        << "the facts may be left out";
    ReleaseText(text);
}

/* ---- the noting pair conversion ----------------------------------------- */

struct RuleCase {
    const char *what;
    std::u16string text;
    // Index in units, not bytes, of the first unit of the pair. When every pair is two digits it
    // equals the length of the text, as the 24 of the first case shows.
    size_t firstAt;
    ZelkPairRule firstRule;
    size_t special; /* pairs not two digits */
};

// The odd last unit shows which rule wins: "4B6" falls under kPairOddLast, but a lone last space
// or non-digit is noted as space or non-digit.
const RuleCase kRuleCases[] = {
    {"plain digits", u"4B64486248660000049A0127", 24, kPairTwoDigits, 0},
    {"white space", u"4B64 48624", 4, kPairSpace, 1},
    {"a sign", u"4B64+1-2", 4, kPairSign, 2},
    {"a 0x prefix", u"4B0x48", 2, kPairHexPrefix, 1},
    {"a non-digit", u"4Bzz48", 2, kPairNonDigit, 1},
    {"one digit then a non-digit", u"4B4z", 2, kPairNonDigit, 1},
    {"an odd last digit", u"4B6", 2, kPairOddLast, 1},
    {"a lone last space", u"4B ", 2, kPairSpace, 1},
    {"a lone last non-digit", u"4Bz", 2, kPairNonDigit, 1},
    {"a fullwidth digit", u"\uFF14B", 0, kPairNonDigit, 1},
    {"white space above U+00FF", u"\u3000\u30004B", 0, kPairSpace, 1},
};

TEST(PairsNoting, RuleOfTheFirstPairThatIsNotTwoDigits)
{
    for (const RuleCase &c : kRuleCases) {
        const Units text = U(c.text);
        // One byte more than the conversion yields, with the same 0xEE in both buffers, so a write
        // past the end by one of the two conversions alone makes them differ.
        Bytes noted((text.size() + 1) / 2 + 1, 0xEE), plain(noted.size(), 0xEE);
        ZelkPairNotes notes;
        ConvertPairsNoting(text.data(), text.size(), noted.data(), &notes);
        ConvertPairs(text.data(), text.size(), plain.data());
        EXPECT_EQ(noted, plain) << c.what;
        EXPECT_EQ(notes.firstAt, c.firstAt) << c.what;
        EXPECT_EQ(notes.firstRule, c.firstRule) << c.what;
        size_t special = 0, all = 0;
        for (int r = 0; r < kPairRules; ++r) {
            all += notes.pairs[r];
            special += r == kPairTwoDigits ? 0 : notes.pairs[r];
        }
        EXPECT_EQ(special, c.special) << c.what;
        // An odd last unit counts as a pair too: "4B6" has (3 + 1) / 2 = 2 pairs, one of two
        // digits and one odd last.
        EXPECT_EQ(all, (text.size() + 1) / 2) << c.what << ": a rule for every pair";
    }
}

TEST(PairsNoting, SameBytesAsTheConversionOnRandomTexts)
{
    /* Every kind of character the rules single out, mixed densely, at every
     * length around the vector blocks. */
    const char16_t alphabet[] = {u'0', u'7', u'A', u'f', u'+', u'-', u'x', u'X', u'g', u' ',
                                 u'\t', 0xA0, 0x85, 0x3000, 0x2028, 0xFF10, 0x100};
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; ++round) {
        const size_t K = rng() % 150;
        // Even rounds draw every unit from the alphabet. Odd rounds do so for about one unit in
        // 16, which leaves runs of plain digits with a lone special character among them. The 17
        // in the draw must stay the alphabet's length.
        const bool dense = round % 2 == 0;
        Units text;
        for (size_t i = 0; i < K; ++i)
            text.push_back(dense || rng() % 16 == 0 ? alphabet[rng() % 17]
                                                     : (ZelkUnit)"0123456789ABCDEF"[rng() % 16]);
        Bytes noted((K + 1) / 2 + 1, 0xEE), plain(noted.size(), 0xEE);
        ZelkPairNotes notes;
        ConvertPairsNoting(text.data(), K, noted.data(), &notes);
        ConvertPairs(text.data(), K, plain.data());
        ASSERT_EQ(noted, plain) << round;
        ZelkPairNotes again;
        // With a null output the call only takes notes, and must find the same first pair as when
        // it writes.
        ConvertPairsNoting(text.data(), K, nullptr, &again);
        ASSERT_EQ(again.firstAt, notes.firstAt) << round << ": the bytes may be left out";
    }
}

/* ---- the diagnosis ------------------------------------------------------ */

struct DiagnosisCase {
    const char *what;
    Units packed;
    ZelkFault fault;
    const char *zlib; /* zlib's words, or "" */
    // Index of a packed byte, not of a unit. A checksum that differs is placed at its first byte,
    // 8 for "abc"; a stream cut short is placed at the last byte present, so 8 bytes without a
    // checksum give 7.
    long faultAt;     /* -1: not checked */
    // Whole units inflated before the fault. A wrong or absent checksum still leaves all 3 units
    // of "abc", while a fault in the first block's header leaves none.
    long textUnits;   /* -1: not checked */
};

std::vector<DiagnosisCase> DiagnosisCases()
{
    const Units abc = U("4B64486248660000049A0127");
    Bytes stream = PackBytes(Utf16Le(u"a text to break"), 6);
    Bytes badType = stream;
    // Bits 1 and 2 of the first byte hold the block type, and deflate defines only types 0 to 2.
    // Setting both bits is refused before any data, hence a fault at byte 0.
    badType[0] = (uint8_t)(badType[0] | 0x06); /* block type 3 */
    const Bytes stored = PackBytes(Utf16Le(u"stored"), 0);
    Bytes badStored = stored;
    // Byte 0 is the block header, bytes 1 and 2 are LEN, bytes 3 and 4 its complement NLEN. The 12
    // bytes of "stored" give 0C 00 F3 FF, and the flip turns F3 into 0C. The mismatch shows once
    // NLEN is complete, at byte 4.
    badStored[3] ^= 0xFF; /* LEN and NLEN no longer agree */
    return {
        {"valid", abc, kFaultNone, "", -1, -1},
        {"empty", U(""), kFaultEmpty, "", -1, -1},
        {"checksum", U("4B64486248660000049A0128"), kFaultChecksum, "incorrect data check", 8, 3},
        {"checksum left out", U("4B64486248660000"), kFaultCutShort, "", 7, 3},
        {"cut in the data", U("4B6448624866"), kFaultCutShort, "", 5, 2},
        {"a sign breaks a distance", U("4B64-86248660000049A0127"), kFaultDamaged,
         "invalid distance too far back", 7, 2},
        {"block type 3", Packed(badType), kFaultDamaged, "invalid block type", 0, 0},
        {"stored lengths", Packed(badStored), kFaultDamaged, "invalid stored block lengths", 4, 0},
        {"capacity exactly", Padded(10000, 998), kFaultNone, "", -1, -1},
        {"past the capacity by one", Padded(10001, 998), kFaultPastCapacity, "", -1, -1},
    };
}

TEST(Diagnosis, TableOfFaults)
{
    for (const DiagnosisCase &c : DiagnosisCases()) {
        ZelkDiagnosis d;
        DiagnosePacked(c.packed.c_str(), c.packed.size(), false, &d);
        EXPECT_EQ(d.fault, c.fault) << c.what;
        EXPECT_STREQ(d.zlibMessage, c.zlib) << c.what;
        if (c.faultAt >= 0)
            EXPECT_EQ(d.faultAt, (size_t)c.faultAt) << c.what;
        if (c.textUnits >= 0)
            EXPECT_EQ(d.textUnits, (size_t)c.textUnits) << c.what;
        EXPECT_EQ(d.packedUnits, c.packed.size()) << c.what;
        EXPECT_EQ(d.salvage, nullptr) << c.what << ": kept only when asked";

        /* The diagnosis and ReadString agree on every value. */
        ZelkUnit *text = kUntouched;
        // An empty value is entered as a failure without calling ReadString, which matches its
        // kFaultEmpty in the table.
        const int32_t ok = c.packed.empty() ? 0 : ReadString(c.packed.c_str(), &text);
        EXPECT_EQ(ok == 1, c.fault == kFaultNone) << c.what;
        if (ok == 1)
            ReleaseText(text);
    }
}

TEST(Diagnosis, CapacityCountedToTheByte)
{
    // The last size is more than 64 KiB, so the excess has to be added up over more than one piece
    // of output.
    for (size_t over : {(size_t)1, (size_t)2, (size_t)999, (size_t)70000}) {
        const Units packed = Padded(10000 + over, 998);
        ZelkDiagnosis d;
        DiagnosePacked(packed.c_str(), packed.size(), true, &d);
        EXPECT_EQ(d.fault, kFaultPastCapacity) << over;
        EXPECT_EQ(d.capacity, 10000u);
        EXPECT_EQ(d.inflatedBytes, 10000u) << over;
        EXPECT_EQ(d.excessBytes, over);
        // False means that excessBytes is the exact count and not a lower bound.
        EXPECT_FALSE(d.excessAtLeast);
        EXPECT_EQ(d.salvage, nullptr) << "nothing is salvaged past the capacity";
    }
}

/* The packed bytes of `bytes` zeros, deflated a piece at a time, so the
 * zeros are never held: about 1,000 of them a packed byte. */
Bytes PackedZeros(size_t bytes)
{
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    const Bytes zeros(1 << 20, 0);
    // The output buffer is set once and never renewed, so it must hold the whole stream. One byte
    // for 500 zeros is about twice what is needed, and the 4096 covers small sizes.
    Bytes out(bytes / 500 + 4096);
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    for (size_t left = bytes; left > 0;) {
        const size_t piece = left < zeros.size() ? left : zeros.size();
        left -= piece;
        zs.next_in = (Bytef *)zeros.data();
        zs.avail_in = (uInt)piece;
        // Only the last piece is sent with Z_FINISH, which writes the checksum and returns
        // Z_STREAM_END when the output had room for everything.
        EXPECT_EQ(deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH), left == 0 ? Z_STREAM_END : Z_OK);
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // Drops the two-byte zlib header that deflateInit writes, as packed values start directly with
    // the deflate data.
    return Bytes(out.begin() + 2, out.end());
}

TEST(Diagnosis, CountingStopsAtItsBound)
{
    // The excess is what lies beyond the capacity, so the 64 MiB on top must be more than the
    // capacity itself. At about 1,000 zeros a packed byte the capacity is only about a hundredth
    // of the inflated size.
    const Units packed = Packed(PackedZeros(kExcessCountBound + (64u << 20)));
    ZelkDiagnosis d;
    DiagnosePacked(packed.c_str(), packed.size(), false, &d);
    EXPECT_EQ(d.fault, kFaultPastCapacity);
    EXPECT_TRUE(d.excessAtLeast);
    EXPECT_EQ(d.excessBytes, kExcessCountBound);
}

/* A check that says stop at its `stopAt`-th question, counting them. */
struct CountingCheck {
    size_t asked = 0;
    size_t stopAt;
    static bool Stop(void *context)
    {
        CountingCheck *c = (CountingCheck *)context;
        // Counts before comparing, so stopAt 1 stops at the first question and stopAt 3 answers
        // false twice and then true.
        return ++c->asked >= c->stopAt;
    }
};

TEST(Diagnosis, ACheckIsAskedBetweenPiecesAndStopsIt)
{
    /* 8 MiB past a 10 x (n + 2) capacity: many 64 KiB pieces. */
    const Units packed = Packed(PackedZeros(8u << 20));
    ZelkDiagnosis whole;
    // The run without a check is the yardstick for the run whose check never says stop.
    DiagnosePacked(packed.c_str(), packed.size(), true, &whole);
    ASSERT_EQ(whole.fault, kFaultPastCapacity);
    for (size_t stopAt : {(size_t)1, (size_t)3, (size_t)1000000}) {
        CountingCheck counting{0, stopAt};
        const ZelkStopCheck check = {CountingCheck::Stop, &counting};
        ZelkDiagnosis d;
        DiagnosePacked(packed.c_str(), packed.size(), true, &d, &check);
        if (stopAt < 1000000) {
            EXPECT_EQ(d.fault, kFaultStopped) << stopAt;
            // Equality also shows that the check is not asked again after it has said stop.
            EXPECT_EQ(counting.asked, stopAt);
            EXPECT_EQ(d.salvage, nullptr) << "nothing held once stopped";
        } else {
            /* Never stopped: asked between pieces, the same diagnosis. */
            EXPECT_GT(counting.asked, 16u);
            EXPECT_EQ(d.fault, whole.fault);
            EXPECT_EQ(d.excessBytes, whole.excessBytes);
            EXPECT_EQ(d.inflatedBytes, whole.inflatedBytes);
        }
    }
}

TEST(Diagnosis, SalvageKeepsTheTextBeforeTheFault)
{
    const std::u16string text = Prose(20000, 3);
    const Bytes stream = PackBytes(Utf16Le(text), 6);
    // The last length drops the four checksum bytes and one byte of data, so even this cut falls
    // within the deflate data and not just in the checksum.
    for (size_t keep : {stream.size() / 3, stream.size() / 2, stream.size() - 5}) {
        const Units cut = Packed(Bytes(stream.begin(), stream.begin() + (long)keep));
        ZelkDiagnosis d;
        DiagnosePacked(cut.c_str(), cut.size(), true, &d);
        ASSERT_EQ(d.fault, kFaultCutShort) << keep;
        ASSERT_NE(d.salvage, nullptr);
        // The salvaged text must be a prefix of the original, closed by a zero unit. It belongs to
        // the caller, who gives it back with ReleaseText.
        EXPECT_EQ(d.salvageUnits, d.textUnits);
        EXPECT_GT(d.salvageUnits, 0u);
        EXPECT_EQ(std::u16string(d.salvage, d.salvage + d.salvageUnits),
                  text.substr(0, d.salvageUnits))
            << keep;
        EXPECT_EQ(d.salvage[d.salvageUnits], 0);
        ReleaseText(d.salvage);
    }
    Bytes altered = stream;
    // Only the last checksum byte changes, so the data inflates to its end and the whole text can
    // be salvaged.
    altered.back() ^= 1;
    const Units packed = Packed(altered);
    ZelkDiagnosis d;
    DiagnosePacked(packed.c_str(), packed.size(), true, &d);
    ASSERT_EQ(d.fault, kFaultChecksum);
    ASSERT_NE(d.salvage, nullptr);
    EXPECT_EQ(std::u16string(d.salvage, d.salvage + d.salvageUnits), text)
        << "a checksum that differs loses no text";
    ReleaseText(d.salvage);
}

TEST(Diagnosis, OverTheSizeLimitIsNotInflated)
{
    // An odd count, one unit past the limit: (429,496,725 + 1) / 2 = 214,748,363 packed bytes. The
    // longest value allowed has 214,748,362, with a capacity of 10 * 214,748,364 = 2,147,483,640
    // bytes, just below 2^31.
    const size_t overLimit = 429496725;
    RepeatedText longText(overLimit, u'0');
    // The test is skipped, not failed, where the long text could not be set up.
    if (longText.text() == nullptr)
        GTEST_SKIP() << "no address space for the long text";
    ZelkDiagnosis d;
    DiagnosePacked(longText.text(), overLimit, false, &d);
    EXPECT_EQ(d.fault, kFaultTooLong);
    EXPECT_EQ(d.packedBytes, (size_t)ZELK_MAX_PACKED_BYTES + 1);
}

} // namespace
