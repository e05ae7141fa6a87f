/*
 * line_reader.cpp - batches of lines from a file descriptor. Reads go
 * straight into the batch's buffer; only the partial line at a batch's end is
 * copied, to start the next one.
 */
#include "line_reader.h"

#include <stdio.h>
#include <string.h>

#include "host_platform.h"
#include "csv_scan.h"
#include "json_text.h"
#include "tool_output.h"
#include "utf.h"

namespace {

const size_t kChunk = 64 * 1024;

/* ---- CSV and JSON Lines records --------------------------------------
 * Both are scanned a byte at a time by a small state machine that knows
 * where the open field or member is, so that a record's line ends inside
 * quotes are data, the line a quote opened on is known, and a value past
 * the limit stops being kept. The scan writes the bytes it keeps back into
 * the buffer behind where it reads, so dropping costs no copy. */


enum JsonState : uint8_t {
    kBeforeObject, kExpectKey, kInKey, kExpectColon, kExpectValue, kInValue, kOutside
};

/* The most a held value keeps before it is cut: without --max-value-size
 * a record held in a batch keeps its fields whole, and one streamed keeps
 * them up to the limit it was given. */
uint64_t HeldLimit(const LineReader *r)
{
    if (r->streaming)
        return r->streamLimit;
    return r->maxValueBytes != 0 ? r->maxValueBytes : UINT64_MAX;
}

/* A CSV field starts at `at` of the buffer: whether it is one held to the
 * limit (a streamed record needs to know even without one). */
void StartField(LineReader *r, size_t field, size_t at)
{
    LineReader::Scan &sc = r->scan;
    sc.state = kFieldStart;
    sc.field = field;
    sc.fieldAt = at;
    sc.length = 0;
    sc.dropping = false;
    sc.droppedCr = false;
    sc.held = false;
    for (size_t f : r->heldFields)
        sc.held = sc.held || f == field;
}

/* A new record starts at `at` of the buffer. */
void StartRecord(LineReader *r, size_t at)
{
    LineReader::Scan &sc = r->scan;
    sc.recordLine = r->inputLine;
    sc.cut = false;
    sc.quoteLine = 0;
    sc.loneCr = false;
    sc.malformed = false;
    sc.object = false;
    sc.closed = false;
    sc.worked = false;
    sc.duplicate = false;
    sc.inString = false;
    sc.escape = false;
    sc.depth = 0;
    sc.key.clear();
    sc.nesting.clear();
    sc.closers.clear();
    sc.blankRun.clear();
    if (r->jsonLines) {
        sc.state = kBeforeObject;
        sc.held = false;
        sc.dropping = false;
        sc.droppedCr = false;
    } else {
        StartField(r, 0, at);
    }
}

/* Where the scan writes what it keeps: `w` trails the read position.
 * Bytes dropped count as consumed input at once (they never reach a
 * batch); one written back later (a CR before a line end, a closing quote)
 * is taken off again. */
struct Writer {
    char *d;
    size_t w;
    int64_t dropped = 0;
    void Put(char c) { d[w++] = c; }
    void PutBack(char c)
    {
        d[w++] = c;
        --dropped;
    }
    /* Takes [k, j) of the open value as a whole (kept or dropped, its
     * length counted) when no byte of it can cross the limit; false, with
     * nothing done, otherwise or when it is empty. */
    bool Run(LineReader::Scan *sc, uint64_t limit, size_t k, size_t j)
    {
        const size_t span = j - k;
        if (span == 0 || (sc->held && !sc->dropping && sc->length + span > limit))
            return false;
        if (sc->dropping) {
            dropped += (int64_t)span;
            sc->droppedCr = d[j - 1] == '\r';
            return true;
        }
        if (w != k)
            memmove(d + w, d + k, span);
        w += span;
        if (sc->held)
            sc->length += span;
        return true;
    }
};

size_t CountLineEnds(const char *s, size_t n)
{
    size_t lines = 0;
    for (const char *end = s + n; (s = (const char *)memchr(s, '\n', (size_t)(end - s))) != nullptr;
         ++s)
        ++lines;
    return lines;
}

/* What is wrong with the record about to end, for the batch to carry. */
void NoteRecord(LineReader *r, LineBatch *batch)
{
    const LineReader::Scan &sc = r->scan;
    const size_t record = batch->ends.size();
    if (sc.malformed)
        batch->notes.push_back({LineBatch::RecordNote::kMalformed, record, sc.malformedQuoteLine,
                                sc.malformedLine, sc.cut});
    if (r->overLimit) {
        batch->notes.push_back({LineBatch::RecordNote::kOverLimit, record, 0, 0, true});
        r->overLimit = false;
    }
}

/* What a streamed record's scan found, kept as the record ends. */
void NoteStreamed(LineReader *r)
{
    const LineReader::Scan &sc = r->scan;
    StreamedEnd &e = r->ended;
    e.fields = sc.field + 1;
    e.object = sc.object && sc.closed;
    e.found = sc.worked;
    e.duplicate = sc.duplicate;
    e.malformed = sc.malformed;
    e.quoteLine = sc.malformedQuoteLine;
    e.line = sc.malformedLine;
    r->recordEnded = true;
}

/* A held value ends at `end` of the buffer: a streamed record hands it on
 * before anything after it; true when the scan is to stop for that. */
bool HeldValueEnds(LineReader *r, size_t at, size_t end, size_t place)
{
    if (!r->streaming || !r->scan.held)
        return false;
    r->valueEnded = true;
    r->endedAt = at;
    r->endedEnd = end;
    r->endedPlace = place;
    r->endedCut = r->scan.dropping;
    return true;
}

/* Ends a record at `end`, its line end, noting what is wrong with it, and
 * starts the next; true when that fills the batch. */
bool CloseRecordAt(LineReader *r, size_t end, LineBatch *batch)
{
    NoteRecord(r, batch);
    if (r->streaming)
        NoteStreamed(r);
    batch->ends.push_back(end);
    StartRecord(r, end + 1);
    return batch->ends.size() >= r->maxLines;
}

/* Writes the line end of a record and ends it there. */
bool CloseRecord(LineReader *r, Writer *out, LineBatch *batch)
{
    out->Put('\n');
    return CloseRecordAt(r, out->w - 1, batch);
}

/* Scans CSV records in data from `from`; returns the end of what it
 * scanned (the buffer shortened by what it dropped). It stops after the
 * record that fills the batch. */
size_t ScanCsv(LineReader *r, std::string *data, size_t from, LineBatch *batch)
{
    LineReader::Scan &sc = r->scan;
    const size_t n = data->size();
    const char sep = r->fieldSeparator;
    const uint64_t limit = HeldLimit(r);
    Writer out{&(*data)[0], from};
    size_t k = from;
    while (k < n) {
        /* A CR outside quotes that no LF follows ended its record, as old
         * exports end their lines; kept as it came, it is the record's
         * line end. */
        if (sc.loneCr) {
            sc.loneCr = false;
            if (out.d[k] != '\n') {
                ++r->inputLine;
                const bool stop = HeldValueEnds(r, sc.fieldAt, out.w - 1, sc.field);
                if (CloseRecordAt(r, out.w - 1, batch) || stop)
                    break;
                continue;
            }
        }
        /* A run inside a field that changes nothing but its length goes at
         * once: up to a separator or line end, or inside quotes up to the
         * next quote. */
        if (sc.state == kUnquoted || sc.state == kAfterQuoted || sc.state == kQuoted) {
            size_t j = k;
            if (sc.state == kQuoted) {
                const void *quote = memchr(out.d + k, '"', n - k);
                j = quote != nullptr ? (size_t)((const char *)quote - out.d) : n;
            } else {
                while (j < n && out.d[j] != sep && out.d[j] != '\n' && out.d[j] != '\r')
                    ++j;
            }
            if (out.Run(&sc, limit, k, j)) {
                if (sc.state == kQuoted)
                    r->inputLine += CountLineEnds(out.d + k, j - k);
                k = j;
                continue;
            }
        }
        const char c = out.d[k++];
        if (c == '\n')
            ++r->inputLine;
        const CsvState before = (CsvState)sc.state;
        CsvState state = before;
        const unsigned what = CsvStep(&state, c, sep);
        sc.state = state;
        /* The quote before was the closing one: a field cut short gets it
         * back, so the record's later fields stay where they were. */
        if ((what & kCsvClosed) && sc.dropping)
            out.PutBack('"');
        if (CsvTextAfterQuote(what, c) && !sc.malformed) {
            sc.malformed = true;
            sc.malformedQuoteLine = sc.quoteLine;
            sc.malformedLine = r->inputLine;
        }
        if (before == kFieldStart && state == kQuoted)
            sc.quoteLine = r->inputLine;
        const bool content = (what & kCsvContent) != 0, fieldEnd = (what & kCsvFieldEnd) != 0,
                   recordEnd = (what & kCsvRecordEnd) != 0;
        if (recordEnd) {
            /* A CR before the LF is the line end's, not the field's. */
            size_t valueEnd = out.w;
            if (!sc.dropping && valueEnd > sc.fieldAt && out.d[valueEnd - 1] == '\r')
                --valueEnd;
            const bool stop = HeldValueEnds(r, sc.fieldAt, valueEnd, sc.field);
            if (sc.dropping && sc.droppedCr)
                out.PutBack('\r');
            if (CloseRecord(r, &out, batch) || stop)
                break;
            continue;
        }
        if (fieldEnd) {
            const bool stop = HeldValueEnds(r, sc.fieldAt, out.w, sc.field);
            out.Put(c);
            StartField(r, sc.field + 1, out.w);
            if (stop)
                break;
            continue;
        }
        if (sc.dropping) {
            /* A CR outside quotes may be the record's end: kept, so that
             * the records after a cut field stay their own. */
            if (CsvLoneCr(c, state)) {
                out.Put(c);
                sc.loneCr = true;
                sc.droppedCr = false;
                continue;
            }
            ++out.dropped;
            sc.droppedCr = c == '\r';
            continue;
        }
        out.Put(c);
        sc.loneCr = CsvLoneCr(c, state);
        /* One byte past the limit is kept, so the field still shows it is
         * too long; a doubled quote is kept whole. */
        if (content && sc.held && ++sc.length > limit) {
            sc.dropping = true;
            sc.cut = true;
        }
    }
    data->erase(out.w, k - out.w);
    r->consumed += (uint64_t)out.dropped;
    return out.w;
}

/* Blanks after a cut JSON value are kept up to this many; a longer run
 * is the value's to lose. */
constexpr size_t kBlankRunKept = 64 * 1024;

bool IsJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

/* What closes a held JSON value cut short, so the record stays one object:
 * the escape, the string, the brackets left open. */
void JsonClosers(LineReader::Scan *sc)
{
    sc->closers.clear();
    if (sc->inString) {
        if (sc->escape)
            sc->closers.push_back('\\');
        sc->closers.push_back('"');
    }
    for (size_t i = sc->nesting.size(); i-- > 0;)
        sc->closers.push_back(sc->nesting[i] == '{' ? '}' : ']');
}

/* Scans JSON Lines records for the held member (see ScanCsv). */
size_t ScanJson(LineReader *r, std::string *data, size_t from, LineBatch *batch)
{
    LineReader::Scan &sc = r->scan;
    const size_t n = data->size();
    const size_t longestKey = 6 * r->heldMember.size() + 2; /* every byte as \uXXXX */
    const uint64_t limit = HeldLimit(r);
    Writer out{&(*data)[0], from};
    size_t k = from;
    while (k < n) {
        /* Runs inside a string (to its quote or an escape) and after the
         * object's end (to the line end) go at once. */
        if ((sc.state == kInValue && sc.inString && !sc.escape) || sc.state == kOutside) {
            const size_t left = n - k;
            size_t j = k;
            if (sc.state == kOutside) {
                const void *lf = memchr(out.d + k, '\n', left);
                j = lf != nullptr ? (size_t)((const char *)lf - out.d) : n;
            } else {
                while (j < n && out.d[j] != '"' && out.d[j] != '\\' && out.d[j] != '\n')
                    ++j;
            }
            if (out.Run(&sc, limit, k, j)) {
                if (sc.dropping)
                    sc.blankRun.clear();
                k = j;
                continue;
            }
        }
        const char c = out.d[k++];
        if (c == '\n') {
            ++r->inputLine;
            if (sc.dropping)
                for (char b : sc.blankRun)
                    out.PutBack(b);
            if (CloseRecord(r, &out, batch))
                break;
            continue;
        }
        const bool blank = IsJsonBlank(c);
        bool valueEnds = false;
        switch (sc.state) {
        case kBeforeObject:
            if (!blank) {
                sc.object = c == '{';
                sc.state = sc.object ? kExpectKey : kOutside;
            }
            break;
        case kExpectKey:
            if (c == '"') {
                sc.state = kInKey;
                sc.key.assign(1, c);
                sc.keyLong = false;
                sc.escape = false;
            } else if (!blank) {
                sc.closed = c == '}'; /* of an empty object, or not JSON */
                sc.state = kOutside;
            }
            break;
        case kInKey:
            if (!sc.keyLong) {
                sc.keyLong = sc.key.size() >= longestKey;
                if (!sc.keyLong)
                    sc.key.push_back(c);
            }
            if (sc.escape) {
                sc.escape = false;
            } else if (c == '\\') {
                sc.escape = true;
            } else if (c == '"') {
                sc.state = kExpectColon;
                sc.held = !sc.keyLong &&
                          JsonKeyIs(sc.key.data(), sc.key.size(), r->heldMember);
                /* The member again, in a record too long to hold: the one
                 * worked went on already, so this one goes as it came. */
                if (sc.held && sc.worked) {
                    sc.duplicate = true;
                    sc.held = false;
                }
            }
            break;
        case kExpectColon:
            if (c == ':')
                sc.state = kExpectValue;
            else if (!blank)
                sc.state = kOutside;
            break;
        case kExpectValue:
            if (blank)
                break;
            sc.state = kInValue;
            sc.length = 0;
            sc.blanks = 0;
            sc.depth = 0;
            sc.inString = false;
            sc.escape = false;
            sc.nesting.clear();
            sc.valueAt = out.w;
            [[fallthrough]]; /* to the value's first byte */
        case kInValue:
            if (sc.inString) {
                if (sc.escape)
                    sc.escape = false;
                else if (c == '\\')
                    sc.escape = true;
                else if (c == '"')
                    sc.inString = false;
            } else if (c == '"') {
                sc.inString = true;
            } else if (c == '{' || c == '[') {
                ++sc.depth;
                if (sc.held && !sc.dropping)
                    sc.nesting.push_back(c);
            } else if (c == '}' || c == ']') {
                if (sc.depth == 0) {
                    valueEnds = true;
                    sc.closed = c == '}';
                    sc.state = kOutside; /* the object's end, or not JSON */
                } else {
                    --sc.depth;
                    if (sc.held && !sc.dropping && !sc.nesting.empty())
                        sc.nesting.pop_back();
                }
            } else if (c == ',' && sc.depth == 0) {
                valueEnds = true;
                sc.state = kExpectKey;
            }
            break;
        case kOutside:
            break;
        }
        if (valueEnds) {
            size_t valueEnd = out.w;
            if (sc.dropping) {
                for (char closer : sc.closers)
                    out.Put(closer);
                valueEnd = out.w;
                /* The blanks between the value and what ends it are the
                 * record's, not the value's. */
                for (char b : sc.blankRun)
                    out.PutBack(b);
                sc.blankRun.clear();
            } else {
                while (valueEnd > sc.valueAt && IsJsonBlank(out.d[valueEnd - 1]))
                    --valueEnd;
            }
            const bool stop = HeldValueEnds(r, sc.valueAt, valueEnd, 0);
            sc.worked = sc.worked || stop;
            sc.held = false;
            sc.dropping = false;
            out.Put(c);
            if (stop)
                break;
            continue;
        }
        if (sc.dropping) {
            ++out.dropped;
            if (!blank || sc.inString)
                sc.blankRun.clear();
            else if (sc.blankRun.size() < kBlankRunKept)
                sc.blankRun.push_back(c);
            continue;
        }
        out.Put(c);
        if (sc.held && sc.state == kInValue) {
            /* The value's length as the worker measures it: blanks after
             * it do not count. */
            if (blank && !sc.inString) {
                ++sc.blanks;
            } else {
                sc.length += sc.blanks + 1;
                sc.blanks = 0;
                if (sc.length > limit) {
                    JsonClosers(&sc);
                    sc.dropping = true;
                    sc.cut = true;
                }
            }
        }
    }
    data->erase(out.w, k - out.w);
    r->consumed += (uint64_t)out.dropped;
    return out.w;
}

/* The end of input inside a CSV record: a field cut short inside quotes
 * that had closed gets its quote; one still open is a quote that never
 * closes. */
void EndCsvRecord(LineReader *r, std::string *data, LineBatch *batch)
{
    LineReader::Scan &sc = r->scan;
    if (sc.state == kQuoteInQuoted && sc.dropping) {
        data->push_back('"');
        --r->consumed;
    }
    if (sc.state == kQuoted) {
        batch->openQuoteLine = sc.quoteLine;
        batch->openQuoteCut = sc.cut;
    }
    StartRecord(r, data->size());
}

/* Appends up to one chunk; false at the end of input or on an error. */
bool ReadMore(LineReader *r, std::string *data)
{
    const size_t old = data->size();
    data->resize(old + kChunk);
    const int64_t got = HostRead(r->fd, &(*data)[old], kChunk, &r->error);
    data->resize(old + (got > 0 ? (size_t)got : 0));
    /* A producer that writes in bursts refills a pipe within a moment; one
     * that has nothing more is answered a millisecond later. */
    r->drained = !r->regular && got < (int64_t)kChunk && !HostInputReady(r->fd, 1);
    if (got <= 0) {
        r->atEnd = true;
        return false;
    }
    return true;
}

/* The mark can only be judged once three bytes (or the whole input, or a
 * whole first line) are in. */
void DropByteOrderMark(LineReader *r)
{
    while (!r->atEnd && r->carry.size() < 3 &&
           r->carry.find(r->separator) == std::string::npos)
        ReadMore(r, &r->carry);
    if (r->carry.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        r->hadByteOrderMark = true;
        r->carry.erase(0, 3);
        r->consumed += 3;
    }
}

} // namespace

