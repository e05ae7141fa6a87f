/*
 * commands.h - the tool's two commands, with their options already parsed.
 */
#ifndef ZELKIMPORT_PROGRAMS_COMMANDS_H
#define ZELKIMPORT_PROGRAMS_COMMANDS_H

#include <vector>

struct DecodeOptions {
    bool json = false;
    unsigned jobs = 0;            /* 0: one per processor */
    int progress = -1;            /* -1: when it helps; 0: never; 1: always */
    const char *input = nullptr;  /* null or "-": standard input */
    std::vector<const char *> values;
};

struct EncodeOptions {
    int level = 6;
    const char *input = nullptr;
    std::vector<const char *> values;
};

/* Each returns the tool's exit status. */
int RunDecode(const DecodeOptions &options);
int RunEncode(const EncodeOptions &options);

#endif
