/*
 * file_notes.cpp - the notes of a decoded file, worded from the core's
 * explanation: a report line is the same JSON object the command-line
 * host's --report writes (the record, the column or field by the name the
 * user gave, then the explanation's members), and the words are the line
 * its explain writes.
 */
#include "file_notes.h"

#include <stdio.h>

#include "explain.h"
#include "json_text.h"

void FileNotes::Open(bool csv, const char *name, size_t n, size_t shown)
{
    zelk::UnitString units;
    const zelk::Utf8Decoded d =
        zelk::Utf8ToUnits(name, n, &units, zelk::LoneSurrogates::kReplace);
    where_ = csv ? "\"column\":" : "\"field\":";
    AppendJsonString(units.data(), d.status == zelk::Utf8Status::kOk ? d.units : 0, &where_);
    shown_ = shown;
}

void FileNotes::Clear()
{
    lines.clear();
    words.clear();
    messages.clear();
}

namespace {

void Add(uint64_t record, const std::string &where, const zelk::Explanation &e, size_t *shown,
         FileNotes *notes)
{
    char number[48];
    snprintf(number, sizeof number, "{\"record\":%llu,", (unsigned long long)record);
    notes->lines.append(number).append(where).push_back(',');
    zelk::AppendExplanationMembers(e, &notes->lines);
    notes->lines.append("}\n");
    if (*shown > 0) {
        --*shown;
        notes->words.append(zelk::ExplanationText(e)).push_back('\n');
    }
}

} // namespace

void FileNotes::Failed(uint64_t record, const ZelkUnit *units, size_t count)
{
    zelk::Explanation e;
    zelk::ExplainFailed(units, count, &e);
    Add(record, where_, e, &shown_, this);
}

void FileNotes::Refused(uint64_t record, zelk::Reason reason)
{
    Add(record, where_, zelk::ExplainRefused(reason), &shown_, this);
}

void FileNotes::Warned(uint64_t record, const ZelkUnit *units, size_t count,
                       const zelk::DecodedText &text)
{
    zelk::Explanation e;
    zelk::ExplainDecoded(units, count, text, &e);
    Add(record, where_, e, &shown_, this);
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
