/*
 * zelkimport.cpp - the command-line host of ZelkImport: reads the command
 * line and hands over to `decode`, `encode` or `explain`.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "ZelkImport.h"
#include "commands.h"
#include "tool_output.h"

namespace {

// Goes to standard error with the usage status when no command is given, and to standard output
// through Print when help is asked for. The commands named here are the words HostMain compares
// argv[1] with, so a new command needs a line here and a test there.
const char kToolHelp[] =
    "usage: zelkimport COMMAND [OPTION...] [VALUE...]\n"
    "\n"
    "Reads and makes packed text: hexadecimal digits spelling a zlib stream\n"
    "whose two header bytes were left out, which inflates to UTF-16LE text.\n"
    "\n"
    "commands:\n"
    "  decode [PACKED...]  write the text of each packed text, a line each\n"
    "  encode [TEXT...]    write the packed text of each text, a line each\n"
    "  explain [PACKED...] say what each packed text is, or why it fails\n"
    "With no values (or the single value '-'), a command reads standard input\n"
    "(or --input FILE), one value a line, in UTF-8; --csv, --tsv and --jsonl\n"
    "work on one column or field of a table instead.\n"
    "\n"
    "  zelkimport COMMAND --help   a command's options\n"
    "  zelkimport -V, --version    the version\n"
    "\n"
    "exit status: 0 every value done, 1 some value failed (the others are still\n"
    "written), 2 usage or I/O error, 3 out of memory\n";

/* Options both commands take; each command's text adds its own. */
const char kCommonOptions[] =
    "  -i, --input FILE      read FILE ('-': standard input, the default)\n"
    "  -o, --output FILE     write FILE, made whole at the end: a failed or\n"
    "                        interrupted run leaves none; a symlink's target is\n"
    "                        replaced, a FIFO or device written straight through\n"
    "                        ('-': standard output, the default)\n"
    "  -j, --jobs N          up to N threads, started as batches wait for them\n"
    "                        (default: one per processor)\n"
    "  -z, --null            values end with NUL, in and out, not with a line\n"
    "                        end (xargs -0 style): texts may hold line breaks\n"
    "      --csv             the input is CSV (RFC 4180): work on --column\n"
    "      --tsv             the same with tabs between the fields\n"
    "      --column N|NAME   the column to work on (from 1, or a name with\n"
    "                        --header); give it again for more columns\n"
    "      --header          the first record names the columns; written as it is\n"
    "      --jsonl           the input is JSON Lines: work on --field\n"
    "      --field NAME      the field of each object to work on, given once (of\n"
    "                        a member an object gives twice, the last)\n"
    "      --fail-fast       stop at the first value that fails (exit 1); the\n"
    "                        values before it are written, but with -o no file\n"
    "                        is made (one there is kept as it was)\n"
    "  -q, --quiet           no message for each failed value (exit status kept)\n"
    "      --max-value-size BYTES\n"
    "                        fail a value longer than BYTES without trying it\n"
    "                        or holding it whole (a line, a column's field, the\n"
    "                        field's JSON value)\n"
    "      --progress        show how far it has got on standard error\n"
    "      --no-progress     never show it (default: shown when the input is a\n"
    "                        regular file and standard error is a terminal)\n"
    "  -h, --help            this help\n"
    "  --                    what follows is values: a value that starts with\n"
    "                        '-' goes after --\n"
    "\n"
    "In --csv, --tsv and --jsonl modes the other columns, fields and the header\n"
    "are kept as they are; a failed value becomes an empty field (null in JSON\n"
    "Lines) and the message names its record and column, so records stay\n"
    "aligned. A quote that never closes is named with the line it opened on;\n"
    "from that record on, the input is written as it came (exit 1). A record\n"
    "with text after a closing quote is named and written as it came (exit 1).\n"
    "A CSV record ends with LF, CRLF or a CR alone.\n"
    "\n"
    "Memory: at most 2 x N + 2 batches are in flight, a batch closing at 4096\n"
    "values or 256 KiB (or with the last value that had arrived, so a slow\n"
    "producer is answered at once). A single value longer than that is held\n"
    "whole: decoding takes about 8 bytes per byte of packed text (up to about\n"
    "16 for one near the 10 : 1 limit), encoding about 12 bytes per byte of text,\n"
    "on each thread at once; --max-value-size bounds it. The library takes\n"
    "packed texts of up to 214,748,362 packed bytes, that is 429,496,724 digits;\n"
    "a longer one is refused by its length as it is read, never held whole.\n"
    "\n"
    "exit status: 0 every value done, 1 some value failed, 2 usage or I/O error,\n"
    "3 out of memory (\"out of memory at line N\": every line before N is\n"
    "written; the run may go through when tried again)\n";

