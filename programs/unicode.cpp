/*
 * unicode.cpp - UTF-8 <-> UTF-16 conversion and JSON escaping for the host.
 * Bulk decoding spends much of its time here: ASCII input is widened eight
 * bytes at a time, and output characters are looked up in a table.
 */
#include "unicode.h"

#include <stdint.h>
#include <string.h>

namespace {

inline bool IsHigh(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

/* Writes a code point as UTF-8 at d; returns the end. */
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

/* Eight ASCII bytes, none of them NUL. */
inline bool PlainAscii8(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    const uint64_t zeroByte = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
    return ((v & 0x8080808080808080ull) | zeroByte) == 0;
}

/* Eight bytes to eight units. */
inline void Widen8(const unsigned char *p, ZelkUnit *dst)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* Spread each half across four 16-bit lanes in a register. */
    uint64_t v;
    memcpy(&v, p, 8);
    uint64_t lanes[2] = {v & 0xFFFFFFFFu, v >> 32};
    for (uint64_t &x : lanes) {
        x = (x | x << 16) & 0x0000FFFF0000FFFFull;
        x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    }
    memcpy(dst, lanes, 16);
#else
    for (int i = 0; i < 8; ++i)
        dst[i] = (ZelkUnit)p[i];
#endif
}

/* One multi-byte UTF-8 sequence at *p as one or two units at dst + *k.
 * Overlong forms, encoded surrogates and code points past U+10FFFF are
 * refused. */
bool TakeSequence(const unsigned char **p, const unsigned char *end, ZelkUnit *dst, size_t *k)
{
    const unsigned char *s = *p;
    const unsigned c = *s;
    unsigned extra;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else return false;
    if ((size_t)(end - s) <= extra)
        return false;
    for (unsigned i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return false;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    *p = s + extra + 1;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        dst[(*k)++] = (ZelkUnit)(0xD800 + (cp >> 10));
        dst[(*k)++] = (ZelkUnit)(0xDC00 + (cp & 0x3FF));
    } else {
        dst[(*k)++] = (ZelkUnit)cp;
    }
    return true;
}

size_t UnitCount(const ZelkUnit *u)
{
    size_t n = 0;
    while (u[n] != 0)
        ++n;
    return n;
}

} // namespace

Utf8Status Utf8ToUnits(const char *s, size_t length, UnitString *buffer, size_t *count)
{
    /* Every byte gives at most one unit. */
    if (buffer->size() < length + 1)
        buffer->resize(length + 1);
    ZelkUnit *dst = &(*buffer)[0];
    const unsigned char *p = (const unsigned char *)s;
    const unsigned char *end = p + length;
    size_t k = 0;
    while (p < end) {
        if (end - p >= 8 && PlainAscii8(p)) {
            Widen8(p, dst + k);
            k += 8;
            p += 8;
            continue;
        }
        unsigned c = *p;
        if (c < 0x80) {
            if (c == 0)
                return Utf8Status::kHoldsNul;
            dst[k++] = (ZelkUnit)c;
            ++p;
            continue;
        }
        if (!TakeSequence(&p, end, dst, &k))
            return Utf8Status::kInvalid;
    }
    dst[k] = 0;
    *count = k;
    return Utf8Status::kOk;
}

/* The UTF-8 of every unit below U+10000, looked up rather than computed:
 * bytes in the low 24 bits, first byte lowest, and their number in the top
 * 8 bits; 0 for the zero unit and for surrogates, which need a look at their
 * neighbour. 256 KiB, made once. */
const uint32_t *Utf8Table()
{
    static const uint32_t *const table = [] {
        static uint32_t t[0x10000];
        for (unsigned cp = 1; cp < 0x10000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            char b[4] = {0, 0, 0, 0};
            const size_t n = (size_t)(PutUtf8(cp, b) - b);
            t[cp] = (uint32_t)(unsigned char)b[0] | (uint32_t)(unsigned char)b[1] << 8 |
                    (uint32_t)(unsigned char)b[2] << 16 | (uint32_t)n << 24;
        }
        return t;
    }();
    return table;
}

size_t AppendUtf8(const ZelkUnit *u, std::string *out)
{
    /* One pass, without counting the units first: room is made a chunk at a
     * time, small for the short texts that are most values. No unit takes
     * more than three bytes; a pair takes four for two units, the second of
     * which may lie past the chunk, hence the slack. */
    const uint32_t *const table = Utf8Table();
    size_t pos = out->size();
    size_t i = 0;
    size_t replaced = 0;
    size_t chunk = 64;
    for (bool done = false; !done; chunk = chunk < 8192 ? 2 * chunk : chunk) {
        out->resize(pos + 3 * chunk + 4);
        char *const begin = &(*out)[0];
        char *d = begin + pos;
        for (const size_t stop = i + chunk; i < stop; ++i) {
            const unsigned cp = u[i];
            const uint32_t e = table[cp];
            if (e != 0) {
                d[0] = (char)e;
                d[1] = (char)(e >> 8);
                d[2] = (char)(e >> 16);
                d += e >> 24;
            } else if (cp == 0) {
                done = true;
                break;
            } else if (IsHigh(cp) && IsLow(u[i + 1])) {
                /* u[i + 1] exists: u[i] is not the terminating zero. */
                d = PutUtf8(0x10000 + ((cp - 0xD800) << 10) + ((unsigned)u[i + 1] - 0xDC00), d);
                ++i;
            } else {
                d = PutUtf8(0xFFFD, d);
                ++replaced;
            }
        }
        pos = (size_t)(d - begin);
    }
    out->resize(pos);
    return replaced;
}