bool OpenLineReader(const char *path, LineReader *r)
{
    if (path == nullptr || strcmp(path, "-") == 0) {
        r->fd = 0;
    } else {
        const char *reason = "";
        r->fd = HostOpenRead(path, &reason);
        if (r->fd < 0) {
            WriteError(std::string("zelkimport: cannot open ") + path + ": " + reason + "\n");
            return false;
        }
        r->ownsFd = true;
        r->name = path;
    }
    if (HostIsTerminal(r->fd))
        r->targetBytes = 1;
    r->regular = HostRegularFileSize(r->fd) >= 0;
    return true;
}

bool CloseLineReader(LineReader *r)
{
    if (r->ownsFd)
        HostClose(r->fd);
    r->ownsFd = false;
    if (r->error == nullptr)
        return true;
    WriteError(std::string("zelkimport: cannot read ") + r->name + ": " + r->error + "\n");
    return false;
}

void StartLineReader(LineReader *r)
{
    if (!r->started) {
        r->started = true;
        DropByteOrderMark(r);
    }
}

bool ReadLineBatch(LineReader *r, LineBatch *batch)
{
    StartLineReader(r);
    batch->data.swap(r->carry);
    r->carry.clear();
    batch->ends.clear();
    batch->firstLine = r->nextLine;
    batch->openQuoteLine = 0;
    batch->openQuoteCut = false;
    batch->notes.clear();
    batch->streamNext = false;

    std::string &data = batch->data;
    /* JSON Lines records held in a batch are cut at line ends alone: the
     * worker reads each whole, so nothing of one is dropped. */
    const bool csv = r->quoted;
    const bool json = r->jsonLines;
    const bool streamable = r->holdRecordBytes != 0 && (csv || r->jsonLines);
    if (csv && r->carryScanned == 0)
        StartRecord(r, 0);
    size_t scanned = csv ? r->carryScanned : 0;
    for (;;) {
        if (csv) {
            if (batch->ends.size() < r->maxLines && scanned < data.size())
                scanned = ScanCsv(r, &data, scanned, batch);
        } else {
            while (batch->ends.size() < r->maxLines && scanned < data.size()) {
                const void *lf = memchr(data.data() + scanned, r->separator, data.size() - scanned);
                if (lf == nullptr) {
                    scanned = data.size();
                    break;
                }
                const size_t at = (size_t)((const char *)lf - data.data());
                if (r->overLimit)
                    NoteRecord(r, batch);
                batch->ends.push_back(at);
                scanned = at + 1;
            }
        }
        if (batch->ends.size() >= r->maxLines)
            break;
        if (!batch->ends.empty() && (data.size() >= r->targetBytes || r->drained))
            break;
        /* A value past the size limit fails however it ends: only enough of
         * it to show that is kept, the rest is dropped as it is read. */
        const size_t open = batch->ends.empty() ? 0 : batch->ends.back() + 1;
        /* A record too long to hold goes on its own, streamed. */
        if (streamable && data.size() - open > r->holdRecordBytes) {
            batch->streamNext = true;
            break;
        }
        if (!csv && !json && r->maxValueBytes != 0 &&
            data.size() - open > r->maxValueBytes + 1) {
            r->consumed += data.size() - (open + r->maxValueBytes + 2);
            data.resize(open + r->maxValueBytes + 2);
            scanned = data.size();
            r->skipping = true;
        }
        /* So is one past the library's size limit, by its units, which are
         * counted only once it is that many bytes long. */
        if (!csv && !json && r->sizeLimitUnits != 0 && !r->skipping &&
            data.size() - open > r->sizeLimitUnits) {
            const uint64_t line = r->nextLine + batch->ends.size();
            if (r->countedLine != line) {
                r->countedLine = line;
                r->countedUnits = 0;
                r->countedBytes = 0;
            }
            r->countedUnits += zelk::CountUtf8Units(data.data() + open + r->countedBytes,
                                                    data.size() - open - r->countedBytes);
            r->countedBytes = data.size() - open;
            if (r->countedUnits > r->sizeLimitUnits) {
                r->consumed += data.size() - open;
                data.resize(open);
                scanned = data.size();
                r->skipping = true;
                r->overLimit = true;
            }
        }
        if (r->atEnd || !ReadMore(r, &data))
            break;
        if (r->skipping) {
            const void *end = memchr(data.data() + scanned, r->separator, data.size() - scanned);
            const size_t drop = end != nullptr ? (size_t)((const char *)end - (data.data() + scanned))
                                               : data.size() - scanned;
            data.erase(scanned, drop);
            r->consumed += drop;
            r->skipping = end == nullptr;
        }
    }

    size_t cut = batch->ends.empty() ? 0 : batch->ends.back() + 1;
    /* At the end of input, what follows the last line end is a last line. */
    if (!batch->streamNext && r->atEnd && batch->ends.size() < r->maxLines &&
        (cut < data.size() || r->overLimit)) {
        /* A CR alone at the very end is the last record's line end. */
        const bool crEnded = csv && r->scan.loneCr;
        NoteRecord(r, batch);
        if (csv)
            EndCsvRecord(r, &data, batch);
        batch->ends.push_back(crEnded ? data.size() - 1 : data.size());
        cut = data.size();
        scanned = data.size();
    }
    r->carry.assign(data, cut, std::string::npos);
    /* The scan stopped either at the end of the data (the carried part of a
     * record is scanned) or right after a record (nothing of the carry is). */
    r->carryScanned = csv && scanned > cut ? scanned - cut : 0;
    if (r->carryScanned != 0)
        r->scan.fieldAt -= cut;
    data.resize(cut);
    r->nextLine += batch->ends.size();
    r->consumed += cut;
    batch->endOffset = r->consumed;
    return !batch->ends.empty() || batch->streamNext;
}

