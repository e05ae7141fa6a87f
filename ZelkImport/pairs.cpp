/*
 * pairs.cpp - turns the characters of a packed text into packed bytes, one
 * byte for every two characters.
 *
 * The rules are those of a two-character hexadecimal field read from the
 * whole remaining text: leading white space skipped (and not counted), an
 * optional sign, a "0x" prefix that swallows the field, then at most two
 * ASCII hex digits. A field with no digit repeats the previous byte.
 *
 * Three ways through, fastest first, each giving the byte the rules give:
 *   - 32 characters that are all plain hex digits become 16 bytes at once
 *     (SSE2, which every x86 target we build has; 64 to 32 with AVX2);
 *   - any other pair that does not start with white space is settled by its
 *     own two characters, through a small table;
 *   - a pair that starts with white space takes the full rules, since the
 *     skipping may run past it.
 */
#include "lib_common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZELK_AVX2)
#include <immintrin.h>
#endif

namespace {

constexpr uint8_t kNotHex = 0xFF;

/* What a pair's first character can be to the rules, and its second. */
enum : uint8_t {
    kLeadPlus = 16, kLeadMinus, kLeadSpace, kLeadOther, kLeadClasses,
    kFollowX = 16, kFollowOther, kFollowClasses,
};

/* A pair settled by its two characters: the byte, or "repeat the previous
 * byte" (no digit converted), or "needs the full rules" (leading space). */
constexpr uint16_t kRepeat = 0x100;
constexpr uint16_t kFullRules = 0x200;

constexpr unsigned HexDigitOf(int c)
{
    return c >= '0' && c <= '9'   ? (unsigned)(c - '0')
           : c >= 'A' && c <= 'F' ? (unsigned)(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? (unsigned)(c - 'a' + 10)
                                  : kNotHex;
}

/* Fixed rules up to U+00FF: U+0085 is deliberately not space. */
constexpr bool IsSpaceUpTo00FF(int c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
}

struct Tables {
    uint8_t hex[128];                  // digit value, or kNotHex
    uint8_t lead[256];                 // class of a first character <= U+00FF
    uint8_t follow[128];               // class of a second character <= U+007F
    uint16_t pair[kLeadClasses][kFollowClasses];

    constexpr Tables() : hex(), lead(), follow(), pair()
    {
        for (int c = 0; c < 128; ++c) {
            hex[c] = (uint8_t)HexDigitOf(c);
            follow[c] = hex[c] != kNotHex ? hex[c]
                        : (c == 'x' || c == 'X') ? (uint8_t)kFollowX
                                                 : (uint8_t)kFollowOther;
        }
        for (int c = 0; c < 256; ++c) {
            const unsigned d = HexDigitOf(c);
            lead[c] = d != kNotHex       ? (uint8_t)d
                      : c == '+'         ? (uint8_t)kLeadPlus
                      : c == '-'         ? (uint8_t)kLeadMinus
                      : IsSpaceUpTo00FF(c) ? (uint8_t)kLeadSpace
                                         : (uint8_t)kLeadOther;
        }
        for (unsigned l = 0; l < kLeadClasses; ++l) {
            for (unsigned f = 0; f < kFollowClasses; ++f) {
                uint16_t e = kRepeat;
                if (l < 16 && f < 16)
                    e = (uint16_t)(l << 4 | f);          // two digits
                else if (l == 0 && f == kFollowX)
                    e = kRepeat;                          // "0x" swallows the field
                else if (l < 16)
                    e = (uint16_t)l;                      // one digit, field ended
                else if (l == kLeadPlus && f < 16)
                    e = (uint16_t)f;
                else if (l == kLeadMinus && f < 16)
                    e = (uint16_t)((0x100 - f) & 0xFF);
                else if (l == kLeadSpace)
                    e = kFullRules;
                pair[l][f] = e;
            }
        }
    }
};
constexpr Tables kTables;

inline unsigned HexValue(ZelkUnit c)
{
    return c < 128 ? kTables.hex[c] : kNotHex;
}

/* Above U+00FF the system decides what is space. */
inline bool IsSpace(ZelkUnit c)
{
    if (c <= 0xFF)
        return IsSpaceUpTo00FF(c);
    return PlatformIsSpaceAbove00FF(c);
}

inline unsigned LeadClass(ZelkUnit c)
{
    if (c <= 0xFF)
        return kTables.lead[c];
    return PlatformIsSpaceAbove00FF(c) ? (unsigned)kLeadSpace : (unsigned)kLeadOther;
}

/* Every character above U+007F ends a field, so only ASCII needs a look. */
inline unsigned FollowClass(ZelkUnit c)
{
    return c < 128 ? kTables.follow[c] : (unsigned)kFollowOther;
}

struct SpaceRun {
    /* White-space skipping may run far past its pair. Remember where the last
     * run ended: every later pair that starts inside that run lands on the
     * same character, so a long run is scanned once, not once per pair. */
    size_t end;
    bool known;
};

/* The full rules for the field that starts at p. */
uint8_t ConvertField(const ZelkUnit *text, size_t K, size_t p, SpaceRun *run, uint8_t previous)
{
    size_t q;
    if (run->known && p <= run->end) {
        q = run->end;
    } else {
        q = p;
        while (q < K && IsSpace(text[q]))
            ++q;
        run->end = q;
        run->known = true;
    }
    if (q == K)
        return previous;

    unsigned width = 2;
    bool negative = false;
    if (text[q] == '+' || text[q] == '-') {
        negative = text[q] == '-';
        ++q;
        width = 1;
    } else if (text[q] == '0' && q + 1 < K && (text[q + 1] == 'x' || text[q + 1] == 'X')) {
        return previous;
    }

    unsigned value = 0;
    unsigned digits = 0;
    while (digits < width && q < K) {
        const unsigned d = HexValue(text[q]);
        if (d == kNotHex)
            break;
        value = value * 16 + d;
        ++q;
        ++digits;
    }
    if (digits == 0)
        return previous;
    return (uint8_t)(negative ? 0u - value : value);
}

/* One pair at p (p + 1 < K), by its two characters where they settle it. */
inline uint8_t ConvertPair(const ZelkUnit *text, size_t K, size_t p, SpaceRun *run,
                           uint8_t previous)
{
    const unsigned e = kTables.pair[LeadClass(text[p])][FollowClass(text[p + 1])];
    if (e & kFullRules)
        return ConvertField(text, K, p, run, previous);
    /* Repeat or not without a branch: odd texts mix the two at random. */
    const unsigned repeat = 0u - ((e >> 8) & 1u);
    return (uint8_t)((e & ~repeat) | (previous & repeat));
}

#if defined(__SSE2__)
/* Digit values of 16 characters (as bytes), and in *ok a lane mask of those
 * that are hex digits. */
inline __m128i HexNibbles(__m128i c, __m128i *ok)
{
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
    *ok = _mm_or_si128(isDigit, isLetter);
    return _mm_or_si128(_mm_and_si128(isDigit, d),
                        _mm_and_si128(isLetter, _mm_add_epi8(l, _mm_set1_epi8(10))));
}

/* Nibbles h0 l0 h1 l1 ... (one pair per 16-bit lane) to bytes h0l0 h1l1 ... */
inline __m128i JoinNibbles(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4),
                        _mm_srli_epi16(v, 8));
}

