/*
 * encode_command.cpp - `zelkimport encode`: text in (UTF-8, a value a line or
 * an argument), packed text out, a line each.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "host_platform.h"
#include "line_reader.h"
#include "pack.h"
#include "tool_output.h"
#include "unicode.h"

namespace {

/* Appends the value's output line and any message; returns whether it
 * failed. */
bool EncodeValue(const char *text, size_t length, int level, const char *kind,
                 uint64_t number, UnitString *units, std::string *out, std::string *messages)
{
    // Stays null as long as the value encodes, so it serves as both the reason and the failure
    // flag.
    const char *what = nullptr;
    size_t count = 0;
    switch (Utf8ToUnits(text, length, units, &count)) {
    case Utf8Status::kInvalid: what = "not valid UTF-8"; break;
    case Utf8Status::kHoldsNul: what = "holds U+0000, where decoding would stop"; break;
    case Utf8Status::kOk:
        // The length goes along with the units, so PackUnits need not look for a terminator; its
        // own failures feed the same message as those of the UTF-8 step.
        switch (PackUnits(units->data(), count, level, out)) {
        case PackStatus::kOk: break;
        case PackStatus::kHoldsNul: what = "holds U+0000, where decoding would stop"; break;
        case PackStatus::kCannotPack: what = "too long for a packed text"; break;
        }
        break;
    }
    // Added on failure too, so later values keep their place in the output.
    out->push_back('\n');
    if (what == nullptr)
        return false;
    char buf[160];
    snprintf(buf, sizeof buf, "zelkimport: %s %llu: %s; not encoded\n", kind,
             (unsigned long long)number, what);
    messages->append(buf);
    return true;
}

} // namespace

// Arguments, when there are some, are used instead of the input and written together at the end.
// Input lines are encoded on this one thread and written batch by batch, with the buffers reused
// throughout.
int RunEncode(const EncodeOptions &o)
{
    UnitString units;
    std::string out, messages;
    uint64_t failures = 0;
    Progress none;

    if (!o.values.empty()) {
        for (size_t i = 0; i < o.values.size(); ++i) {
            if (EncodeValue(o.values[i], strlen(o.values[i]), o.level, "argument", i + 1,
                            &units, &out, &messages))
                ++failures;
        }
        WriteMessages(&none, messages);
        WriteOutput(out);
        return failures == 0 ? kExitOk : kExitSomeFailed;
    }

    LineReader reader;
    if (!OpenLineReader(o.input, &reader))
        return kExitUsage;

    LineBatch batch;
    while (ReadLineBatch(&reader, &batch)) {
        // The previous batch has been written by now; without clearing, its lines would go out
        // again.
        out.clear();
        messages.clear();
        for (size_t i = 0; i < batch.ends.size(); ++i) {
            const char *text;
            size_t length;
            BatchLine(batch, i, &text, &length);
            if (EncodeValue(text, length, o.level, "line", batch.firstLine + i, &units, &out,
                            &messages))
                ++failures;
        }
        WriteMessages(&none, messages);
        WriteOutput(out);
    }
    // Checked after the last batch is written, and decides the exit code before failures does.
    if (!CloseLineReader(&reader))
        return kExitUsage;
    return failures == 0 ? kExitOk : kExitSomeFailed;
}
