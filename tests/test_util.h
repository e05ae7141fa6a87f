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

/* Releases a block returned by ReadString the way a host must. */
void ReleaseText(ZelkUnit *text);

} // namespace zelktest

#endif
