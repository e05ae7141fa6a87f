/*
 * deflate_gen.cpp - the generator of deflate_gen.h: hand-built blocks of
 * every kind, each aimed at one of zlib's rules, and mutations of earlier
 * streams.
 */
#include "deflate_gen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#if !defined(ZELKIMPORT_INFLATE_WITH_ZLIB)
#include "libdeflate.h"
#endif
#include "zlib_reading.h"

// Builds DEFLATE streams for fuzzing, valid ones and ones that break a chosen rule, each normally
// followed by a four-byte Adler-32 trailer. Generator::make either copies an earlier stream and
// damages it through mutate, or has structural write a new one block by block. The block emitters
// share a Ctx, which carries the bit position and the count of output bytes from one block to the
// next, so they must be called in stream order. After writing or damaging a stream, fix_trailer
// decodes it and stores the checksum that fits. Random draws come from the generator's own rng_,
// so adding or moving a draw changes what a given seed yields from there on.
const char* const kKindNames[K_COUNT] = {
    "corpus",          "libfuzzer_builtin", "flip_head64",   "flip_any",
    "bytes_any",       "text_zlib",         "dyn_valid",     "dyn_single_code",
    "dyn_empty_dist",  "dyn_incomplete",    "dyn_precode",   "dyn_repeat",
    "dyn_hlit_hdist",  "dyn_no_eob",        "fixed",         "fixed_long_24k",
    "stored",          "multi_block",       "dist_far",      "truncate",
    "trailing",        "exact_C",           "splice"};

namespace {

// ---- DEFLATE tables ---------------------------------------------------------
const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                               15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                               67, 83, 99, 115, 131, 163, 195, 227, 258};
// Symbol 257 + i stands for kLenBase[i] plus a value of this many bits. Index 27 (symbol 284) has
// base 227 and 5 bits, so it can reach 258 as well, the length that index 28 (symbol 285) gives
// without extra bits.
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Index 10 has base 33 and 4 extra bits in kDistExtra, so it covers 33 to 48, and index 11 goes on
// at 49. The two tables must be changed together.
const uint16_t kDistBase[30] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
    33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// emit_dyn_header sends the precode lengths in this order and drops the zero lengths at its end,
// so the position of a symbol here, not its value, decides how many lengths are sent.
const uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

// Scans down from the top, so 258 gives 285 and not 284. A length of 20 stops at base 19, index
// 12, and gives 269 with 1 left for the extra bits. Lengths below 3 would run off the front of the
// table, so callers must rule them out first.
int len_sym(int len) {  // 3..258 -> 257..285
  int i = 28;
  while (kLenBase[i] > len) i--;
  return 257 + i;
}
// Same downward scan as len_sym: distance 100 stops at base 97, index 13, leaving 3 for its 5
// extra bits. A distance of 0 has no symbol and would run off the front of the table.
int dist_sym(int d) {  // 1..32768 -> 0..29
  int i = 29;
  while (kDistBase[i] > d) i--;
  return i;
}