void AppendJsonString(const ZelkUnit *u, std::string *out)
{
    static const char kHex[] = "0123456789abcdef";
    const size_t n = UnitCount(u);
    const size_t at = out->size();
    /* At most six bytes a unit (\uXXXX), and the two quotes. */
    out->resize(at + 6 * n + 2);
    char *const begin = &(*out)[0];
    char *d = begin + at;
    *d++ = '"';
    for (size_t i = 0; i < n; ++i) {
        unsigned cp = u[i];
        if (cp >= 0x20 && cp < 0x80 && cp != '"' && cp != '\\') {
            *d++ = (char)cp;
            continue;
        }
        char escape = 0;
        switch (cp) {
        case '"': escape = '"'; break;
        case '\\': escape = '\\'; break;
        case '\b': escape = 'b'; break;
        case '\f': escape = 'f'; break;
        case '\n': escape = 'n'; break;
        case '\r': escape = 'r'; break;
        case '\t': escape = 't'; break;
        default: break;
        }
        if (escape != 0) {
            *d++ = '\\';
            *d++ = escape;
        } else if (IsHigh(cp) && i + 1 < n && IsLow(u[i + 1])) {
            d = PutUtf8(0x10000 + ((cp - 0xD800) << 10) + ((unsigned)u[i + 1] - 0xDC00), d);
            ++i;
        } else if (cp < 0x20 || IsHigh(cp) || IsLow(cp) || cp == 0x2028 || cp == 0x2029) {
            /* U+2028 and U+2029 are line ends to JavaScript's line splitters. */
            *d++ = '\\';
            *d++ = 'u';
            *d++ = kHex[cp >> 12];
            *d++ = kHex[(cp >> 8) & 15];
            *d++ = kHex[(cp >> 4) & 15];
            *d++ = kHex[cp & 15];
        } else {
            d = PutUtf8(cp, d);
        }
    }
    *d++ = '"';
    out->resize((size_t)(d - begin));
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace {

/* UTF-8 bytes [p, end) as units at dst + *k; false if not valid UTF-8. */
bool Utf8Stretch(const char *p, const char *end, ZelkUnit *dst, size_t *k)
{
    const unsigned char *u = (const unsigned char *)p;
    const unsigned char *stop = (const unsigned char *)end;
    while (u < stop) {
        if (*u < 0x80)
            dst[(*k)++] = (ZelkUnit)*u++;
        else if (!TakeSequence(&u, stop, dst, k))
            return false;
    }
    return true;
}

} // namespace

JsonStringStatus JsonStringToUnits(const char *s, size_t length, UnitString *buffer,
                                   size_t *count)
{
    /* The units never outnumber the bytes. */
    if (buffer->size() < length + 1)
        buffer->resize(length + 1);
    const char *p = s;
    const char *end = s + length;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    if (end - p < 2 || *p != '"' || end[-1] != '"')
        return JsonStringStatus::kInvalid;
    ++p;
    --end;
    ZelkUnit *const dst = &(*buffer)[0];
    size_t k = 0;
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\' && *p != '"' && (unsigned char)*p >= 0x20)
            ++p;
        if (p > run) {
            /* The plain stretch is UTF-8 (no NUL: that is below 0x20). */
            if (!Utf8Stretch(run, p, dst, &k))
                return JsonStringStatus::kInvalid;
            continue;
        }
        if (*p != '\\' || end - p < 2)
            return JsonStringStatus::kInvalid;
        const char e = p[1];
        p += 2;
        unsigned u;
        switch (e) {
        case '"': u = '"'; break;
        case '\\': u = '\\'; break;
        case '/': u = '/'; break;
        case 'b': u = '\b'; break;
        case 'f': u = '\f'; break;
        case 'n': u = '\n'; break;
        case 'r': u = '\r'; break;
        case 't': u = '\t'; break;
        case 'u': {
            if (end - p < 4)
                return JsonStringStatus::kInvalid;
            u = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = HexValue(p[i]);
                if (h < 0)
                    return JsonStringStatus::kInvalid;
                u = u << 4 | (unsigned)h;
            }
            p += 4;
            break;
        }
        default: return JsonStringStatus::kInvalid;
        }
        /* Escapes are taken unit by unit, so an unpaired surrogate, which
         * decode --json writes for a text that holds one, comes back as it
         * was. */
        if (u == 0)
            return JsonStringStatus::kHoldsNul;
        dst[k++] = (ZelkUnit)u;
    }
    dst[k] = 0;
    *count = k;
    return JsonStringStatus::kOk;
}

bool NeedsCsvQuotes(const char *s, size_t length, char separator)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = s[i];
        if (c == separator || c == '"' || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

void AppendCsvField(const char *s, size_t length, char separator, std::string *out)
{
    if (!NeedsCsvQuotes(s, length, separator)) {
        out->append(s, length);
        return;
    }
    out->push_back('"');
    for (size_t i = 0; i < length; ++i) {
        if (s[i] == '"')
            out->push_back('"');
        out->push_back(s[i]);
    }
    out->push_back('"');
}
