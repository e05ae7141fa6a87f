/*
 * records.cpp - values in, values out, one record at a time. A value that
 * fails leaves its place empty (null in JSON), so output record N always
 * answers input record N; one that fails for lack of memory is tried once
 * more and otherwise stops the run, since it says nothing about the data.
 * A value whose text leaves something out (what follows the stream's end,
 * what follows a zero unit, an odd inflated byte) is decoded as the library
 * decodes it, with a warning, or fails with --strict. Explaining a value,
 * and the reason a failed one gives, run the library's diagnosis, which
 * costs nothing on the way of a value that decodes whole. Every value goes
 * through the core's C interface, so the tool says what each front end says.
 */
#include "records.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "csv.h"
#include "decode.h"
#include "explain_report.h"
#include "json_text.h"
#include "tool_output.h"
#include "utf.h"
#include "zelk_core.h"

namespace {

enum class Verdict {
    kDone, kReplaced, kNull, kLeftOut, kRefused, kCannotPack, kExplained, kOutOfMemory
};

/* How a value arrives and how its result is written. */
enum class In { kUtf8, kJson };
enum class Out { kText, kJson, kField };

constexpr size_t kLargeUnits = 1u << 20;

/* A streamed record's output goes out in pieces of about this size. */
constexpr size_t kStreamPiece = 256 * 1024;

/* The core's block goes back however the value ends, a throw included. */
using HeldBlock = std::unique_ptr<void, decltype(&zelk_free)>;

/* What a valid value's text leaves out, which warns (or with --strict fails). */
bool LeavesOut(int32_t reason)
{
    return reason == ZELK_BYTES_AFTER_END || reason == ZELK_UNITS_AFTER_ZERO ||
           reason == ZELK_ODD_BYTE;
}

/* A name the user gave (UTF-8) as a JSON string. */
std::string JsonName(const std::string &name)
{
    zelk::UnitString units;
    const zelk::Utf8Decoded d = zelk::Utf8ToUnits(name.data(), name.size(), &units,
                                                  zelk::LoneSurrogates::kReplace);
    std::string out;
    AppendJsonString(units.data(), d.status == zelk::Utf8Status::kOk ? d.units : 0, &out);
    return out;
}

/* What became of one value, for its messages and its report line. A value
 * that decodes whole sets the first two only; every other road marks the
 * note `noted` before it writes the rest, so only after one of those is the
 * rest cleared for the next value. */
struct ValueNote {
    Verdict verdict = Verdict::kDone;
    bool replaced = false;    /* lone surrogates became U+FFFD */
    bool noted = false;
    int32_t reason = ZELK_OK;
    std::string leftOut;      /* the words for what its text leaves out */
    bool salvaged = false;    /* --salvage wrote what inflated before the fault */
    size_t salvagedUnits = 0;
    bool explainedFailed = false;
    bool explainedLeftOut = false;
    std::string explanation;  /* its JSON members, for the report */

    void Reset()
    {
        verdict = Verdict::kDone;
        replaced = false;
        if (noted)
            *this = ValueNote();
    }
};

class RecordWorker : public BatchWorker, private RecordSink {
public:
    explicit RecordWorker(const RecordOptions &o) : o_(o)
    {
        const bool fields = o_.form != RecordForm::kValues;
        const std::string key = o_.form == RecordForm::kCsv ? "\"column\":" : "\"field\":";
        if (o_.form == RecordForm::kCsv)
            for (const std::string &name : o_.columnNames)
                jsonWhere_.push_back(key + JsonName(name));
        else if (fields)
            jsonWhere_.push_back(key + JsonName(o_.field));
        reporting_ = o_.notes != nullptr && o_.notes->Reporting();
        /* A refused value's kind is looked for only where something shows it. */
        if (o_.quiet && !reporting_ && !o_.salvage)
            decodeFlags_ |= ZELK_NO_DIAGNOSIS;
        if (o_.salvage)
            decodeFlags_ |= ZELK_SALVAGE;
        if (o_.strict)
            decodeFlags_ |= ZELK_STRICT;
    }