/* 32 characters to 16 bytes if every one is a plain hex digit; otherwise
 * writes nothing and returns false. Narrowing saturates, so a character
 * above U+00FF can never pass for the digit in its low byte. */
inline bool DigitBlock(const ZelkUnit *text, uint8_t *bytes)
{
    const __m128i *in = (const __m128i *)text;
    const __m128i c0 = _mm_packus_epi16(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
    const __m128i c1 = _mm_packus_epi16(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
    __m128i ok0, ok1;
    const __m128i v0 = HexNibbles(c0, &ok0);
    const __m128i v1 = HexNibbles(c1, &ok1);
    if (_mm_movemask_epi8(_mm_and_si128(ok0, ok1)) != 0xFFFF)
        return false;
    _mm_storeu_si128((__m128i *)bytes, _mm_packus_epi16(JoinNibbles(v0), JoinNibbles(v1)));
    return true;
}

/* The same for 16 characters to 8 bytes, for what is left after the blocks. */
inline bool DigitHalfBlock(const ZelkUnit *text, uint8_t *bytes)
{
    const __m128i *in = (const __m128i *)text;
    const __m128i c = _mm_packus_epi16(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
    __m128i ok;
    const __m128i v = HexNibbles(c, &ok);
    if (_mm_movemask_epi8(ok) != 0xFFFF)
        return false;
    const __m128i joined = JoinNibbles(v);
    _mm_storel_epi64((__m128i *)bytes, _mm_packus_epi16(joined, joined));
    return true;
}

constexpr size_t kBlockChars = 32;
constexpr size_t kHalfBlockChars = 16;
#endif

#if defined(ZELK_AVX2)
ZELK_TARGET_AVX2 inline __m256i HexNibbles(__m256i c, __m256i *ok)
{
    const __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    const __m256i l =
        _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
    *ok = _mm256_or_si256(isDigit, isLetter);
    return _mm256_or_si256(_mm256_and_si256(isDigit, d),
                           _mm256_and_si256(isLetter, _mm256_add_epi8(l, _mm256_set1_epi8(10))));
}

ZELK_TARGET_AVX2 inline __m256i JoinNibbles(__m256i v)
{
    return _mm256_or_si256(
        _mm256_slli_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x00FF)), 4),
        _mm256_srli_epi16(v, 8));
}

