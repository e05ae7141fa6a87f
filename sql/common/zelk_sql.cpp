/*
 * zelk_sql.cpp - the part of the database extensions that does not depend on
 * the engine. Packed text is ASCII hex almost always and decoded text is
 * often ASCII too, so both directions of the UTF-8 conversion take 16 ASCII
 * bytes at a time; everything else goes by code point.
 *
 * Nothing here may throw into the engine's C frames or longjmp out of ours:
 * the packer's C++ allocations are caught here, and the engines' allocators
 * are reached only through a callback that reports failure by a null.
 */
#include "zelk_sql.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <string>

#include "pack.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char *ZelkSqlReason(ZelkSqlStatus status)
{
    switch (status) {
    case kZelkOk: return "no error";
    case kZelkNotPacked: return "not a valid packed text";
    case kZelkTooLong: return "packed text longer than the library accepts";
    case kZelkBadUtf8: return "not valid UTF-8";
    case kZelkHoldsNul: return "text holds U+0000, which packed text cannot carry";
    case kZelkLoneSurrogate: return "decoded text holds an unpaired surrogate";
    case kZelkCannotPack: return "text too long to pack";
    case kZelkNoMemory: return "out of memory";
    }
    return "unknown failure";
}

ZelkSqlStatus ZelkUtf8ToUnits(const char *s, size_t length, ZelkUnit *units, size_t *count)
{
    const unsigned char *p = (const unsigned char *)s;
    const unsigned char *const end = p + length;
    ZelkUnit *out = units;
    while (p < end) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128((const __m128i *)p);
            /* A high bit or a NUL leaves the rest to the byte loop. */
            if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))) != 0)
                break;
            _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128((__m128i *)(out + 8), _mm_unpackhi_epi8(v, zero));
            p += 16;
            out += 16;
        }
        if (p == end)
            break;
#endif
        const unsigned c = *p;
        if (c < 0x80) {
            if (c == 0)
                return kZelkHoldsNul;
            *out++ = (ZelkUnit)c;
            ++p;
            continue;
        }
        unsigned cp, need, least;
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F; need = 1; least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F; need = 2; least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07; need = 3; least = 0x10000;
        } else {
            return kZelkBadUtf8;
        }
        if ((size_t)(end - p) <= need)
            return kZelkBadUtf8;
        for (unsigned i = 1; i <= need; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return kZelkBadUtf8;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return kZelkBadUtf8;
        p += need + 1;
        if (cp < 0x10000) {
            *out++ = (ZelkUnit)cp;
        } else {
            cp -= 0x10000;
            *out++ = (ZelkUnit)(0xD800 | (cp >> 10));
            *out++ = (ZelkUnit)(0xDC00 | (cp & 0x3FF));
        }
    }
    *out = 0;
    *count = (size_t)(out - units);
    return kZelkOk;
}

