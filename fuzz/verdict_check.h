/*
 * verdict_check.h - the differential check of the zlib_verdicts fuzz target
 * and its campaign loop: ReadString on packed bytes spelled in hex digits
 * against the plain zlib reading of the same rules (zlib_reading.h), verdict,
 * last error, every unit of the text and the zeros after it; with counts by
 * mutation kind and by zlib's reason.
 */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "deflate_gen.h"
#include "zlib_reading.h"

struct VerdictCounts {
    uint64_t execs = 0;
    uint64_t accepted = 0;
    uint64_t kind[K_COUNT] = {};
    uint64_t zclass[ZC_COUNT] = {};
    uint64_t kindZclass[K_COUNT][ZC_COUNT] = {};
    void Add(const VerdictCounts &o);
    std::string ToTsv() const;
    bool FromTsv(const std::string &text); // the inverse of ToTsv, for summing
};

/* Aborts the process, with the input in hex on standard error and in
 * ./disagreement-<hash>.bin, when ReadString and zlib disagree. */
void CheckAgainstZlib(const uint8_t *packed, size_t n, Kind kind, VerdictCounts *counts);
