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

/* A CSV field starts: whether it is one held to the limit. */
void StartField(LineReader *r, size_t field)
{
    LineReader::Scan &sc = r->scan;
    sc.state = kFieldStart;
    sc.field = field;
    sc.length = 0;
    sc.dropping = false;
    sc.droppedCr = false;
    sc.held = false;
    if (r->maxValueBytes != 0)
        for (size_t f : r->heldFields)
            sc.held = sc.held || f == field;
}

/* A new record starts. */
void StartRecord(LineReader *r)
{
    LineReader::Scan &sc = r->scan;
    sc.cut = false;
    sc.quoteLine = 0;
    sc.loneCr = false;
    sc.malformed = false;
    sc.cutDuplicate = false;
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
        StartField(r, 0);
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
    if (sc.cutDuplicate)
        batch->notes.push_back({LineBatch::RecordNote::kCutDuplicate, record, 0, 0, true});
    if (r->overLimit) {
        batch->notes.push_back({LineBatch::RecordNote::kOverLimit, record, 0, 0, true});
        r->overLimit = false;
    }
}

/* Ends a record at `end`, its line end, noting what is wrong with it, and
 * starts the next; true when that fills the batch. */
bool CloseRecordAt(LineReader *r, size_t end, LineBatch *batch)
{
    NoteRecord(r, batch);
    batch->ends.push_back(end);
    StartRecord(r);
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
                if (CloseRecordAt(r, out.w - 1, batch))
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
            if (out.Run(&sc, r->maxValueBytes, k, j)) {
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
            if (sc.dropping && sc.droppedCr)
                out.PutBack('\r');
            if (CloseRecord(r, &out, batch))
                break;
            continue;
        }
        if (fieldEnd) {
            out.Put(c);
            StartField(r, sc.field + 1);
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
        if (content && sc.held && ++sc.length > r->maxValueBytes) {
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
            if (out.Run(&sc, r->maxValueBytes, k, j)) {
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
            if (!blank)
                sc.state = c == '{' ? kExpectKey : kOutside;
            break;
        case kExpectKey:
            if (c == '"') {
                sc.state = kInKey;
                sc.key.assign(1, c);
                sc.keyLong = false;
                sc.escape = false;
            } else if (!blank) {
                sc.state = kOutside; /* '}' of an empty object, or not JSON */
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
                /* The member again: the earlier one, which is to be kept as
                 * it came, may already have been cut. */
                sc.cutDuplicate = sc.cutDuplicate || (sc.held && sc.cut);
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
            if (sc.dropping) {
                for (char closer : sc.closers)
                    out.Put(closer);
                /* The blanks between the value and what ends it are the
                 * record's, not the value's. */
                for (char b : sc.blankRun)
                    out.PutBack(b);
                sc.blankRun.clear();
            }
            sc.held = false;
            sc.dropping = false;
            out.Put(c);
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
                if (sc.length > r->maxValueBytes) {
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
    StartRecord(r);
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

    std::string &data = batch->data;
    const bool csv = r->quoted;
    const bool json = r->jsonLines && r->maxValueBytes != 0;
    if ((csv || json) && r->carryScanned == 0)
        StartRecord(r);
    size_t scanned = csv || json ? r->carryScanned : 0;
    for (;;) {
        if (csv || json) {
            if (batch->ends.size() < r->maxLines && scanned < data.size())
                scanned = csv ? ScanCsv(r, &data, scanned, batch)
                              : ScanJson(r, &data, scanned, batch);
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
    if (r->atEnd && batch->ends.size() < r->maxLines && (cut < data.size() || r->overLimit)) {
        /* A CR alone at the very end is the last record's line end. */
        const bool crEnded = csv && r->scan.loneCr;
        NoteRecord(r, batch);
        if (csv)
            EndCsvRecord(r, &data, batch);
        else if (json)
            StartRecord(r);
        batch->ends.push_back(crEnded ? data.size() - 1 : data.size());
        cut = data.size();
        scanned = data.size();
    }
    r->carry.assign(data, cut, std::string::npos);
    /* The scan stopped either at the end of the data (the carried part of a
     * record is scanned) or right after a record (nothing of the carry is). */
    r->carryScanned = (csv || json) && scanned > cut ? scanned - cut : 0;
    data.resize(cut);
    r->nextLine += batch->ends.size();
    r->consumed += cut;
    batch->endOffset = r->consumed;
    return !batch->ends.empty();
}
