/*
 * records.cpp - values in, values out, one record at a time. A value that
 * fails leaves its place empty (null in JSON), so output record N always
 * answers input record N; one that fails for lack of memory is tried once
 * more and otherwise stops the run, since it says nothing about the data.
 * A value whose text leaves something out (what follows the stream's end,
 * what follows a zero unit, an odd inflated byte) is decoded as the library
 * decodes it, with a warning, or fails with --strict. Explaining a value,
 * and the reason a failed one gives, run the library's diagnosis, which
 * costs nothing on the way of a value that decodes whole.
 */
#include "records.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "ZelkImport.h"
#include "csv.h"
#include "decode.h"
#include "explain.h"
#include "explain_report.h"
#include "json_text.h"
#include "pack.h"
#include "reasons.h"
#include "text_kernels.h"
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

/* The library's block goes back however the value ends, a throw included. */
struct TextRelease {
    void operator()(ZelkUnit *text) const { zelk::ReleaseText(text); }
};

/* Appends a decoded text as UTF-8; returns how many lone surrogates became
 * U+FFFD. A text the decode's scan found all ASCII, as most are, is its own
 * UTF-8 a byte a unit, and is narrowed in blocks without the table. */
size_t AppendText(const zelk::DecodedText &text, std::string *out)
{
    if (text.shape.bits >= 0x80)
        return zelk::AppendUtf8(text.units, text.shape.length, out);
    const size_t at = out->size();
    out->resize(at + text.shape.length);
    zelk::NarrowUnits(text.units, text.shape.length, (uint8_t *)&(*out)[at]);
    return 0;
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
    zelk::Reason reason = zelk::Reason::kNone;
    zelk::LeftOut leftOut = {0, 0, 0, 0, -1};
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

class RecordWorker : public BatchWorker {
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
                    stop = !Record(record, end - start, ended, number, result) ||
                           (note != nullptr && !CutDuplicate(number, result));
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
        /* Buffers grown for one long value are not kept for the next. */
        if (units_.capacity() > kLargeUnits)
            zelk::UnitString().swap(units_);
        if (text_.capacity() > kLargeUnits)
            std::string().swap(text_);
        if (field_.capacity() > kLargeUnits)
            std::string().swap(field_);
    }

private:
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

    /* A JSON Lines record that gives the field more than once, an earlier
     * one past --max-value-size: that one, to be kept as it came, was cut
     * as it was read (which one is the last is not known until the record
     * ends), so the record counts as failed and says so; false when the
     * run must stop there. */
    bool CutDuplicate(uint64_t number, BatchResult *r)
    {
        return RecordFailed(("zelkimport: " + Where(number, 0) +
                             ": the object gives the field more than once and an earlier one, "
                             "longer than --max-value-size, is cut to it\n")
                                .c_str(),
                            r);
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
        Refuse(zelk::Reason::kTooLong, &r->out);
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
                    Refuse(zelk::Reason::kNoSuchColumn, &r->out);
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
                Refuse(zelk::Reason::kNoSuchColumn);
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
            Refuse(zelk::Reason::kNotJsonObject, &r->out);
        } else if (!found) {
            Refuse(zelk::Reason::kNoSuchField, &r->out);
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
            case zelk::Reason::kHoldsNul: return "holds U+0000, where decoding would stop; not encoded";
            case zelk::Reason::kNotUtf8: return "not valid UTF-8; not encoded";
            case zelk::Reason::kNotJsonString: return "not a JSON string; not encoded";
            default: return zelk::ReasonName(note.reason);
            }
        }
        if (note.verdict == Verdict::kLeftOut)
            return zelk::NotedText(note.leftOut, "left out") + " (--strict)";
        std::string text = zelk::FailureText(note.reason);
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
                Message(number, where, "warning: " + zelk::NotedText(note.leftOut, "left out"), r);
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

    static std::string Members(const zelk::Explanation &e)
    {
        std::string m;
        zelk::AppendExplanationMembers(e, &m);
        return m;
    }

    /* The value at hand fails before it is tried, for `reason`; explaining,
     * that is its explanation, written to dst. */
    void Refuse(zelk::Reason reason, std::string *dst = nullptr)
    {
        cur_.noted = true;
        cur_.reason = reason;
        cur_.verdict = Verdict::kRefused;
        if (o_.explain && dst != nullptr)
            Explained(zelk::ExplainRefused(reason), dst);
        else if (reporting_)
            cur_.explanation = Members(zelk::ExplainRefused(reason));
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
            Refuse(zelk::Reason::kOverValueSize, dst);
        } else if (!o_.encode && in == In::kUtf8 && n > zelk::kMostPackedUnits &&
                   zelk::CountUtf8Units(s, n) > zelk::kMostPackedUnits) {
            /* Over the library's limit by its length: its units, twice its
             * size, are never made. */
            Refuse(zelk::Reason::kTooLong, dst);
        } else if (in == In::kJson) {
            switch (JsonStringToUnits(s, n, &units_, &count)) {
            case JsonStringStatus::kOk: refused = false; break;
            case JsonStringStatus::kInvalid: Refuse(zelk::Reason::kNotJsonString, dst); break;
            case JsonStringStatus::kHoldsNul: Refuse(zelk::Reason::kHoldsNul, dst); break;
            case JsonStringStatus::kNotUtf8: Refuse(zelk::Reason::kNotUtf8, dst); break;
            }
        } else {
            const zelk::Utf8Decoded d = zelk::Utf8ToUnits(s, n, &units_);
            switch (d.status) {
            case zelk::Utf8Status::kOk: count = d.units; refused = false; break;
            case zelk::Utf8Status::kInvalid: Refuse(zelk::Reason::kNotUtf8, dst); break;
            case zelk::Utf8Status::kHoldsNul: Refuse(zelk::Reason::kHoldsNul, dst); break;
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
    void Explained(const zelk::Explanation &e, std::string *dst)
    {
        cur_.noted = true;
        cur_.verdict = e.reason == zelk::Reason::kNoMemory ? Verdict::kOutOfMemory
                                                           : Verdict::kExplained;
        cur_.explainedFailed = e.Failed() || (o_.strict && e.Warned());
        cur_.explainedLeftOut = e.Warned();
        cur_.leftOut = e.leftOut;
        if (cur_.verdict == Verdict::kOutOfMemory)
            return;
        const std::string members = Members(e);
        if (reporting_)
            cur_.explanation = members;
        if (o_.jsonOut)
            dst->append(JsonWhere(number_, where_)).append(members).append("}\n");
        else
            dst->append(Where(number_, where_)).append(": ").append(zelk::ExplanationText(e))
                .push_back('\n');
    }

    void Explain(size_t count, std::string *dst)
    {
        zelk::Explanation e;
        /* Out of memory: once more, as a decode would. */
        if (!zelk::ExplainPacked(units_.data(), count, &e))
            zelk::ExplainPacked(units_.data(), count, &e);
        /* What decode would write for it: U+FFFD for a lone surrogate. */
        if (!e.Failed())
            zelk::ApplyHostRules(units_.data(), count, ZELK_TO_UTF8 | ZELK_REPLACE_LONE, nullptr,
                                 &e);
        Explained(e, dst);
    }

    /* Writes a text (the library's block, or what salvage kept) in the
     * output's form; true when a lone surrogate became U+FFFD. */
    bool WriteText(const zelk::DecodedText &text, Out out, std::string *dst)
    {
        if (out == Out::kJson) {
            AppendJsonString(text.units, text.shape.length, dst);
            return false;
        }
        if (out == Out::kText) {
            const size_t at = dst->size();
            const bool replaced = AppendText(text, dst) != 0;
            /* Written a line each, a text with a line end of its own moves
             * every later value off its line: counted, for one warning. */
            const size_t n = dst->size() - at;
            if (o_.outSeparator == '\n' && (memchr(dst->data() + at, '\n', n) != nullptr ||
                                            memchr(dst->data() + at, '\r', n) != nullptr))
                ++counts_.lineBreaks;
            return replaced;
        }
        text_.clear();
        const bool replaced = AppendText(text, &text_) != 0;
        AppendCsvField(text_.data(), text_.size(), o_.fieldSeparator, dst);
        return replaced;
    }

    void Decode(size_t count, Out out, std::string *dst)
    {
        zelk::DecodedText text;
        zelk::DecodeStatus status = zelk::DecodePacked(units_.data(), count, &text);
        /* Memory may come free again (other threads finish their values):
         * one more try before giving up. */
        if (status == zelk::DecodeStatus::kNoMemory)
            status = zelk::DecodePacked(units_.data(), count, &text);
        switch (status) {
        case zelk::DecodeStatus::kOk: break;
        case zelk::DecodeStatus::kNoMemory: cur_.verdict = Verdict::kOutOfMemory; return;
        case zelk::DecodeStatus::kTooLong:
        case zelk::DecodeStatus::kNotPacked: Failed(status, count, out, dst); return;
        }
        const std::unique_ptr<ZelkUnit, TextRelease> held(text.units);
        if (zelk::MayLeaveOut(text.facts) && LeftOut(text, count, out, dst))
            return;
        cur_.replaced = WriteText(text, out, dst);
        cur_.verdict = cur_.replaced ? Verdict::kReplaced : Verdict::kDone;
    }

    /* A decoded text that may leave something out: whether it does, and
     * then its warning's (or with --strict its failure's) note. Off the way
     * of a text that is whole. */
    __attribute__((noinline)) bool LeftOut(const zelk::DecodedText &text, size_t count, Out out,
                                           std::string *dst)
    {
        const zelk::LeftOut leftOut = zelk::LeftOutOf(text.facts);
        if (!leftOut.Any())
            return false;
        cur_.noted = true;
        cur_.leftOut = leftOut;
        cur_.verdict = Verdict::kLeftOut;
        if (reporting_) {
            zelk::Explanation e;
            zelk::ExplainDecoded(units_.data(), count, text, &e);
            cur_.explanation = Members(e);
        }
        if (!o_.strict)
            cur_.replaced = WriteText(text, out, dst);
        return true;
    }

    /* A value the library refused: why, from its diagnosis when a message,
     * the report or salvage will use it; with --salvage, what inflated
     * before the fault is written in its place. */
    __attribute__((noinline)) void Failed(zelk::DecodeStatus status, size_t count, Out out,
                                          std::string *dst)
    {
        cur_.noted = true;
        cur_.verdict = Verdict::kRefused;
        cur_.reason = status == zelk::DecodeStatus::kTooLong ? zelk::Reason::kTooLong
                                                             : zelk::Reason::kNotPacked;
        if (o_.quiet && !reporting_ && !o_.salvage)
            return;
        zelk::Explanation e;
        if (!zelk::ExplainFailed(units_.data(), count, &e) &&
            !zelk::ExplainFailed(units_.data(), count, &e)) {
            cur_.verdict = Verdict::kOutOfMemory;
            return;
        }
        cur_.reason = e.reason;
        if (reporting_)
            cur_.explanation = Members(e);
        if (o_.salvage && e.salvageable)
            Salvage(count, out, dst);
    }

    /* --salvage: what inflated before the fault, written in its place. */
    void Salvage(size_t count, Out out, std::string *dst)
    {
        const uint16_t *packed = (const uint16_t *)units_.c_str();
        const uint32_t flags = ZELK_TO_UTF16 | ZELK_SALVAGE;
        zelk_text t;
        if (zelk_decode16(packed, count, flags, nullptr, &t) == ZELK_NO_MEMORY &&
            zelk_decode16(packed, count, flags, nullptr, &t) == ZELK_NO_MEMORY) {
            cur_.verdict = Verdict::kOutOfMemory;
            return;
        }
        if (!(t.shape & ZELK_TEXT_PARTIAL)) {
            zelk_free(t.data);
            return;
        }
        const std::unique_ptr<void, decltype(&zelk_free)> held(t.data, zelk_free);
        cur_.salvaged = true;
        cur_.salvagedUnits = t.length;
        zelk::DecodedText kept;
        kept.units = (ZelkUnit *)t.data;
        kept.shape = zelk::ScanText(kept.units, t.length + 1);
        cur_.replaced = WriteText(kept, out, dst);
    }

    void Encode(size_t count, Out out, std::string *dst)
    {
        if (out == Out::kJson)
            dst->push_back('"');
        const size_t at = dst->size();
        zelk::PackStatus status = zelk::PackStatus::kCannotPack;
        for (int attempt = 0; attempt < 2; ++attempt) {
            status = packer_.Pack(units_.data(), count, o_.level, dst);
            if (status != zelk::PackStatus::kCannotPack || !packer_.OutOfMemory())
                break;
        }
        if (status == zelk::PackStatus::kHoldsNul) {
            Refuse(zelk::Reason::kHoldsNul);
        } else if (status == zelk::PackStatus::kCannotPack) {
            cur_.noted = true;
            cur_.reason = zelk::Reason::kCannotPack;
            cur_.verdict = packer_.OutOfMemory() ? Verdict::kOutOfMemory : Verdict::kCannotPack;
        }
        if (out == Out::kJson) {
            if (cur_.verdict == Verdict::kDone)
                dst->push_back('"');
            else
                dst->resize(at - 1);
        }
    }

    const RecordOptions &o_;
    zelk::UnitString units_;
    zelk::Packer packer_;
    std::string field_; /* a CSV field's content */
    std::string text_;  /* a decoded text before it is quoted */
    std::vector<CsvField> fields_;
    std::vector<std::string> jsonWhere_; /* "column":NAME or "field":NAME, by place */
    bool reporting_ = false;
    std::string report_;      /* this batch's report lines */
    RunNotes::Counts counts_; /* this batch's */
    ValueNote cur_;                      /* the value at hand */
    std::vector<ValueNote> columnNotes_; /* a CSV record's, column by column */
    uint64_t number_ = 0; /* the record at hand, for an explanation's line */
    int where_ = -1;
};

} // namespace

std::unique_ptr<BatchWorker> MakeRecordWorker(const RecordOptions &options)
{
    return std::unique_ptr<BatchWorker>(new RecordWorker(options));
}
