/*
 * test_util.cpp - shared test helpers; see test_util.h.
 */
#include "test_util.h"

#include <stdexcept>

#include <zlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace zelktest {

Units U(const char *ascii)
{
    Units out;
    // A zero byte ends the input. Widening through unsigned char avoids sign extension, so bytes
    // above 0x7F keep their value.
    for (const char *p = ascii; *p; ++p)
        out.push_back((ZelkUnit)(unsigned char)*p);
    return out;
}

Units U(const std::u16string &s)
{
    return Units(s.begin(), s.end());
}

Bytes Utf16Le(const std::u16string &text)
{
    Bytes out;
    out.reserve(text.size() * 2);
    // Shifting and masking fix the order as low byte first on any host: U+00E9 becomes E9 00.
    for (char16_t c : text) {
        out.push_back((uint8_t)(c & 0xFF));
        out.push_back((uint8_t)(c >> 8));
    }
    return out;
}

std::string ToHex(const Bytes &bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Accepts both letter cases and throws std::invalid_argument for an odd length or any other
// character, so a mistyped test value cannot pass as shorter data.
Bytes FromHex(const std::string &hex)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex length");
    Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back((uint8_t)(value(hex[i]) << 4 | value(hex[i + 1])));
    return out;
}

Bytes PackBytes(const Bytes &raw, int level, int windowBits, int strategy)
{
    z_stream zs = {};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The buffer is sized for the worst case up front because deflate is called just once, with
    // Z_FINISH, and is never given more room.
    Bytes out(deflateBound(&zs, (uLong)raw.size()) + 16);
    zs.next_in = const_cast<Bytef *>(raw.data());
    zs.avail_in = (uInt)raw.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    const int status = deflate(&zs, Z_FINISH);
    const size_t produced = out.size() - zs.avail_out;
    // The stream state is released before the status is checked, so the throw below does not leak
    // it.
    deflateEnd(&zs);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    out.resize(produced);
    // Removes the two-byte zlib header, so windowBits must be positive, asking for one.
    out.erase(out.begin(), out.begin() + 2);
    return out;
}

Units PackText(const std::u16string &text, int level, int windowBits)
{
    return U(ToHex(PackBytes(Utf16Le(text), level, windowBits)).c_str());
}

std::u16string Prose(size_t units, uint32_t seed)
{
    static const char16_t *const kWords[] = {
        u"the", u"import", u"value", u"record", u"stored", u"text", u"of", u"and",
        u"caf\u00e9", u"na\u00efve", u"r\u00e9sum\u00e9", u"\u00fcber", u"stra\u00dfe",
        u"\u6587\u5b57", u"\u8868\u793a", u"\u30c7\u30fc\u30bf", u"\u6f22\u5b57\u5909\u63db",
        u"packed", u"zlib", u"window", u"Ma\u00f1ana", u"\u00c5ngstr\u00f6m",
    };
    const size_t count = sizeof kWords / sizeof kWords[0];
    std::u16string out;
    uint32_t state = seed * 2654435761u + 1;
    while (out.size() < units) {
        state = state * 1664525u + 1013904223u;
        // Uses the upper 16 bits to choose a word; the separator comes from bits 8 to 10, a full
        // stop when all three are 0.
        out += kWords[(state >> 16) % count];
        out += (state & 0x700) == 0 ? u". " : u" ";
    }
    // Cuts the overshoot of the last word, so the length is exact.
    out.resize(units);
    return out;
}

// The release must match the allocation: the block has to come from the process heap on Windows
// and from the malloc family elsewhere.
void ReleaseText(ZelkUnit *text)
{
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, text);
#else
    free(text);
#endif
}

} // namespace zelktest
