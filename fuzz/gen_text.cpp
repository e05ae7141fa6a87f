/* gen_text.cpp - the texts, packing and generator of gen_text.h. */
#include "gen_text.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace {

// Builds seeded UTF-16LE text and compresses it into packed bytes. The text builder appends words
// or syllables through one low-byte-first writer until the requested length is reached, then cuts
// to exactly that length. The packer is independent of it: it takes any bytes, runs zlib once over
// them and drops the stream's two-byte header, keeping the Adler-32 trailer.
const char* const kProseWords[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as",
    "was", "with", "be", "by", "on", "not", "he", "this", "are", "or", "his",
    "from", "at", "which", "but", "have", "an", "had", "they", "you", "were",
    "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
    "more", "when", "will", "would", "who", "so", "no", "time", "people",
    "year", "way", "day", "thing", "world", "life", "hand", "part", "child",
    "house", "river", "morning", "letter", "garden", "window", "evening",
    "city", "story", "water", "small", "great", "little", "old", "long",
    "quiet", "bright", "slowly", "never", "again", "always", "together"};

// Syllables in Latin (with diacritics), Cyrillic, Greek and a few CJK.
const char16_t* const kSyllables[] = {
    u"ka", u"lo", u"mi", u"zu", u"ten", u"ra", u"vel", u"sto", u"qui", u"bra",
    u"ñe", u"çõ", u"gü", u"ær", u"ø", u"ša", u"łę", u"ży", u"ő", u"ür",
    u"да", u"ко", u"ми", u"ны", u"ст", u"вер", u"жу", u"щи",
    u"λο", u"γι", u"κα", u"στ", u"ων", u"φή",
    u"日", u"本", u"語", u"文", u"字", u"山", u"川", u"東"};

// Low byte first whatever the machine's byte order: U+0434 becomes 34 04.
void put(std::vector<uint8_t>& out, char16_t c) {
  out.push_back(static_cast<uint8_t>(c & 0xFF));
  out.push_back(static_cast<uint8_t>(c >> 8));
}

}  // namespace

// The same kind, units and seed give the same text, so adding, removing or reordering draws from r
// changes what a seed yields. No zero unit is ever written, so a reader that stops at the first
// zero sees the whole text.
std::vector<uint8_t> make_utf16le_text(TextKind kind, size_t units,
                                       uint64_t seed) {
  Rng r(seed);
  std::vector<uint8_t> out;
  out.reserve(units * 2 + 64);
  const size_t nwords = sizeof kProseWords / sizeof kProseWords[0];
  const size_t nsyl = sizeof kSyllables / sizeof kSyllables[0];
  // Prose repeats a handful of sentence shapes, like real prose repeats
  // phrases; varied text draws fresh words from syllables every time.
  std::vector<std::vector<size_t>> sentences;
  // These draws happen for syllable text too, so they also decide where its random sequence
  // starts.
  for (int i = 0; i < 24; i++) {
    std::vector<size_t> s;
    size_t len = r.range(5, 13);
    for (size_t j = 0; j < len; j++) {
      // Zipf-ish: small indices are much more frequent.
      size_t a = r.below(nwords), b = r.below(nwords);
      // The smaller of two uniform draws favours the front of the word list: 3 and 40 give 3.
      s.push_back(a < b ? a : b);
    }
    sentences.push_back(s);
  }
  while (out.size() < units * 2) {
    if (kind == TextKind::kProse) {
      const auto& s = sentences[r.below(24)];
      for (size_t j = 0; j < s.size(); j++) {
        size_t w = s[j];
        if (r.chance(1, 6)) w = r.below(nwords);  // some variation
        const char* word = kProseWords[w];
        for (size_t k = 0; word[k]; k++) {
          char c = word[k];
          // Capitalising by offset relies on every word starting with a lower-case ASCII letter.
          if (j == 0 && k == 0) c = static_cast<char>(c - 'a' + 'A');
          put(out, static_cast<char16_t>(c));
        }
        put(out, j + 1 == s.size() ? u'.' : u' ');
      }
      put(out, r.chance(1, 8) ? u'\n' : u' ');
    } else {
      size_t syl = r.range(1, 4);
      for (size_t j = 0; j < syl; j++) {
        const char16_t* sy = kSyllables[r.below(nsyl)];
        for (size_t k = 0; sy[k]; k++) put(out, sy[k]);
      }
      if (r.chance(1, 9)) {
        put(out, static_cast<char16_t>(u'0' + r.below(10)));
        put(out, static_cast<char16_t>(u'0' + r.below(10)));
      }
      put(out, r.chance(1, 10) ? u',' : u' ');
    }
  }
  // The loop stops only at or past the target, so this only shortens, perhaps in mid-word. With
  // units 0 the result is empty.
  out.resize(units * 2);
  return out;
}

std::vector<uint8_t> pack_zlib(const std::vector<uint8_t>& data, int level,
                               int strategy, int mem_level) {
  z_stream zs;
  // Zeroed allocator fields make zlib use its default allocator.
  std::memset(&zs, 0, sizeof zs);
  deflateInit2(&zs, level, Z_DEFLATED, 15, mem_level, strategy);
  // deflateBound is asked after deflateInit2 because it depends on the chosen settings; that much
  // room lets a single Z_FINISH call complete the stream.
  std::vector<uint8_t> out(deflateBound(&zs, data.size()) + 16);
  zs.next_in = const_cast<uint8_t*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  out.erase(out.begin(), out.begin() + 2);  // 78 xx header is not packed
  return out;
}
