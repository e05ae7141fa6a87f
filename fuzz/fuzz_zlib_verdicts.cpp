/*
 * fuzz_zlib_verdicts.cpp - ReadString against the plain zlib reading of the
 * same rules, on packed bytes spelled in hex digits: the verdict, the last
 * error, every unit of the text and the zeros after it (verdict_check.h).
 *
 * Under libFuzzer a custom mutator mixes the generator's kinds (deflate_gen.h:
 * hand-built dynamic, fixed and stored blocks aimed at each of zlib's rules,
 * bit and byte flips, truncation, trailing bytes) with libFuzzer's own
 * mutations. With ZELK_VERDICT_COUNTS naming a folder, the counts by kind
 * and by zlib's reason are written there at exit.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "deflate_gen.h"
#include "verdict_check.h"

namespace {

VerdictCounts g_counts;
Kind g_lastKind = K_CORPUS;

void WriteCounts()
{
    const char *dir = getenv("ZELK_VERDICT_COUNTS");
    if (dir == nullptr)
        return;
    const std::string path = std::string(dir) + "/libfuzzer-" + std::to_string(getpid()) + ".tsv";
    if (FILE *f = fopen(path.c_str(), "w")) {
        const std::string s = g_counts.ToTsv();
        fwrite(s.data(), 1, s.size(), f);
        fclose(f);
    }
}

const int g_countsAtExit = atexit(WriteCounts);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Kind kind = g_lastKind;
    g_lastKind = K_CORPUS;
    CheckAgainstZlib(data, size, kind, &g_counts);
    return 0;
}

#if defined(ZELK_LIBFUZZER)
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    static Generator *generator = new Generator((uint64_t)getpid() * 0x9E3779B97F4A7C15ull);
    generator->rng().s ^= seed;
    if (generator->rng().chance(1, 4)) {
        g_lastKind = K_LF_BUILTIN;
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    const Kind kind = generator->pick_kind();
    const std::vector<uint8_t> base(data, data + size);
    const std::vector<uint8_t> p = generator->make(kind, &base, maxSize);
    memcpy(data, p.data(), p.size());
    if (generator->rng().chance(1, 64))
        generator->remember(p);
    g_lastKind = kind;
    return p.size();
}
#endif
