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

#include <new>
#include <vector>

#include <zlib.h>

#include "decode.h"
#include "utf.h"

namespace zelk {

namespace {

/* The three forms tried in turn: the level asked for, Huffman coding only,
 * stored blocks. */
constexpr int kForms = 3;

/* Past this, a buffer is given back rather than kept for the next text. */
constexpr size_t kLargeBytes = 4u << 20;

void Release(std::vector<unsigned char> *v)
{
    std::vector<unsigned char>().swap(*v);
}

/* The text as UTF-16LE bytes. */
void Widen(const ZelkUnit *units, size_t count, std::vector<unsigned char> *raw)
{
    raw->resize(2 * count);
    for (size_t i = 0; i < count; ++i) {
        (*raw)[2 * i] = (unsigned char)(units[i] & 0xFF);
        (*raw)[2 * i + 1] = (unsigned char)(units[i] >> 8);
    }
}

/* One deflate stream, kept for as long as its form's level stays the same
 * and reset between texts. */
struct Stream {
    z_stream z;
    bool open = false;
    int level = -1;
};

} // namespace

struct Packer::State {
    Stream streams[kForms];
    std::vector<unsigned char> raw;
    std::vector<unsigned char> deflated;
    UnitString packed;

    /* Buffers grown for one long text are not kept for the next. */
    void Trim()
    {
        if (raw.capacity() > kLargeBytes)
            Release(&raw);
        if (deflated.capacity() > kLargeBytes)
            Release(&deflated);
        if (packed.capacity() > kLargeBytes)
            UnitString().swap(packed);
    }

    ~State()
    {
        for (Stream &s : streams)
            if (s.open)
                deflateEnd(&s.z);
    }
};

namespace {

/* A stream for the form, ready for a new text; Z_OK or zlib's status. */
int Ready(Stream *s, int level, int strategy)
{
    if (s->open && s->level == level)
        return deflateReset(&s->z);
    if (s->open) {
        deflateEnd(&s->z);
        s->open = false;
    }
    memset(&s->z, 0, sizeof s->z);
    const int status = deflateInit2(&s->z, level, Z_DEFLATED, 15, 8, strategy);
    if (status == Z_OK) {
        s->open = true;
        s->level = level;
    }
    return status;
}

/* Deflates `raw` into a whole zlib stream, header included; Z_OK, or zlib's
 * status (Z_MEM_ERROR when it had no memory). */
int Deflate(z_stream *z, const std::vector<unsigned char> &raw,
            std::vector<unsigned char> *stream)
{
    stream->resize(deflateBound(z, (uLong)raw.size()));
    z->next_in = const_cast<unsigned char *>(raw.data());
    z->next_out = stream->data();
    z->avail_out = (uInt)stream->size();
    /* avail_in is an unsigned int: a very long text goes in in pieces. */
    size_t left = raw.size();
    int status = Z_OK;
    while (status == Z_OK) {
        const size_t piece = left > (1u << 30) ? (1u << 30) : left;
        z->avail_in = (uInt)piece;
        status = deflate(z, piece == left ? Z_FINISH : Z_NO_FLUSH);
        left -= piece - z->avail_in;
    }
    stream->resize(z->total_out);
    return status == Z_STREAM_END ? Z_OK : status;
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

enum class Check { kSame, kDiffers, kOutOfMemory };

/* Whether ReadString gives back exactly the text from this packed text. */
Check DecodesTo(const char *hex, size_t length, const ZelkUnit *units, size_t count,
                UnitString *packed)
{
    packed->assign(hex, hex + length);
    DecodedText text;
    const DecodeStatus status = DecodePacked(packed->c_str(), length, &text);
    if (status != DecodeStatus::kOk)
        return status == DecodeStatus::kNoMemory ? Check::kOutOfMemory : Check::kDiffers;
    const bool same = text.shape.length == count &&
                      memcmp(text.units, units, count * sizeof(ZelkUnit)) == 0;
    ReleaseText(text.units);
    return same ? Check::kSame : Check::kDiffers;
}

} // namespace

Packer::Packer() : state_(new (std::nothrow) State) {}

Packer::~Packer() = default;

PackStatus Packer::Pack(const ZelkUnit *units, size_t count, int level, std::string *hex)
{
    outOfMemory_ = false;
    const size_t at = hex->size();
    try {
        if (!state_)
            state_.reset(new State);
        State &st = *state_;
        for (size_t i = 0; i < count; ++i)
            if (units[i] == 0)
                return PackStatus::kHoldsNul;
        Widen(units, count, &st.raw);
        struct Form { int level, strategy; };
        const Form forms[kForms] = {
            {level, Z_DEFAULT_STRATEGY}, {level, Z_HUFFMAN_ONLY}, {0, Z_DEFAULT_STRATEGY}};
        for (int f = 0; f < kForms; ++f) {
            if (st.raw.size() != 2 * count)
                Widen(units, count, &st.raw);
            int status = Ready(&st.streams[f], forms[f].level, forms[f].strategy);
            if (status == Z_OK)
                status = Deflate(&st.streams[f].z, st.raw, &st.deflated);
            if (status == Z_MEM_ERROR) {
                outOfMemory_ = true;
                break;
            }
            if (status != Z_OK || st.deflated.size() < 2 ||
                !FitsCapacity(st.raw.size(), st.deflated.size()))
                continue;
            AppendHex(st.deflated, hex);
            if (st.raw.size() > kLargeBytes) {
                /* The digits hold the stream now, and checking a long text
                 * needs room of its own; raw is made again if another form
                 * must be tried. */
                Release(&st.deflated);
                Release(&st.raw);
            }
            const Check check =
                DecodesTo(hex->data() + at, hex->size() - at, units, count, &st.packed);
            if (check == Check::kSame) {
                st.Trim();
                return PackStatus::kOk;
            }
            hex->resize(at);
            if (check == Check::kOutOfMemory) {
                outOfMemory_ = true;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        outOfMemory_ = true;
    }
    if (state_)
        state_->Trim();
    hex->resize(at);
    return PackStatus::kCannotPack;
}

PackStatus PackUnits(const ZelkUnit *units, size_t count, int level, std::string *hex)
{
    Packer packer;
    return packer.Pack(units, count, level, hex);
}

} // namespace zelk
