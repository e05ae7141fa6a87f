/*
 * utf.h - text between the UTF-8 that hosts speak and the 16-bit units that
 * the library speaks, written once for every front end. Each direction takes
 * its policy for lone surrogates as a parameter: a front end that can carry
 * them (Python's str, JSON escapes) never gets here with one, a tool that
 * writes UTF-8 replaces them and warns, a database refuses them.
 */
#ifndef ZELKIMPORT_CORE_UTF_H
#define ZELKIMPORT_CORE_UTF_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ZelkImport.h"

namespace zelk {

using UnitString = std::basic_string<ZelkUnit>;

constexpr bool IsHighSurrogate(unsigned u) { return u - 0xD800u < 0x400u; }
constexpr bool IsLowSurrogate(unsigned u) { return u - 0xDC00u < 0x400u; }
constexpr bool IsSurrogate(unsigned u) { return u - 0xD800u < 0x800u; }

/* The code point of a high and a low surrogate. */
constexpr unsigned JoinSurrogates(unsigned high, unsigned low)
{
    return 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
}

/* What to do with a surrogate that has no partner: in UTF-8 input, an
 * encoded surrogate (ED A0 80 to ED BF BF); in units, one not paired. */
enum class LoneSurrogates {
    kReplace, /* U+FFFD in its place, and counted */
    kRefuse,  /* the conversion fails, saying where */
};

/* Writes a code point (below U+110000, not a surrogate) as UTF-8 at d;
 * returns the end. */
inline char *PutUtf8(unsigned cp, char *d)
{
    if (cp < 0x80) {
        *d++ = (char)cp;
    } else if (cp < 0x800) {
        *d++ = (char)(0xC0 | cp >> 6);
        *d++ = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *d++ = (char)(0xE0 | cp >> 12);
        *d++ = (char)(0x80 | ((cp >> 6) & 0x3F));
        *d++ = (char)(0x80 | (cp & 0x3F));
    } else {
        *d++ = (char)(0xF0 | cp >> 18);
        *d++ = (char)(0x80 | ((cp >> 12) & 0x3F));
        *d++ = (char)(0x80 | ((cp >> 6) & 0x3F));
        *d++ = (char)(0x80 | (cp & 0x3F));
    }
    return d;
}

/* ---- UTF-8 to units ---------------------------------------------------- */

enum class Utf8Status {
    kOk,
    kInvalid,  /* not UTF-8: a bad or cut sequence, an overlong form, a code
                  point past U+10FFFF, or (refused) an encoded surrogate */
    kHoldsNul, /* a NUL byte: the library would silently stop reading there */
};

struct Utf8Decoded {
    Utf8Status status;
    size_t units;    /* written, before the zero unit (on kOk) */
    size_t at;       /* on failure: the byte offset of the fault */
    size_t replaced; /* encoded surrogates written as U+FFFD */
};

/* Decodes the UTF-8 bytes [s, s + length) to units[0 .. units), then a zero
 * unit. `units` has room for length + 1 units: a byte never gives more than
 * one unit. */
Utf8Decoded Utf8ToUnits(const char *s, size_t length, ZelkUnit *units,
                        LoneSurrogates lone = LoneSurrogates::kRefuse);

/* The same into a buffer that only grows, so that one reused for many values
 * is neither cleared nor shrunk for each. */
Utf8Decoded Utf8ToUnits(const char *s, size_t length, UnitString *buffer,
                        LoneSurrogates lone = LoneSurrogates::kRefuse);

/* ---- units to UTF-8 ---------------------------------------------------- */

/* What `count` units need as UTF-8. With kRefuse, a lone surrogate stops the
 * measure: ok is false and loneAt, loneUnit say which. */
struct Utf8Measure {
    bool ok;
    size_t bytes;
    size_t replaced; /* lone surrogates that become U+FFFD */
    size_t loneAt;
    unsigned loneUnit;
};
Utf8Measure MeasureUtf8(const ZelkUnit *units, size_t count, LoneSurrogates lone);

/* How many units `length` bytes of UTF-8 make, without making them: one
 * for each byte that starts a character, two for one that starts a
 * four-byte one (bytes that are not UTF-8 are counted as they fall). */
uint64_t CountUtf8Units(const char *s, size_t length);

/* The most bytes `count` units can take (a pair takes four for two units). */
constexpr size_t MaxUtf8Bytes(size_t count) { return 3 * count; }

/* The writer stores whole table entries and moves on by their length, so
 * `out` has room for this many bytes past what the text takes. */
constexpr size_t kUtf8Slack = 3;

/* Writes `count` units as UTF-8 at out; a lone surrogate becomes U+FFFD and
 * is counted in *replaced. Returns the end. `out` has room for the measured
 * bytes (or MaxUtf8Bytes) plus kUtf8Slack. */
char *UnitsToUtf8(const ZelkUnit *units, size_t count, char *out, size_t *replaced);

/* Appends `count` units as UTF-8, lone surrogates as U+FFFD; returns how
 * many were replaced. */
size_t AppendUtf8(const ZelkUnit *units, size_t count, std::string *out);

/* ---- units to code points ---------------------------------------------- */

/* The code points of `count` units at out: a pair is one, a lone surrogate
 * stays the code point it is. Returns how many. */
size_t UnitsToCodePoints(const ZelkUnit *units, size_t count, uint32_t *out);

/* Code points (below U+110000) to units: those above U+FFFF as pairs.
 * `units` has room for count + AstralCount(cp, count). Returns how many
 * units; *nul says whether any code point was zero. */
size_t AstralCount(const uint32_t *cp, size_t count);
size_t CodePointsToUnits(const uint32_t *cp, size_t count, ZelkUnit *units, bool *nul);

} // namespace zelk

#endif
