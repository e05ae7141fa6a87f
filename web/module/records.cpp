/*
 * records.cpp - a CSV, TSV or JSON Lines file decoded in pieces, for the
 * page's worker: each piece of the file goes in, the decoded records it
 * completes come out, and what is left of a record waits for the next piece,
 * so memory holds a piece and a record, never the file. The rules are the
 * command-line host's: its field reader and writer (core/formats/csv.cpp),
 * its JSON member and string reading (core/formats/json_text.cpp), the record
 * ends of its line reader (core/formats/csv_scan.h), and what its record
 * worker writes (a failed value: an empty field, or null; the rest of the
 * record, its line end and the header as they came). What it says of a
 * value that failed or warned, and of the file, file_notes.cpp words.
 */
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "csv.h"
#include "csv_scan.h"
#include "file_notes.h"
#include "json_text.h"
#include "wasm_exports.h"
#include "zelk_core.h"

namespace {

enum Form { kCsv = 0, kJsonLines = 1 };

struct Records {
    Form form;
    char separator;
    size_t column;     /* CSV: 0-based */
    std::string field; /* JSON Lines: the member's name */
    bool header;       /* CSV: the first record is written as it is */
    bool started = false;
    uint64_t records = 0; /* so far, the one at hand among them */
    /* CSV, as the tool's line reader keeps them: the line the scan is on,
     * the last quote to open a field in the open record (its line), a CR
     * outside quotes as the last byte scanned, and the first text after a
     * closing quote (0: none; the line of its quote, and its own). */
    uint64_t line = 1, quoteLine = 0, malformedQuoteLine = 0, malformedLine = 0;
    bool loneCr = false;
    CsvState state = kFieldStart;
    std::string carry;  /* the open record */
    size_t scanned = 0; /* of carry, already scanned */
    std::string out;
    uint32_t failed = 0, values = 0;
    zelk::UnitString units;
    std::string content;
    std::vector<CsvField> fields;
    FileNotes notes;

    /* Decodes the CSV value [s, s + n) and appends its text as UTF-8 (lone
     * surrogates as U+FFFD, as the tool writes them) as a field, or returns
     * false: the value failed. A text that leaves something out is still
     * written. Why it failed the notes ask the core, so the decode skips
     * the diagnosis. */
    bool DecodeField(const char *s, size_t n)
    {
        zelk_text t;
        if (zelk_decode8(s, n, ZELK_TO_UTF8 | ZELK_REPLACE_LONE | ZELK_NO_DIAGNOSIS, nullptr,
                         &t) != ZELK_OK) {
            if (t.reason == ZELK_NOT_UTF8 || t.reason == ZELK_HOLDS_NUL)
                notes.Refused(records, t.reason);
            else
                notes.Bytes(records, s, n);
            return false;
        }
        if (t.warning != ZELK_OK)
            notes.Bytes(records, s, n);
        AppendCsvField((const char *)t.data, t.length, separator, &out);
        zelk_free(t.data);
        return true;
    }

    /* The text of units[0, count) to `json` as a JSON string, or false. */
    bool DecodeJson(size_t count, std::string *json)
    {
        const uint16_t *packed = (const uint16_t *)units.c_str();
        zelk_text t;
        if (zelk_decode16(packed, count, ZELK_TO_UTF16 | ZELK_NO_DIAGNOSIS | ZELK_TERMINATED,
                          nullptr, &t) != ZELK_OK) {
            notes.Units(records, packed, count);
            return false;
        }
        if (t.warning != ZELK_OK)
            notes.Units(records, packed, count);
        AppendJsonString((const ZelkUnit *)t.data, t.length, json);
        zelk_free(t.data);
        return true;
    }

