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

/* After a closing quote only a separator or a line end may come: anything
 * else (byte c, which CsvStep called `what`) leaves the field's end unknown,
 * a quote meant as data or records run together inside one, and the record
 * is malformed. A CR may be a line end of its own (CsvLoneCr). */
inline bool CsvTextAfterQuote(unsigned what, char c)
{
    return (what & kCsvClosed) && (what & kCsvContent) && c != '\r';
}

/* Byte c, just stepped into `state`, is a CR outside quotes: when no LF
 * follows it, it ends its record, as old exports end their lines. */
inline bool CsvLoneCr(char c, CsvState state)
{
    return c == '\r' && state != kQuoted;
}

#endif
