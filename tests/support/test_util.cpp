/*
 * test_util.cpp - shared test helpers; see test_util.h.
 */
#include "test_util.h"

#include <stdexcept>

#include <zlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zelktest {

Units U(const char *ascii)
{
    Units out;
    // Stops at the first zero byte. The step through unsigned char keeps 0xE9 at 0x00E9; where
    // char is signed, a direct cast would give 0xFFE9.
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
    // Low byte first by arithmetic, whatever the host's byte order: U+6587 becomes 87 65.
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
    // The first digit of a pair is the high half: "4a" gives 4 << 4 | 10, which is 0x4A. The even
    // length checked above keeps i + 1 in range.
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back((uint8_t)(value(hex[i]) << 4 | value(hex[i + 1])));
    return out;
}

Bytes PackBytes(const Bytes &raw, int level, int windowBits, int strategy)
{
    z_stream zs = {};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound covers the worst case for these settings, so one Z_FINISH call has room to end
    // the stream, and any status but Z_STREAM_END is an error.
    Bytes out(deflateBound(&zs, (uLong)raw.size()) + 16);
    zs.next_in = const_cast<Bytef *>(raw.data());
    zs.avail_in = (uInt)raw.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    const int status = deflate(&zs, Z_FINISH);
    const size_t produced = out.size() - zs.avail_out;
    deflateEnd(&zs);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    out.resize(produced);
    // The zlib header exists only for a positive windowBits; with a raw stream this would cut
    // compressed data. The checksum at the end stays.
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
        // The sequence depends on the seed alone and wraps at 32 bits. The word is picked from the
        // high half because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        out += kWords[(state >> 16) % count];
        out += (state & 0x700) == 0 ? u". " : u" ";
    }
    // The last word may overshoot, so the text is cut to exactly `units`. No word holds a
    // surrogate pair, so the cut cannot split one.
    out.resize(units);
    return out;
}

unsigned long LastError()
{
#if defined(_WIN32)
    return GetLastError();
#else
    return (unsigned long)errno;
#endif
}

void PresetLastError(unsigned long value)
{
#if defined(_WIN32)
    SetLastError((DWORD)value);
#else
    errno = (int)value;
#endif
}

namespace {
/* A multiple of every system's mapping granularity (64 KiB on Windows). */
constexpr size_t kChunkBytes = 16u << 20;
} // namespace

/* The views cover the text and its zero, which ends the last view; that view
 * is a private copy, so writing the zero changes no other view. */
RepeatedText::RepeatedText(size_t units, ZelkUnit c)
{
    const size_t bytes = (units + 1) * sizeof(ZelkUnit);
    // Rounds up to whole chunks. With 2-byte units, 8388607 units and the zero fill 16777216
    // bytes, one view; one unit more needs 16777218 bytes and so two views.
    const size_t views = (bytes + kChunkBytes - 1) / kChunkBytes;
    const size_t total = views * kChunkBytes;
#if defined(_WIN32)
    HANDLE chunk = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      (DWORD)kChunkBytes, nullptr);
    if (chunk == nullptr)
        return;
    // Stored at once, so that the destructor closes the mapping whichever return below is taken.
    mapping_ = chunk;
    ZelkUnit *fill = (ZelkUnit *)MapViewOfFile(chunk, FILE_MAP_WRITE, 0, 0, kChunkBytes);
    if (fill == nullptr)
        return;
    for (size_t i = 0; i < kChunkBytes / sizeof(ZelkUnit); ++i)
        fill[i] = c;
    UnmapViewOfFile(fill);
    // Find a free range, give it back, and map the views into it; another
    // thread could take it in between, so try a few times.
    for (int attempt = 0; attempt < 8 && views_ == 0; ++attempt) {
        char *range = (char *)VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS);
        if (range == nullptr)
            return;
        VirtualFree(range, 0, MEM_RELEASE);
        base_ = range;
        size_t v = 0;
        for (; v < views; ++v) {
            const DWORD access = v + 1 == views ? FILE_MAP_COPY : FILE_MAP_READ;
            if (MapViewOfFileEx(chunk, access, 0, 0, kChunkBytes, range + v * kChunkBytes) ==
                nullptr)
                break;
            // Counted view by view, so that after a failure Unmap releases just those that were
            // mapped.
            views_ = v + 1;
        }
        // Undoing a partial run sets views_ back to 0, which lets the loop try another range; a
        // complete run leaves it above 0 and ends the loop.
        if (v < views)
            Unmap();
    }
    if (views_ == 0)
        return;
#else
    const int fd = memfd_create("zelk-repeated-text", 0);
    if (fd < 0)
        return;
    // Kept as fd + 1 because descriptor 0 is valid but would look like the null that means no
    // mapping; the destructor takes the 1 off again.
    mapping_ = (void *)(intptr_t)(fd + 1);
    // A new memfd has length 0, and touching a mapped page beyond the file's end would raise
    // SIGBUS, so it gets its size before the fill.
    if (ftruncate(fd, (off_t)kChunkBytes) != 0)
        return;
    ZelkUnit *fill =
        (ZelkUnit *)mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fill == MAP_FAILED)
        return;
    for (size_t i = 0; i < kChunkBytes / sizeof(ZelkUnit); ++i)
        fill[i] = c;
    munmap(fill, kChunkBytes);
    // Reserves the whole range without access first. MAP_FIXED replaces whatever lies at its
    // address, so the views below may only land inside a range this object owns.
    void *range = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (range == MAP_FAILED)
        return;
    base_ = (char *)range;
    // Set before the loop, unlike the Windows branch: the whole range is already mapped here, so a
    // failure at any view must unmap all of it.
    views_ = views;
    for (size_t v = 0; v < views; ++v) {
        const bool last = v + 1 == views;
        if (mmap(base_ + v * kChunkBytes, kChunkBytes, last ? PROT_READ | PROT_WRITE : PROT_READ,
                 (last ? MAP_PRIVATE : MAP_SHARED) | MAP_FIXED, fd, 0) == MAP_FAILED) {
            Unmap();
            return;
        }
    }
#endif
    // The text is aligned to the end of the last view, so its zero is the last unit mapped and the
    // unused units lie before text_. For 8388608 two-byte units in two views, the zero is at index
    // 16777215 and the text starts at 8388607.
    ZelkUnit *end = (ZelkUnit *)(base_ + total) - 1;
    *end = 0;
    text_ = end - units;
}

// Resets views_ and text_, so a second call does nothing and text() reports null. The chunk in
// mapping_ stays open for another attempt or the destructor.
void RepeatedText::Unmap()
{
#if defined(_WIN32)
    for (size_t v = 0; v < views_; ++v)
        UnmapViewOfFile(base_ + v * kChunkBytes);
#else
    if (views_ > 0)
        munmap(base_, views_ * kChunkBytes);
#endif
    views_ = 0;
    text_ = nullptr;
}

RepeatedText::~RepeatedText()
{
    Unmap();
#if defined(_WIN32)
    if (mapping_ != nullptr)
        CloseHandle((HANDLE)mapping_);
#else
    if (mapping_ != nullptr)
        close((int)(intptr_t)mapping_ - 1);
#endif
}

} // namespace zelktest
