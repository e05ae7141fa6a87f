/*
 * line_reader.h - reads an input stream as batches of whole records (lines;
 * NUL-ended values; CSV records, whose quoted fields may hold line ends;
 * JSON Lines), with no limit on a record's length and a bounded amount held
 * per batch. With a size limit, the value a command works on (a line, the
 * chosen CSV fields, the chosen JSON member) is cut as it is read once it
 * is past the limit, so a long one is never held whole. A CSV or JSON Lines
 * record too long to hold in a batch is streamed instead: the bytes passed
 * through go on in pieces as they are read, and only the worked values are
 * gathered, each up to its limit.
 */
#ifndef ZELKIMPORT_PROGRAMS_LINE_READER_H
#define ZELKIMPORT_PROGRAMS_LINE_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct LineBatch {
    uint64_t firstLine = 1;   /* 1-based number of the batch's first line */
    /* CSV: when not 0, the batch's last record holds a quote that never
     * closes, opened on this line of the input (counted from 1, every line
     * end counting); that record runs to the end of the input. */
    uint64_t openQuoteLine = 0;
    bool openQuoteCut = false; /* ...and a field of it was cut at the limit */
    /* Records the reader found something wrong with, in order (rare, so
     * mostly empty). */
    struct RecordNote {
        enum Kind {
            kMalformed,     /* CSV: more than a separator or line end after a
                               closing quote; written as it came */
            kOverLimit,     /* a plain value over the library's size limit
                               (sizeLimitUnits), read past and not held */
        } kind;
        size_t record;      /* its index in the batch */
        uint64_t quoteLine; /* kMalformed: the line its field's quote opened on */
        uint64_t line;      /* kMalformed: the line of what follows that quote */
        bool cut;           /* kMalformed: a field of it was cut at the limit */
    };
    std::vector<RecordNote> notes;
    /* The record after the batch's last one is too long to hold: it is to
     * be streamed (StreamRecord) before the next batch is read. */
    bool streamNext = false;
    uint64_t endOffset = 0;   /* input bytes consumed up to the batch's end */
    std::string data;         /* the lines as read, line ends included */
    std::vector<size_t> ends; /* per line: offset of its end (LF, or NUL; in
                                 CSV a CR alone), or of the data's end for a
                                 last line without one */
};

/* What the scan of a streamed record found by its end. */
struct StreamedEnd {
    size_t fields = 0;         /* CSV: fields the record had */
    bool object = false;       /* JSON: the record is an object, closed on its line */
    bool found = false;        /* JSON: the worked member was there */
    bool duplicate = false;    /* JSON: ...and came again after it */
    bool malformed = false;    /* CSV: text after a closing quote */
    uint64_t quoteLine = 0;    /* ...of the field whose quote it followed */
    uint64_t line = 0;         /* ...on this line */
    uint64_t openQuoteLine = 0; /* CSV: the input ended inside the quote opened here */
};

/* What a streamed record is handed to, in the record's order; each
 * returns false to stop there (the run stops). */
class RecordSink {
public:
    virtual ~RecordSink() = default;
    /* Bytes of the record that are passed on as they came. */
    virtual bool Pass(const char *bytes, size_t length) = 0;
    /* A worked value as written in the record (a CSV field with its quotes,
     * a JSON value), `place` its field (CSV, 0-based) or 0 (JSON); `cut`
     * when it was longer than the limit and only its start is here. */
    virtual bool Value(const char *bytes, size_t length, size_t place, bool cut) = 0;
    virtual bool End(const StreamedEnd &end) = 0;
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
    char fieldSeparator = ',';       /* CSV: between fields (',' or TAB) */
    bool jsonLines = false;          /* JSON Lines */
    bool regular = false;            /* a regular file: always ready */
    bool drained = false;            /* the last read took all there was */
    bool hadByteOrderMark = false;
    uint64_t maxValueBytes = 0;      /* longer values are cut as they are read */
    /* CSV and JSON Lines: a record longer than this is streamed rather than
     * held (0: every record is held whole), its worked values cut past
     * streamLimit bytes. */
    size_t holdRecordBytes = 0;
    uint64_t streamLimit = UINT64_MAX;
    bool streaming = false;          /* StreamRecord is scanning */
    /* Plain values with more units than this are over the library's size
     * limit: counted once a value is that many bytes long, and dropped as
     * they are read once they are past it (0: no such limit). */
    uint64_t sizeLimitUnits = 0;
    uint64_t countedLine = 0;        /* the open line whose units are counted */
    uint64_t countedUnits = 0;
    size_t countedBytes = 0;         /* ...over its first this many bytes */
    bool overLimit = false;          /* the open line is over the limit */
    std::vector<size_t> heldFields;  /* CSV: the fields (0-based) held to it */
    std::string heldMember;          /* JSON Lines: the top-level member held to it */
    bool skipping = false;           /* within a value past that size */
    bool started = false;
    bool atEnd = false;
    const char *error = nullptr;     /* set when a read failed */
    uint64_t nextLine = 1;
    uint64_t consumed = 0;
    std::string carry;               /* a partial line read past a batch */

