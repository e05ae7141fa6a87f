/*
 * commands.cpp - a command from its options: the input (arguments, standard
 * input or a file), a CSV header's column names, the output, the report,
 * and the pipeline in between.
 */
#include "commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "csv.h"
#include "decode.h"
#include "explain_report.h"
#include "host_platform.h"
#include "line_reader.h"
#include "pipeline.h"
#include "tool_output.h"
#include "zelk_core.h"

namespace {

/* A column given by digits alone is a number, however many. */
bool IsNumber(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

constexpr size_t kMostColumns = 1000000000;

/* The columns as 0-based numbers, names looked up in the header record. */
int ResolveColumns(const CommandOptions &o, const char *command, const std::string &header,
                   RecordOptions *ro)
{
    std::vector<CsvField> fields;
    std::vector<std::string> names;
    if (o.header) {
        std::string record = header;
        if (!record.empty() && record.back() == '\n')
            record.pop_back();
        if (!record.empty() && record.back() == '\r')
            record.pop_back();
        SplitCsvRecord(record.data(), record.size(), ro->fieldSeparator, &fields);
        for (const CsvField &f : fields) {
            names.emplace_back();
            CsvFieldContent(record.data(), f, &names.back());
        }
    }
    for (const std::string &column : o.columns) {
        size_t index = 0;
        if (IsNumber(column)) {
            /* Past ten digits (leading zeros aside) is past the most, and
             * would not fit strtoull. */
            const size_t first = column.find_first_not_of('0');
            const std::string digits = first == std::string::npos ? "0" : column.substr(first);
            index = digits.size() > 10 ? kMostColumns + 1
                                       : (size_t)strtoull(digits.c_str(), nullptr, 10);
            if (index == 0)
                return UsageError(command, "--column numbers start at 1");
            if (index > kMostColumns)
                return UsageError(command, "--column " + column +
                                               ": column numbers go up to 1000000000");
            --index;
        } else if (!o.header) {
            return UsageError(command, "--column " + column + ": a name needs --header");
        } else {
            index = 0;
            while (index < names.size() && names[index] != column)
                ++index;
            if (index == names.size()) {
                WriteError("zelkimport: no column named '" + column + "' in the header\n");
                return kExitUsage;
            }
            /* Readers differ on which of two such columns a name means. */
            for (size_t other = index + 1; other < names.size(); ++other)
                if (names[other] == column) {
                    WriteError("zelkimport: the header names more than one column '" + column +
                               "' (columns " + std::to_string(index + 1) + " and " +
                               std::to_string(other + 1) + "); give the one meant by number\n");
                    return kExitUsage;
                }
        }
        bool seen = false;
        for (size_t c : ro->columns)
            seen = seen || c == index;
        if (!seen) {
            ro->columns.push_back(index);
            ro->columnNames.push_back(column);
        }
    }
    return kExitOk;
}

int RunArguments(const CommandOptions &o, RecordOptions ro)
{
    /* Arguments cannot hold NUL, so NUL ends each one in the batch. */
    LineBatch batch;
    for (const char *v : o.values) {
        batch.data.append(v);
        batch.ends.push_back(batch.data.size());
        batch.data.push_back('\0');
    }
    ro.inSeparator = '\0';
    ro.recordWord = "argument";
    if (ro.notes != nullptr)
        ro.notes->Start(1);
    uint64_t failures = 0;
    const int status = RunOneBatch(batch, ro.recordWord, [&ro] { return MakeRecordWorker(ro); },
                                   &failures);
    if (status != kExitOk)
        return status;
    return failures == 0 ? kExitOk : kExitSomeFailed;
}

int RunInput(const CommandOptions &o, const char *command, RecordOptions ro)
{
    LineReader reader;
    if (!OpenLineReader(o.input, &reader))
        return kExitUsage;
    reader.separator = ro.inSeparator;
    reader.quoted = ro.form == RecordForm::kCsv;
    reader.fieldSeparator = ro.fieldSeparator;
    reader.jsonLines = ro.form == RecordForm::kJsonLines;
    reader.recordWord = ro.recordWord;
    /* A value past --max-value-size is never held whole: a plain value, the
     * chosen CSV fields (once the header has named them) and the chosen JSON
     * member are cut as they are read. */
    reader.maxValueBytes = ro.maxValueSize;
    /* A packed text past the library's size limit is refused by its length
     * as it is read, so it is never held whole (nor its units made). */
    if (!ro.encode && ro.form == RecordForm::kValues)
        reader.sizeLimitUnits = zelk::kMostPackedUnits;
    if (ro.form == RecordForm::kJsonLines)
        reader.heldMember = ro.field;

    int status = kExitOk;
    if (ro.form != RecordForm::kValues) {
        /* Column modes hand the file back as it came, byte-order mark and
         * header included. */
        LineBatch first;
        const size_t maxLines = reader.maxLines;
        if (o.header)
            reader.maxLines = 1;
        const bool any = o.header && ReadLineBatch(&reader, &first);
        if (!o.header)
            StartLineReader(&reader);
        reader.maxLines = maxLines;
        if (ro.form == RecordForm::kCsv)
            status = ResolveColumns(o, command, any ? first.data : std::string(), &ro);
        reader.heldFields = ro.columns;
        /* A record longer than a few batches' worth is streamed, so what is
         * passed through is never held whole however long; its worked
         * values are held to --max-value-size, and when decoding no further
         * than the library's size limit, past which they are refused by
         * their length. */
        reader.holdRecordBytes = 1 << 20;
        reader.streamLimit = ro.maxValueSize != 0 ? ro.maxValueSize : UINT64_MAX;
        if (!ro.encode && reader.streamLimit > zelk::kMostPackedUnits)
            reader.streamLimit = zelk::kMostPackedUnits;
        /* Explanations are lines of their own, not the table. */
        if (status == kExitOk && reader.hadByteOrderMark && !ro.explain)
            WriteOutput("\xEF\xBB\xBF", 3);
        if (status == kExitOk && any && !ro.explain)
            WriteOutput(first.data);
    }
    if (ro.notes != nullptr)
        ro.notes->Start(reader.nextLine);

    Progress progress;
    progress.totalBytes = HostRegularFileSize(reader.fd);
    progress.enabled = o.progress == 1 ||
                       (o.progress == -1 && progress.totalBytes >= 0 && HostIsTerminal(2));
    const unsigned jobs = o.jobs != 0 ? o.jobs : zelk_processor_count();
    uint64_t failures = 0;
    if (status == kExitOk)
        status = RunPipeline(&reader, jobs, [&ro] { return MakeRecordWorker(ro); }, &progress,
                             &failures);
    EndProgress(&progress);
    if (!CloseLineReader(&reader))
        status = kExitUsage;
    if (status == kExitOk && failures > 0)
        status = kExitSomeFailed;
    return status;
}

/* A file the run reads or writes, as the user named it. */
struct RunFile {
    std::string name;
    bool known = false;
    bool anew = false; /* emptied or replaced, not written through a descriptor */
    HostFileId id;
};

RunFile FileOf(const char *path, int standard, const char *what, const char *standardName)
{
    RunFile f;
    const bool isStandard = path == nullptr || strcmp(path, "-") == 0;
    f.name = std::string(what) + " " + (isStandard ? standardName : std::string("'") + path + "'");
    f.known = isStandard ? HostFileIdOfDescriptor(standard, &f.id) : HostFileIdOfPath(path, &f.id);
    f.anew = !isStandard && !HostNamesOwnDescriptor(path);
    return f;
}

/* Writing a file the run reads, or two of its writes going to one file
 * when one of them empties or replaces it, would destroy it (the report
 * emptying the input, the output moved over the report), so that is
 * refused before anything is opened for writing. Writes through shared
 * descriptors (the output and --report /dev/stderr after 2>&1) only mix.
 * Only regular files count: a pipe, terminal or device shared is the
 * user's choice. */
int RefuseSameFiles(const CommandOptions &o)
{
    std::vector<RunFile> files;
    if (o.values.empty())
        files.push_back(FileOf(o.input, 0, "the input", "(standard input)"));
    const size_t reads = files.size();
    files.push_back(FileOf(o.output, 1, "the output", "(standard output)"));
    if (o.report != nullptr)
        files.push_back(FileOf(o.report, -1, "the report", ""));
    for (size_t w = reads; w < files.size(); ++w)
        for (size_t other = 0; other < w; ++other) {
            const RunFile &a = files[other], &b = files[w];
            const bool destroys = other < reads || a.anew || b.anew;
            if (destroys && a.known && b.known && a.id.regular && b.id.regular && a.id == b.id) {
                WriteError("zelkimport: " + b.name + " is the same file as " + a.name +
                           "; give it another name (nothing was written)\n");
                return kExitUsage;
            }
        }
    return kExitOk;
}

/* A run that ended early: a usage or I/O error, or out of memory. */
bool Stopped(int status)
{
    return status == kExitUsage || status == kExitNoMemory;
}

} // namespace

int RunCommand(const CommandOptions &o)
{
    const char *command = o.records.explain ? "explain" : o.records.encode ? "encode" : "decode";
    RecordOptions ro = o.records;
    if (ro.form == RecordForm::kCsv)
        ro.recordWord = "record";
    else if (ro.inSeparator == '\0')
        ro.recordWord = "value";
    RunNotes notes;
    ro.notes = &notes;
    if (RefuseSameFiles(o) != kExitOk)
        return kExitUsage;
    if (o.report != nullptr && !notes.OpenReport(o.report))
        return kExitUsage;
    if (!OpenOutput(o.output))
        return kExitUsage;
    int status = o.values.empty() ? RunInput(o, command, ro) : RunArguments(o, ro);
    /* A run that stopped early leaves no file behind, as one that failed. */
    const bool complete = !Stopped(status) && !(ro.failFast && status == kExitSomeFailed);
    if (!FinishOutput(complete) && !Stopped(status))
        status = kExitUsage;
    if (!notes.Finish() && !Stopped(status))
        status = kExitUsage;
    /* The count of a run that got through its input, where the warnings
     * above it could be missed among many lines. */
    const uint64_t leftOut = notes.LeftOutCount();
    if (complete && leftOut > 0 && !ro.quiet && !ro.explain) {
        char line[200];
        snprintf(line, sizeof line, "zelkimport: %llu value%s left something out%s\n",
                 (unsigned long long)leftOut, leftOut == 1 ? "" : "s",
                 ro.strict ? " and failed (--strict)" : " (the warnings above say what)");
        WriteError(line);
    }
    const uint64_t broken = notes.LineBreakCount();
    if (complete && broken > 0 && !ro.quiet) {
        char line[240];
        snprintf(line, sizeof line,
                 "zelkimport: warning: %llu text%s a line break, written as it is, so output "
                 "lines no longer answer values one to one (--json or -z keeps them apart)\n",
                 (unsigned long long)broken, broken == 1 ? " holds" : "s hold");
        WriteError(line);
    }
    return status;
}