    void Csv(const char *s, size_t n)
    {
        if (n == 0)
            return; /* a blank line: no fields to change */
        SplitCsvRecord(s, n, separator, &fields);
        if (column >= fields.size()) {
            ++values;
            ++failed;
            notes.Refused(records, ZELK_NO_SUCH_COLUMN);
        }
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0)
                out.push_back(separator);
            if (f != column) {
                out.append(s + fields[f].start, fields[f].end - fields[f].start);
                continue;
            }
            CsvFieldContent(s, fields[f], &content);
            ++values;
            if (!DecodeField(content.data(), content.size()))
                ++failed;
        }
    }

    void JsonLine(const char *s, size_t n)
    {
        size_t blank = 0;
        while (blank < n && (s[blank] == ' ' || s[blank] == '\t'))
            ++blank;
        bool found = false;
        size_t start = 0, end = 0;
        if (blank == n) {
            out.append(s, n);
            return;
        }
        ++values;
        const bool object = FindJsonMember(s, n, field, &found, &start, &end);
        if (!object || !found) {
            ++failed;
            notes.Refused(records, object ? ZELK_NO_SUCH_FIELD : ZELK_NOT_JSON_OBJECT);
            out.append(s, n);
            return;
        }
        out.append(s, start);
        if (end - start == 4 && memcmp(s + start, "null", 4) == 0) {
            out.append("null");
        } else {
            size_t count = 0;
            const JsonStringStatus status =
                JsonStringToUnits(s + start, end - start, &units, &count);
            if (status != JsonStringStatus::kOk)
                notes.Refused(records, status == JsonStringStatus::kHoldsNul ? ZELK_HOLDS_NUL
                                       : status == JsonStringStatus::kNotUtf8 ? ZELK_NOT_UTF8
                                                                             : ZELK_NOT_JSON_STRING);
            if (status != JsonStringStatus::kOk || !DecodeJson(count, &out)) {
                out.append("null");
                ++failed;
            }
        }
        out.append(s + end, n - end);
    }

    /* One record, its line end (LF, or a CSV record's CR alone) taken off:
     * `ended` is that byte, or 0 at the file's end. */
    void Record(const char *s, size_t n, char ended)
    {
        size_t content = n;
        if (ended == '\n' && content > 0 && s[content - 1] == '\r')
            --content;
        ++records;
        if (malformedLine != 0) {
            /* Where its fields end cannot be told: it goes out as it came. */
            out.append(s, n);
            ++values;
            ++failed;
            notes.Malformed(records, malformedQuoteLine, malformedLine);
        } else if (header && records == 1)
            out.append(s, content);
        else if (form == kCsv)
            Csv(s, content);
        else
            JsonLine(s, content);
        if (malformedLine == 0)
            out.append(s + content, n - content);
        if (ended != 0)
            out.push_back(ended);
        quoteLine = malformedQuoteLine = malformedLine = 0;
    }

    /* Where the record that starts at `from` ends (its line end), or npos. */
    size_t RecordEnd(const std::string &d, size_t from)
    {
        if (form == kJsonLines) {
            const size_t lf = d.find('\n', from);
            scanned = lf == std::string::npos ? d.size() : lf;
            return lf;
        }
        for (size_t k = from; k < d.size(); ++k) {
            const char c = d[k];
            if (loneCr) {
                loneCr = false;
                if (c != '\n') {
                    ++line;
                    state = kFieldStart;
                    scanned = k;
                    return k - 1;
                }
            }
            if (c == '\n')
                ++line;
            const CsvState before = state;
            const unsigned what = CsvStep(&state, c, separator);
            if (CsvTextAfterQuote(what, c) && malformedLine == 0) {
                malformedQuoteLine = quoteLine;
                malformedLine = line;
            }
            if (before == kFieldStart && state == kQuoted)
                quoteLine = line;
            if (what & kCsvRecordEnd) {
                scanned = k;
                return k;
            }
            loneCr = CsvLoneCr(c, state);
        }
        scanned = d.size();
        return std::string::npos;
    }

    void Feed(const char *data, size_t n, bool last)
    {
        out.clear();
        notes.Clear();
        failed = values = 0;
        carry.append(data, n);
        size_t start = 0;
        if (!started && carry.size() >= (last ? 0 : 3)) {
            started = true;
            /* Read past, and written back first, as the tool does. */
            if (carry.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                start = scanned = 3;
                out.append(carry, 0, 3);
            }
        }
        if (!started)
            return;
        for (;;) {
            const size_t end = RecordEnd(carry, scanned > start ? scanned : start);
            if (end == std::string::npos)
                break;
            Record(carry.data() + start, end - start, carry[end]);
            start = end + 1;
            scanned = scanned > start ? scanned : start;
        }
        if (last && start < carry.size()) {
            if (form == kCsv && state == kQuoted) {
                /* A quote that never closes: its record runs to the end, its
                 * fields cannot be told apart, and it goes out as it came. */
                out.append(carry, start, std::string::npos);
                ++values;
                ++failed;
                notes.Unclosed(++records, quoteLine);
            } else if (loneCr) {
                /* A CR alone at the very end is the last record's line end. */
                loneCr = false;
                Record(carry.data() + start, carry.size() - 1 - start, '\r');
            } else {
                Record(carry.data() + start, carry.size() - start, 0);
            }
            start = carry.size();
        }
        carry.erase(0, start);
        scanned -= start;
    }
};