// Starts straight with option lines because CommandHelp puts it after kDecodeHelp, whose text ends
// inside its options list. It has no heading of its own and would read oddly anywhere else.
const char kDecodeOnlyHelp[] =
    "      --strict          a text that leaves something out (packed bytes after\n"
    "                        the stream's end, units after a zero unit, an odd\n"
    "                        inflated byte) fails; without it, a warning\n"
    "      --salvage         a damaged or cut value gives the text that inflated\n"
    "                        before the fault; it still counts as failed\n"
    "      --report FILE     a JSON line for each value that failed or left\n"
    "                        something out: its record, column or field, and\n"
    "                        its explanation\n";

// The options list at the end is left open: kDecodeOnlyHelp and then kCommonOptions carry it on.
// Text added after the list here would land in the middle of the options.
const char kDecodeHelp[] =
    "usage: zelkimport decode [OPTION...] [PACKED...]\n"
    "\n"
    "Decodes each PACKED argument or, with none, each line of the input, and\n"
    "writes each text as UTF-8, a line each. Input is UTF-8 (LF or CRLF line\n"
    "ends; a byte-order mark at the start is skipped). A value that fails gives\n"
    "an empty line and a message on standard error naming it, so output line N\n"
    "always answers value N. An unpaired surrogate is written as U+FFFD, with a\n"
    "warning; a text that holds a line break is written as it is, and a\n"
    "warning at the end counts them: use --json (or -z) for texts that hold\n"
    "either.\n"
    "\n"
    "options:\n"
    "      --json            write each text as a JSON string, null for a\n"
    "                        failure; lossless, one line per value whatever the\n"
    "                        text holds\n";

// --json is described in each command's own text and not in kCommonOptions, since its meaning
// depends on the command: here it is the form of the input, for decode and explain the form of the
// output.
const char kEncodeHelp[] =
    "usage: zelkimport encode [OPTION...] [TEXT...]\n"
    "\n"
    "Writes the packed text of each TEXT argument or, with none, of each line\n"
    "of the input (UTF-8), a line each in upper-case digits: the text as\n"
    "UTF-16LE, deflated with zlib, the two header bytes dropped. What it writes\n"
    "always decodes back to the same text: a text that would compress better\n"
    "than the decoder accepts (about 10 : 1) is deflated in a form that fits.\n"
    "A text holding U+0000 is refused, since decoding stops at a zero unit.\n"
    "\n"
    "options:\n"
    "  -l, --level N         compression level 0-9 (default 6): 0 stored, 1 fastest,\n"
    "                        9 smallest; libdeflate's level N for a text of 1 to\n"
    "                        12,288 units, zlib's level N for the empty text and\n"
    "                        longer ones\n"
    "      --json            each input line is a JSON string, as decode --json\n"
    "                        writes them (unpaired surrogates included)\n";

// --strict and --report are described here again, because CommandHelp adds kDecodeOnlyHelp for
// decode alone. A change to either option has to be made in both texts.
const char kExplainHelp[] =
    "usage: zelkimport explain [OPTION...] [PACKED...]\n"
    "\n"
    "Says what each PACKED argument or, with none, each value of the input is,\n"
    "a line each, read as decode reads it (lines, -z, --csv/--tsv --column,\n"
    "--jsonl --field). A valid value: its packed bytes, text units and ratio,\n"
    "and what its text leaves out. A failing one: why, exactly: the pair rule\n"
    "that stopped the digits and where; where inflation stopped, as a packed\n"
    "byte and a unit, with zlib's own reason; a checksum that differs; a\n"
    "stream cut short; output past the capacity 10 x (n + 2), and by how much;\n"
    "over the size limit. Units and bytes count from 0. Exit status 1 when a\n"
    "value fails, or with --strict when one leaves something out.\n"
    "\n"
    "options:\n"
    "      --json            a JSON object a line: \"record\" (and \"column\" or\n"
    "                        \"field\"), then the explanation's fields\n"
    "      --strict          a text that leaves something out counts as failed\n"
    "      --report FILE     the JSON line of each value that failed or left\n"
    "                        something out, to FILE as well\n";

