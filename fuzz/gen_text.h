/*
 * gen_text.h - what deflate_gen.cpp builds on: deterministic UTF-16LE texts
 * of two kinds, zlib's deflate of them without the header, and a small
 * random number generator.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class TextKind {
  kProse,   // English-like prose, ~9:1 with zlib level 6
  kVaried,  // varied words in several scripts, ~3:1 with zlib level 6
};

// Exactly `units` UTF-16 code units, little-endian (2 * units bytes).
std::vector<uint8_t> make_utf16le_text(TextKind kind, size_t units,
                                       uint64_t seed);

// zlib stream of `data` at `level` with the given strategy, minus its 2-byte
// header: packed bytes as the library receives them.
std::vector<uint8_t> pack_zlib(const std::vector<uint8_t>& data, int level,
                               int strategy = 0 /* Z_DEFAULT_STRATEGY */,
                               int mem_level = 8);

struct Rng {  // splitmix64
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) {  // [0, n), multiply-shift instead of a division
    return static_cast<uint32_t>(((next() >> 32) * n) >> 32);
  }
  uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }  // inclusive
  bool chance(uint32_t num, uint32_t den) { return below(den) < num; }
};