// ---- bit writer (LSB first, Huffman codes bit-reversed) --------------------
struct BitWriter {
  std::vector<uint8_t> buf;
  uint64_t acc = 0;
  // Number of bits waiting in acc. It is 0 to 7 between calls because put moves out whole bytes,
  // so even a 32-bit put fits in the 64-bit accumulator.
  int n = 0;
  // Adds the low `bits` bits of v (0 to 32) above those already waiting. On an empty writer,
  // put(1, 1) and then put(2, 2) leave acc at 5 with 3 bits pending: a final dynamic block's first
  // three bits.
  void put(uint32_t v, int bits) {
    if (bits == 0) return;
    // The mask drops the higher bits of v, so callers can pass a whole random word. Width 32 is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    acc |= static_cast<uint64_t>(v & ((bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1))) << n;
    n += bits;
    while (n >= 8) {
      buf.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // put sends the lowest bit first while a Huffman codeword goes out highest bit first, so the
  // code is reversed here: 110 with length 3 becomes 011, and the bits leave as 1, 1, 0. Length 0
  // writes nothing.
  void put_code(uint32_t code, int len) {  // MSB-first Huffman codeword
    uint32_t r = 0;
    for (int i = 0; i < len; i++) r = (r << 1) | ((code >> i) & 1);
    put(r, len);
  }
  // Fills the open byte with zero bits, for instance 5 of them when 3 are pending, and does
  // nothing on a byte boundary.
  void align() {
    if (n) put(0, 8 - n);
  }
  // Returns a copy of the buffer after padding the last byte. A second call returns the same
  // bytes, since no bits are pending by then.
  std::vector<uint8_t> finish() {
    align();
    return buf;
  }
};

// ---- Huffman codes ------------------------------------------------------------
struct Code {
  // Codeword length for each symbol, 0 meaning the symbol is unused. After any change canon must
  // run again, or code no longer matches.
  std::vector<uint8_t> len;
  std::vector<uint32_t> code;
  // Finds the first codeword of each length from the counts of the shorter ones, then hands out
  // consecutive codewords in symbol order. Lengths {2, 1, 2} give first codes 0 for length 1 and 2
  // for length 2, so the symbols get 10, 0 and 11. With over-subscribed lengths the mask below
  // keeps a code within its width, though codewords then collide.
  void canon() {  // RFC 1951 3.2.2; garbage (but defined) for bad codes
    int bl_count[16] = {0};
    for (uint8_t l : len) bl_count[l & 15]++;
    // Unused symbols were counted under length 0. Left in, they would shift the first codeword of
    // every length.
    bl_count[0] = 0;
    uint32_t next[16] = {0}, c = 0;
    for (int b = 1; b < 16; b++) {
      c = (c + bl_count[b - 1]) << 1;
      next[b] = c;
    }
    code.assign(len.size(), 0);
    for (size_t s = 0; s < len.size(); s++)
      if (len[s]) code[s] = next[len[s] & 15]++ & ((1u << (len[s] & 15)) - 1);
  }
  // Checks the range, so callers may ask about 286, 287, 30 or 31 even when the table is too short
  // to hold them.
  bool has(int s) const { return s >= 0 && s < static_cast<int>(len.size()) && len[s]; }
  // Does no range check, and a symbol of length 0 writes no bits at all, so callers pick symbols
  // through has or test the length first.
  void emit(BitWriter& bw, int s) const { bw.put_code(code[s], len[s]); }
};

// A random complete prefix code over `used` (or a single 1-bit codeword when
// there is one symbol): start from the root and split random leaves, with a
// bias to deep chains so long codewords (subtables) are common.
std::vector<uint8_t> random_code(Rng& r, size_t nsyms, std::vector<int> used, int limit) {
  std::vector<uint8_t> lens(nsyms, 0);
  if (used.empty()) return lens;
  // Splitting would yield at least two leaves, so a lone symbol gets a 1-bit codeword and the code
  // stays incomplete, with '1' unassigned.
  if (used.size() == 1) {
    lens[used[0]] = 1;
    return lens;
  }
  // Holds the depth of each leaf. Splitting a leaf of depth d leaves two of depth d + 1, so the
  // code stays complete at every step: for three symbols {0} becomes {1, 1} and then, for example,
  // {1, 2, 2}.
  std::vector<uint8_t> leaves{0};
  int deep_bias = r.below(4);  // 0: balanced ... 3: very skewed
  size_t last = 0;
  while (leaves.size() < used.size()) {
    size_t i;
    // Splitting the newest leaf again makes one long chain. Once that leaf is at the limit, the
    // random choice below takes over.
    if (deep_bias && r.chance(deep_bias, 5) && leaves[last] < limit) {
      i = last;
    } else {
      // Random picks may keep hitting leaves at the limit, so after 64 tries a linear scan takes
      // the first leaf that can still be split.
      int tries = 0;
      do {
        i = r.below(static_cast<uint32_t>(leaves.size()));
      } while (leaves[i] >= limit && ++tries < 64);
      if (leaves[i] >= limit) {
        for (i = 0; i < leaves.size() && leaves[i] >= limit; i++) {
        }
        if (i == leaves.size()) break;  // cannot happen for <= 288 symbols
      }
    }
    uint8_t d = static_cast<uint8_t>(leaves[i] + 1);
    leaves[i] = d;
    leaves.push_back(d);
    last = leaves.size() - 1;
  }
  // Leaf depths follow the order of the splits, so they are shuffled before being dealt out.
  // Otherwise the position of a symbol in `used` would sway its codeword length.
  for (size_t i = leaves.size() - 1; i > 0; i--) std::swap(leaves[i], leaves[r.below(static_cast<uint32_t>(i + 1))]);
  for (size_t i = 0; i < used.size() && i < leaves.size(); i++) lens[used[i]] = leaves[i];
  return lens;
}

// Shuffles the whole range lo to hi and keeps the first `count`, so the result has no repeats and
// is not sorted. A count above the size of the range gives the whole range. It needs lo <= hi,
// because on an empty list size() - 1 wraps around.
std::vector<int> random_subset(Rng& r, int lo, int hi, size_t count) {
  std::vector<int> all;
  for (int s = lo; s <= hi; s++) all.push_back(s);
  for (size_t i = all.size() - 1; i > 0; i--) std::swap(all[i], all[r.below(static_cast<uint32_t>(i + 1))]);
  all.resize(std::min(count, all.size()));
  return all;
}

// All 288 symbols get a codeword, including 286 and 287, which stand for no length. That is what
// lets emit_body write them in a fixed block.
Code fixed_litlen() {
  Code c;
  c.len.resize(288);
  for (int i = 0; i < 288; i++) c.len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  c.canon();
  return c;
}
// 32 codes of 5 bits, so the invalid distance symbols 30 and 31 can be written too.
Code fixed_dist() {
  Code c;
  c.len.assign(32, 5);
  c.canon();
  return c;
}

// ---- block bodies ---------------------------------------------------------------
struct BodyOpts {
  // An upper limit: the body ends sooner when stop_at is reached or when the codes leave nothing
  // that can be written.
  int items = 50;
  int p_match = 40;       // percent of items that are matches
  int p_far = 0;          // percent of matches with distance > bytes so far
  int p_286 = 0;          // percent of matches using litlen 286/287
  int p_dist30 = 0;       // percent of matches using distance 30/31
  int p_bad_bit = 0;      // percent: use the codeword '1' of a 1-bit code
  bool eob = true;        // end the block with end-of-block
  int p_bad_eob = 0;      // percent: '1' instead of '0' for a lone EOB code
  // Compared with Ctx::out, so it is a total for the stream so far and not the size of this block.
  size_t stop_at = 0;     // stop when this much output exists (0 = off)
  // Caps only the distances meant to be within reach; those drawn as too far ignore it.
  int max_dist = 32768;
};

// State carried through all blocks of one stream. Matches may reach back into the output of
// earlier blocks, so `out` must not be reset between them.
struct Ctx {
  BitWriter bw;
  size_t out = 0;  // bytes output so far (as zlib would count them)
  // Not owned, and without a default: it has to be set before the first emitter runs.
  Rng* r;
};

// Looks only at the length of sym itself. That no other symbol has a codeword is for the caller to
// ensure, since in a code with two 1-bit codewords '1' would be a valid symbol.
void emit_one_bit_code_sym(Ctx& c, const Code& code, int sym, int p_bad) {
  // For a code with a single 1-bit codeword: '0' is valid, '1' is not.
  if (code.len[sym] == 1 && p_bad && c.r->chance(p_bad, 100))
    c.bw.put(1, 1);
  else
    code.emit(c.bw, sym);
}

// Writes random literals and matches using only what the two codes can express, and counts their
// output without producing it. The codes must come from the same lengths as the block's header.
// Each item is settled before its first bit is written, so a match that cannot be formed can still
// turn into a literal.
void emit_body(Ctx& c, const Code& ll, const Code& dc, const BodyOpts& o) {
  Rng& r = *c.r;
  std::vector<int> lits, lsyms, dsyms;
  for (int s = 0; s < 256; s++)
    if (ll.has(s)) lits.push_back(s);
  for (int s = 257; s <= 285; s++)
    if (ll.has(s)) lsyms.push_back(s);
  // Stops at 30 so that the invalid symbols 30 and 31 stay out of the ordinary choices; has30
  // tracks them separately.
  for (int s = 0; s < 30 && s < static_cast<int>(dc.len.size()); s++)
    if (dc.has(s)) dsyms.push_back(s);
  bool dist_empty = true;
  for (uint8_t l : dc.len) dist_empty &= l == 0;
  bool has286 = ll.has(286) || ll.has(287);
  bool has30 = dc.has(30) || dc.has(31);
  // The distance symbol when it is the only one and has a 1-bit codeword, otherwise -1. Only then
  // is '1' an invalid codeword that p_bad_bit may choose.
  int single_dist = -1;
  {
    int cnt = 0, s1 = -1;
    for (size_t s = 0; s < dc.len.size(); s++)
      if (dc.len[s]) cnt++, s1 = static_cast<int>(s);
    if (cnt == 1 && dc.len[s1] == 1) single_dist = s1;
  }

  for (int it = 0; it < o.items; it++) {
    if (o.stop_at && c.out >= o.stop_at) break;
    // Bytes left before stop_at, when the block should end exactly there.
    size_t remaining = o.stop_at ? o.stop_at - c.out : static_cast<size_t>(-1);
    // A match needs a length symbol and some way to write a distance. An empty distance code
    // counts as one, because the block then carries a stray bit in its place.
    bool match = (!lsyms.empty() || has286) && r.chance(o.p_match, 100) &&
                 (!dsyms.empty() || dist_empty || has30);
    // The shortest match is 3 bytes, so the last one or two bytes before stop_at must be literals.
    // If the code has none, the block ends short of the target.
    if (remaining < 3 && !lits.empty()) match = false;
    if (!match) {
      // Without literals the item has to be a match after all, and without length symbols nothing
      // is left to write.
      if (lits.empty()) {
        if (lsyms.empty()) break;
        match = true;
      } else {
        ll.emit(c.bw, lits[r.below(static_cast<uint32_t>(lits.size()))]);
        c.out++;
        continue;
      }
    }
    // Distance plan: 0 = empty code, 1 = symbol 30/31, 2 = dsym/dval.
    int dkind = 2, dsym = -1, dval = 0;
    if (dist_empty) {
      dkind = 0;
    } else if (has30 && (dsyms.empty() || r.chance(o.p_dist30, 100))) {
      dkind = 1;
    } else {
      bool far = r.chance(o.p_far, 100);
      // The furthest distance that still lies inside the output so far. It is 0 at the start of a
      // stream, where no match can be valid.
      size_t maxd = std::min<size_t>(c.out, static_cast<size_t>(o.max_dist));
      // With no output yet, a literal takes the place of the match. If the code has no literals,
      // the match goes out with a distance that reaches too far.
      if (!far && maxd == 0) {
        if (!lits.empty()) {
          ll.emit(c.bw, lits[r.below(static_cast<uint32_t>(lits.size()))]);
          c.out++;
          continue;
        }
        far = true;
      }
      int d;
      if (far) {
        // Just past the start of the output, or up to 3000 bytes past it: with 100 bytes out, 101
        // or 102, or else anything up to 3100. The cap is the largest distance that can be
        // encoded, so once 32768 bytes are out the result is within reach again.
        d = static_cast<int>(std::min<size_t>(c.out + 1 + r.below(r.chance(1, 2) ? 2 : 3000), 32768));
      } else {
        // Favours the edges: short distances, whose copies overlap themselves, and the very first
        // reachable byte. The clamp after the switch is for the short case when fewer than 8 bytes
        // are reachable.
        switch (r.below(4)) {
          case 0: d = 1 + static_cast<int>(r.below(8)); break;
          case 1: d = static_cast<int>(maxd); break;
          default: d = 1 + static_cast<int>(r.below(static_cast<uint32_t>(maxd))); break;
        }
        if (static_cast<size_t>(d) > maxd) d = static_cast<int>(maxd);
      }
      int sd = dist_sym(d);
      if (!dc.has(sd)) {  // use a symbol the code has, within reach if intended
        int cand[30], nc = 0;
        for (int x : dsyms)
          if (far || kDistBase[x] <= maxd) cand[nc++] = x;
        // None of the code's symbols starts within reach. A literal replaces the match where
        // possible, otherwise any symbol is taken and the distance is too far.
        if (nc == 0) {
          if (!far && !lits.empty()) {
            ll.emit(c.bw, lits[r.below(static_cast<uint32_t>(lits.size()))]);
            c.out++;
            continue;
          }
          for (int x : dsyms) cand[nc++] = x;
        }
        sd = cand[r.below(static_cast<uint32_t>(nc))];
        uint32_t span = (1u << kDistExtra[sd]);
        // Limits the extra bits so that the distance stays in reach. With base 33, 16 possible
        // values and maxd 40, the span shrinks to 8 and d falls between 33 and 40.
        if (!far && kDistBase[sd] <= maxd)
          span = static_cast<uint32_t>(std::min<size_t>(span, maxd - kDistBase[sd] + 1));
        d = kDistBase[sd] + static_cast<int>(r.below(span));
      }
      dsym = sd;
      dval = d;
    }
    // Length.
    int length;
    // Length symbols whose base fits in `remaining` (all of them, usually).
    int fit_buf[29];
    const int* fit = lsyms.data();
    size_t nfit = lsyms.size();
    // From 258 bytes on, every length fits. Below that only symbols whose base fits are kept, so a
    // block does not overshoot stop_at.
    if (remaining < 258) {
      nfit = 0;
      for (int s : lsyms)
        if (static_cast<size_t>(kLenBase[s - 257]) <= remaining) fit_buf[nfit++] = s;
      fit = fit_buf;
    }
    if (has286 && remaining >= 258 && (nfit == 0 || r.chance(o.p_286, 100))) {
      int s = ll.has(286) && (!ll.has(287) || r.chance(1, 2)) ? 286 : 287;
      ll.emit(c.bw, s);
      length = 258;  // what libdeflate without our patch makes of it
    } else if (nfit != 0) {
      int s, extra;
      // With 20 bytes left this picks symbol 269 with extra 1 and ends exactly on target. Under 16
      // bytes it is taken whenever the code has the symbol, above that about half the time. nfit
      // being nonzero means at least 3 bytes remain, as len_sym requires.
      if (remaining <= 258 && ll.has(len_sym(static_cast<int>(remaining))) &&
          (remaining < 16 || r.chance(1, 2))) {
        s = len_sym(static_cast<int>(remaining));  // land exactly on stop_at
        extra = static_cast<int>(remaining) - kLenBase[s - 257];
      } else {
        s = fit[r.below(static_cast<uint32_t>(nfit))];
        extra = static_cast<int>(r.below(1u << kLenExtra[s - 257]));
        if (s == 284 && r.chance(1, 8)) extra = 31;  // 284 + 31 = 258 (zlib accepts)
        // Cuts the extra value back so the match ends at stop_at at the latest. It cannot go
        // negative, since the base of each symbol in `fit` is at most `remaining`.
        if (static_cast<size_t>(kLenBase[s - 257] + extra) > remaining)
          extra = static_cast<int>(remaining) - kLenBase[s - 257];
      }
      ll.emit(c.bw, s);
      c.bw.put(static_cast<uint32_t>(extra), kLenExtra[s - 257]);
      length = kLenBase[s - 257] + extra;
    } else if (!lits.empty()) {
      // No length fits. Nothing of the match has been written yet, so a literal can still take its
      // place.
      ll.emit(c.bw, lits[r.below(static_cast<uint32_t>(lits.size()))]);
      c.out++;
      continue;
    } else {
      break;
    }
    // Distance (chosen before the length, above).
    if (dkind == 0) {
      c.bw.put(r.below(2), 1);  // some codeword of the empty code
    } else if (dkind == 1) {
      int s = dc.has(30) && (!dc.has(31) || r.chance(1, 2)) ? 30 : 31;
      dc.emit(c.bw, s);
      // libdeflate without our patch reads 13 extra bits onto base 24577.
      uint32_t extra;
      // Mostly keeps 24577 + extra within the output and the window, so the symbol itself is the
      // only thing wrong with the distance. With 25000 bytes out, extra is 0 to 423 and the
      // distance 24577 to 25000.
      if (c.out > 24577 && r.chance(4, 5))
        extra = r.below(static_cast<uint32_t>(std::min<size_t>(c.out, 32768) - 24577 + 1));
      else
        extra = r.below(8192);
      c.bw.put(extra, 13);
    } else {
      if (single_dist >= 0)
        emit_one_bit_code_sym(c, dc, dsym, o.p_bad_bit);
      else
        dc.emit(c.bw, dsym);
      c.bw.put(static_cast<uint32_t>(dval - kDistBase[dsym]), kDistExtra[dsym]);
    }
    c.out += static_cast<size_t>(length);
  }
  if (o.eob && ll.has(256)) emit_one_bit_code_sym(c, ll, 256, o.p_bad_eob);
}

// ---- dynamic block header -----------------------------------------------------------
struct HdrOpts {
  int precode_mode = 0;  // 0 ok, 1 incomplete, 2 single, 3 empty, 4 overfull, 5 random
  int repeat_mode = 0;   // 0 RLE, 1 overrun at end, 2 repeat-16 first, 3 no RLE, 4 random runs
};

struct PreItem {
  // `extra` is the value as sent, already reduced by the smallest run the symbol stands for, and
  // nbits is its width, 0 for a plain length.
  int sym, extra, nbits;
};

// Turns the joined literal/length and distance lengths into precode symbols, so a run may cross
// from one table into the other. The items cover the input exactly; the modes only change how runs
// are cut up.
std::vector<PreItem> rle_lengths(Rng& r, const std::vector<uint8_t>& all, int mode) {
  std::vector<PreItem> seq;
  size_t i = 0, n = all.size();
  while (i < n) {
    uint8_t v = all[i];
    size_t run = 1;
    while (i + run < n && all[i + run] == v) run++;
    if (mode == 3 || (mode == 4 && r.chance(1, 3))) run = 1;
    // Cuts the run to a random size from 3 up to its full length, so that the same lengths are
    // sent as different repeats.
    if (mode == 4 && run > 3) run = 3 + r.below(static_cast<uint32_t>(run - 2));
    // Zero runs of 11 to 138 fit one symbol 18. A run of 150 becomes 138 (extra 127) and then 12
    // (extra 1).
    if (v == 0 && run >= 11) {
      size_t k = std::min<size_t>(run, 138);
      seq.push_back({18, static_cast<int>(k - 11), 7});
      i += k;
    } else if (v == 0 && run >= 3) {
      size_t k = std::min<size_t>(run, 10);
      seq.push_back({17, static_cast<int>(k - 3), 3});
      // Symbol 16 repeats the length before it 3 to 6 times, so the value goes out once on its own
      // first. A run of 9 becomes the value, a repeat of 6, and two single lengths; a run of 3 is
      // too short for this.
      i += k;
    } else if (v != 0 && run >= 4) {
      seq.push_back({v, 0, 0});
      size_t k = std::min<size_t>(run - 1, 6);
      seq.push_back({16, static_cast<int>(k - 3), 2});
      i += 1 + k;
    } else {
      seq.push_back({v, 0, 0});
      i += 1;
    }
  }
  return seq;
}

// Writes the block start, the precode and the two length tables. ll_lens must hold 257 to 288
// entries and d_lens 1 to 32 to fit their 5-bit counts. The caller must then write the body with
// codes built from the same lengths.
void emit_dyn_header(Ctx& c, bool final, const std::vector<uint8_t>& ll_lens,
                     const std::vector<uint8_t>& d_lens, const HdrOpts& h) {
  Rng& r = *c.r;
  std::vector<uint8_t> all(ll_lens);
  all.insert(all.end(), d_lens.begin(), d_lens.end());
  // Modes 1 and 2 start from the plain run-length form and are spoiled afterwards.
  std::vector<PreItem> seq = rle_lengths(r, all, h.repeat_mode == 1 || h.repeat_mode == 2 ? 0 : h.repeat_mode);
  if (h.repeat_mode == 1) {
    // Make the last item a repeat that runs past HLIT + HDIST.
    size_t over = 1 + r.below(r.chance(1, 2) ? 3 : 130);
    PreItem& last = seq.back();
    if (last.sym == 18 || last.sym == 17 || last.sym == 16) {
      int maxx = last.sym == 18 ? 127 : last.sym == 17 ? 7 : 3;
      last.extra = std::min(maxx, last.extra + static_cast<int>(over));
      // At the largest extra value the run may have grown by little or nothing, so half the time a
      // further zero run is added to get past the end.
      if (last.extra == maxx && r.chance(1, 2)) seq.push_back({17, static_cast<int>(r.below(8)), 3});
    } else {
      seq.push_back(r.chance(1, 2) ? PreItem{16, static_cast<int>(r.below(4)), 2}
                                   : PreItem{18, static_cast<int>(r.below(128)), 7});
    }
  } else if (h.repeat_mode == 2) {
    // Symbol 16 repeats the previous length, and as the first item it has none.
    seq.insert(seq.begin(), PreItem{16, static_cast<int>(r.below(4)), 2});
  }
  // Precode over the presyms used.
  std::vector<int> used;
  bool u[19] = {false};
  for (auto& it : seq) u[it.sym] = true;
  for (int s = 0; s < 19; s++)
    if (u[s]) used.push_back(s);
  // random_code gives a lone symbol an incomplete 1-bit code. A second, unused symbol keeps the
  // precode complete, so that only precode_mode decides whether it is broken.
  if (used.size() == 1) {
    int extra;
    do extra = static_cast<int>(r.below(19)); while (extra == used[0]);
    used.push_back(extra);
  }
  Code pre;
  // The limit is 7 because each precode length is sent in 3 bits.
  pre.len = random_code(r, 19, used, 7);
  switch (h.precode_mode) {
    case 1: {  // incomplete: lengthen one codeword
      int s = used[r.below(static_cast<uint32_t>(used.size()))];
      // A 7-bit codeword cannot grow within 3 bits, so a symbol is dropped instead. Either way
      // some codewords are left unassigned.
      if (pre.len[s] < 7) pre.len[s]++; else pre.len[used[0]] = 0;
      break;
    }
    case 2: {  // a single 1-bit codeword
      int s = used[r.below(static_cast<uint32_t>(used.size()))];
      pre.len.assign(19, 0);
      pre.len[s] = 1;
      break;
    }
    case 3: pre.len.assign(19, 0); break;
    case 4: {  // over-subscribed: shorten one codeword
      int s = used[r.below(static_cast<uint32_t>(used.size()))];
      if (pre.len[s] > 1) pre.len[s]--; else pre.len[used[1]] = 1;
      break;
    }
    case 5:
      for (auto& l : pre.len) l = static_cast<uint8_t>(r.below(8));
      break;
    default: break;
  }
  // Must come after the switch, so that the codewords match the lengths actually sent.
  pre.canon();
  // At least 4 lengths are sent, and otherwise up to the last nonzero one in kPrecodeOrder. If 8
  // is the last symbol with a length, that makes 5.
  int hclen = 4;
  for (int i = 0; i < 19; i++)
    if (pre.len[kPrecodeOrder[i]]) hclen = std::max(hclen, i + 1);
  // Now and then sends zero lengths that could have been left out, which is valid as long as the
  // total stays within 19.
  if (r.chance(1, 6)) hclen = std::min(19, hclen + static_cast<int>(r.below(4)));

  c.bw.put(final ? 1 : 0, 1);
  c.bw.put(2, 2);
  c.bw.put(static_cast<uint32_t>(ll_lens.size() - 257), 5);
  c.bw.put(static_cast<uint32_t>(d_lens.size() - 1), 5);
  c.bw.put(static_cast<uint32_t>(hclen - 4), 4);
  for (int i = 0; i < hclen; i++) c.bw.put(pre.len[kPrecodeOrder[i]], 3);
  for (auto& it : seq) {
    // The broken precode modes can leave a needed symbol without a codeword. Random bits then
    // stand in for it, so the header goes on and keeps a plausible size.
    if (pre.len[it.sym])
      pre.emit(c.bw, it.sym);
    else
      c.bw.put(r.below(128), 1 + static_cast<int>(r.below(7)));  // not encodable: noise
    c.bw.put(static_cast<uint32_t>(it.extra), it.nbits);
  }
}

// Random litlen / distance lengths for a valid dynamic block.
void random_dyn_codes(Rng& r, std::vector<uint8_t>& ll, std::vector<uint8_t>& dl,
                      int nlen, int ndist, bool with_eob, bool allow_286) {
  // Symbols that will get a codeword. One time in four there are at most 4 literals, which gives
  // very small codes and bodies made mostly of matches.
  std::vector<int> used;
  size_t nlit = r.chance(1, 4) ? r.range(0, 4) : r.range(1, 256);
  for (int s : random_subset(r, 0, 255, nlit)) used.push_back(s);
  // The highest symbol the table has room for. With nlen 257 this is 256, so there are no length
  // symbols and the block can hold only literals.
  int maxl = std::min(nlen - 1, allow_286 ? 287 : 285);
  if (maxl >= 257)
    for (int s : random_subset(r, 257, maxl, r.range(0, static_cast<uint32_t>(maxl - 256))))
      used.push_back(s);
  if (with_eob) used.push_back(256);
  // Keeps the literal/length code from being empty when neither literals, lengths nor end-of-block
  // were chosen.
  if (used.empty()) used.push_back(static_cast<int>(r.below(256)));
  ll = random_code(r, static_cast<size_t>(nlen), used, 15);
  std::vector<int> dused = random_subset(r, 0, ndist - 1, r.range(1, static_cast<uint32_t>(ndist)));
  dl = random_code(r, static_cast<size_t>(ndist), dused, 15);
}

// Changes one to three lengths without regard to the others, so the code may become incomplete or
// over-subscribed, or by chance stay complete. lens must not be empty.
void perturb(Rng& r, std::vector<uint8_t>& lens) {
  int n = static_cast<int>(lens.size());
  int times = 1 + static_cast<int>(r.below(3));
  for (int t = 0; t < times; t++) {
    int s = static_cast<int>(r.below(static_cast<uint32_t>(n)));
    switch (r.below(4)) {
      case 0: if (lens[s] < 15) lens[s]++; break;
      case 1: if (lens[s] > 1) lens[s]--; break;
      case 2: lens[s] = 0; break;
      default: lens[s] = static_cast<uint8_t>(r.range(1, 15)); break;
    }
  }
}

void emit_fixed_block(Ctx& c, bool final, const BodyOpts& o) {
  // The fixed codes do not change, so they are built on the first call and kept.
  static const Code ll = fixed_litlen(), dc = fixed_dist();
  c.bw.put(final ? 1 : 0, 1);
  c.bw.put(1, 2);
  emit_body(c, ll, dc, o);
}

// Writes the 16-bit length, its complement and the bytes. `len` must stay below 65536, since put
// would cut off higher bits.
void emit_stored_block(Ctx& c, bool final, size_t len, bool bad_nlen) {
  Rng& r = *c.r;
  c.bw.put(final ? 1 : 0, 1);
  c.bw.put(0, 2);
  // The length field starts on a byte boundary, so the rest of the byte holding the three header
  // bits is skipped.
  c.bw.align();
  c.bw.put(static_cast<uint32_t>(len), 16);
  uint32_t nlen = ~static_cast<uint32_t>(len) & 0xFFFF;
  // One flipped bit is enough to make the complement disagree with the length.
  if (bad_nlen) nlen ^= 1u << r.below(16);
  c.bw.put(nlen, 16);
  for (size_t i = 0; i < len; i++) c.bw.put(r.chance(1, 2) ? 0 : r.below(256), 8);
  c.out += len;
}

// Picks the two length tables for the kind, spoils either the tables, the header or the body, then
// writes header and body from the same tables. Kinds without a case of their own get a valid
// block.
void emit_dyn_block(Ctx& c, bool final, Kind k) {
  Rng& r = *c.r;
  // Tables of 257 to 286 and 1 to 30 entries, the sizes zlib accepts. Only K_DYN_HLIT_HDIST goes
  // beyond them.
  int nlen = 257 + static_cast<int>(r.below(30));
  int ndist = 1 + static_cast<int>(r.below(30));
  std::vector<uint8_t> ll, dl;
  HdrOpts h;
  BodyOpts o;
  o.items = static_cast<int>(r.chance(1, 4) ? r.below(8) : r.range(8, 400));
  o.p_match = static_cast<int>(r.below(90));
  switch (k) {
    case K_DYN_SINGLE:
      switch (r.below(3)) {
        case 0:  // litlen code = just end-of-block, 1 bit
          // The body has no literal or length to write, so it consists of the end-of-block
          // codeword alone, about half the time with the invalid bit '1'.
          ll.assign(static_cast<size_t>(nlen), 0);
          ll[256] = 1;
          dl = random_code(r, static_cast<size_t>(ndist), random_subset(r, 0, ndist - 1, r.range(1, 3)), 15);
          o.p_bad_eob = 50;
          break;
        case 1:  // single 1-bit distance code
          random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
          dl.assign(static_cast<size_t>(ndist), 0);
          dl[r.below(static_cast<uint32_t>(ndist))] = 1;
          o.p_bad_bit = static_cast<int>(r.range(1, 60));
          o.p_match = static_cast<int>(r.range(20, 90));
          break;
        default:  // single litlen symbol other than end-of-block
          ll.assign(static_cast<size_t>(nlen), 0);
          ll[r.below(256)] = 1;
          dl.assign(static_cast<size_t>(ndist), 0);
          dl[0] = 1;
          break;
      }
      break;
    case K_DYN_EMPTY_DIST:
      random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
      dl.assign(static_cast<size_t>(ndist), 0);
      // A third of these blocks have no matches, so the empty distance code is never used; in the
      // others a match may run into it.
      o.p_match = r.chance(1, 3) ? 0 : static_cast<int>(r.range(1, 60));
      break;
    case K_DYN_INCOMPLETE:
      random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
      if (r.chance(1, 2)) perturb(r, ll);
      if (r.chance(1, 2)) perturb(r, dl);
      break;
    case K_DYN_PRECODE:
      random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
      h.precode_mode = static_cast<int>(r.range(1, 5));
      break;
    case K_DYN_REPEAT: {
      random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
      // Repeated entries act as weights: the overrun is drawn 3 times in 7.
      static const int modes[] = {1, 1, 1, 2, 3, 4, 4};
      h.repeat_mode = modes[r.below(7)];
      if (h.repeat_mode == 1 && r.chance(1, 2)) {
        // Zero the tail so the overrunning repeat is a zero run; keep the
        // distance code usable or empty.
        size_t z = r.range(1, static_cast<uint32_t>(std::min(ndist, 12)));
        for (size_t i = 0; i < z; i++) dl[dl.size() - 1 - i] = 0;
        bool any = false;
        for (uint8_t l : dl) any |= l != 0;
        // Zeroing the tail may have left the distance code incomplete. It is rebuilt over the
        // symbols that remain, so that the overrun is the only fault; the tail stays zero.
        if (any) {
          std::vector<int> dused;
          for (int s = 0; s < ndist; s++)
            if (dl[s]) dused.push_back(s);
          dl = random_code(r, static_cast<size_t>(ndist), dused, 15);
        }
      }
      break;
    }
    case K_DYN_HLIT_HDIST:
      if (r.chance(2, 3)) nlen = 287 + static_cast<int>(r.below(2));
      // If the literal/length table ended up with a valid size, the distance table is forced to 31
      // or 32, so at least one count is too large.
      if (r.chance(2, 3) || nlen <= 286) ndist = 31 + static_cast<int>(r.below(2));
      random_dyn_codes(r, ll, dl, nlen, ndist, true, true);
      o.p_286 = static_cast<int>(r.below(50));
      o.p_dist30 = static_cast<int>(r.below(30));
      break;
    case K_DYN_NO_EOB:
      random_dyn_codes(r, ll, dl, nlen, ndist, false, false);
      ll[256] = 0;
      break;
    default:
      random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
      break;
  }
  emit_dyn_header(c, final, ll, dl, h);
  Code llc, dc;
  llc.len = ll;
  llc.canon();
  dc.len = dl;
  dc.canon();
  emit_body(c, llc, dc, o);
  // With no end-of-block, a decoder reads on past the last item, so it is given up to 31 random
  // bits to read.
  if (k == K_DYN_NO_EOB) c.bw.put(static_cast<uint32_t>(r.next()), static_cast<int>(r.below(32)));
}

// A valid dynamic block (complete random codes) that ends at `stop_at` bytes
// out when possible.
void emit_valid_dyn_block(Ctx& c, bool final, size_t stop_at, int items) {
  Rng& r = *c.r;
  int nlen = 257 + static_cast<int>(r.below(30));
  int ndist = 1 + static_cast<int>(r.below(30));
  std::vector<uint8_t> ll, dl;
  random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
  emit_dyn_header(c, final, ll, dl, HdrOpts());
  Code llc, dc;
  llc.len = ll;
  llc.canon();
  dc.len = dl;
  dc.canon();
  BodyOpts o;
  o.items = items;
  o.p_match = 70;
  o.stop_at = stop_at;
  emit_body(c, llc, dc, o);
}

// Adds room for the checksum. The zeros stay when fix_trailer is skipped or cannot decode the
// stream.
std::vector<uint8_t> with_trailer(std::vector<uint8_t> body) {
  body.insert(body.end(), 4, 0);
  return body;
}

// Flips one to three bits within the first `limit` bytes. The same bit may be hit twice, which
// undoes the flip.
void flip_bits(Rng& r, std::vector<uint8_t>& p, size_t limit) {
  if (p.empty()) return;
  size_t span = std::min(limit, p.size());
  int flips = 1 + static_cast<int>(r.below(3));
  for (int i = 0; i < flips; i++) p[r.below(static_cast<uint32_t>(span))] ^= static_cast<uint8_t>(1u << r.below(8));
}

}  // namespace

// ---- Generator ---------------------------------------------------------------------
Generator::Generator(uint64_t seed) : rng_(seed) {}

// Draws below the sum of the weights and walks the table, subtracting as it goes. A draw of 12
// passes the first entry (10), leaving 2, and picks K_FLIP_ANY. A kind not in the table is not
// picked, so a new kind needs an entry here.
Kind Generator::pick_kind() {
  static const struct { Kind k; int w; } kWeights[] = {
      {K_FLIP_HEAD, 10}, {K_FLIP_ANY, 10},      {K_BYTES_ANY, 6},      {K_TEXT_ZLIB, 4},
      {K_DYN_VALID, 8},  {K_DYN_SINGLE, 6},     {K_DYN_EMPTY_DIST, 6}, {K_DYN_INCOMPLETE, 6},
      {K_DYN_PRECODE, 5}, {K_DYN_REPEAT, 6},    {K_DYN_HLIT_HDIST, 6}, {K_DYN_NO_EOB, 2},
      {K_FIXED, 8},      {K_FIXED_LONG, 1},     {K_STORED, 5},         {K_MULTI, 6},
      {K_DIST_FAR, 5},   {K_TRUNCATE, 6},       {K_TRAILING, 5},       {K_EXACT_C, 8},
      {K_SPLICE, 4}};
  int total = 0;
  for (auto& w : kWeights) total += w.w;
  int x = static_cast<int>(rng_.below(static_cast<uint32_t>(total)));
  for (auto& w : kWeights) {
    if (x < w.w) return w.k;
    x -= w.w;
  }
  return K_FLIP_ANY;
}

// Ignores empty streams and those above 70000 bytes. Once 512 are held, each new one replaces an
// old one in turn, so memory stays bounded.
void Generator::remember(const std::vector<uint8_t>& p) {
  if (p.empty() || p.size() > 70000) return;
  if (pool_.size() < 512) {
    pool_.push_back(p);
  } else {
    pool_[pool_next_] = p;
    pool_next_ = (pool_next_ + 1) % pool_.size();
  }
}

// Makes one stream first if the pool is empty. The reference points into pool_, so it must not be
// kept across a call to remember, which may move or overwrite the entry.
const std::vector<uint8_t>& Generator::pool_pick() {
  if (pool_.empty()) {
    static const Kind seeds[] = {K_TEXT_ZLIB, K_DYN_VALID, K_FIXED, K_MULTI};
    remember(structural(seeds[rng_.below(4)]));
  }
  return pool_[rng_.below(static_cast<uint32_t>(pool_.size()))];
}

// Decodes p and writes the Adler-32 of the output, highest byte first, right behind the last byte
// the decoder used. Returns false and leaves p unchanged if neither attempt can decode it. An even
// pref tries libdeflate first where it is built in, an odd one zlib.
bool Generator::fix_trailer(std::vector<uint8_t>& p, int pref, size_t cap_hint) {
  thread_local std::vector<uint8_t> buf(4u << 20);
  thread_local std::vector<uint8_t> zout;
  // Room for the library's own capacity plus some slack, or cap_hint if that is larger, up to the
  // 4 MiB buffer. Callers whose output is large for its packed size must pass the hint, or
  // decoding runs out of room.
  size_t cap = std::min(buf.size(), std::max(capacity_for(p.size() + 4) + 4096, cap_hint));
  // Two readers: the library's own libdeflate, so that a stream it would
  // wrongly accept gets its checksum right and reaches the verdict, and
  // zlib.
  for (int t = 0; t < 2; t++) {
    size_t in_used = 0, out_len = 0;
    const uint8_t* out = buf.data();
    bool ok = false;
#if !defined(ZELKIMPORT_INFLATE_WITH_ZLIB)
    if ((pref + t) % 2 == 0) {
      alignas(8) static thread_local unsigned char mem[LIBDEFLATE_DECOMPRESSOR_STORAGE_SIZE];
      auto* d = libdeflate_init_decompressor(mem, sizeof mem);
      ok = libdeflate_deflate_decompress_ex(d, p.data(), p.size(), buf.data(), cap, &in_used,
                                            &out_len) == LIBDEFLATE_SUCCESS;
    } else
#endif
    {
      ok = zlib_raw_inflate(p.data(), p.size(), cap, zout, &in_used);
      out = zout.data();
      out_len = zout.size();
    }
    if (!ok) continue;
    uint32_t a = static_cast<uint32_t>(adler32(1, out, static_cast<uInt>(out_len)));
    // Grows p only if the trailer would not fit. With 10 bytes used, p[10] to p[13] are
    // overwritten, and anything behind them stays as trailing data.
    if (p.size() < in_used + 4) p.resize(in_used + 4);
    p[in_used] = static_cast<uint8_t>(a >> 24);
    p[in_used + 1] = static_cast<uint8_t>(a >> 16);
    p[in_used + 2] = static_cast<uint8_t>(a >> 8);
    p[in_used + 3] = static_cast<uint8_t>(a);
    return true;
  }
  return false;
}

// Builds a stream from nothing. Cases that break out share the end of the function, which adds and
// usually fixes the trailer; those that return early have dealt with their trailer, and with any
// padding, themselves.
std::vector<uint8_t> Generator::structural(Kind k) {
  Rng& r = rng_;
  Ctx c;
  c.r = &r;
  std::vector<uint8_t> p;
  switch (k) {
    case K_TEXT_ZLIB: {
      static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
      size_t units = r.chance(1, 2) ? r.range(1, 64) : r.chance(3, 4) ? r.range(64, 2048) : r.range(2048, 20000);
      auto text = make_utf16le_text(r.chance(1, 2) ? TextKind::kProse : TextKind::kVaried, units, r.next());
      p = pack_zlib(text, static_cast<int>(r.below(10)), strategies[r.below(5)], static_cast<int>(r.range(1, 9)));
      return p;  // trailer already right
    }
    case K_DYN_VALID: case K_DYN_SINGLE: case K_DYN_EMPTY_DIST: case K_DYN_INCOMPLETE:
    case K_DYN_PRECODE: case K_DYN_REPEAT: case K_DYN_HLIT_HDIST: case K_DYN_NO_EOB: {
      // With several blocks, each one is either the special kind or a valid block, so the special
      // one can come first, last, more than once or not at all.
      int blocks = r.chance(3, 4) ? 1 : static_cast<int>(r.range(2, 3));
      for (int b = 0; b < blocks; b++) {
        bool final = b == blocks - 1;
        // Put the special block anywhere in the sequence.
        if (blocks > 1 && r.chance(1, 2))
          emit_valid_dyn_block(c, final, 0, static_cast<int>(r.below(100)));
        else
          emit_dyn_block(c, final, k);
      }
      break;
    }
    case K_FIXED: {
      int blocks = r.chance(3, 4) ? 1 : static_cast<int>(r.range(2, 4));
      for (int b = 0; b < blocks; b++) {
        BodyOpts o;
        o.items = static_cast<int>(r.chance(1, 4) ? r.below(4) : r.range(4, 300));
        o.p_match = static_cast<int>(r.below(90));
        o.p_286 = r.chance(1, 2) ? static_cast<int>(r.range(1, 20)) : 0;
        o.p_dist30 = r.chance(1, 2) ? static_cast<int>(r.range(1, 20)) : 0;
        o.p_far = r.chance(1, 4) ? static_cast<int>(r.range(1, 10)) : 0;
        emit_fixed_block(c, b == blocks - 1, o);
      }
      break;
    }
    case K_FIXED_LONG: {
      // Past 24,577 bytes out, fixed distance symbols 30/31 reach back far
      // enough for libdeflate without our patch to accept them; zlib never does.
      BodyOpts o;
      // Only a ceiling; stop_at is what ends this block.
      o.items = 100000;
      o.p_match = 95;
      o.stop_at = 24577 + r.below(9000);
      o.max_dist = r.chance(1, 2) ? 8 : 32768;
      emit_fixed_block(c, false, o);
      BodyOpts o2;
      o2.items = static_cast<int>(r.range(1, 40));
      o2.p_match = 80;
      o2.p_dist30 = static_cast<int>(r.range(0, 60));
      o2.p_286 = static_cast<int>(r.range(0, 20));
      emit_fixed_block(c, true, o2);
      p = with_trailer(c.bw.finish());
      // The output is far larger than the packed size would allow for, so the hint is needed to
      // decode it here.
      fix_trailer(p, static_cast<int>(r.below(3)), c.out + 4096);
      // Enough packed bytes for C to hold it all (sometimes just short).
      size_t need = (c.out + 9) / 10;
      // Capacity is 10 * (n + 2), so n is the output divided by 10, rounded up, less 2. For 30000
      // bytes out, need is 2998, and 10 * 3000 is just enough.
      need = need > 2 ? need - 2 : 0;
      if (r.chance(1, 5)) need = need > 3 ? need - r.below(3) : need;
      else need += r.below(64);
      while (p.size() < need) p.push_back(static_cast<uint8_t>(r.below(256)));
      return p;
    }
    case K_STORED: {
      int blocks = static_cast<int>(r.range(1, 4));
      for (int b = 0; b < blocks; b++) {
        bool final = b == blocks - 1;
        if (r.chance(1, 3)) {  // a Huffman block first, to shift the bit position
          BodyOpts o;
          o.items = static_cast<int>(r.below(20));
          emit_fixed_block(c, false, o);
        }
        size_t len = r.chance(1, 4) ? 0 : r.chance(1, 8) ? r.range(256, 5000) : r.below(256);
        emit_stored_block(c, final, len, r.chance(1, 8));
      }
      p = c.bw.finish();
      // Cuts at a random point, often inside the stored bytes. The trailer is added behind the
      // cut, so a decoder may take it for data.
      if (r.chance(1, 6) && !p.empty()) p.resize(r.below(static_cast<uint32_t>(p.size())));  // cut data
      break;
    }
    case K_MULTI: {
      int blocks = static_cast<int>(r.range(2, 6));
      // One time in ten no block is marked final, so a decoder looks for another block in the
      // bytes that follow.
      bool no_final = r.chance(1, 10);
      for (int b = 0; b < blocks; b++) {
        bool final = b == blocks - 1 && !no_final;
        switch (r.below(10)) {
          case 0: case 1: emit_stored_block(c, final, r.below(300), false); break;
          case 2: case 3: case 4: {
            BodyOpts o;
            o.items = static_cast<int>(r.below(200));
            emit_fixed_block(c, final, o);
            break;
          }
          case 5:
            c.bw.put(final ? 1 : 0, 1);
            c.bw.put(3, 2);  // invalid block type
            c.bw.put(static_cast<uint32_t>(r.next()), 16);
            break;
          default: {
            static const Kind dyn[] = {K_DYN_VALID, K_DYN_VALID, K_DYN_VALID, K_DYN_SINGLE, K_DYN_EMPTY_DIST, K_DYN_REPEAT};
            emit_dyn_block(c, final, dyn[r.below(6)]);
            break;
          }
        }
      }
      break;
    }
    case K_DIST_FAR: {
      int blocks = static_cast<int>(r.range(1, 3));
      for (int b = 0; b < blocks; b++) {
        BodyOpts o;
        o.items = static_cast<int>(r.range(1, 300));
        o.p_match = static_cast<int>(r.range(30, 90));
        o.p_far = static_cast<int>(r.range(1, 15));
        if (r.chance(1, 2)) {
          emit_fixed_block(c, b == blocks - 1, o);
        } else {
          int nlen = 257 + static_cast<int>(r.below(30)), ndist = 1 + static_cast<int>(r.below(30));
          std::vector<uint8_t> ll, dl;
          random_dyn_codes(r, ll, dl, nlen, ndist, true, false);
          emit_dyn_header(c, b == blocks - 1, ll, dl, HdrOpts());
          Code llc, dc;
          llc.len = ll; llc.canon();
          dc.len = dl; dc.canon();
          emit_body(c, llc, dc, o);
        }
      }
      break;
    }
    case K_EXACT_C: {
      // Choose n, so C = 10 (n + 2); make exactly L = C + delta bytes out
      // with a stream of at most n - 4 bytes, then pad to n.
      size_t n = r.chance(1, 2) ? r.range(10, 200) : r.chance(1, 2) ? r.range(200, 3000) : r.range(3000, 9000);
      size_t C = capacity_for(n);
      static const int deltas[] = {0, 0, 0, 0, 1, 1, -1, -1, 2, -2, 3, -3, 257, -258};
      // Mostly at the capacity or a few bytes either side of it, the rest about one longest match
      // away. For n = 100 the capacity is 1020, so a delta of 1 asks for 1021 bytes.
      long delta = deltas[r.below(14)];
      if (r.chance(1, 10)) delta = static_cast<long>(r.below(600)) - 300;
      long L = static_cast<long>(C) + delta;
      if (L < 1) L = 1;
      int blocks = r.chance(2, 3) ? 1 : static_cast<int>(r.range(2, 3));
      int tail_empty = r.chance(1, 3) ? static_cast<int>(r.range(1, 3)) : 0;
      for (int b = 0; b < blocks; b++) {
        // A running total, so a block that fell short is made up for by the next. For L = 1021 and
        // three blocks the stops are 340, 680 and 1021.
        size_t stop = static_cast<size_t>(L) * (b + 1) / blocks;
        // When empty blocks follow, the final mark belongs to the last of them.
        bool final = b == blocks - 1 && tail_empty == 0;
        int t = static_cast<int>(r.below(3));
        // Stored bytes take as much room packed as unpacked, so only small pieces are stored, or
        // the stream would outgrow n. The subtraction cannot wrap, as no block goes beyond its
        // stop.
        if (t == 0 && stop - c.out <= 600) {  // stored: literal bytes
          emit_stored_block(c, final, stop - c.out, false);
          continue;
        }
        if (t == 1) {
          emit_valid_dyn_block(c, final, stop, 1 << 20);
        } else {
          BodyOpts o;
          o.items = 1 << 20;
          o.p_match = static_cast<int>(r.range(50, 95));
          o.stop_at = stop;
          o.max_dist = r.chance(1, 2) ? static_cast<int>(r.range(1, 16)) : 32768;
          emit_fixed_block(c, final, o);
        }
      }
      for (int e = 0; e < tail_empty; e++) {  // empty blocks after C is reached
        bool final = e == tail_empty - 1;
        if (r.chance(1, 2)) emit_stored_block(c, final, 0, false);
        else { BodyOpts o; o.items = 0; emit_fixed_block(c, final, o); }
      }
      p = with_trailer(c.bw.finish());
      fix_trailer(p, 2, c.out + 4096);
      // The capacity depends on the packed size, so it is as planned only if p can be padded to
      // exactly n bytes.
      if (p.size() > n) return p;  // too big to hit the target; still a test
      while (p.size() < n) p.push_back(static_cast<uint8_t>(r.below(256)));
      return p;
    }
    default:
      break;
  }
  // Only the stored case has filled p by now. If its cut left nothing, the whole stream is taken
  // from the writer again.
  if (p.empty()) p = c.bw.finish();
  p = with_trailer(std::move(p));
  // One stream in ten keeps its zero trailer, so that the checksum check is exercised too.
  if (r.chance(9, 10)) fix_trailer(p, static_cast<int>(r.below(3)));
  return p;
}

// Changes p in place. Where the kind repairs the trailer it does so only part of the time, so some
// streams reach the checksum check with a wrong one; truncated and extended streams are left as
// they are.
void Generator::mutate(Kind k, std::vector<uint8_t>& p) {
  Rng& r = rng_;
  switch (k) {
    case K_FLIP_HEAD:
      // The first 64 bytes are where the first block's header lies, so flips here tend to hit code
      // lengths.
      flip_bits(r, p, 64);
      if (r.chance(7, 10)) fix_trailer(p, static_cast<int>(r.below(3)));
      break;
    case K_FLIP_ANY:
      flip_bits(r, p, p.size());
      if (r.chance(7, 10)) fix_trailer(p, static_cast<int>(r.below(3)));
      break;
    case K_BYTES_ANY: {
      static const uint8_t special[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0xFE};
      int edits = 1 + static_cast<int>(r.below(4));
      for (int e = 0; e < edits && !p.empty(); e++) {
        size_t at = r.below(static_cast<uint32_t>(p.size()));
        switch (r.below(4)) {
          case 0: p[at] = special[r.below(6)]; break;
          case 1: p[at] = static_cast<uint8_t>(r.below(256)); break;
          case 2: p.insert(p.begin() + static_cast<long>(at), static_cast<uint8_t>(r.below(256))); break;
          default: p.erase(p.begin() + static_cast<long>(at)); break;
        }
      }
      if (r.chance(1, 2)) fix_trailer(p, static_cast<int>(r.below(3)));
      break;
    }
    case K_TRUNCATE: {
      if (p.empty()) break;
      size_t cut;
      switch (r.below(3)) {
        case 0: cut = r.range(1, static_cast<uint32_t>(std::min<size_t>(8, p.size()))); break;  // near end / trailer
        case 1: cut = r.range(1, static_cast<uint32_t>(std::min<size_t>(64, p.size()))); break;
        default: cut = r.range(1, static_cast<uint32_t>(p.size())); break;
      }
      // The cut can take the whole stream, which leaves an empty input.
      p.resize(p.size() - cut);
      break;
    }
    case K_TRAILING: {
      size_t add = r.chance(3, 4) ? r.range(1, 16) : r.range(17, 4000);
      for (size_t i = 0; i < add; i++) p.push_back(r.chance(1, 3) ? 0 : static_cast<uint8_t>(r.below(256)));
      break;
    }
    case K_SPLICE: {
      const std::vector<uint8_t>& b = pool_pick();
      // The + 1 lets both cut points fall at the very end, so either part may be empty. The second
      // part starts on a byte, not on a block or codeword, so its bits are often read out of step.
      size_t cut_a = p.empty() ? 0 : r.below(static_cast<uint32_t>(p.size() + 1));
      size_t from_b = b.empty() ? 0 : r.below(static_cast<uint32_t>(b.size() + 1));
      p.resize(cut_a);
      p.insert(p.end(), b.begin() + static_cast<long>(from_b), b.end());
      if (r.chance(1, 2)) fix_trailer(p, static_cast<int>(r.below(3)));
      break;
    }
    default:
      break;
  }
}

// Mutating kinds work on a copy of *base, or of a pool stream when base is null or empty; the
// others ignore base. The result is not added to the pool here.
std::vector<uint8_t> Generator::make(Kind k, const std::vector<uint8_t>* base, size_t max_size) {
  std::vector<uint8_t> p;
  switch (k) {
    case K_FLIP_HEAD: case K_FLIP_ANY: case K_BYTES_ANY: case K_TRUNCATE:
    case K_TRAILING: case K_SPLICE:
      p = (base && !base->empty()) ? *base : pool_pick();
      mutate(k, p);
      break;
    default:
      p = structural(k);
      break;
  }
  // Comes last, so a stream that is too long loses its tail, and its trailer with it.
  if (p.size() > max_size) p.resize(max_size);
  return p;
}