// Ties a row of kOptions to its case in TakeOption. A new option needs a name here, a row, a case
// and a help line; with a row but no case it would be accepted and do nothing, as the switch would
// fall through to the return of -1.
enum Option {
    kHelp, kVersion, kInput, kOutput, kJobs, kLevel, kQuiet, kNull, kFailFast, kMaxValue,
    kJson, kCsv, kTsv, kColumn, kHeader, kJsonLines, kField, kProgress, kNoProgress,
    kStrict, kSalvage, kReport
};

/* The commands an option is for. */
enum : unsigned { kForDecode = 1, kForEncode = 2, kForExplain = 4, kForAll = 7 };

// One option as the command line spells it. ParseCommand uses the row to find the option and to
// decide whether a value belongs to it; TakeOption then looks at the option member alone.
struct OptionInfo {
    const char *name;
    char letter; /* 0: no short form */
    // When true, ParseCommand hands TakeOption a value that is not null, or stops with a usage
    // error before calling it. The cases that read value[0] depend on this.
    bool takesValue;
    // A mask of the kFor bits. --strict has kForDecode | kForExplain, which is 1 | 4 = 5; for
    // encode, 5 & 2 is 0, so there the option is unknown.
    unsigned commands;
    Option option;
};

// Both finders take the first row that matches the spelling and the command, so one spelling could
// have two rows only if their command masks do not overlap.
const OptionInfo kOptions[] = {
    {"--help", 'h', false, kForAll, kHelp},
    {"--version", 'V', false, kForAll, kVersion},
    {"--input", 'i', true, kForAll, kInput},
    {"--output", 'o', true, kForAll, kOutput},
    {"--jobs", 'j', true, kForAll, kJobs},
    {"--level", 'l', true, kForEncode, kLevel},
    {"--quiet", 'q', false, kForAll, kQuiet},
    {"--null", 'z', false, kForAll, kNull},
    {"--fail-fast", 0, false, kForAll, kFailFast},
    {"--max-value-size", 0, true, kForAll, kMaxValue},
    {"--json", 0, false, kForAll, kJson},
    {"--csv", 0, false, kForAll, kCsv},
    {"--tsv", 0, false, kForAll, kTsv},
    {"--column", 0, true, kForAll, kColumn},
    {"--header", 0, false, kForAll, kHeader},
    {"--jsonl", 0, false, kForAll, kJsonLines},
    {"--field", 0, true, kForAll, kField},
    {"--progress", 0, false, kForAll, kProgress},
    {"--no-progress", 0, false, kForAll, kNoProgress},
    {"--strict", 0, false, kForDecode | kForExplain, kStrict},
    {"--salvage", 0, false, kForDecode, kSalvage},
    {"--report", 0, true, kForDecode | kForExplain, kReport},
};

/* Writes the tool's own text (help, version) to standard output; a failed
 * write is an I/O error like any other. */
int Print(const std::string &text)
{
    // I/O errors share status 2 with usage errors, as the help texts say. The result goes back
    // through TakeOption, where a status of 0 or more ends the run.
    return WriteOutput(text) ? kExitOk : kExitUsage;
}

