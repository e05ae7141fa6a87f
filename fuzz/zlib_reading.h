/*
 * zlib_reading.h - the plain zlib reading of packed bytes P that ReadString
 * must agree with: zlib's inflate of 78 9C, then P, all of it as input, into
 * exactly C = 10 * (n + 2) bytes of output; and which of zlib's rules said
 * no, for the campaign's counts.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Why zlib said what it said; used to show which rule a test input reaches.
enum ZClass {
  ZC_OK = 0,          // Z_STREAM_END, output shorter than C
  ZC_OK_EXACT_C,      // Z_STREAM_END with exactly C bytes out
  ZC_EMPTY_INPUT,     // n == 0
  ZC_TRUNCATED,       // ran out of input (deflate data or trailer)
  ZC_OUTPUT_FULL,     // needed more than C bytes of output
  ZC_BAD_BLOCK_TYPE,  // "invalid block type"
  ZC_BAD_STORED_LEN,  // "invalid stored block lengths"
  ZC_TOO_MANY_SYMS,   // "too many length or distance symbols" (HLIT/HDIST>29)
  ZC_BAD_PRECODE,     // "invalid code lengths set"
  ZC_BAD_REPEAT,      // "invalid bit length repeat"
  ZC_NO_EOB,          // "invalid code -- missing end-of-block"
  ZC_BAD_LITLEN_SET,  // "invalid literal/lengths set"
  ZC_BAD_DIST_SET,    // "invalid distances set"
  ZC_BAD_LITLEN_CODE, // "invalid literal/length code"
  ZC_BAD_DIST_CODE,   // "invalid distance code"
  ZC_DIST_TOO_FAR,    // "invalid distance too far back"
  ZC_BAD_CHECK,       // "incorrect data check"
  ZC_OTHER,           // anything else (never expected)
  ZC_COUNT
};
extern const char* const kZClassNames[ZC_COUNT];

size_t capacity_for(size_t n);  // 10 * (n + 2)

// Returns true on success; `out` is resized to the inflated length.
// `cls` (optional) receives the classification.
bool zlib_oracle(const uint8_t* p, size_t n, std::vector<uint8_t>& out,
                 ZClass* cls = nullptr);

// Raw inflate (no wrapper) of p[0..n) into at most `cap` bytes; returns true
// if a final block was reached, with the number of input bytes used.  Used by
// the generator to give mutated streams an Adler-32 matching zlib's output.
bool zlib_raw_inflate(const uint8_t* p, size_t n, size_t cap,
                      std::vector<uint8_t>& out, size_t* in_used);
