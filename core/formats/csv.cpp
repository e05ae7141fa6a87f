/*
 * csv.cpp - splitting a CSV record into its fields, and writing one. Debian's
 * one C CSV library (libcsv) has no mingw-w64 build and hands out unquoted
 * content only, not where a field lies, which copying fields unchanged needs;
 * hence this small reader and writer.
 */
#include "csv.h"

void SplitCsvRecord(const char *s, size_t n, char sep, std::vector<CsvField> *fields)
{
    fields->clear();
    size_t i = 0;
    for (;;) {
        CsvField f{i, i, false};
        if (i < n && s[i] == '"') {
            f.quoted = true;
            ++i;
            while (i < n) {
                if (s[i] == '"') {
                    if (i + 1 < n && s[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        }
        while (i < n && s[i] != sep)
            ++i;
        f.end = i;
        fields->push_back(f);
        if (i >= n)
            return;
        ++i; /* the separator */
    }
}

void CsvFieldContent(const char *s, const CsvField &f, std::string *content)
{
    content->clear();
    if (!f.quoted) {
        content->assign(s + f.start, f.end - f.start);
        return;
    }
    size_t i = f.start + 1;
    while (i < f.end) {
        if (s[i] == '"') {
            if (i + 1 < f.end && s[i + 1] == '"') {
                content->push_back('"');
                i += 2;
                continue;
            }
            /* The closing quote; anything after it is kept as data. */
            content->append(s + i + 1, f.end - i - 1);
            return;
        }
        content->push_back(s[i++]);
    }
}

namespace {

bool NeedsCsvQuotes(const char *s, size_t length, char separator)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = s[i];
        if (c == separator || c == '"' || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

} // namespace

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