    void Process(const LineBatch &batch, BatchResult *result) override
    {
        std::string &out = result->out;
        /* Room for a batch of ordinary values at once; a batch that holds a
         * long one grows as its output comes (which for a value refused by
         * its length is next to nothing). */
        if (batch.ends.size() > 1 && batch.data.size() <= kLargeUnits)
            out.reserve(batch.data.size() + batch.data.size() / 2);
        report_.clear();
        counts_ = RunNotes::Counts();
        bool stop = false;
        size_t nextNote = 0; /* of batch.notes */
        for (size_t i = 0; i < batch.ends.size(); ++i) {
            const size_t start = i == 0 ? 0 : batch.ends[i - 1] + 1;
            const size_t end = batch.ends[i];
            const char *record = batch.data.data() + start;
            const bool ended = end < batch.data.size();
            const uint64_t number = batch.firstLine + i;
            const size_t outBefore = out.size();
            const LineBatch::RecordNote *note = nullptr;
            if (nextNote < batch.notes.size() && batch.notes[nextNote].record == i)
                note = &batch.notes[nextNote++];
            try {
                if (i + 1 == batch.ends.size() && batch.openQuoteLine != 0)
                    stop = !Unclosed(record, end - start, number, batch, result);
                else if (note != nullptr && note->kind == LineBatch::RecordNote::kMalformed)
                    stop = !Malformed(record, end - start, ended, number, *note, result);
                else if (note != nullptr && note->kind == LineBatch::RecordNote::kOverLimit)
                    stop = !OverLimit(number, result);
                else
                    stop = !Record(record, end - start, ended, number, result);
            } catch (const std::bad_alloc &) {
                result->OutOfMemoryAt(o_.recordWord, number);
                stop = true;
            }
            if (stop) {
                result->outKept = outBefore;
                result->messagesKept = result->messages.size();
                break;
            }
        }
        if (o_.notes != nullptr)
            o_.notes->Post(batch.firstLine, batch.ends.size(), std::move(report_), counts_, stop);
        ReleaseLarge();
    }

    void Stream(LineReader *reader, uint64_t number, BatchResult *result) override
    {
        report_.clear();
        counts_ = RunNotes::Counts();
        number_ = number;
        streamed_ = result;
        bool go = false;
        try {
            go = StreamRecord(reader, this);
        } catch (const std::bad_alloc &) {
            result->OutOfMemoryAt(o_.recordWord, number);
        }
        if (!go && result->stop == BatchResult::Stop::kNone)
            result->stop = BatchResult::Stop::kWriteFailed;
        if (result->stop != BatchResult::Stop::kNone) {
            /* What went out already stays; the rest of the record does not. */
            result->outKept = 0;
            if (result->stop != BatchResult::Stop::kOutOfMemory)
                result->messagesKept = result->messages.size();
        }
        if (o_.notes != nullptr)
            o_.notes->Post(number, 1, std::move(report_), counts_,
                           result->stop != BatchResult::Stop::kNone);
        ReleaseLarge();
    }

private:
    /* Buffers grown for one long value are not kept for the next. */
    void ReleaseLarge()
    {
        if (units_.capacity() > kLargeUnits)
            zelk::UnitString().swap(units_);
        if (text_.capacity() > kLargeUnits)
            std::string().swap(text_);
        if (words_.capacity() > kLargeUnits)
            std::string().swap(words_);
        if (field_.capacity() > kLargeUnits)
            std::string().swap(field_);
    }

    /* ---- a record too long to hold, as it streams by ---- */

    bool Pass(const char *s, size_t n) override
    {
        if (o_.explain || n == 0)
            return true;
        std::string &out = streamed_->out;
        if (out.size() + n < kStreamPiece) {
            out.append(s, n);
            return true;
        }
        if (!WriteOutput(out) || !WriteOutput(s, n))
            return false;
        out.clear();
        return true;
    }

    bool Value(const char *s, size_t n, size_t place, bool cut) override
    {
        BatchResult *r = streamed_;
        if (o_.form == RecordForm::kCsv) {
            size_t c = 0;
            while (c < o_.columns.size() && o_.columns[c] != place)
                ++c;
            where_ = (int)c;
            if (!Refused(cut, Out::kField, &r->out)) {
                CsvFieldContent(s, CsvField{0, n, n > 0 && s[0] == '"'}, &field_);
                Value(field_.data(), field_.size(), In::kUtf8, Out::kField, &r->out);
            }
            return Judge(cur_, number_, (int)c, r);
        }
        where_ = 0;
        if (n == 4 && memcmp(s, "null", 4) == 0) {
            if (!o_.explain)
                r->out.append(s, n);
            return true;
        }
        if (!Refused(cut, Out::kJson, &r->out))
            Value(s, n, In::kJson, Out::kJson, &r->out);
        return Judge(cur_, number_, 0, r);
    }

