/*
 * file_notes.cpp - the notes of a decoded file, worded by the core's
 * explain calls: a report line is the same JSON object the command-line
 * host's --report writes (the record, the column or field by the name the
 * user gave, then the explanation's members), and the words are the line
 * its explain writes.
 */
#include "file_notes.h"

#include <stdio.h>

#include "json_text.h"
#include "zelk_core.h"

void FileNotes::Open(bool csv, const char *name, size_t n, size_t shown)
{
    where_ = csv ? "\"column\":" : "\"field\":";
    AppendJsonUtf8(name, n, &where_);
    shown_ = shown;
}

void FileNotes::Clear()
{
    lines.clear();
    words.clear();
    messages.clear();
}

/* What is explained: bytes, units, or only a reason. */
struct FileNotes::Value {
    const void *data;
    size_t n;
    int32_t reason;
    bool bytes;

    bool Explain(uint32_t flags, zelk_text *t) const
    {
        if (reason != ZELK_OK)
            return zelk_explain_reason(reason, flags, nullptr, t) == ZELK_OK;
        if (bytes)
            return zelk_explain8((const char *)data, n, flags, nullptr, t) == ZELK_OK;
        return zelk_explain16((const uint16_t *)data, n, flags, nullptr, t) == ZELK_OK;
    }
};

void FileNotes::Add(uint64_t record, const Value &v)
{
    zelk_text t;
    if (!v.Explain(0, &t))
        return; /* out of memory: the value's count says it failed */
    char number[48];
    snprintf(number, sizeof number, "{\"record\":%llu,", (unsigned long long)record);
    /* The explanation's members and its closing brace, after ours. */
    lines.append(number).append(where_).push_back(',');
    lines.append((const char *)t.data + 1, t.length - 1).push_back('\n');
    zelk_free(t.data);
    if (shown_ > 0 && v.Explain(ZELK_EXPLAIN_TEXT, &t)) {
        --shown_;
        words.append((const char *)t.data, t.length).push_back('\n');
        zelk_free(t.data);
    }
}

void FileNotes::Bytes(uint64_t record, const char *value, size_t n)
{
    Add(record, Value{value, n, ZELK_OK, true});
}

void FileNotes::Units(uint64_t record, const uint16_t *value, size_t n)
{
    Add(record, Value{value, n, ZELK_OK, false});
}

void FileNotes::Refused(uint64_t record, int32_t reason)
{
    Add(record, Value{nullptr, 0, reason, false});
}

void FileNotes::Unclosed(uint64_t record, uint64_t line)
{
    char buf[200];
    snprintf(buf, sizeof buf,
             "record %llu: the quote opened on line %llu never closes; the rest of the input is "
             "written as it came\n",
             (unsigned long long)record, (unsigned long long)line);
    messages.append(buf);
}

void FileNotes::Malformed(uint64_t record, uint64_t quoteLine, uint64_t line)
{
    char buf[200];
    snprintf(buf, sizeof buf,
             "record %llu: text follows the quote that closes the field opened on line %llu (on "
             "line %llu); the record is written as it came\n",
             (unsigned long long)record, (unsigned long long)quoteLine, (unsigned long long)line);
    messages.append(buf);
}
