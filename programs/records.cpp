/*
 * records.cpp - values in, values out, one record at a time. A value that
 * fails leaves its place empty (null in JSON), so output record N always
 * answers input record N; one that fails for lack of memory is tried once
 * more and otherwise stops the run, since it says nothing about the data.
 */
#include "records.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "ZelkImport.h"
#include "csv.h"
#include "decode.h"
#include "json_text.h"
#include "pack.h"
#include "text_kernels.h"
#include "utf.h"

namespace {

enum class Verdict {
    kDone, kReplaced, kNull, kBadUtf8, kHoldsNul, kNotPacked, kCannotPack, kTooLong,
    kNotJsonString, kNoSuchColumn, kNoSuchField, kNotJsonObject, kOutOfMemory
};

/* How a value arrives and how its result is written. */
enum class In { kUtf8, kJson };
enum class Out { kText, kJson, kField };

const char *Describe(Verdict v, bool encode)
{
    switch (v) {
    case Verdict::kDone:
    case Verdict::kNull:
    case Verdict::kOutOfMemory: return "";
    case Verdict::kReplaced: return "warning: unpaired surrogate written as U+FFFD (--json keeps it)";
    case Verdict::kBadUtf8: return encode ? "not valid UTF-8; not encoded" : "not valid UTF-8";
    case Verdict::kHoldsNul:
        return encode ? "holds U+0000, where decoding would stop; not encoded"
                      : "holds a NUL character, not a valid packed text";
    case Verdict::kNotPacked: return "not a valid packed text";
    case Verdict::kCannotPack: return "too long for a packed text; not encoded";
    case Verdict::kTooLong: return "longer than --max-value-size";
    case Verdict::kNotJsonString: return encode ? "not a JSON string; not encoded" : "not a JSON string";
    case Verdict::kNoSuchColumn: return "no such column in this record";
    case Verdict::kNoSuchField: return "no such field in this record";
    case Verdict::kNotJsonObject: return "not a JSON object";
    }
    return "";
}

bool IsFailure(Verdict v)
{
    return v != Verdict::kDone && v != Verdict::kReplaced && v != Verdict::kNull;
}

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

class RecordWorker : public BatchWorker {
public:
    explicit RecordWorker(const RecordOptions &o) : o_(o) {}

