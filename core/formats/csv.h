/*
 * csv.h - fields of one CSV (or TSV) record read and written, RFC 4180
 * style: a field in double quotes may hold the separator, line breaks and
 * doubled quotes. Fields are found in place, so those a command does not
 * touch are copied out byte for byte.
 */
#ifndef ZELKIMPORT_PROGRAMS_CSV_H
#define ZELKIMPORT_PROGRAMS_CSV_H

#include <stddef.h>

#include <string>
#include <vector>

struct CsvField {
    size_t start; /* the field as written, quotes included */
    size_t end;
    bool quoted;
};

/* Splits a record (its line end taken off) into fields. A stray quote in an
 * unquoted field is data; text after a closing quote stays in the field. */
void SplitCsvRecord(const char *record, size_t length, char separator,
                    std::vector<CsvField> *fields);

/* The content of a field: its quotes taken off and doubled quotes undone. */
void CsvFieldContent(const char *record, const CsvField &field, std::string *content);

/* Appends a field: as it is, or quoted (in double quotes, a quote doubled)
 * when it holds the separator, a quote, CR or LF. */
void AppendCsvField(const char *s, size_t length, char separator, std::string *out);

#endif