    /* A value cut as it was read is refused by its length: past
     * --max-value-size, or (decoding) past the library's size limit when
     * that is the lower. */
    bool Refused(bool cut, Out out, std::string *dst)
    {
        if (!cut)
            return false;
        const bool overValueSize =
            o_.maxValueSize != 0 && (o_.encode || o_.maxValueSize <= zelk::kMostPackedUnits);
        cur_.Reset();
        Refuse(overValueSize ? ZELK_OVER_VALUE_SIZE : ZELK_TOO_LONG, dst);
        if (out == Out::kJson && !o_.explain)
            dst->append("null");
        return true;
    }

    bool End(const StreamedEnd &e) override
    {
        BatchResult *r = streamed_;
        char buf[320];
        if (o_.form == RecordForm::kCsv) {
            for (size_t c = 0; c < o_.columns.size(); ++c) {
                if (o_.columns[c] < e.fields)
                    continue;
                where_ = (int)c;
                cur_.Reset();
                Refuse(ZELK_NO_SUCH_COLUMN, &r->out);
                if (!Judge(cur_, number_, (int)c, r))
                    return false;
            }
            if (e.openQuoteLine != 0) {
                snprintf(buf, sizeof buf,
                         "zelkimport: %s %llu: the quote opened on line %llu never closes; the "
                         "rest of the input is written as it was read\n",
                         o_.recordWord, (unsigned long long)number_,
                         (unsigned long long)e.openQuoteLine);
                return RecordFailed(buf, r);
            }
            if (e.malformed) {
                snprintf(buf, sizeof buf,
                         "zelkimport: %s %llu: text follows the quote that closes the field "
                         "opened on line %llu (on line %llu); the record is written as it was "
                         "read\n",
                         o_.recordWord, (unsigned long long)number_,
                         (unsigned long long)e.quoteLine, (unsigned long long)e.line);
                return RecordFailed(buf, r);
            }
            return true;
        }
        where_ = 0;
        if (!e.object || !e.found) {
            cur_.Reset();
            Refuse(e.object ? ZELK_NO_SUCH_FIELD : ZELK_NOT_JSON_OBJECT,
                   &r->out);
            return Judge(cur_, number_, 0, r);
        }
        if (e.duplicate)
            return RecordFailed(("zelkimport: " + Where(number_, 0) +
                                 ": the object gives the field more than once; in a record too "
                                 "long to hold, the first is worked and the later ones are "
                                 "written as they came\n")
                                    .c_str(),
                                r);
        return true;
    }

    /* A CSV record whose quote never closes runs to the end of the input.
     * Its fields cannot be told apart, so it is passed on as it came (but
     * for a field cut at --max-value-size) and counts as failed; false when
     * the run must stop there. */
    bool Unclosed(const char *s, size_t n, uint64_t number, const LineBatch &batch,
                  BatchResult *r)
    {
        if (!o_.explain)
            r->out.append(s, n);
        char buf[240];
        snprintf(buf, sizeof buf,
                 "zelkimport: %s %llu: the quote opened on line %llu never closes; the rest "
                 "of the input is written as it came%s\n",
                 o_.recordWord, (unsigned long long)number, (unsigned long long)batch.openQuoteLine,
                 batch.openQuoteCut ? ", less what was past --max-value-size" : "");
        return RecordFailed(buf, r);
    }

    /* A CSV record with text after a closing quote: where its fields end
     * cannot be told, so it is passed on as it came (but for a field cut at
     * --max-value-size) and counts as failed; false when the run must stop
     * there. */
    bool Malformed(const char *s, size_t n, bool ended, uint64_t number,
                   const LineBatch::RecordNote &m, BatchResult *r)
    {
        if (!o_.explain)
            r->out.append(s, ended ? n + 1 : n);
        char buf[280];
        snprintf(buf, sizeof buf,
                 "zelkimport: %s %llu: text follows the quote that closes the field opened "
                 "on line %llu (on line %llu); the record is written as it came%s\n",
                 o_.recordWord, (unsigned long long)number, (unsigned long long)m.quoteLine,
                 (unsigned long long)m.line, m.cut ? ", less what was past --max-value-size" : "");
        return RecordFailed(buf, r);
    }

