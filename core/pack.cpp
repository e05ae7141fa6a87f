/*
 * pack.cpp - deflates a text into packed text. The decoder refuses a stream
 * that inflates past ten times its own length, so a text that compresses
 * better than that is deflated again in a form that compresses less: first
 * Huffman coding alone (at least one bit per byte, so at most about 8 : 1),
 * then stored blocks (which expand). Each candidate is checked by decoding it
 * with ReadString, exactly as a host will.
 *
 * The level's own form is libdeflate's compressor for the lengths where it
 * is faster than zlib for the same size (pack.h says which and why), zlib's
 * deflate otherwise; the fallbacks are zlib's, as libdeflate has no
 * Huffman-only form and they are rare. Which road a text takes depends on
 * its length alone, so every host writes the same digits for it.
 */
#include "pack.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <vector>

#include <zlib.h>

#include "libdeflate.h"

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

/* With a check, the work goes in pieces of about a millisecond, so a stop
 * is heard soon; without one, in one go. */
constexpr size_t kPieceUnits = 1u << 20;
constexpr size_t kDeflatePiece = 256u << 10; /* deflate is the slow part */

/* The check, or none. */
struct Stopper {
    const PackCheck *check;
    bool Stop() const { return check != nullptr && check->stop(check->context); }
    size_t Piece(size_t units) const { return check != nullptr ? units : SIZE_MAX; }
};

/* The text as UTF-16LE bytes; false when the check stopped it. */
bool Widen(const ZelkUnit *units, size_t count, std::vector<unsigned char> *raw,
           const Stopper &stopper)
{
    /* Grown a piece at a time inside the room reserved, since growing
     * fills with zeros, as long as a piece's work itself. */
    raw->clear();
    raw->reserve(2 * count);
    const size_t piece = stopper.Piece(kPieceUnits);
    for (size_t at = 0; at < count;) {
        if (stopper.Stop())
            return false;
        const size_t end = count - at > piece ? at + piece : count;
        raw->resize(2 * end);
        for (size_t i = at; i < end; ++i) {
            (*raw)[2 * i] = (unsigned char)(units[i] & 0xFF);
            (*raw)[2 * i + 1] = (unsigned char)(units[i] >> 8);
        }
        at = end;
    }
    return true;
}

/* Deflate's status for a stop of the check's (zlib's own are small). */
constexpr int kStopped = -1000;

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
    /* libdeflate's, for the level's own form; kept while the level stays. */
    libdeflate_compressor *compressor = nullptr;
    int compressorLevel = -1;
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

    /* Deflates `raw` into a whole zlib stream with libdeflate at `level`;
     * Z_OK, Z_MEM_ERROR when it had no memory for its compressor, or
     * Z_STREAM_ERROR for a level outside zlib's 0-9, as deflateInit2 says. */
    int DeflateAtOnce(int level)
    {
        if (level < 0 || level > 9)
            return Z_STREAM_ERROR;
        if (compressor == nullptr || compressorLevel != level) {
            libdeflate_free_compressor(compressor);
            compressor = libdeflate_alloc_compressor(level);
            compressorLevel = level;
            if (compressor == nullptr)
                return Z_MEM_ERROR;
        }
        const size_t bound = libdeflate_zlib_compress_bound(compressor, raw.size());
        deflated.resize(bound);
        const size_t made =
            libdeflate_zlib_compress(compressor, raw.data(), raw.size(), deflated.data(), bound);
        deflated.resize(made);
        /* Never 0 with room for the bound; should it be, the next form is tried. */
        return made != 0 ? Z_OK : Z_BUF_ERROR;
    }

    ~State()
    {
        libdeflate_free_compressor(compressor);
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
 * status (Z_MEM_ERROR when it had no memory), or kStopped. */
int Deflate(z_stream *z, const std::vector<unsigned char> &raw,
            std::vector<unsigned char> *stream, const Stopper &stopper)
{
    const size_t bound = deflateBound(z, (uLong)raw.size());
    /* Checked, the room is grown with the input (see Widen): a piece never
     * gives more than itself and an eighth, and what deflate still holds
     * (its pending buffer is 64 KiB) fits in the rest; should the end need
     * more, deflate says so and the loop gives more. */
    stream->clear();
    stream->reserve(bound);
    stream->resize(stopper.check != nullptr ? 0 : bound);
    z->next_in = const_cast<unsigned char *>(raw.data());
    z->next_out = stream->data();
    /* avail_in is an unsigned int: a very long text goes in in pieces. */
    size_t left = raw.size();
    const size_t most = stopper.Piece(kDeflatePiece) < (1u << 30) ? kDeflatePiece : (1u << 30);
    int status = Z_OK;
    while (status == Z_OK) {
        if (stopper.Stop())
            return kStopped;
        const size_t piece = left > most ? most : left;
        const size_t made = (size_t)(z->next_out - stream->data());
        const size_t room = made + piece + piece / 8 + (128u << 10);
        if (stream->size() < room)
            stream->resize(room < bound ? room : bound);
        const size_t spare = stream->size() - made;
        z->avail_out = spare > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uInt)spare;
        z->avail_in = (uInt)piece;
        status = deflate(z, piece == left ? Z_FINISH : Z_NO_FLUSH);
        left -= piece - z->avail_in;
    }
    stream->resize((size_t)(z->next_out - stream->data()));
    return status == Z_STREAM_END ? Z_OK : status;
}

/* The decoder's capacity: 10 x (n + 2) inflated bytes for n packed bytes,
 * that is ten times the whole stream. */
bool FitsCapacity(size_t textBytes, size_t streamBytes)
{
    return textBytes <= 10 * streamBytes;
}

