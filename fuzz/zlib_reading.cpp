/* zlib_reading.cpp - the reading of zlib_reading.h. */
#include "zlib_reading.h"

#include <zlib.h>

#include <cstring>

// Indexed by ZClass, so the order must follow the enum. The names are also the keys of the counts
// file: renaming one makes FromTsv refuse older files.
const char* const kZClassNames[ZC_COUNT] = {
    "ok",           "ok_exact_C",   "empty_input",  "truncated",
    "output_full",  "bad_block_type", "bad_stored_len", "too_many_syms",
    "bad_precode",  "bad_repeat",   "no_eob",       "bad_litlen_set",
    "bad_dist_set", "bad_litlen_code", "bad_dist_code", "dist_too_far",
    "bad_check",    "other"};

size_t capacity_for(size_t n) { return 10 * (n + 2); }

// zlib returns the same Z_DATA_ERROR for all of these, so the message text is what tells them
// apart. The match is exact: a null or differently worded message becomes ZC_OTHER.
static ZClass classify_msg(const char* m) {
  static const struct { const char* msg; ZClass c; } kMsgs[] = {
      {"invalid block type", ZC_BAD_BLOCK_TYPE},
      {"invalid stored block lengths", ZC_BAD_STORED_LEN},
      {"too many length or distance symbols", ZC_TOO_MANY_SYMS},
      {"invalid code lengths set", ZC_BAD_PRECODE},
      {"invalid bit length repeat", ZC_BAD_REPEAT},
      {"invalid code -- missing end-of-block", ZC_NO_EOB},
      {"invalid literal/lengths set", ZC_BAD_LITLEN_SET},
      {"invalid distances set", ZC_BAD_DIST_SET},
      {"invalid literal/length code", ZC_BAD_LITLEN_CODE},
      {"invalid distance code", ZC_BAD_DIST_CODE},
      {"invalid distance too far back", ZC_DIST_TOO_FAR},
      {"incorrect data check", ZC_BAD_CHECK},
  };
  if (m)
    for (const auto& e : kMsgs)
      if (std::strcmp(m, e.msg) == 0) return e.c;
  return ZC_OTHER;
}

bool zlib_oracle(const uint8_t* p, size_t n, std::vector<uint8_t>& out,
                 ZClass* cls) {
  ZClass dummy;
  if (!cls) cls = &dummy;
  out.clear();
  // Without this, the header alone would go to zlib and be counted as ZC_TRUNCATED.
  if (n == 0) {
    *cls = ZC_EMPTY_INPUT;
    return false;
  }
  std::vector<uint8_t> s(n + 2);
  s[0] = 0x78;
  s[1] = 0x9C;
  std::memcpy(s.data() + 2, p, n);
  const size_t cap = capacity_for(n);
  out.resize(cap);

  z_stream zs;
  // inflateInit reads the allocator fields and the input fields; zeros select zlib's own allocator
  // and no input yet.
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) {
    *cls = ZC_OTHER;
    out.clear();
    return false;
  }
  zs.next_in = s.data();
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = out.data();
  // No spare room: for n = 5 the output is 70 bytes, and a stream that needs 71 must fail.
  zs.avail_out = static_cast<uInt>(cap);
  int ret;
  for (;;) {
    uInt in_before = zs.avail_in, out_before = zs.avail_out;
    ret = inflate(&zs, Z_FINISH);
    if (ret != Z_OK) break;  // Z_STREAM_END, or an error
    // A call that moved neither input nor output would repeat forever.
    if (zs.avail_in == in_before && zs.avail_out == out_before) break;
  }
  // Z_STREAM_END also means that the Adler-32 matched. Input left over after the trailer is not
  // looked at, so it does not change the verdict.
  bool ok = ret == Z_STREAM_END;
  if (ok) {
    *cls = zs.total_out == cap ? ZC_OK_EXACT_C : ZC_OK;
    out.resize(zs.total_out);
  } else {
    // When input and output are both used up, the full output is the reason given.
    if (ret == Z_DATA_ERROR)
      *cls = classify_msg(zs.msg);
    else if (ret == Z_BUF_ERROR || ret == Z_OK)
      *cls = zs.avail_out == 0 ? ZC_OUTPUT_FULL : ZC_TRUNCATED;
    else
      *cls = ZC_OTHER;
    out.clear();
  }
  inflateEnd(&zs);
  return ok;
}

// Negative window bits select raw deflate with a 32 KiB window, so no header is expected and no
// checksum verified. in_used is written on success alone; it tells the caller where the final
// block ended.
bool zlib_raw_inflate(const uint8_t* p, size_t n, size_t cap,
                      std::vector<uint8_t>& out, size_t* in_used) {
  out.resize(cap);
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = const_cast<uint8_t*>(p);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(cap);
  int ret = inflate(&zs, Z_FINISH);
  bool ok = ret == Z_STREAM_END;
  out.resize(ok ? zs.total_out : 0);
  if (ok && in_used) *in_used = zs.total_in;
  inflateEnd(&zs);
  return ok;
}
