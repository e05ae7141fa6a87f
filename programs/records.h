/*
 * records.h - what one batch of records becomes, for every command (decode,
 * encode, explain) and every input form: plain values a line (or NUL-ended), JSON strings a line, CSV or
 * TSV records with chosen columns, JSON Lines with a chosen field. The
 * pipeline runs it on each worker thread.
 */
#ifndef ZELKIMPORT_PROGRAMS_RECORDS_H
#define ZELKIMPORT_PROGRAMS_RECORDS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline.h"

class RunNotes;

enum class RecordForm { kValues, kCsv, kJsonLines };

struct RecordOptions {
    bool encode = false;         /* else decode */
    bool explain = false;        /* explain each value instead of decoding it */
    bool strict = false;         /* a text that leaves something out is a failure */
    bool salvage = false;        /* decode: a damaged or cut value gives what inflated */
    int level = 6;               /* encode: zlib level */
    RecordForm form = RecordForm::kValues;
    bool jsonIn = false;         /* values: each a JSON string (encode --json) */
    bool jsonOut = false;        /* values: each written as a JSON string */
    char inSeparator = '\n';     /* ends a value on input: LF (CRLF too) or NUL */
    char outSeparator = '\n';
    char fieldSeparator = ',';   /* CSV ',' or TSV '\t' */
    std::vector<size_t> columns; /* 0-based, for kCsv */
    std::vector<std::string> columnNames; /* as the user named them */
    std::string field;           /* for kJsonLines */
    bool failFast = false;
    bool quiet = false;
    uint64_t maxValueSize = 0;   /* bytes; 0: no limit of the tool's own */
    const char *recordWord = "line";
    RunNotes *notes = nullptr;   /* the report, and the count of texts that left something out */
};

std::unique_ptr<BatchWorker> MakeRecordWorker(const RecordOptions &options);

#endif
