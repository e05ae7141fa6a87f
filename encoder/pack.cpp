/*
 * pack.cpp - deflates a text into packed text. The decoder refuses a stream
 * that inflates past ten times its own length, so a text that compresses
 * better than that is deflated again in a form that compresses less: first
 * Huffman coding alone (at least one bit per byte, so at most about 8 : 1),
 * then stored blocks (which expand). Each candidate is checked by decoding it
 * with ReadString, exactly as a host will.
 */
#include "pack.h"

#include <string.h>

#include <vector>

#include <zlib.h>


#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace {

/* ReadString's block goes back to the process heap. */
void ReleaseText(ZelkUnit *text)
{
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, text);
#else
    free(text);
#endif
}

/* Deflates `raw` into a whole zlib stream, header included. */
bool Deflate(const std::vector<unsigned char> &raw, int level, int strategy,
             std::vector<unsigned char> *stream)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        return false;
    stream->resize(deflateBound(&z, (uLong)raw.size()));
    z.next_in = const_cast<unsigned char *>(raw.data());
    z.next_out = stream->data();
    z.avail_out = (uInt)stream->size();
    /* avail_in is an unsigned int: a very long text goes in in pieces. */
    size_t left = raw.size();
    int status = Z_OK;
    while (status == Z_OK) {
        const size_t piece = left > (1u << 30) ? (1u << 30) : left;
        z.avail_in = (uInt)piece;
        status = deflate(&z, piece == left ? Z_FINISH : Z_NO_FLUSH);
        left -= piece - z.avail_in;
        if (status == Z_BUF_ERROR)
            break;
    }
    const bool ok = status == Z_STREAM_END;
    stream->resize(z.total_out);
    deflateEnd(&z);
    return ok;
}

/* The decoder's capacity: 10 x (n + 2) inflated bytes for n packed bytes,
 * that is ten times the whole stream. */
bool FitsCapacity(size_t textBytes, size_t streamBytes)
{
    return textBytes <= 10 * streamBytes;
}

void AppendHex(const std::vector<unsigned char> &stream, std::string *hex)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const size_t at = hex->size();
    hex->resize(at + 2 * (stream.size() - 2));
    char *d = &(*hex)[at];
    for (size_t i = 2; i < stream.size(); ++i) {
        *d++ = kDigits[stream[i] >> 4];
        *d++ = kDigits[stream[i] & 15];
    }
}

/* Whether ReadString gives back exactly the text from this packed text. */
bool DecodesTo(const char *hex, size_t length, const ZelkUnit *units, size_t count)
{
    std::basic_string<ZelkUnit> packed(hex, hex + length);
    ZelkUnit *text = nullptr;
    if (ReadString(packed.c_str(), &text) != 1)
        return false;
    bool same = true;
    for (size_t i = 0; same && i < count; ++i)
        same = text[i] == units[i];
    same = same && text[count] == 0;
    ReleaseText(text);
    return same;
}

} // namespace

PackStatus PackUnits(const ZelkUnit *units, size_t count, int level, std::string *hex)
{
    std::vector<unsigned char> raw(2 * count);
    for (size_t i = 0; i < count; ++i) {
        if (units[i] == 0)
            return PackStatus::kHoldsNul;
        raw[2 * i] = (unsigned char)(units[i] & 0xFF);
        raw[2 * i + 1] = (unsigned char)(units[i] >> 8);
    }

    struct Form { int level, strategy; };
    const Form forms[] = {
        {level, Z_DEFAULT_STRATEGY}, {level, Z_HUFFMAN_ONLY}, {0, Z_DEFAULT_STRATEGY}};
    std::vector<unsigned char> stream;
    const size_t at = hex->size();
    for (const Form &form : forms) {
        if (!Deflate(raw, form.level, form.strategy, &stream) || stream.size() < 2 ||
            !FitsCapacity(raw.size(), stream.size()))
            continue;
        AppendHex(stream, hex);
        if (DecodesTo(hex->data() + at, hex->size() - at, units, count))
            return PackStatus::kOk;
        hex->resize(at);
    }
    return PackStatus::kCannotPack;
}