/* A whole decimal number in [low, high]. */
bool ParseNumber(const char *s, unsigned long long low, unsigned long long high,
                 unsigned long long *value)
{
    // strtoull itself would skip leading blanks and take a sign, turning "-1" into a huge number.
    // Asking for a digit first refuses both, and the empty string too.
    if (*s < '0' || *s > '9')
        return false;
    char *end = nullptr;
    const unsigned long long v = strtoull(s, &end, 10);
    // The number must reach the end of the string, so "12x" fails. A number too large for the type
    // comes back from strtoull as the largest unsigned value, which is above every limit the
    // callers pass, so it fails the range test without a look at errno. On failure *value is left
    // as it was.
    if (*end != 0 || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// The whole name must match: there are no abbreviations, so "--col" is not --column. An option
// that belongs to another command gives null just as an unknown one does.
const OptionInfo *FindLong(const std::string &name, unsigned command)
{
    for (const OptionInfo &o : kOptions)
        if (name == o.name && (o.commands & command) != 0)
            return &o;
    return nullptr;
}

const OptionInfo *FindShort(char letter, unsigned command)
{
    // The rows without a short form hold 0 as their letter, so a search for 0 has to be kept from
    // matching them.
    for (const OptionInfo &o : kOptions)
        if (letter != 0 && letter == o.letter && (o.commands & command) != 0)
            return &o;
    return nullptr;
}

/* The command's own help, before the options all share. */
std::string CommandHelp(const RecordOptions &r)
{
    // Decode is what remains when neither flag is set, so the caller has to set explain or encode
    // before asking. The order of the parts matters, because the common options continue the list
    // that each command's text opens.
    if (r.explain)
        return std::string(kExplainHelp) + kCommonOptions;
    if (r.encode)
        return std::string(kEncodeHelp) + kCommonOptions;
    return std::string(kDecodeHelp) + kDecodeOnlyHelp + kCommonOptions;
}

/* Takes one option with its value (null for none); an exit status to end
 * with, or -1 to go on. */
int TakeOption(const OptionInfo &info, const char *given, const char *value,
               const char *command, CommandOptions *o)
{
    // The cases for options with a value use it without a null test and rely on ParseCommand for
    // that. given is the spelling the user typed, "-i" or "--input", and serves only the messages.
    unsigned long long number = 0;
    RecordOptions &r = o->records;
    switch (info.option) {
    case kHelp:
        // Help ends the parse on the spot: arguments after it are not looked at, while a bad
        // option before it has already been refused. "decode --help --bogus" prints the help,
        // "decode --bogus --help" is a usage error.
        return Print(CommandHelp(r));
    case kVersion: return Print("zelkimport " ZELKIMPORT_VERSION_STRING "\n");
    case kInput:
        // An empty value can come from "--input=" or from an empty argument. It is refused here,
        // since a null input, not an empty one, is what ParseCommand reads as "not given".
        if (value[0] == 0)
            return UsageError(command, std::string(given) + " needs a file name");
        // Keeps the pointer into the argument itself, without a copy made here. Given twice, the
        // last one counts.
        o->input = value;
        break;
    case kOutput:
        if (value[0] == 0)
            return UsageError(command, std::string(given) + " needs a file name");
        o->output = value;
        break;
    case kJobs:
        if (!ParseNumber(value, 1, 1024, &number))
            return UsageError(command, std::string(given) + " needs a number from 1 to 1024");
        // The range check above keeps the number at 1024 or less, so the narrowing cast loses
        // nothing.
        o->jobs = (unsigned)number;
        break;
    case kLevel:
        if (!ParseNumber(value, 0, 9, &number))
            return UsageError(command, std::string(given) + " needs a number from 0 to 9");
        r.level = (int)number;
        break;
    case kMaxValue:
        // The upper limit is half the unsigned range, 2^63 - 1. It lies below the value strtoull
        // returns on overflow, so a number with too many digits is refused and not taken as the
        // largest size.
        if (!ParseNumber(value, 1, ~0ull >> 1, &number))
            return UsageError(command, std::string(given) + " needs a number of bytes from 1");
        r.maxValueSize = number;
        break;
    case kQuiet: r.quiet = true; break;
    // Sets both directions at once. ParseCommand later recognises -z by the NUL in inSeparator,
    // when it refuses it together with a table form.
    case kNull: r.inSeparator = r.outSeparator = '\0'; break;
    case kFailFast: r.failFast = true; break;
    case kJson:
        // For encode the JSON strings are what is read; for decode and explain JSON is what is
        // written. ParseCommand's final checks need the two flags apart, because explain may
        // combine --json with a table form.
        if (r.encode)
            r.jsonIn = true;
        else
            r.jsonOut = true;
        break;
    case kCsv:
    case kTsv:
    case kJsonLines:
        // kValues means that no form has been chosen yet. Any second choice is refused, the same
        // one again included, so "--csv --csv" is an error as well.
        if (r.form != RecordForm::kValues)
            return UsageError(command, "give one of --csv, --tsv and --jsonl");
        // TSV is the CSV form with another separator, not a form of its own. The later checks
        // against kCsv therefore cover both, and only fieldSeparator tells them apart.
        r.form = info.option == kJsonLines ? RecordForm::kJsonLines : RecordForm::kCsv;
        r.fieldSeparator = info.option == kTsv ? '\t' : ',';
        break;
    case kColumn:
        if (value[0] == 0)
            return UsageError(command, std::string(given) + " needs a number or a name");
        // Tested before the push, so the 64th column is taken and the 65th refused.
        if (o->columns.size() >= 64)
            return UsageError(command, std::string(given) + " can be given 64 times at most");
        // Kept as text in the order given. Whether it is a number or a name is not settled here,
        // and neither is whether it suits --header, which may still follow.
        o->columns.push_back(value);
        break;
    case kHeader: o->header = true; break;
    case kField:
        // An empty r.field stands for "no --field given", both in the test for a second one below
        // and in ParseCommand's last checks. An empty name would look like a missing option.
        if (value[0] == 0)
            return UsageError(command, std::string(given) +
                                           " needs a name (a member named \"\" cannot be chosen)");
        /* Taking the last of two would leave the first packed, unsaid. */
        if (!r.field.empty())
            return UsageError(command, std::string(given) + " can be given once only");
        r.field = value;
        break;
    // --progress and --no-progress write the same member, so the later of the two wins. With
    // neither, it keeps its initial value.
    case kProgress: o->progress = 1; break;
    case kNoProgress: o->progress = 0; break;
    case kStrict: r.strict = true; break;
    case kSalvage: r.salvage = true; break;
    case kReport:
        if (value[0] == 0)
            return UsageError(command, std::string(given) + " needs a file name");
        o->report = value;
        break;
    }
    // -1 cannot be mistaken for an exit status: the callers treat 0 and above as a reason to stop.
    return -1;
}

/* Options and values of a command; an exit status, or -1 to run it. */
int ParseCommand(int argc, char **argv, CommandOptions *o)
{
    // HostMain sets the encode and explain flags before the call. They select the name used in
    // messages and the single bit that decides which options exist.
    const bool encode = o->records.encode;
    const char *command = o->records.explain ? "explain" : encode ? "encode" : "decode";
    const unsigned which = o->records.explain ? kForExplain : encode ? kForEncode : kForDecode;
    bool valuesOnly = false;
    // Starts at 2, past the program name and the command word. The body also moves i on when an
    // option takes the next argument as its value.
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        // A lone "-" and an empty argument count as values, not options. Once "--" has been seen
        // everything is a value, a second "--" included.
        if (valuesOnly || a[0] != '-' || a[1] == 0) {
            o->values.push_back(a);
            continue;
        }
        if (strcmp(a, "--") == 0) {
            valuesOnly = true;
            continue;
        }
        if (a[1] == '-') {
            const char *eq = strchr(a, '=');
            // The name ends at the first '=', so "--input=a=b" gives the name "--input" and the
            // value "a=b".
            const std::string name(a, eq != nullptr ? (size_t)(eq - a) : strlen(a));
            const OptionInfo *option = FindLong(name, which);
            if (option == nullptr)
                return UsageError(command, "unknown option " + name +
                                               " (a value that starts with '-' goes after --)");
            const char *value = nullptr;
            if (eq != nullptr) {
                // Refused even when nothing follows the '=': "--json=" is an error, not the same
                // as "--json".
                if (!option->takesValue)
                    return UsageError(command, "this option takes no value: " + std::string(a));
                value = eq + 1;
            } else if (option->takesValue) {
                if (i + 1 >= argc)
                    return UsageError(command, name + " needs a value");
                // The next argument is taken whatever it looks like, so "--output --json" names a
                // file "--json". Moving i on keeps the loop from reading it again as an option or
                // a value.
                value = argv[++i];
            }
            const int r = TakeOption(*option, name.c_str(), value, command, o);
            if (r >= 0)
                return r;
            continue;
        }
        /* Short options, which may be run together (-qz); one that takes a
         * value takes the rest of the word or the next argument. */
        for (const char *p = a + 1; *p != 0; ++p) {
            // Letters are handled one by one, each with its full effect before the next is looked
            // up. In "-qj4", q is applied first, then j takes "4".
            const OptionInfo *option = FindShort(*p, which);
            if (option == nullptr)
                return UsageError(command, std::string("unknown option -") + *p +
                                               " (a value that starts with '-' goes after --)");
            const char given[3] = {'-', *p, 0};
            const char *value = nullptr;
            if (option->takesValue) {
                // What is left of the word is the value as it stands. '=' has no special meaning
                // here: "-l=5" passes "=5", which ParseNumber refuses.
                if (p[1] != 0)
                    value = p + 1;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return UsageError(command, std::string(given) + " needs a value");
            }
            const int r = TakeOption(*option, given, value, command, o);
            if (r >= 0)
                return r;
            // A value uses up the rest of the word, or the word had already ended. Without the
            // break, the 4 of "-j4" would be looked up as an option.
            if (value != nullptr)
                break;
        }
    }

    // The checks from here on concern combinations, so they wait until every argument has been
    // read. That lets options come in any order, such as --column before --csv.
    RecordOptions &r = o->records;
    // Turns a single "-" into --input -. This has to come before the tests for values, which would
    // otherwise refuse "-" with a table form. When --input was given too, the "-" stays a value
    // and the next test refuses the pair.
    if (o->values.size() == 1 && strcmp(o->values[0], "-") == 0 && o->input == nullptr) {
        o->values.clear();
        o->input = "-";
    }
    if (o->input != nullptr && !o->values.empty())
        return UsageError(command, std::string("give ") + (encode ? "texts" : "values") +
                                       " or --input, not both");
    // True for --tsv as well, which shares the kCsv form.
    const bool columns = r.form == RecordForm::kCsv;
    if (!o->columns.empty() && !columns)
        return UsageError(command, "--column goes with --csv or --tsv");
    if (o->header && !columns)
        return UsageError(command, "--header goes with --csv or --tsv");
    if (columns && o->columns.empty())
        return UsageError(command, "--csv and --tsv need --column");
    if (!r.field.empty() && r.form != RecordForm::kJsonLines)
        return UsageError(command, "--field goes with --jsonl");
    if (r.form == RecordForm::kJsonLines && r.field.empty())
        return UsageError(command, "--jsonl needs --field");
    // A table form has its own record layout, so options that shape plain values are refused here
    // and not ignored.
    if (r.form != RecordForm::kValues) {
        /* explain --json is the form of its explanations, not of values. */
        if (r.jsonIn || (r.jsonOut && !r.explain))
            return UsageError(command, "--json is for plain values, not with --csv, --tsv or --jsonl");
        if (r.inSeparator == '\0')
            return UsageError(command, "-z is for plain values, not with --csv, --tsv or --jsonl");
        // A lone "-" has already been moved to the input above, so it passes; any other value is
        // refused.
        if (!o->values.empty())
            return UsageError(command, "--csv, --tsv and --jsonl read the input, not arguments");
    }
    return -1;
}

} // namespace

