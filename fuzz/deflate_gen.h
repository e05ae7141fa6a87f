/*
 * deflate_gen.h - a generator of packed bytes (zlib streams without their
 * 78 9C header) aimed at each of zlib's rules that the library's inflater
 * must keep, for the zlib_verdicts fuzz target's mutator and the campaign
 * loop beside it.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gen_text.h"

enum Kind : int {
  K_CORPUS = 0,      // input as given (corpus replay, libFuzzer cross-over)
  K_LF_BUILTIN,      // libFuzzer's own mutators (LLVMFuzzerMutate)
  K_FLIP_HEAD,       // 1-3 bit flips in the first 64 bytes
  K_FLIP_ANY,        // 1-3 bit flips anywhere
  K_BYTES_ANY,       // special/random byte values, inserts, deletes anywhere
  K_TEXT_ZLIB,       // real zlib streams of UTF-16LE text, all levels/strategies
  K_DYN_VALID,       // hand-built dynamic blocks, random complete codes
  K_DYN_SINGLE,      // single-codeword litlen/distance codes, codeword 0 or 1
  K_DYN_EMPTY_DIST,  // empty distance code, used or not
  K_DYN_INCOMPLETE,  // incomplete / over-subscribed litlen or distance codes
  K_DYN_PRECODE,     // incomplete / single / empty / over-subscribed precode
  K_DYN_REPEAT,      // code-length repeats: overrun, at start, random RLE
  K_DYN_HLIT_HDIST,  // HLIT/HDIST 30-31, symbols 286/287 used
  K_DYN_NO_EOB,      // litlen code without end-of-block
  K_FIXED,           // fixed blocks, incl. symbols 286/287 and dist 30/31
  K_FIXED_LONG,      // fixed blocks past 24 KiB out, dist 30/31 within range
  K_STORED,          // stored blocks: bad NLEN, cut, empty, after bit offsets
  K_MULTI,           // mixes of block kinds, bad block type, no final block
  K_DIST_FAR,        // distances at / just past the bytes output so far
  K_TRUNCATE,        // cut anywhere, incl. inside the trailer
  K_TRAILING,        // bytes appended after the trailer (raises C)
  K_EXACT_C,         // output of exactly C-1, C, C+1 bytes (and near C)
  K_SPLICE,          // head of one stream + tail of another
  K_COUNT
};
extern const char* const kKindNames[K_COUNT];

class Generator {
 public:
  explicit Generator(uint64_t seed);

  // A kind drawn from the campaign's weights (structural kinds and
  // mutations of earlier outputs).
  Kind pick_kind();

  // Makes an input of kind `k`.  Mutation kinds start from `base` (or from
  // the internal pool of earlier outputs when `base` is null/empty).  The
  // result is at most `max_size` bytes.
  std::vector<uint8_t> make(Kind k, const std::vector<uint8_t>* base,
                            size_t max_size);

  // Remember a stream as a base for later mutations (generator loop).
  void remember(const std::vector<uint8_t>& p);

  Rng& rng() { return rng_; }

  // Public building blocks (used by the tests).
  // Writes the Adler-32 of a reader's output after the deflate data of `p`
  // (an even `pref`: the library's libdeflate first, then zlib; odd: zlib
  // first), growing `p` if needed.  Returns false if neither reader reached
  // a final block.
  bool fix_trailer(std::vector<uint8_t>& p, int pref, size_t cap_hint = 0);

 private:
  std::vector<uint8_t> structural(Kind k);
  void mutate(Kind k, std::vector<uint8_t>& p);
  const std::vector<uint8_t>& pool_pick();

  Rng rng_;
  std::vector<std::vector<uint8_t>> pool_;
  size_t pool_next_ = 0;
};