/* 64 characters to 32 bytes, as DigitBlock. The packing works within each
 * 128-bit half, which never splits a pair; one permutation of 4-byte groups
 * at the end puts the bytes back in order. */
ZELK_TARGET_AVX2 inline bool DigitBlockAvx2(const ZelkUnit *text, uint8_t *bytes)
{
    const __m256i *in = (const __m256i *)text;
    const __m256i c0 =
        _mm256_packus_epi16(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1));
    const __m256i c1 =
        _mm256_packus_epi16(_mm256_loadu_si256(in + 2), _mm256_loadu_si256(in + 3));
    __m256i ok0, ok1;
    const __m256i v0 = HexNibbles(c0, &ok0);
    const __m256i v1 = HexNibbles(c1, &ok1);
    if (_mm256_movemask_epi8(_mm256_and_si256(ok0, ok1)) != -1)
        return false;
    const __m256i mixed = _mm256_packus_epi16(JoinNibbles(v0), JoinNibbles(v1));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256((__m256i *)bytes, _mm256_permutevar8x32_epi32(mixed, order));
    return true;
}

constexpr size_t kWideBlockChars = 64;

/* Whole 64-character blocks from p on; returns where they end. */
ZELK_TARGET_AVX2 size_t WideBlocks(const ZelkUnit *text, size_t K, size_t p, uint8_t *bytes,
                                   SpaceRun *run, uint8_t *previous)
{
    uint8_t prev = *previous;
    while (p + kWideBlockChars <= K) {
        if (DigitBlockAvx2(text + p, bytes + p / 2)) {
            p += kWideBlockChars;
            prev = bytes[p / 2 - 1];
            continue;
        }
        for (const size_t end = p + kWideBlockChars; p < end; p += 2)
            bytes[p / 2] = prev = ConvertPair(text, K, p, run, prev);
    }
    *previous = prev;
    return p;
}
#endif

} // namespace

void ConvertPairs(const ZelkUnit *text, size_t K, uint8_t *bytes)
{
    SpaceRun run = {0, false};
    uint8_t previous = 0;
    size_t p = 0;
#if defined(ZELK_AVX2)
    if (K >= 2 * kWideBlockChars && HaveAvx2())
        p = WideBlocks(text, K, p, bytes, &run, &previous);
#endif
#if defined(__SSE2__)
    while (p + kBlockChars <= K) {
        if (DigitBlock(text + p, bytes + p / 2)) {
            p += kBlockChars;
            previous = bytes[p / 2 - 1];
            continue;
        }
        for (const size_t end = p + kBlockChars; p < end; p += 2)
            bytes[p / 2] = previous = ConvertPair(text, K, p, &run, previous);
    }
    if (p + kHalfBlockChars <= K && DigitHalfBlock(text + p, bytes + p / 2)) {
        p += kHalfBlockChars;
        previous = bytes[p / 2 - 1];
    }
#endif
    for (; p + 1 < K; p += 2)
        bytes[p / 2] = previous = ConvertPair(text, K, p, &run, previous);
    if (p < K)
        bytes[p / 2] = ConvertField(text, K, p, &run, previous);
}