    void Process(const LineBatch &batch, BatchResult *result) override
    {
        std::string &out = result->out;
        if (batch.ends.size() > 1)
            out.reserve(batch.data.size() + batch.data.size() / 2);
        for (size_t i = 0; i < batch.ends.size(); ++i) {
            const size_t start = i == 0 ? 0 : batch.ends[i - 1] + 1;
            const size_t end = batch.ends[i];
            const char *record = batch.data.data() + start;
            const bool ended = end < batch.data.size();
            const uint64_t number = batch.firstLine + i;
            const size_t outBefore = out.size();
            bool stop = false;
            try {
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
        /* Buffers grown for one long value are not kept for the next. */
        if (units_.capacity() > kLargeUnits)
            zelk::UnitString().swap(units_);
        if (text_.capacity() > kLargeUnits)
            std::string().swap(text_);
        if (field_.capacity() > kLargeUnits)
            std::string().swap(field_);
    }

private:
    /* Appends one record's output; false when the run must stop there. */
    bool Record(const char *s, size_t n, bool ended, uint64_t number, BatchResult *r)
    {
        /* A CR before the LF belongs to the line end. */
        size_t content = n;
        if (o_.inSeparator == '\n' && content > 0 && s[content - 1] == '\r' &&
            (ended || o_.form == RecordForm::kValues))
            --content;
        switch (o_.form) {
        case RecordForm::kValues: {
            const Verdict v = Value(s, content, o_.jsonIn ? In::kJson : In::kUtf8,
                                    o_.jsonOut ? Out::kJson : Out::kText, &r->out);
            r->out.push_back(o_.outSeparator);
            return Judge(v, number, nullptr, r);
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
        /* The record's own line end, as it came. */
        r->out.append(s + content, n - content);
        if (ended)
            r->out.push_back('\n');
        return true;
    }

    bool Csv(const char *s, size_t n, uint64_t number, BatchResult *r)
    {
        if (n == 0)
            return true; /* a blank line: no fields to change */
        SplitCsvRecord(s, n, o_.fieldSeparator, &fields_);
        Verdict verdicts[64];
        const size_t count = o_.columns.size();
        for (size_t c = 0; c < count && c < 64; ++c)
            verdicts[c] = o_.columns[c] < fields_.size() ? Verdict::kDone : Verdict::kNoSuchColumn;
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
            verdicts[c] = Value(field_.data(), field_.size(), In::kUtf8, Out::kField, &r->out);
        }
        for (size_t c = 0; c < count; ++c)
            if (!Judge(verdicts[c], number, o_.columnNames[c].c_str(), r))
                return false;
        return true;
    }

    bool JsonLine(const char *s, size_t n, uint64_t number, BatchResult *r)
    {
        size_t blank = 0;
        while (blank < n && (s[blank] == ' ' || s[blank] == '\t'))
            ++blank;
        if (blank == n) {
            r->out.append(s, n);
            return true;
        }
        bool found = false;
        size_t start = 0, end = 0;
        Verdict v;
        if (!FindJsonMember(s, n, o_.field, &found, &start, &end)) {
            v = Verdict::kNotJsonObject;
        } else if (!found) {
            v = Verdict::kNoSuchField;
        } else {
            r->out.append(s, start);
            if (end - start == 4 && memcmp(s + start, "null", 4) == 0) {
                r->out.append("null");
                v = Verdict::kNull;
            } else {
                v = Value(s + start, end - start, In::kJson, Out::kJson, &r->out);
            }
            r->out.append(s + end, n - end);
            return Judge(v, number, o_.field.c_str(), r);
        }
        r->out.append(s, n);
        return Judge(v, number, o_.field.c_str(), r);
    }

    /* Records the message for a verdict; false when the run must stop. */
    bool Judge(Verdict v, uint64_t number, const char *where, BatchResult *r)
    {
        if (v == Verdict::kOutOfMemory) {
            r->OutOfMemoryAt(o_.recordWord, number);
            return false;
        }
        if (v == Verdict::kDone || v == Verdict::kNull)
            return true;
        const bool failed = IsFailure(v);
        if (failed)
            ++r->failures;
        if (!o_.quiet) {
            char buf[400];
            if (where != nullptr)
                snprintf(buf, sizeof buf, "zelkimport: %s %llu, %s %s: %s\n", o_.recordWord,
                         (unsigned long long)number,
                         o_.form == RecordForm::kCsv ? "column" : "field", where,
                         Describe(v, o_.encode));
            else
                snprintf(buf, sizeof buf, "zelkimport: %s %llu: %s\n", o_.recordWord,
                         (unsigned long long)number, Describe(v, o_.encode));
            r->messages.append(buf);
        }
        if (failed && o_.failFast) {
            r->stop = BatchResult::Stop::kFailed;
            return false;
        }
        return true;
    }

    /* Codes one value and appends what it becomes (an empty field, or null,
     * when it fails). */
    Verdict Value(const char *s, size_t n, In in, Out out, std::string *dst)
    {
        Verdict v = Verdict::kDone;
        size_t count = 0;
        if (o_.maxValueSize != 0 && n > o_.maxValueSize) {
            v = Verdict::kTooLong;
        } else if (in == In::kJson) {
            switch (JsonStringToUnits(s, n, &units_, &count)) {
            case JsonStringStatus::kOk: break;
            case JsonStringStatus::kInvalid: v = Verdict::kNotJsonString; break;
            case JsonStringStatus::kHoldsNul: v = Verdict::kHoldsNul; break;
            }
        } else {
            const zelk::Utf8Decoded d = zelk::Utf8ToUnits(s, n, &units_);
            switch (d.status) {
            case zelk::Utf8Status::kOk: count = d.units; break;
            case zelk::Utf8Status::kInvalid: v = Verdict::kBadUtf8; break;
            case zelk::Utf8Status::kHoldsNul: v = Verdict::kHoldsNul; break;
            }
        }
        if (v == Verdict::kDone)
            v = o_.encode ? Encode(count, out, dst) : Decode(count, out, dst);
        if (v != Verdict::kDone && v != Verdict::kReplaced && out == Out::kJson)
            dst->append("null");
        return v;
    }

    Verdict Decode(size_t count, Out out, std::string *dst)
    {
        zelk::DecodedText text;
        zelk::DecodeStatus status = zelk::DecodePacked(units_.data(), count, &text);
        /* Memory may come free again (other threads finish their values):
         * one more try before giving up. */
        if (status == zelk::DecodeStatus::kNoMemory)
            status = zelk::DecodePacked(units_.data(), count, &text);
        switch (status) {
        case zelk::DecodeStatus::kOk: break;
        case zelk::DecodeStatus::kNoMemory: return Verdict::kOutOfMemory;
        /* Past the library's size limit is said as any other value it does
         * not take, as the tool has always said it. */
        case zelk::DecodeStatus::kNotPacked:
        case zelk::DecodeStatus::kTooLong: return Verdict::kNotPacked;
        }
        const std::unique_ptr<ZelkUnit, TextRelease> held(text.units);
        Verdict v = Verdict::kDone;
        if (out == Out::kJson) {
            AppendJsonString(text.units, text.shape.length, dst);
        } else if (out == Out::kText) {
            if (AppendText(text, dst) != 0)
                v = Verdict::kReplaced;
        } else {
            text_.clear();
            if (AppendText(text, &text_) != 0)
                v = Verdict::kReplaced;
            AppendCsvField(text_.data(), text_.size(), o_.fieldSeparator, dst);
        }
        return v;
    }

    Verdict Encode(size_t count, Out out, std::string *dst)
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
        Verdict v = Verdict::kDone;
        if (status == zelk::PackStatus::kHoldsNul)
            v = Verdict::kHoldsNul;
        else if (status == zelk::PackStatus::kCannotPack)
            v = packer_.OutOfMemory() ? Verdict::kOutOfMemory : Verdict::kCannotPack;
        if (out == Out::kJson) {
            if (v == Verdict::kDone)
                dst->push_back('"');
            else
                dst->resize(at - 1);
        }
        return v;
    }

    const RecordOptions &o_;
    zelk::UnitString units_;
    zelk::Packer packer_;
    std::string field_; /* a CSV field's content */
    std::string text_;  /* a decoded text before it is quoted */
    std::vector<CsvField> fields_;
};

} // namespace

std::unique_ptr<BatchWorker> MakeRecordWorker(const RecordOptions &options)
{
    return std::unique_ptr<BatchWorker>(new RecordWorker(options));
}