// Returns the exit status. For a command word it marks the command in RecordOptions, lets
// ParseCommand fill in the rest and calls RunCommand only when the parse gives -1. The other words
// print text or end in a usage error.
int HostMain(int argc, char **argv)
{
    if (argc < 2) {
        WriteError(kToolHelp);
        return kExitUsage;
    }
    const char *command = argv[1];
    const bool decode = strcmp(command, "decode") == 0;
    const bool explain = strcmp(command, "explain") == 0;
    if (decode || explain || strcmp(command, "encode") == 0) {
        CommandOptions o;
        // Decode has no flag: it is the state with encode and explain both false, which
        // ParseCommand, TakeOption and CommandHelp all rely on.
        o.records.encode = !decode && !explain;
        o.records.explain = explain;
        try {
            const int parsed = ParseCommand(argc, argv, &o);
            // A parse result of 0 is also an end, as after --help, so the test is for 0 or more
            // and not for failure.
            return parsed >= 0 ? parsed : RunCommand(o);
        } catch (const std::bad_alloc &) {
            /* Outside the pipeline, which says where it stopped. */
            WriteError("zelkimport: out of memory\n");
            return kExitNoMemory;
        }
    }
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        // Used only to pick the help text; nothing is run with it.
        RecordOptions r;
        r.encode = argc > 2 && strcmp(argv[2], "encode") == 0;
        r.explain = argc > 2 && strcmp(argv[2], "explain") == 0;
        // "help decode" leaves both flags false, which CommandHelp answers with decode's text, so
        // the word itself has to be tested here. Any other word after help, as in "help foo",
        // gives the general text and no error.
        if (argc > 2 && (r.encode || r.explain || strcmp(argv[2], "decode") == 0))
            return Print(CommandHelp(r));
        return Print(kToolHelp);
    }
    if (strcmp(command, "--version") == 0 || strcmp(command, "-V") == 0)
        return Print("zelkimport " ZELKIMPORT_VERSION_STRING "\n");
    // The command name is passed empty because no known command was recognised for the message to
    // name.
    return UsageError("", std::string("unknown command ") + command);
}
