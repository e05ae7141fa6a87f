/*
 * zelkimport.cpp - command-line host: decodes packed text given as arguments
 * and prints each text as UTF-8, a line each.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelkImport.h"

#if defined(_WIN32)
#include <windows.h>
static void ReleaseText(ZelkUnit *text) { HeapFree(GetProcessHeap(), 0, text); }
#else
static void ReleaseText(ZelkUnit *text) { free(text); }
#endif

namespace {

/* Packed text is ASCII in practice, but white space such as U+3000 is part of
 * what the library reads, so arguments are taken as UTF-8. */
bool Utf8ToUnits(const char *s, std::u16string *out)
{
    out->clear();
    const unsigned char *p = (const unsigned char *)s;
    while (*p) {
        unsigned c = *p++;
        unsigned extra;
        unsigned cp;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else return false;
        for (unsigned i = 0; i < extra; ++i) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (*p++ & 0x3F);
        }
        static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back((char16_t)(0xD800 + (cp >> 10)));
            out->push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back((char16_t)cp);
        }
    }
    return true;
}

/* An unpaired surrogate cannot be written as UTF-8: it becomes U+FFFD. */
std::string UnitsToUtf8(const ZelkUnit *u)
{
    std::string out;
    for (size_t i = 0; u[i] != 0; ++i) {
        unsigned cp = u[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | cp >> 6);
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | cp >> 12);
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | cp >> 18);
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

int Usage(FILE *to)
{
    fputs("usage: zelkimport decode PACKED...\n"
          "Decodes each packed text and prints its text as UTF-8, a line each.\n",
          to);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage(stderr);
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
        return Usage(stdout) & 0;
    if (strcmp(argv[1], "decode") != 0 || argc < 3)
        return Usage(stderr);

    int status = 0;
    for (int i = 2; i < argc; ++i) {
        std::u16string units;
        ZelkUnit *text = nullptr;
        if (!Utf8ToUnits(argv[i], &units)) {
            fprintf(stderr, "zelkimport: argument %d: not valid UTF-8\n", i - 1);
        } else if (ReadString((const ZelkUnit *)units.c_str(), &text) != 1) {
            fprintf(stderr, "zelkimport: argument %d (%s): not a valid packed text\n",
                    i - 1, argv[i]);
        } else {
            const std::string utf8 = UnitsToUtf8(text);
            ReleaseText(text);
            fwrite(utf8.data(), 1, utf8.size(), stdout);
            fputc('\n', stdout);
            continue;
        }
        fputc('\n', stdout);
        status = 1;
    }
    return status;
}
