/*
 * zelkimport.cpp - the command-line host of ZelkImport: reads the command
 * line and hands over to `decode` or `encode`.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "host_platform.h"
#include "tool_output.h"

namespace {

const char kToolHelp[] =
    "usage: zelkimport COMMAND [OPTION...] [VALUE...]\n"
    "\n"
    "Reads and makes packed text: hexadecimal digits spelling a zlib stream\n"
    "whose two header bytes were left out, which inflates to UTF-16LE text.\n"
    "\n"
    "commands:\n"
    "  decode [PACKED...]  write the text of each packed text, a line each\n"
    "  encode [TEXT...]    write the packed text of each text, a line each\n"
    "With no values, a command reads standard input (or --input FILE), one\n"
    "value a line, in UTF-8.\n"
    "\n"
    "  zelkimport COMMAND --help   a command's options\n"
    "  zelkimport --version        the version\n"
    "\n"
    "exit status: 0 every value done, 1 some value failed (the others are still\n"
    "written), 2 usage or I/O error\n";

const char kDecodeHelp[] =
    "usage: zelkimport decode [OPTION...] [PACKED...]\n"
    "\n"
    "Decodes each PACKED argument or, with none, each line of the input, and\n"
    "writes each text as UTF-8, a line each. Input is UTF-8 (LF or CRLF line\n"
    "ends; a byte-order mark at the start is skipped). A value that fails gives\n"
    "an empty line and a message on standard error naming it, so output line N\n"
    "always answers value N. An unpaired surrogate is written as U+FFFD, with a\n"
    "warning; use --json for texts that hold one or that hold line breaks.\n"
    "\n"
    "options:\n"
    "  --input FILE   read the lines of FILE ('-': standard input, the default)\n"
    "  --json         write each text as a JSON string, null for a failure;\n"
    "                 lossless, one line per value whatever the text holds\n"
    "  --jobs N       decode on N threads (default: one per processor)\n"
    "  --progress     show how far it has got on standard error\n"
    "  --no-progress  never show it (default: shown when the input is a\n"
    "                 regular file and standard error is a terminal)\n"
    "  -h, --help     this help\n"
    "  --             what follows is values, even if it starts with --\n"
    "\n"
    "exit status: 0 every value decoded, 1 some value failed, 2 usage or I/O\n"
    "error\n";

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
    "  --level N      zlib compression level 0-9 (default 6)\n"
    "  --input FILE   read the lines of FILE ('-': standard input, the default)\n"
    "  -h, --help     this help\n"
    "  --             what follows is values, even if it starts with --\n"
    "\n"
    "exit status: 0 every text encoded, 1 some text refused, 2 usage or I/O\n"
    "error\n";

int UsageError(const char *command, const char *what, const char *detail)
{
    fprintf(stderr, "zelkimport: %s%s\n", what, detail);
    fprintf(stderr, "Try 'zelkimport%s%s --help'.\n", command[0] ? " " : "", command);
    return kExitUsage;
}

/* A whole decimal number in [low, high]. */
bool ParseNumber(const char *s, long low, long high, long *value)
{
    if (*s < '0' || *s > '9')
        return false;
    char *end = nullptr;
    const long v = strtol(s, &end, 10);
    if (*end != 0 || v < low || v > high)
        return false;
    *value = v;
    return true;
}

/* Walks a command's arguments: options (--name, --name=value, --name value)
 * until "--", values otherwise. */
struct ArgWalker {
    ArgWalker(int c, char **v) : argc(c), argv(v) {}
    int argc;
    char **argv;
    int i = 2; /* after the command */
    bool valuesOnly = false;
    std::string name;            /* the current option, without its value */
    const char *inlineValue = nullptr;
};

/* The value of the current option: after '=' or the next argument. */
const char *OptionValue(ArgWalker *w)
{
    if (w->inlineValue != nullptr)
        return w->inlineValue;
    if (w->i + 1 < w->argc)
        return w->argv[++w->i];
    return nullptr;
}

/* Splits argument i; true if it is an option. */
bool IsOption(ArgWalker *w)
{
    const char *a = w->argv[w->i];
    if (w->valuesOnly)
        return false;
    if (strcmp(a, "-h") == 0) {
        w->name = "--help";
        w->inlineValue = nullptr;
        return true;
    }
    if (strncmp(a, "--", 2) != 0)
        return false;
    const char *eq = strchr(a, '=');
    w->name.assign(a, eq != nullptr ? (size_t)(eq - a) : strlen(a));
    w->inlineValue = eq != nullptr ? eq + 1 : nullptr;
    return true;
}