    /* A record the tool could not work on as a whole counts as failed,
     * with its message (unless -q); false when the run must stop there. */
    bool RecordFailed(const char *message, BatchResult *r)
    {
        ++r->failures;
        if (!o_.quiet)
            r->messages.append(message);
        if (o_.failFast) {
            r->stop = BatchResult::Stop::kFailed;
            return false;
        }
        return true;
    }

    /* A value the reader found over the library's size limit by its length
     * and did not keep; false when the run must stop there. */
    bool OverLimit(uint64_t number, BatchResult *r)
    {
        number_ = number;
        where_ = -1;
        cur_.Reset();
        Refuse(ZELK_TOO_LONG, &r->out);
        if (!o_.explain) {
            if (o_.jsonOut)
                r->out.append("null");
            r->out.push_back(o_.outSeparator);
        }
        return Judge(cur_, number, -1, r);
    }

    /* Appends one record's output; false when the run must stop there. */
    bool Record(const char *s, size_t n, bool ended, uint64_t number, BatchResult *r)
    {
        number_ = number;
        where_ = -1;
        /* A CR before the LF belongs to the line end. */
        size_t content = n;
        if (o_.inSeparator == '\n' && content > 0 && s[content - 1] == '\r' &&
            (ended || o_.form == RecordForm::kValues))
            --content;
        switch (o_.form) {
        case RecordForm::kValues: {
            Value(s, content, o_.jsonIn ? In::kJson : In::kUtf8,
                  o_.jsonOut ? Out::kJson : Out::kText, &r->out);
            if (!o_.explain)
                r->out.push_back(o_.outSeparator);
            return cur_.verdict == Verdict::kDone || Judge(cur_, number, -1, r);
        }
        case RecordForm::kCsv:
            if (!Csv(s, content, number, r))
                return false;
            break;
        case RecordForm::kJsonLines:
            if (!JsonLine(s, content, number, r))
                return false;
            break;
        }
        if (o_.explain)
            return true;
        /* The record's own line end, as it came (LF, CRLF, or a CSV
         * record's CR alone). */
        r->out.append(s + content, ended ? n + 1 - content : n - content);
        return true;
    }

    bool Csv(const char *s, size_t n, uint64_t number, BatchResult *r)
    {
        if (n == 0)
            return true; /* a blank line: no fields to change */
        SplitCsvRecord(s, n, o_.fieldSeparator, &fields_);
        const size_t count = o_.columns.size();
        if (o_.explain) {
            /* A line for each column, in the order they were named. */
            for (size_t c = 0; c < count; ++c) {
                where_ = (int)c;
                if (o_.columns[c] < fields_.size()) {
                    CsvFieldContent(s, fields_[o_.columns[c]], &field_);
                    Value(field_.data(), field_.size(), In::kUtf8, Out::kField, &r->out);
                } else {
                    cur_.Reset();
                    Refuse(ZELK_NO_SUCH_COLUMN, &r->out);
                }
                if (!Judge(cur_, number, (int)c, r))
                    return false;
            }
            return true;
        }
        if (columnNotes_.size() < count)
            columnNotes_.resize(count);
        for (size_t c = 0; c < count; ++c) {
            ValueNote &note = columnNotes_[c];
            note.Reset();
            if (o_.columns[c] >= fields_.size()) {
                cur_.Reset();
                Refuse(ZELK_NO_SUCH_COLUMN);
                std::swap(note, cur_);
            }
        }
        for (size_t f = 0; f < fields_.size(); ++f) {
            if (f > 0)
                r->out.push_back(o_.fieldSeparator);
            size_t c = 0;
            while (c < count && o_.columns[c] != f)
                ++c;
            if (c == count) {
                r->out.append(s + fields_[f].start, fields_[f].end - fields_[f].start);
                continue;
            }
            CsvFieldContent(s, fields_[f], &field_);
            Value(field_.data(), field_.size(), In::kUtf8, Out::kField, &r->out);
            std::swap(columnNotes_[c], cur_);
        }
        for (size_t c = 0; c < count; ++c)
            if (!Judge(columnNotes_[c], number, (int)c, r))
                return false;
        return true;
    }