namespace {

/* Each unit's UTF-8 bytes (low three bytes) and their number (top byte);
 * 0 for the units that need a closer look: U+0000 and the surrogates. A
 * lookup instead of a branch per kind of character, which text that mixes
 * scripts word by word would mispredict all the time. */
const uint32_t *Utf8Table()
{
    static const uint32_t *const table = [] {
        static uint32_t t[0x10000];
        for (uint32_t cp = 1; cp < 0x10000; ++cp) {
            if (cp < 0x80)
                t[cp] = (1u << 24) | cp;
            else if (cp < 0x800)
                t[cp] = (2u << 24) | ((0x80 | (cp & 0x3F)) << 8) | (0xC0 | (cp >> 6));
            else if (cp < 0xD800 || cp > 0xDFFF)
                t[cp] = (3u << 24) | ((0x80 | (cp & 0x3F)) << 16) |
                        ((0x80 | ((cp >> 6) & 0x3F)) << 8) | (0xE0 | (cp >> 12));
        }
        return t;
    }();
    return table;
}

inline bool IsHigh(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

/* A plain scan: the block's size is the library's business, so nothing is
 * read past the terminating zero unit. */
ZelkSqlStatus ZelkMeasureUnits(const ZelkUnit *units, size_t *count, size_t *utf8Bytes,
                               unsigned *bad)
{
    const uint32_t *const table = Utf8Table();
    size_t i = 0, bytes = 0;
    for (;;) {
        const uint32_t e = table[units[i]];
        if (e != 0) {
            bytes += e >> 24;
            ++i;
            continue;
        }
        const unsigned u = units[i];
        if (u == 0)
            break;
        /* units[i + 1] exists: units[i] is not the terminating zero. */
        if (!IsHigh(u) || !IsLow(units[i + 1])) {
            *count = i;
            *bad = u;
            return kZelkLoneSurrogate;
        }
        bytes += 4;
        i += 2;
    }
    *count = i;
    *utf8Bytes = bytes;
    return kZelkOk;
}

void ZelkUnitsToUtf8(const ZelkUnit *units, size_t count, char *out)
{
    const uint32_t *const table = Utf8Table();
    unsigned char *o = (unsigned char *)out;
    size_t i = 0;
    while (i < count) {
#if defined(__SSE2__)
        if (count - i >= 16) {
            const __m128i a = _mm_loadu_si128((const __m128i *)(units + i));
            const __m128i b = _mm_loadu_si128((const __m128i *)(units + i + 8));
            const __m128i any = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16((short)0xFF80));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) {
                _mm_storeu_si128((__m128i *)o, _mm_packus_epi16(a, b));
                i += 16;
                o += 16;
                continue;
            }
        }
#endif
        /* Sixteen units by table before looking for ASCII again, so text
         * that is not ASCII pays for the vector test once per sixteen. Each
         * entry is stored whole (three bytes) and the pointer moves by its
         * length, hence the slack the caller leaves. */
        for (const size_t stop = count - i > 16 ? i + 16 : count; i < stop; ++i) {
            const unsigned u = units[i];
            const uint32_t e = table[u];
            if (e != 0) {
                o[0] = (unsigned char)e;
                o[1] = (unsigned char)(e >> 8);
                o[2] = (unsigned char)(e >> 16);
                o += e >> 24;
                continue;
            }
            /* Measured already: a high surrogate and its low one. */
            const unsigned cp = 0x10000 + ((u - 0xD800) << 10) + ((unsigned)units[i + 1] - 0xDC00);
            o[0] = (unsigned char)(0xF0 | (cp >> 18));
            o[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            o[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            o[3] = (unsigned char)(0x80 | (cp & 0x3F));
            o += 4;
            ++i;
        }
    }
}

ZelkSqlStatus ZelkDecodeUnits(const ZelkUnit *packed, ZelkUnit **text)
{
    /* The library tells why it failed through errno; a library that does
     * not leaves it at 0, which reads as a malformed value. */
    errno = 0;
    if (ReadString(packed, text) == 1)
        return kZelkOk;
    switch (errno) {
    case ENOMEM: return kZelkNoMemory;
    case EOVERFLOW: return kZelkTooLong;
    default: return kZelkNotPacked;
    }
}

ZelkSqlStatus ZelkEncodeUnits(const ZelkUnit *units, size_t count, int level,
                              ZelkSqlAlloc alloc, void *context, size_t *length)
{
    try {
        std::string hex;
        switch (PackUnits(units, count, level, &hex)) {
        case PackStatus::kOk: break;
        case PackStatus::kHoldsNul: return kZelkHoldsNul;
        case PackStatus::kCannotPack: return kZelkCannotPack;
        }
        char *out = alloc(hex.size(), context);
        if (out == nullptr)
            return kZelkNoMemory;
        memcpy(out, hex.data(), hex.size());
        *length = hex.size();
        return kZelkOk;
    } catch (const std::bad_alloc &) {
        return kZelkNoMemory;
    } catch (...) {
        /* std::length_error and the like: a text beyond what can be held. */
        return kZelkCannotPack;
    }
}
