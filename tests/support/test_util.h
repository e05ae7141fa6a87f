/*
 * test_util.h - helpers the tests share: building packed text with zlib,
 * and turning between byte strings, hex digits and 16-bit unit strings.
 */
#ifndef ZELKIMPORT_TEST_UTIL_H
#define ZELKIMPORT_TEST_UTIL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ZelkImport.h"
#include "decode.h"

namespace zelktest {

using Units = std::basic_string<ZelkUnit>;
using Bytes = std::vector<uint8_t>;

/* Widens ASCII (or already 16-bit) characters one to one. */
Units U(const char *ascii);
Units U(const std::u16string &s);

/* The UTF-16LE bytes of a text. */
Bytes Utf16Le(const std::u16string &text);

/* Upper-case hex digits of bytes, and back (digits only, even count). */
std::string ToHex(const Bytes &bytes);
Bytes FromHex(const std::string &hex);

/* A zlib stream of `raw` made with the given level, window bits and memory
 * level, with its two header bytes dropped: the packed bytes. */
Bytes PackBytes(const Bytes &raw, int level = 6, int windowBits = 15, int strategy = 0);

/* Packed text (upper-case hex, as 16-bit units) of a text. */
Units PackText(const std::u16string &text, int level = 6, int windowBits = 15);

/* A deterministic prose-like text of about `units` code units mixing ASCII,
 * accented Latin and CJK words. */
std::u16string Prose(size_t units, uint32_t seed = 1);

/* What a test sets the host's variable to before a call: a failure must
 * leave it so. Never a real block. */
inline ZelkUnit *const kUntouched = reinterpret_cast<ZelkUnit *>(0x5A5A);

/* Releases a block returned by ReadString the way a host must: with the
 * process heap's own release, as every front end does. */
using zelk::ReleaseText;

/* The calling thread's last error where the platform keeps it (GetLastError
 * on Windows, errno on Linux), and a way to preset it. */
unsigned long LastError();
void PresetLastError(unsigned long value);

/* A NUL-terminated text of `units` copies of one character that takes little
 * memory however long it is: one chunk of the character mapped again and
 * again, side by side. text() is null where the address space could not be
 * had (a 32-bit process may lack a free range that long). */
class RepeatedText {
public:
    RepeatedText(size_t units, ZelkUnit c);
    ~RepeatedText();
    RepeatedText(const RepeatedText &) = delete;
    RepeatedText &operator=(const RepeatedText &) = delete;
    const ZelkUnit *text() const { return text_; }

private:
    void Unmap();
    const ZelkUnit *text_ = nullptr;
    char *base_ = nullptr;
    size_t views_ = 0;
    void *mapping_ = nullptr; // the chunk: a file mapping handle, or a memfd
};

} // namespace zelktest

#endif