bool StreamRecord(LineReader *r, RecordSink *sink)
{
    LineReader::Scan &sc = r->scan;
    const bool csv = r->quoted;
    std::string data;
    data.swap(r->carry);
    /* Scanned again from its start, for the values a batch's scan passed
     * over (what it cut stays cut, and scans the same way again). */
    if (csv)
        r->inputLine = sc.recordLine;
    r->streaming = true;
    StartRecord(r, 0);
    size_t scanned = 0;
    r->valueEnded = false;
    r->recordEnded = false;
    r->ended = StreamedEnd();
    const size_t maxLines = r->maxLines;
    r->maxLines = 1;
    LineBatch one; /* the record's end, as a batch's scan notes it */
    bool go = true;
    for (;;) {
        if (scanned < data.size())
            scanned = csv ? ScanCsv(r, &data, scanned, &one) : ScanJson(r, &data, scanned, &one);
        size_t from = 0;
        if (r->valueEnded) {
            r->valueEnded = false;
            go = sink->Pass(data.data(), r->endedAt) &&
                 sink->Value(data.data() + r->endedAt, r->endedEnd - r->endedAt, r->endedPlace,
                             r->endedCut);
            from = r->endedEnd;
        }
        if (go && r->recordEnded) {
            const size_t end = one.ends[0] + 1;
            go = sink->Pass(data.data() + from, end - from);
            r->consumed += end;
            r->carry.assign(data, end, std::string::npos);
            break;
        }
        if (!go)
            break;
        /* All scanned is settled but the held value still open. */
        size_t settled = scanned;
        if (csv && sc.held)
            settled = sc.fieldAt;
        else if (!csv && sc.held && sc.state == kInValue)
            settled = sc.valueAt;
        if (settled > from && !sink->Pass(data.data() + from, settled - from)) {
            go = false;
            break;
        }
        data.erase(0, settled);
        r->consumed += settled;
        scanned -= settled;
        sc.fieldAt -= csv ? settled : 0;
        sc.valueAt -= csv ? 0 : settled;
        if (scanned < data.size())
            continue;
        if (r->atEnd || !ReadMore(r, &data)) {
            /* The input ends inside the record. */
            const bool crEnded = csv && sc.loneCr;
            const bool open = csv ? sc.held : sc.held && sc.state == kInValue;
            const size_t at = csv ? sc.fieldAt : sc.valueAt;
            const size_t place = csv ? sc.field : 0;
            const bool cut = sc.dropping;
            NoteStreamed(r);
            if (csv)
                EndCsvRecord(r, &data, &one);
            r->ended.openQuoteLine = one.openQuoteLine;
            const size_t end = crEnded ? data.size() - 1 : data.size();
            size_t rest = 0;
            if (open) {
                go = sink->Pass(data.data(), at) &&
                     sink->Value(data.data() + at, end - at, place, cut);
                rest = end;
            }
            go = go && sink->Pass(data.data() + rest, data.size() - rest);
            r->consumed += data.size();
            StartRecord(r, 0);
            break;
        }
    }
    r->streaming = false;
    r->maxLines = maxLines;
    r->carryScanned = 0;
    ++r->nextLine;
    return go && sink->End(r->ended);
}
