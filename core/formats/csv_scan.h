/*
 * csv_scan.h - where a CSV (or TSV) record ends, one byte at a time: a
 * line end inside a quoted field is data, as the field reader takes it. The
 * command-line host's line reader (which also cuts long fields as it reads)
 * and the page's file reader (a file in pieces) keep this state between
 * reads, so a record split across them is scanned once.
 */
#ifndef ZELKIMPORT_CORE_FORMATS_CSV_SCAN_H
#define ZELKIMPORT_CORE_FORMATS_CSV_SCAN_H

#include <stdint.h>

enum CsvState : uint8_t { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted, kAfterQuoted };

/* What the byte was, for a reader that keeps fields' content. */
enum CsvByte : uint8_t {
    kCsvMarkup = 0,     /* an opening or closing quote */
    kCsvContent = 1,    /* a byte of the field's content (a doubled quote's second one too) */
    kCsvFieldEnd = 2,   /* the separator */
    kCsvRecordEnd = 4,  /* the line end that ends the record */
    kCsvClosed = 8,     /* (with one of the above) the quote before it closed its field */
};

/* Takes byte c of a record into *state; returns what it was. */
inline unsigned CsvStep(CsvState *state, char c, char separator)
{
    unsigned closed = 0;
    switch (*state) {
    case kQuoted:
        if (c == '"') {
            *state = kQuoteInQuoted;
            return kCsvMarkup;
        }
        return kCsvContent;
    case kQuoteInQuoted:
        if (c == '"') {
            *state = kQuoted;
            return kCsvContent;
        }
        *state = kAfterQuoted;
        closed = kCsvClosed;
        break;
    default:
        break;
    }
    if (c == separator) {
        *state = kFieldStart;
        return kCsvFieldEnd | closed;
    }
    if (c == '\n') {
        *state = kFieldStart;
        return kCsvRecordEnd | closed;
    }
    if (c == '"' && *state == kFieldStart) {
        *state = kQuoted;
        return kCsvMarkup;
    }
    /* A quote inside an unquoted field is data, as the field reader takes it. */
    if (*state == kFieldStart)
        *state = kUnquoted;
    return kCsvContent | closed;
}

#endif
