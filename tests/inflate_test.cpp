/*
 * inflate_test.cpp - InflateString: rebuilding the stream, the capacity limit
 * of 10 * (n + 2) bytes, the checksum, and streams from real producers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "lib_common.h"
#include "test_util.h"

using namespace zelktest;

namespace {

struct Inflated {
    int32_t length;
    Bytes bytes; // the inflated bytes
    PlatformFailure why;
};

/* Inflates into a first block of roomBytes, which grows as the output needs. */
Inflated Inflate(const Bytes &packed, size_t roomBytes)
{
    Bytes stream = {0x78, 0x9C};
    stream.insert(stream.end(), packed.begin(), packed.end());
    stream.resize(stream.size() + kInflateStreamSlack, 0xA5);
    InflateResult result;
    result.block = reinterpret_cast<uint8_t *>(1);
    const int32_t length =
        InflateString(stream.data(), (int32_t)packed.size(), roomBytes, &result);
    Inflated out{length, {}, result.why};
    if (length < 0) {
        EXPECT_EQ(result.block, nullptr);
        return out;
    }
    EXPECT_NE(result.block, nullptr);
    // Room for what was asked (within the capacity) and for the text's zero.
    const size_t capacity = 10 * (packed.size() + 2);
    EXPECT_GE(result.blockBytes, std::min(roomBytes, capacity + 2));
    EXPECT_GE(result.blockBytes, (size_t)length + 2);
    out.bytes.assign(result.block, result.block + length);
    BlockFree(result.block);
    return out;
}

/* The same stream must give the same result whatever the first block's size:
 * one inflate call into a block that holds it all, or a block grown step by
 * step from almost nothing. */
Inflated Inflate(const Bytes &packed)
{
    const size_t capacity = 10 * (packed.size() + 2);
    const Inflated whole = Inflate(packed, capacity + 2);
    for (size_t room : {(size_t)2, (size_t)64, (size_t)4096}) {
        const Inflated grown = Inflate(packed, room);
        EXPECT_EQ(grown.length, whole.length) << "first block of " << room;
        EXPECT_EQ(grown.bytes, whole.bytes) << "first block of " << room;
        if (whole.length < 0)
            EXPECT_EQ(grown.why, whole.why) << "first block of " << room;
    }
    return whole;
}

struct InflateCase {
    const char *what;
    const char *packedHex;
    int32_t length; // -1 for failure
    const char *bytesHex;
};

const InflateCase kCases[] = {
    {"sample abc", "4B64486248660000049A0127", 6, "610062006300"},
    {"empty text", "030000000001", 0, ""},
    {"stored block (level 0 producer)", "010600F9FF610062006300049A0127", 6, "610062006300"},
    {"bytes after the checksum are ignored", "4B64486248660000049A0127DEADBEEF", 6,
     "610062006300"},
    {"checksum byte 1 altered", "4B64486248660000059A0127", -1, ""},
    {"checksum byte 2 altered", "4B64486248660000049B0127", -1, ""},
    {"checksum byte 3 altered", "4B64486248660000049A0027", -1, ""},
    {"checksum byte 4 altered", "4B64486248660000049A0126", -1, ""},
    {"checksum left out", "4B6448624866000000", -1, ""},
    {"last checksum byte left out", "4B64486248660000049A01", -1, ""},
    {"cut inside the deflate data", "4B644862", -1, ""},
    {"no packed bytes", "", -1, ""},
    {"reserved block type", "07", -1, ""},
    {"stored length and its complement disagree", "010600F9FE610062006300049A0127", -1, ""},
};

TEST(InflateString, TableOfStreams)
{
    for (const InflateCase &c : kCases) {
        const Inflated got = Inflate(FromHex(c.packedHex));
        EXPECT_EQ(got.length, c.length) << c.what;
        if (c.length >= 0)
            EXPECT_EQ(got.bytes, FromHex(c.bytesHex)) << c.what;
        else
            EXPECT_EQ(got.why, kFailureMalformed) << c.what;
    }
}

/* A stream of D inflated bytes whose packed bytes are padded after the
 * checksum to n = D / 10 - 2 + extra, so that C = 10 * (n + 2) lands where the
 * test wants it relative to D. */
Bytes PaddedStream(size_t inflatedBytes, size_t packedBytes)
{
    Bytes packed = PackBytes(Bytes(inflatedBytes, 'z'), 9);
    EXPECT_LE(packed.size(), packedBytes);
    packed.resize(packedBytes, 0xA5);
    return packed;
}

TEST(InflateString, CapacityLimitIsExact)
{
    // n = 998 gives C = 10000.
    const Inflated exact = Inflate(PaddedStream(10000, 998));
    ASSERT_EQ(exact.length, 10000);
    EXPECT_EQ(exact.bytes, Bytes(10000, 'z'));

    EXPECT_EQ(Inflate(PaddedStream(10001, 998)).length, -1) << "one byte over C";
    EXPECT_EQ(Inflate(PaddedStream(10001, 999)).length, 10001) << "one more packed byte";
}