    bool JsonLine(const char *s, size_t n, uint64_t number, BatchResult *r)
    {
        size_t blank = 0;
        while (blank < n && (s[blank] == ' ' || s[blank] == '\t'))
            ++blank;
        if (blank == n) {
            if (!o_.explain)
                r->out.append(s, n);
            return true;
        }
        where_ = 0;
        bool found = false;
        size_t start = 0, end = 0;
        cur_.Reset();
        if (!FindJsonMember(s, n, o_.field, &found, &start, &end)) {
            Refuse(ZELK_NOT_JSON_OBJECT, &r->out);
        } else if (!found) {
            Refuse(ZELK_NO_SUCH_FIELD, &r->out);
        } else {
            const bool null = end - start == 4 && memcmp(s + start, "null", 4) == 0;
            if (o_.explain) {
                if (null)
                    return true;
                Value(s + start, end - start, In::kJson, Out::kJson, &r->out);
                return Judge(cur_, number, 0, r);
            }
            r->out.append(s, start);
            if (null) {
                r->out.append("null");
                cur_.verdict = Verdict::kNull;
            } else {
                Value(s + start, end - start, In::kJson, Out::kJson, &r->out);
            }
            r->out.append(s + end, n - end);
            return Judge(cur_, number, 0, r);
        }
        if (!o_.explain)
            r->out.append(s, n);
        return Judge(cur_, number, 0, r);
    }

    /* The words for a value that failed. */
    std::string Describe(const ValueNote &note) const
    {
        if (note.verdict == Verdict::kCannotPack)
            return "too long for a packed text; not encoded";
        if (o_.encode) {
            switch (note.reason) {
            case ZELK_HOLDS_NUL: return "holds U+0000, where decoding would stop; not encoded";
            case ZELK_NOT_UTF8: return "not valid UTF-8; not encoded";
            case ZELK_NOT_JSON_STRING: return "not a JSON string; not encoded";
            default: return zelk_reason_name(note.reason);
            }
        }
        if (note.verdict == Verdict::kLeftOut)
            return note.leftOut + " (--strict)";
        std::string text = zelk_reason_message(note.reason);
        if (note.salvaged) {
            char buf[64];
            snprintf(buf, sizeof buf, "; salvaged %llu units", (unsigned long long)note.salvagedUnits);
            text += buf;
        }
        return text;
    }

    bool IsFailure(const ValueNote &note) const
    {
        switch (note.verdict) {
        case Verdict::kDone:
        case Verdict::kReplaced:
        case Verdict::kNull: return false;
        case Verdict::kLeftOut: return o_.strict;
        case Verdict::kExplained: return note.explainedFailed;
        default: return true;
        }
    }

    /* "RECORD N[, column C]", as messages and explanations name a value. */
    std::string Where(uint64_t number, int where) const
    {
        char buf[64];
        snprintf(buf, sizeof buf, "%s %llu", o_.recordWord, (unsigned long long)number);
        std::string w = buf;
        if (where >= 0 && o_.form != RecordForm::kValues) {
            w += o_.form == RecordForm::kCsv ? ", column " : ", field ";
            w += o_.form == RecordForm::kCsv ? o_.columnNames[(size_t)where] : o_.field;
        }
        return w;
    }

    void Message(uint64_t number, int where, const std::string &what, BatchResult *r) const
    {
        r->messages.append("zelkimport: " + Where(number, where) + ": " + what + "\n");
    }

    /* The JSON object's opening members that name a value. */
    std::string JsonWhere(uint64_t number, int where) const
    {
        char buf[64];
        snprintf(buf, sizeof buf, "{\"record\":%llu,", (unsigned long long)number);
        std::string w = buf;
        if (where >= 0 && o_.form != RecordForm::kValues)
            w += jsonWhere_[(size_t)where] + ",";
        return w;
    }

    /* Records the messages and the report line for a value; false when the
     * run must stop. `where` is the column's or field's place, -1 for a
     * plain value. */
    bool Judge(const ValueNote &note, uint64_t number, int where, BatchResult *r)
    {
        if (note.verdict == Verdict::kDone || note.verdict == Verdict::kNull)
            return true;
        if (note.verdict == Verdict::kOutOfMemory) {
            r->OutOfMemoryAt(o_.recordWord, number);
            return false;
        }
        const bool failed = IsFailure(note);
        const bool leftOut = note.verdict == Verdict::kLeftOut ||
                             (note.verdict == Verdict::kExplained && note.explainedLeftOut);
        if (failed)
            ++r->failures;
        if (leftOut)
            ++counts_.leftOut;
        if (!o_.quiet && note.verdict != Verdict::kExplained) {
            if (failed)
                Message(number, where, Describe(note), r);
            else if (leftOut)
                Message(number, where, "warning: " + note.leftOut, r);
            if (note.replaced)
                Message(number, where,
                        "warning: unpaired surrogate written as U+FFFD (--json keeps it)", r);
        }
        if (reporting_ && (failed || leftOut) && !note.explanation.empty())
            report_ += JsonWhere(number, where) + note.explanation + "}\n";
        if (failed && o_.failFast) {
            r->stop = BatchResult::Stop::kFailed;
            return false;
        }
        return true;
    }