/* False when the check stopped it. */
bool AppendHex(const std::vector<unsigned char> &stream, std::string *hex,
               const Stopper &stopper)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const size_t at = hex->size();
    hex->reserve(at + 2 * (stream.size() - 2));
    const size_t piece = stopper.Piece(2 * kPieceUnits);
    for (size_t i = 2; i < stream.size();) {
        if (stopper.Stop())
            return false;
        const size_t end = stream.size() - i > piece ? i + piece : stream.size();
        const size_t from = hex->size();
        hex->resize(from + 2 * (end - i));
        char *d = &(*hex)[from];
        for (; i < end; ++i) {
            *d++ = kDigits[stream[i] >> 4];
            *d++ = kDigits[stream[i] & 15];
        }
    }
    return true;
}

enum class Check { kSame, kDiffers, kOutOfMemory, kStopped };

/* Whether ReadString gives back exactly the text from this packed text. */
Check DecodesTo(const char *hex, size_t length, const ZelkUnit *units, size_t count,
                UnitString *packed, const Stopper &stopper)
{
    packed->clear();
    packed->reserve(length);
    const size_t piece = stopper.Piece(kPieceUnits);
    for (size_t at = 0; at < length;) {
        if (stopper.Stop())
            return Check::kStopped;
        const size_t end = length - at > piece ? at + piece : length;
        packed->append(hex + at, hex + end);
        at = end;
    }
    if (stopper.Stop())
        return Check::kStopped;
    DecodedText text;
    const DecodeStatus status = DecodePacked(packed->c_str(), length, &text);
    if (status != DecodeStatus::kOk)
        return status == DecodeStatus::kNoMemory ? Check::kOutOfMemory : Check::kDiffers;
    bool same = text.shape.length == count;
    for (size_t at = 0; same && at < count;) {
        if (stopper.Stop()) {
            ReleaseText(text.units);
            return Check::kStopped;
        }
        const size_t end = count - at > piece ? at + piece : count;
        same = memcmp(text.units + at, units + at, (end - at) * sizeof(ZelkUnit)) == 0;
        at = end;
    }
    ReleaseText(text.units);
    return same ? Check::kSame : Check::kDiffers;
}

} // namespace

Packer::Packer(bool withLibdeflate)
    : state_(new (std::nothrow) State), withLibdeflate_(withLibdeflate) {}

Packer::~Packer() = default;

PackStatus Packer::Pack(const ZelkUnit *units, size_t count, int level, std::string *hex,
                        const PackCheck *check)
{
    outOfMemory_ = false;
    stopped_ = false;
    const Stopper stopper{check};
    const size_t at = hex->size();
    /* Built without exceptions (WebAssembly), a failed new ends the module's
     * call instead, which its host sees as an error of its own. */
#if defined(__cpp_exceptions)
    try {
#endif
        if (!state_)
            state_.reset(new State);
        State &st = *state_;
        const size_t piece = stopper.Piece(kPieceUnits);
        for (size_t from = 0; from < count;) {
            if ((stopped_ = stopper.Stop()))
                break;
            const size_t end = count - from > piece ? from + piece : count;
            for (size_t i = from; i < end; ++i)
                if (units[i] == 0)
                    return PackStatus::kHoldsNul;
            from = end;
        }
        stopped_ = stopped_ || !Widen(units, count, &st.raw, stopper);
        struct Form { int level, strategy; };
        const Form forms[kForms] = {
            {level, Z_DEFAULT_STRATEGY}, {level, Z_HUFFMAN_ONLY}, {0, Z_DEFAULT_STRATEGY}};
        for (int f = 0; f < kForms && !stopped_; ++f) {
            if (st.raw.size() != 2 * count && !Widen(units, count, &st.raw, stopper)) {
                stopped_ = true;
                break;
            }
            const bool oneCall = withLibdeflate_ && st.raw.size() >= kLibdeflateFromBytes &&
                                 st.raw.size() <= kLibdeflateToBytes;
            int status;
            if (f == 0 && oneCall) {
                /* At most about a quarter of a millisecond: the pieces'
                 * stop is asked before it, as between zlib's pieces. */
                status = stopper.Stop() ? kStopped : st.DeflateAtOnce(level);
            } else {
                Stream *s = &st.streams[f];
                status = Ready(s, forms[f].level, forms[f].strategy);
                if (status == Z_OK)
                    status = Deflate(&s->z, st.raw, &st.deflated, stopper);
            }
            if (status == kStopped) {
                stopped_ = true;
                break;
            }
            if (status == Z_MEM_ERROR) {
                outOfMemory_ = true;
                break;
            }
            if (status != Z_OK || st.deflated.size() < 2 ||
                !FitsCapacity(st.raw.size(), st.deflated.size()))
                continue;
            if (!AppendHex(st.deflated, hex, stopper)) {
                stopped_ = true;
                break;
            }
            if (st.raw.size() > kLargeBytes) {
                /* The digits hold the stream now, and checking a long text
                 * needs room of its own; raw is made again if another form
                 * must be tried. */
                Release(&st.deflated);
                Release(&st.raw);
            }
            const Check same = DecodesTo(hex->data() + at, hex->size() - at, units, count,
                                         &st.packed, stopper);
            if (same == Check::kSame) {
                st.Trim();
                return PackStatus::kOk;
            }
            hex->resize(at);
            if (same == Check::kStopped) {
                stopped_ = true;
                break;
            }
            if (same == Check::kOutOfMemory) {
                outOfMemory_ = true;
                break;
            }
        }
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc &) {
        outOfMemory_ = true;
    }
#endif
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