/* Streams that zlib itself makes at every level and window size, and with
 * each strategy, all read back with the fixed 32 KiB header. */
TEST(InflateString, ZlibAtEveryLevelAndWindow)
{
    const Bytes raw = Utf16Le(Prose(3000, 7));
    for (int level = 0; level <= 9; ++level) {
        for (int window = 9; window <= 15; ++window) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
                const Bytes packed = PackBytes(raw, level, window, strategy);
                if (raw.size() > 10 * (packed.size() + 2))
                    continue; // beyond the capacity limit by design
                const Inflated got = Inflate(packed);
                ASSERT_EQ(got.length, (int32_t)raw.size())
                    << "level " << level << " window " << window << " strategy " << strategy;
                EXPECT_TRUE(std::equal(raw.begin(), raw.end(), got.bytes.begin()));
            }
        }
    }
}

/* One match of every short length at every near offset, as short texts are
 * made of: bytes that repeat nothing, then the match (overlapping itself
 * where it is longer than its offset), then more such bytes or none, so
 * that a copy that writes too little, too much or from the wrong place
 * shows in the bytes of the match or of what follows it. With the static
 * codes and with the producer's own. */
TEST(InflateString, ShortMatchesAtNearOffsets)
{
    uint32_t state = 11;
    auto fresh = [&state] {
        state = state * 1664525u + 1013904223u;
        return (uint8_t)(state >> 24);
    };
    std::vector<size_t> offsets;
    for (size_t offset = 1; offset <= 48; ++offset)
        offsets.push_back(offset);
    for (size_t offset : {63, 64, 65, 200})
        offsets.push_back(offset);
    for (size_t offset : offsets) {
        for (size_t length = 3; length <= 40; ++length) {
            for (size_t after : {0, 1, 12}) {
                Bytes raw(offset);
                for (uint8_t &b : raw)
                    b = fresh();
                for (size_t i = 0; i < length; ++i)
                    raw.push_back(raw[raw.size() - offset]);
                for (size_t i = 0; i < after; ++i)
                    raw.push_back(fresh());
                for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
                    const Inflated got = Inflate(PackBytes(raw, 9, 15, strategy));
                    ASSERT_EQ(got.bytes, raw) << "offset " << offset << " length " << length
                                              << " then " << after << " strategy " << strategy;
                }
            }
        }
    }
}

/* Every output length the checksum is summed in the library for, and on
 * past it: bytes all 0xFF (the largest sums), all zero, and mixed, in stored
 * blocks so that no length is beyond the capacity; each stream whole, then
 * with each checksum byte altered in turn. */
TEST(InflateString, ChecksumOfEveryShortLength)
{
    uint32_t state = 7;
    for (size_t length = 0; length <= 1100; ++length) {
        for (int kind = 0; kind < 3; ++kind) {
            Bytes raw(length);
            for (uint8_t &b : raw) {
                state = state * 1664525u + 1013904223u;
                b = kind == 0 ? 0xFF : kind == 1 ? 0 : (uint8_t)(state >> 24);
            }
            Bytes packed = PackBytes(raw, 0);
            const Inflated got = Inflate(packed, length + 2);
            ASSERT_EQ(got.length, (int32_t)length) << "length " << length << " kind " << kind;
            EXPECT_EQ(got.bytes, raw) << "length " << length << " kind " << kind;
            for (size_t i = packed.size() - 4; i < packed.size(); ++i) {
                packed[i] ^= 0x01;
                EXPECT_EQ(Inflate(packed, length + 2).length, -1)
                    << "length " << length << " kind " << kind << " checksum byte " << i;
                packed[i] ^= 0x01;
            }
        }
    }
}

/* Fixtures from other deflate producers (tests/fixtures/make_fixtures.sh):
 * each line is "name packed-hex expected-utf16le-hex". */
TEST(InflateString, OtherProducersFixtures)
{
    std::ifstream in(ZELK_FIXTURE_DIR "/producers.txt");
    ASSERT_TRUE(in) << "missing fixture file";
    std::string name, packed, expected;
    int count = 0;
    while (in >> name >> packed >> expected) {
        const Inflated got = Inflate(FromHex(packed));
        const Bytes want = FromHex(expected);
        ASSERT_EQ(got.length, (int32_t)want.size()) << name;
        EXPECT_EQ(got.bytes, want) << name;
        ++count;
    }
    EXPECT_GE(count, 4);
}

TEST(InflateString, RejectsCountsOutOfRange)
{
    uint8_t stream[3] = {0x78, 0x9C, 0};
    InflateResult result;
    result.block = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(InflateString(stream, -1, 64, &result), -1);
    EXPECT_EQ(result.block, nullptr);
    EXPECT_EQ(result.why, kFailureBadArgument);
    result.block = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(InflateString(stream, ZELK_MAX_PACKED_BYTES + 1, 64, &result), -1);
    EXPECT_EQ(result.block, nullptr);
    EXPECT_EQ(result.why, kFailureTooLong);
}

} // namespace