    /* The value at hand fails before it is tried, for `reason`; explaining,
     * that is its explanation, written to dst. */
    void Refuse(int32_t reason, std::string *dst = nullptr)
    {
        cur_.noted = true;
        cur_.reason = reason;
        cur_.verdict = Verdict::kRefused;
        const auto explain = [reason](uint32_t flags, const zelk_hooks *h, zelk_text *t) {
            return zelk_explain_reason(reason, flags, h, t);
        };
        if (o_.explain && dst != nullptr)
            Explained(explain, dst);
        else if (reporting_ && !Keep(explain, 0, &cur_.explanation))
            cur_.verdict = Verdict::kOutOfMemory;
    }

    /* The core's explanation by `explain(flags, hooks, &t)`, written into
     * words_ and tried once more for lack of memory as a decode is; false
     * when there was no memory for it. Its words (JSON members without the
     * braces, unless `flags` asks for words) start at *words. */
    template <class Explain>
    bool Ask(const Explain &explain, uint32_t flags, zelk_text *t, const char **words)
    {
        const zelk_hooks hooks = {sizeof(zelk_hooks), nullptr, TextBlock, nullptr, &words_};
        if (explain(flags, &hooks, t) == ZELK_NO_MEMORY &&
            explain(flags, &hooks, t) == ZELK_NO_MEMORY)
            return false;
        *words = (const char *)t->data;
        if ((flags & (ZELK_EXPLAIN_TEXT | ZELK_EXPLAIN_LEFT_OUT)) == 0 && t->length >= 2) {
            ++*words;
            t->length -= 2;
        }
        return true;
    }

    /* The same, its words kept in *kept. */
    template <class Explain> bool Keep(const Explain &explain, uint32_t flags, std::string *kept)
    {
        zelk_text t;
        const char *words = nullptr;
        if (!Ask(explain, flags, &t, &words))
            return false;
        kept->assign(words, t.length);
        return true;
    }

    /* Codes one value and appends what it becomes (an empty field, or null,
     * when it fails; its explanation when explaining), saying how in cur_. */
    __attribute__((always_inline)) void Value(const char *s, size_t n, In in, Out out,
                                              std::string *dst)
    {
        cur_.Reset();
        size_t count = 0;
        bool refused = true;
        if (o_.maxValueSize != 0 && n > o_.maxValueSize) {
            Refuse(ZELK_OVER_VALUE_SIZE, dst);
        } else if (!o_.encode && in == In::kUtf8 && n > zelk::kMostPackedUnits &&
                   zelk::CountUtf8Units(s, n) > zelk::kMostPackedUnits) {
            /* Over the library's limit by its length: its units, twice its
             * size, are never made. */
            Refuse(ZELK_TOO_LONG, dst);
        } else if (in == In::kJson) {
            switch (JsonStringToUnits(s, n, &units_, &count)) {
            case JsonStringStatus::kOk: refused = false; break;
            case JsonStringStatus::kInvalid: Refuse(ZELK_NOT_JSON_STRING, dst); break;
            case JsonStringStatus::kHoldsNul: Refuse(ZELK_HOLDS_NUL, dst); break;
            case JsonStringStatus::kNotUtf8: Refuse(ZELK_NOT_UTF8, dst); break;
            }
        } else {
            const zelk::Utf8Decoded d = zelk::Utf8ToUnits(s, n, &units_);
            switch (d.status) {
            case zelk::Utf8Status::kOk: count = d.units; refused = false; break;
            case zelk::Utf8Status::kInvalid: Refuse(ZELK_NOT_UTF8, dst); break;
            case zelk::Utf8Status::kHoldsNul: Refuse(ZELK_HOLDS_NUL, dst); break;
            }
        }
        if (!refused) {
            if (o_.explain)
                Explain(count, dst);
            else if (o_.encode)
                Encode(count, out, dst);
            else
                Decode(count, out, dst);
        }
        if (o_.explain || out != Out::kJson)
            return;
        const Verdict v = cur_.verdict;
        const bool written = v == Verdict::kDone || v == Verdict::kReplaced || cur_.salvaged ||
                             (v == Verdict::kLeftOut && !o_.strict);
        if (!written)
            dst->append("null");
    }

