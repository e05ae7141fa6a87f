/*
 * line_reader.h - reads an input stream as batches of whole records (lines;
 * NUL-ended values; CSV records, whose quoted fields may hold line ends),
 * with no limit on a record's length and a bounded amount held per batch.
 */
#ifndef ZELKIMPORT_PROGRAMS_LINE_READER_H
#define ZELKIMPORT_PROGRAMS_LINE_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct LineBatch {
    uint64_t firstLine = 1;   /* 1-based number of the batch's first line */
    uint64_t endOffset = 0;   /* input bytes consumed up to the batch's end */
    std::string data;         /* the lines as read, line ends included */
    std::vector<size_t> ends; /* per line: offset of its end (LF, or NUL), or
                                 of the data's end for a last line without one */
};

struct LineReader {
    int fd = -1;
    bool ownsFd = false;
    const char *name = "standard input"; /* for messages */
    const char *recordWord = "line";     /* what messages call a record */
    size_t targetBytes = 256 * 1024; /* a batch closes once it holds this */
    size_t maxLines = 4096;          /* ...or this many lines */
    char separator = '\n';           /* what ends a record: LF, or NUL */
    bool quoted = false;             /* CSV: a separator inside quotes is data */
    bool regular = false;            /* a regular file: always ready */
    bool drained = false;            /* the last read took all there was */
    bool hadByteOrderMark = false;
    uint64_t maxValueBytes = 0;      /* plain values: longer ones are cut */
    bool skipping = false;           /* within a value past that size */
    bool started = false;
    bool atEnd = false;
    const char *error = nullptr;     /* set when a read failed */
    uint64_t nextLine = 1;
    uint64_t consumed = 0;
    std::string carry;               /* a partial line read past a batch */
};

/* Opens the input a command reads: the file at `path` (UTF-8), or standard
 * input for null or "-". On failure it says why on standard error and
 * returns false. Input from a terminal goes a line at a time. */
bool OpenLineReader(const char *path, LineReader *reader);

/* Closes what OpenLineReader opened; false (with a message) if a read had
 * failed, so the input was not read to its end. */
bool CloseLineReader(LineReader *reader);

/* Reads the start of the input, so that hadByteOrderMark is known; the
 * first ReadLineBatch does it otherwise. */
void StartLineReader(LineReader *reader);

/* Fills `batch` with the next lines; false when there are none left (or a
 * read failed: see reader->error). A UTF-8 byte-order mark at the start of
 * the stream is dropped. A batch is also closed when the input has nothing
 * more ready, so a slow producer is answered line by line. */
bool ReadLineBatch(LineReader *reader, LineBatch *batch);

#endif
