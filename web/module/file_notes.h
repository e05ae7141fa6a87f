/*
 * file_notes.h - what the page tells beside a decoded file, as the
 * command-line host tells it: the --report line of each value that failed
 * or left something out, the explanation's words for the first few of them
 * (the page's table), and what concerns the file as a whole or a record
 * (a quote that never closes, text after a closing quote). records.cpp says
 * what became of each value; this file words it, so the decoding there
 * stays as it was.
 */
#ifndef ZELKIMPORT_WEB_FILE_NOTES_H
#define ZELKIMPORT_WEB_FILE_NOTES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

struct FileNotes {
    /* `csv`: the value is named by "column", else by "field"; `name` is
     * the column as a user of the tool would give it (its header name, or
     * its number), UTF-8. Words are kept for the first `shown` notes. */
    void Open(bool csv, const char *name, size_t n, size_t shown);

    /* Before each piece: what the last one left is read already. */
    void Clear();

    /* A value the library refused or whose text leaves something out, as
     * the core explains it: `n` bytes of UTF-8, or `n` 16-bit units. */
    void Bytes(uint64_t record, const char *value, size_t n);
    void Units(uint64_t record, const uint16_t *value, size_t n);

    /* A value refused before it was tried, by its reason (zelk_core.h's). */
    void Refused(uint64_t record, int32_t reason);

    /* A CSV record whose quote, opened on `line`, never closes. */
    void Unclosed(uint64_t record, uint64_t line);

    /* A CSV record with text after the quote that closes the field opened
     * on `quoteLine`, on `line`: it goes out as it came. */
    void Malformed(uint64_t record, uint64_t quoteLine, uint64_t line);

    std::string lines;    /* the report's JSON lines */
    std::string words;    /* the explanation's line for each of the first notes */
    std::string messages; /* about the file, a line each */

private:
    struct Value;
    void Add(uint64_t record, const Value &v);

    std::string where_; /* "column":NAME or "field":NAME */
    size_t shown_ = 0;
};

#endif