    /* An explanation written as the value's output line. */
    template <class Explain> void Explained(const Explain &explain, std::string *dst)
    {
        cur_.noted = true;
        cur_.verdict = Verdict::kOutOfMemory;
        /* The report's JSON first, since the words share its buffer. */
        if (reporting_ && !Keep(explain, 0, &cur_.explanation))
            return;
        zelk_text t;
        const char *words = nullptr;
        if (!Ask(explain, o_.jsonOut ? 0 : ZELK_EXPLAIN_TEXT, &t, &words))
            return;
        cur_.verdict = Verdict::kExplained;
        cur_.explainedLeftOut = LeavesOut(t.warning);
        cur_.explainedFailed = t.verdict != ZELK_OK || (o_.strict && cur_.explainedLeftOut);
        if (o_.jsonOut)
            dst->append(JsonWhere(number_, where_)).append(words, t.length).append("}\n");
        else
            dst->append(Where(number_, where_)).append(": ").append(words, t.length).push_back('\n');
    }

    /* The core's explanation of the packed value at hand (its `count`
     * units, a zero after them), by the decode flags `rules`. */
    auto ExplainUnits(size_t count, uint32_t rules) const
    {
        const uint16_t *packed = (const uint16_t *)units_.data();
        return [packed, count, rules](uint32_t flags, const zelk_hooks *h, zelk_text *t) {
            return zelk_explain16(packed, count, flags | rules, h, t);
        };
    }

    /* What decode would write for it: U+FFFD for a lone surrogate. */
    void Explain(size_t count, std::string *dst)
    {
        units_[count] = 0;
        Explained(ExplainUnits(count, ZELK_TO_UTF8 | ZELK_REPLACE_LONE), dst);
    }

    /* The value's explanation for the report: false for lack of memory. */
    bool Report(size_t count) { return Keep(ExplainUnits(count, 0), 0, &cur_.explanation); }

    /* Writes a decoded text (UTF-16 units for JSON, else UTF-8 bytes) in
     * the output's form. */
    void WriteText(const zelk_text &t, Out out, std::string *dst)
    {
        if (out == Out::kJson) {
            AppendJsonString((const ZelkUnit *)t.data, t.length, dst);
            return;
        }
        const char *text = (const char *)t.data;
        if (out == Out::kText) {
            dst->append(text, t.length);
            /* Written a line each, a text with a line end of its own moves
             * every later value off its line: counted, for one warning. */
            if (o_.outSeparator == '\n' && (memchr(text, '\n', t.length) != nullptr ||
                                            memchr(text, '\r', t.length) != nullptr))
                ++counts_.lineBreaks;
            return;
        }
        AppendCsvField(text, t.length, o_.fieldSeparator, dst);
    }