/* What a command's own option handler makes of the current option. */
constexpr int kOptionTaken = -1;   /* known; value (if any) taken */
constexpr int kOptionUnknown = -2; /* not one of this command's */

/* Walks a command's arguments. Values, "--", --help and --input are alike for
 * every command; `own` takes the command's other options, and returns
 * kOptionTaken, kOptionUnknown, or an exit status for a bad value (setting
 * *value when it took one). Returns kOptionTaken when the command may run. */
template <typename Own>
int ParseCommand(int argc, char **argv, const char *command, const char *help,
                 const char *valuesWord, std::vector<const char *> *values,
                 const char **input, Own own)
{
    ArgWalker w(argc, argv);
    for (; w.i < argc; ++w.i) {
        if (!IsOption(&w)) {
            values->push_back(argv[w.i]);
            continue;
        }
        const char *value = nullptr;
        if (w.name == "--" && w.inlineValue == nullptr) {
            w.valuesOnly = true;
        } else if (w.name == "--help") {
            fputs(help, stdout);
            return kExitOk;
        } else if (w.name == "--input") {
            if ((value = OptionValue(&w)) == nullptr || value[0] == 0)
                return UsageError(command, "--input needs a file name", "");
            *input = value;
        } else {
            const int r = own(&w, &value);
            if (r == kOptionUnknown)
                return UsageError(command, "unknown option ", argv[w.i]);
            if (r != kOptionTaken)
                return r;
        }
        if (w.inlineValue != nullptr && value == nullptr)
            return UsageError(command, "this option takes no value: ", argv[w.i]);
    }
    if (*input != nullptr && !values->empty()) {
        const std::string both = std::string("give ") + valuesWord + " or --input, not both";
        return UsageError(command, both.c_str(), "");
    }
    return kOptionTaken;
}

int Decode(int argc, char **argv)
{
    DecodeOptions o;
    const int parsed = ParseCommand(
        argc, argv, "decode", kDecodeHelp, "values", &o.values, &o.input,
        [&o](ArgWalker *w, const char **value) {
            long number = 0;
            if (w->name == "--json") {
                o.json = true;
            } else if (w->name == "--progress") {
                o.progress = 1;
            } else if (w->name == "--no-progress") {
                o.progress = 0;
            } else if (w->name == "--jobs") {
                if ((*value = OptionValue(w)) == nullptr || !ParseNumber(*value, 1, 1024, &number))
                    return UsageError("decode", "--jobs needs a number from 1 to 1024", "");
                o.jobs = (unsigned)number;
            } else {
                return kOptionUnknown;
            }
            return kOptionTaken;
        });
    return parsed == kOptionTaken ? RunDecode(o) : parsed;
}

int Encode(int argc, char **argv)
{
    EncodeOptions o;
    const int parsed = ParseCommand(
        argc, argv, "encode", kEncodeHelp, "texts", &o.values, &o.input,
        [&o](ArgWalker *w, const char **value) {
            long number = 0;
            if (w->name == "--level") {
                if ((*value = OptionValue(w)) == nullptr || !ParseNumber(*value, 0, 9, &number))
                    return UsageError("encode", "--level needs a number from 0 to 9", "");
                o.level = (int)number;
                return kOptionTaken;
            }
            return kOptionUnknown;
        });
    return parsed == kOptionTaken ? RunEncode(o) : parsed;
}

} // namespace

int HostMain(int argc, char **argv)
{
    if (argc < 2) {
        fputs(kToolHelp, stderr);
        return kExitUsage;
    }
    const char *command = argv[1];
    if (strcmp(command, "decode") == 0)
        return Decode(argc, argv);
    if (strcmp(command, "encode") == 0)
        return Encode(argc, argv);
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        if (argc > 2 && strcmp(argv[2], "decode") == 0)
            fputs(kDecodeHelp, stdout);
        else if (argc > 2 && strcmp(argv[2], "encode") == 0)
            fputs(kEncodeHelp, stdout);
        else
            fputs(kToolHelp, stdout);
        return kExitOk;
    }
    if (strcmp(command, "--version") == 0) {
        printf("zelkimport %s\n", ZELKIMPORT_VERSION_STRING);
        return kExitOk;
    }
    return UsageError("", "unknown command ", command);
}
