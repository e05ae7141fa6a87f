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
 *   - a block of characters that are all plain hex digits becomes bytes at
 *     once, by the digit-run kernel of the table (kernels.h: 64 characters a
 *     block with AVX2, 32 with SSE2 and NEON, pair by pair in the plain
 *     form);
 *   - any other pair that does not start with white space is settled by its
 *     own two characters, through a small table;
 *   - a pair that starts with white space takes the full rules, since the
 *     skipping may run past it.
 * The noting form (for explaining a value, never on the way to ReadString's
 * result) goes pair by pair through the same two ways and says which rule
 * settled each pair.
 */
#include "kernels.h"
#include "lib_common.h"

namespace {

constexpr uint8_t kNotHex = kNotHexDigit;

/* What a pair's first character can be to the rules, and its second. */
enum : uint8_t {
    kLeadPlus = 16, kLeadMinus, kLeadSpace, kLeadOther, kLeadClasses,
    kFollowX = 16, kFollowOther, kFollowClasses,
};

/* A pair settled by its two characters: the byte, or "repeat the previous
 * byte" (no digit converted), or "needs the full rules" (leading space). */
constexpr uint16_t kRepeat = 0x100;
constexpr uint16_t kFullRules = 0x200;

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

/* Which rule settles the pair at p: the same classes that pick the pair
 * table's entry, so the note and the byte cannot disagree. A lone last
 * character is an odd last digit when it is one. */
inline ZelkPairRule RuleOfPair(const ZelkUnit *text, size_t K, size_t p)
{
    const unsigned lead = LeadClass(text[p]);
    const unsigned follow = p + 1 < K ? FollowClass(text[p + 1]) : (unsigned)kFollowOther;
    if (lead < 16 && p + 1 == K)
        return kPairOddLast;
    if (lead < 16 && follow < 16)
        return kPairTwoDigits;
    if (lead == kLeadSpace)
        return kPairSpace;
    if (lead == kLeadPlus || lead == kLeadMinus)
        return kPairSign;
    if (lead == 0 && follow == kFollowX)
        return kPairHexPrefix;
    return kPairNonDigit;
}

} // namespace

void ConvertPairsNoting(const ZelkUnit *text, size_t K, uint8_t *bytes, ZelkPairNotes *notes)
{
    for (size_t r = 0; r < kPairRules; ++r)
        notes->pairs[r] = 0;
    notes->firstAt = K;
    notes->firstRule = kPairTwoDigits;
    SpaceRun run = {0, false};
    uint8_t previous = 0;
    for (size_t p = 0; p < K; p += 2) {
        const bool last = p + 1 == K;
        const ZelkPairRule rule = RuleOfPair(text, K, p);
        previous = last ? ConvertField(text, K, p, &run, previous)
                        : ConvertPair(text, K, p, &run, previous);
        if (bytes != nullptr)
            bytes[p / 2] = previous;
        ++notes->pairs[rule];
        if (rule != kPairTwoDigits && notes->firstAt == K) {
            notes->firstAt = p;
            notes->firstRule = rule;
        }
    }
}

bool PairsAllSpace(const ZelkUnit *text, size_t from, size_t K)
{
    for (size_t i = from; i < K; ++i)
        if (!IsSpace(text[i]))
            return false;
    return true;
}

void ConvertPairs(const ZelkUnit *text, size_t K, uint8_t *bytes)
{
    const Kernels &kernels = ChosenKernels();
    const size_t block = kernels.digitBlockChars;
    SpaceRun run = {0, false};
    uint8_t previous = 0;
    size_t p = 0;
    for (;;) {
        const size_t converted = kernels.digitRun(text + p, K - p, bytes + p / 2);
        if (converted != 0) {
            p += converted;
            previous = bytes[p / 2 - 1];
        }
        if (K - p < block)
            break;
        /* The block the run stopped at, by the rules; then the run again. */
        for (const size_t end = p + block; p < end; p += 2)
            bytes[p / 2] = previous = ConvertPair(text, K, p, &run, previous);
    }
    for (; p + 1 < K; p += 2)
        bytes[p / 2] = previous = ConvertPair(text, K, p, &run, previous);
    if (p < K)
        bytes[p / 2] = ConvertField(text, K, p, &run, previous);
}