    /* The UTF-8 a text becomes is written into text_ (an explanation into
     * words_), which only grows, instead of a block of its own each. */
    static void *ZELK_CALL TextBlock(size_t bytes, void *context)
    {
        std::string &text = *(std::string *)context;
        /* The core asks for its block from C: nothing is thrown back at it. */
        try {
            if (text.size() < bytes)
                text.resize(bytes);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        return &text[0];
    }

    void Decode(size_t count, Out out, std::string *dst)
    {
        const bool utf8 = out != Out::kJson;
        const uint32_t flags =
            decodeFlags_ | (utf8 ? ZELK_TO_UTF8 | ZELK_REPLACE_LONE : ZELK_TO_UTF16);
        const zelk_hooks hooks = {sizeof(zelk_hooks), nullptr, TextBlock, nullptr, &text_};
        const zelk_hooks *const h = utf8 ? &hooks : nullptr;
        /* The zero after the units lets the core read them where they are. */
        units_[count] = 0;
        zelk_text t;
        const uint16_t *packed = (const uint16_t *)units_.data();
        int32_t reason = zelk_decode16(packed, count, flags, h, &t);
        /* Memory may come free again (other threads finish their values):
         * one more try before giving up. */
        if (reason == ZELK_NO_MEMORY)
            reason = zelk_decode16(packed, count, flags, h, &t);
        if (reason == ZELK_NO_MEMORY) {
            cur_.verdict = Verdict::kOutOfMemory;
            return;
        }
        const HeldBlock held(utf8 ? nullptr : t.data, zelk_free);
        if (reason != ZELK_OK && !LeavesOut(reason)) {
            Failed(reason, count);
            return;
        }
        if (t.shape & ZELK_TEXT_PARTIAL) {
            Salvaged(t, count, utf8);
        } else if (reason != ZELK_OK || t.warning != ZELK_OK) {
            LeftOut(count);
            if (reason != ZELK_OK)
                return;
        }
        WriteText(t, out, dst);
        cur_.replaced = t.replaced != 0;
        if (cur_.verdict == Verdict::kDone && cur_.replaced)
            cur_.verdict = Verdict::kReplaced;
    }

    /* A decoded text that leaves something out: its warning's (or with
     * --strict its failure's) note. Off the way of a text that is whole. */
    __attribute__((noinline)) void LeftOut(size_t count)
    {
        cur_.noted = true;
        cur_.verdict = Verdict::kLeftOut;
        if (!Keep(ExplainUnits(count, 0), ZELK_EXPLAIN_LEFT_OUT, &cur_.leftOut) ||
            (reporting_ && !Report(count)))
            cur_.verdict = Verdict::kOutOfMemory;
    }

    /* A value the core refused, by its diagnosis (unless nothing will show
     * it: then no diagnosis is run). */
    __attribute__((noinline)) void Failed(int32_t reason, size_t count)
    {
        cur_.noted = true;
        cur_.verdict = Verdict::kRefused;
        cur_.reason = reason;
        if (reporting_ && !Report(count))
            cur_.verdict = Verdict::kOutOfMemory;
    }

    /* --salvage: what inflated before the fault, written in its place. */
    __attribute__((noinline)) void Salvaged(const zelk_text &t, size_t count, bool utf8)
    {
        Failed(t.verdict, count);
        cur_.salvaged = true;
        cur_.salvagedUnits =
            utf8 ? (size_t)zelk::CountUtf8Units((const char *)t.data, t.length) : t.length;
    }

    void Encode(size_t count, Out out, std::string *dst)
    {
        const uint16_t *text = (const uint16_t *)units_.data();
        const zelk_hooks hooks = {sizeof(zelk_hooks), nullptr, TextBlock, nullptr, &text_};
        zelk_text t;
        int32_t reason = zelk_packer_encode16(packer_.get(), text, count, o_.level, &hooks, &t);
        if (reason == ZELK_NO_MEMORY)
            reason = zelk_packer_encode16(packer_.get(), text, count, o_.level, &hooks, &t);
        switch (reason) {
        case ZELK_OK: break;
        case ZELK_HOLDS_NUL: Refuse(ZELK_HOLDS_NUL); return;
        default:
            cur_.noted = true;
            cur_.reason = ZELK_CANNOT_PACK;
            cur_.verdict = reason == ZELK_NO_MEMORY ? Verdict::kOutOfMemory : Verdict::kCannotPack;
            return;
        }
        if (out == Out::kJson)
            dst->push_back('"');
        dst->append((const char *)t.data, t.length);
        if (out == Out::kJson)
            dst->push_back('"');
    }

    const RecordOptions &o_;
    zelk::UnitString units_;
    std::string field_; /* a CSV field's content */
    std::string text_;  /* a decoded text before it is quoted */
    std::string words_; /* an explanation before it is written or kept */
    std::vector<CsvField> fields_;
    std::vector<std::string> jsonWhere_; /* "column":NAME or "field":NAME, by place */
    /* Its compressors kept from one value to the next. */
    const std::unique_ptr<zelk_packer, decltype(&zelk_packer_free)> packer_{zelk_packer_new(),
                                                                            zelk_packer_free};
    bool reporting_ = false;
    uint32_t decodeFlags_ = ZELK_TERMINATED; /* beside the output's form */
    std::string report_;      /* this batch's report lines */
    RunNotes::Counts counts_; /* this batch's */
    ValueNote cur_;                      /* the value at hand */
    std::vector<ValueNote> columnNotes_; /* a CSV record's, column by column */
    uint64_t number_ = 0; /* the record at hand, for an explanation's line */
    int where_ = -1;
    BatchResult *streamed_ = nullptr; /* the streamed record's */
};

} // namespace

std::unique_ptr<BatchWorker> MakeRecordWorker(const RecordOptions &options)
{
    return std::unique_ptr<BatchWorker>(new RecordWorker(options));
}
