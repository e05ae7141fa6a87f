/*
 * commands.h - the tool's entry and its commands, with their options
 * already parsed.
 */
#ifndef ZELKIMPORT_PROGRAMS_COMMANDS_H
#define ZELKIMPORT_PROGRAMS_COMMANDS_H

#include <string>
#include <vector>

#include "records.h"

struct CommandOptions {
    RecordOptions records;        /* what each record becomes */
    unsigned jobs = 0;            /* 0: one per processor */
    int progress = -1;            /* -1: when it helps; 0: never; 1: always */
    const char *input = nullptr;  /* null or "-": standard input */
    const char *output = nullptr; /* null or "-": standard output */
    const char *report = nullptr; /* --report FILE */
    bool header = false;          /* CSV/TSV: the first record names the columns */
    std::vector<std::string> columns; /* CSV/TSV: numbers or names, as given */
    std::vector<const char *> values; /* arguments: one batch of values */
};

/* The tool itself, with its arguments in UTF-8 and standard streams in binary
 * mode; the platform's entry point calls it (zelkimport.cpp). */
int HostMain(int argc, char **argv);

/* Runs decode, encode or explain (options.records.encode, .explain);
 * returns the exit status. */
int RunCommand(const CommandOptions &options);

#endif