std::string g_list;

} // namespace

/* form: 0 CSV (separator ',' or TAB), 1 JSON Lines; the chosen column
 * (0-based); the field's name, or the column's as the report names it
 * (UTF-8, `nameLength` bytes); the notes that get their words. */
ZELK_EXPORT(zelk_records_open) Records *ZelkRecordsOpen(int form, int separator, size_t column,
                                                        const char *name, size_t nameLength,
                                                        int header, size_t shown)
{
    Records *r = new (std::nothrow) Records;
    if (r == nullptr)
        return nullptr;
    r->form = form == kJsonLines ? kJsonLines : kCsv;
    r->separator = (char)separator;
    r->column = column;
    r->field.assign(name, nameLength);
    r->header = header != 0 && r->form == kCsv;
    r->notes.Open(r->form == kCsv, name, nameLength, shown);
    return r;
}

/* The next `n` bytes of the file (`last`: its end). The records they
 * complete, decoded, are in the result's bytes, and how many of their values
 * failed. */
ZELK_EXPORT(zelk_records_feed) void ZelkRecordsFeed(Records *r, const char *data, size_t n,
                                                    int last)
{
    r->Feed(data, n, last != 0);
    g_result = WebResult{(uint32_t)(uintptr_t)r->out.data(), (uint32_t)r->out.size(), r->failed,
                         r->values};
}

/* What the last piece's records noted, in the result's bytes: 0 the report
 * lines, 1 the words, 2 the messages about the file. */
ZELK_EXPORT(zelk_records_notes) void ZelkRecordsNotes(Records *r, int which)
{
    const std::string &s = which == 0 ? r->notes.lines : which == 1 ? r->notes.words
                                                                   : r->notes.messages;
    g_result = WebResult{(uint32_t)(uintptr_t)s.data(), (uint32_t)s.size(), 0, 0};
}

ZELK_EXPORT(zelk_records_close) void ZelkRecordsClose(Records *r)
{
    delete r;
}

/* A CSV record's fields, their content, each ended by a zero byte, in the
 * result: the header's names for the page's choice of column. */
ZELK_EXPORT(zelk_csv_fields) void ZelkCsvFields(const char *record, size_t n, int separator)
{
    std::vector<CsvField> fields;
    std::string content;
    if (n > 0 && record[n - 1] == '\r')
        --n;
    SplitCsvRecord(record, n, (char)separator, &fields);
    g_list.clear();
    for (const CsvField &f : fields) {
        CsvFieldContent(record, f, &content);
        g_list.append(content).push_back('\0');
    }
    g_result = WebResult{(uint32_t)(uintptr_t)g_list.data(), (uint32_t)g_list.size(), 0, 0};
}