    /* Where the scan of a CSV or JSON Lines record stands, kept between
     * reads and batches: the carried part of a record is not scanned
     * again. */
    struct Scan {
        uint8_t state = 0;
        bool held = false;        /* the open field or member is held to the limit */
        bool dropping = false;    /* ...and is past it: its bytes are not kept */
        bool droppedCr = false;   /* the last byte dropped was a CR */
        bool cut = false;         /* something of the open record was dropped */
        bool inString = false;    /* JSON: within a string */
        bool escape = false;      /* JSON: after a backslash in a string */
        size_t field = 0;         /* CSV: the open field */
        uint64_t depth = 0;       /* JSON: brackets open within the member's value */
        uint64_t blanks = 0;      /* JSON: blanks after the held value's last byte */
        uint64_t length = 0;      /* the held value's bytes so far */
        uint64_t quoteLine = 0;   /* CSV: the line the open quoted field began on */
        bool loneCr = false;      /* CSV: the last byte kept is a CR outside quotes */
        bool malformed = false;   /* CSV: text followed a closing quote in this record */
        bool object = false;      /* JSON: the record opened an object */
        bool closed = false;      /* ...and closed it */
        bool worked = false;      /* JSON, streamed: the held member came and went */
        bool duplicate = false;   /* ...and came again */
        size_t fieldAt = 0;       /* CSV: where the open field starts in the buffer */
        uint64_t recordLine = 0;  /* CSV: the input line the open record began on */
        size_t valueAt = 0;       /* JSON: where the held value starts in the buffer */
        uint64_t malformedQuoteLine = 0; /* ...of the field whose quote it followed */
        uint64_t malformedLine = 0;      /* ...on this line */
        std::string key;          /* JSON: the open member's key as written */
        bool keyLong = false;     /* ...longer than any spelling of heldMember */
        std::string nesting;      /* JSON: the held value's open brackets */
        std::string closers;      /* JSON: what closes a cut value */
        std::string blankRun;     /* JSON: blanks dropped since the cut value's last byte */
    } scan;
    /* Streaming: the scan stopped right after a held value ended, at
     * [endedAt, endedEnd) of the buffer; and the record's end, once met. */
    bool valueEnded = false;
    size_t endedAt = 0, endedEnd = 0, endedPlace = 0;
    bool endedCut = false;
    bool recordEnded = false;
    StreamedEnd ended;
    size_t carryScanned = 0;          /* bytes of `carry` already scanned */
    uint64_t inputLine = 1;           /* the input line the scan is on */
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
 * read failed: see reader->error); true with no lines when the next record
 * is to be streamed at once. A UTF-8 byte-order mark at the start of
 * the stream is dropped. A batch is also closed when the input has nothing
 * more ready, so a slow producer is answered line by line. */
bool ReadLineBatch(LineReader *reader, LineBatch *batch);

/* Streams the record a batch marked streamNext, from where the batch
 * stopped to its end, to `sink`; false when the sink stopped it. The next
 * ReadLineBatch goes on after it. */
bool StreamRecord(LineReader *reader, RecordSink *sink);

#endif
