/*
 * zlib_verdicts_campaign.cpp - the zlib_verdicts check in a loop of its own,
 * without libFuzzer's coverage, for throughput: a campaign is many of these
 * in parallel, each with its own seed, each stopping by itself.
 *
 * Usage: zlib_verdicts_campaign --seed N --seconds T --counts FILE [--max-size BYTES]
 *        zlib_verdicts_campaign --seeds DIR   (writes the committed corpus's seeds)
 * The counts (verdict_check.h's, by mutation kind and by zlib's reason) are
 * rewritten to FILE as the loop goes; fuzz/campaign_counts.py sums them.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "deflate_gen.h"
#include "verdict_check.h"

namespace {

void WriteFile(const std::string &path, const std::string &data)
{
    const std::string tmp = path + ".tmp";
    if (FILE *f = fopen(tmp.c_str(), "wb")) {
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
#if defined(_WIN32)
        remove(path.c_str()); // Windows' rename does not replace a file
#endif
        rename(tmp.c_str(), path.c_str());
    }
}

std::vector<uint8_t> FromHex(const char *hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back((uint8_t)strtoul(std::string(hex + i, 2).c_str(), nullptr, 16));
    return out;
}

/* The seeds: texts of both kinds at several levels and sizes, and a stream
 * of each kind where libdeflate without our patch and zlib disagreed. */
int WriteSeeds(const std::string &dir)
{
    int count = 0;
    for (int kind = 0; kind < 2; kind++)
        for (int level : {0, 1, 6, 9})
            for (size_t units : {1, 20, 1000, 9000}) {
                const std::vector<uint8_t> text =
                    make_utf16le_text(kind ? TextKind::kVaried : TextKind::kProse, units, 1000 + units);
                const std::vector<uint8_t> p = pack_zlib(text, level);
                WriteFile(dir + "/seed-" + (kind ? "varied" : "prose") + "-l" +
                              std::to_string(level) + "-" + std::to_string(units),
                          std::string(p.begin(), p.end()));
                count++;
            }
    static const struct {
        const char *name, *hex;
    } kRules[] = {
        {"hlit-over-29", "FDDE21010000000090FFAF2D9300000001"},
        {"hdist-over-29", "6DDF81000000000090FF6B450000000001"},
        {"empty-distance-code-used", "C5C101010000008090E38D37A007CD0442CB1171"},
        {"repeat-past-the-lengths", "05C005010000000090FFAF3500000001"},
        {"fixed-286-287", "33653060B0605060D8C7BC65F918F37E660018D403C2008C43A5"},
        {"single-code-read-as-1", "45C021010000000090FFAFE500000001"},
        {"incomplete-code", "ED8D810000000040FEA3BC093200000001"},
    };
    for (const auto &r : kRules) {
        const std::vector<uint8_t> p = FromHex(r.hex);
        WriteFile(dir + "/seed-rule-" + r.name, std::string(p.begin(), p.end()));
        count++;
    }
    printf("%d seeds in %s\n", count, dir.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    uint64_t seed = 1;
    double seconds = 10;
    size_t maxSize = 1 << 16;
    std::string countsPath = "counts.tsv";
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc)
            return WriteSeeds(argv[++i]);
        if (a == "--seed" && i + 1 < argc)
            seed = strtoull(argv[++i], nullptr, 10);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = atof(argv[++i]);
        else if (a == "--counts" && i + 1 < argc)
            countsPath = argv[++i];
        else if (a == "--max-size" && i + 1 < argc)
            maxSize = strtoull(argv[++i], nullptr, 10);
        else {
            fprintf(stderr, "usage: %s --seed N --seconds T --counts FILE [--max-size BYTES]\n"
                            "       %s --seeds DIR\n", argv[0], argv[0]);
            return 2;
        }
    }
    VerdictCounts counts;
    Generator generator(seed * 0x9E3779B97F4A7C15ull + 12345);
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    for (uint64_t i = 1;; i++) {
        const Kind kind = generator.pick_kind();
        const std::vector<uint8_t> p = generator.make(kind, nullptr, maxSize);
        CheckAgainstZlib(p.data(), p.size(), kind, &counts);
        if (kind != K_TRUNCATE && (i & 7) == 0)
            generator.remember(p);
        if ((i & 0xFFF) == 0) {
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if ((i & 0x3FFFF) == 0)
                WriteFile(countsPath, counts.ToTsv());
            if (elapsed >= seconds)
                break;
        }
    }
    WriteFile(countsPath, counts.ToTsv());
    printf("seed %llu: %llu executions in %.0f s, 0 disagreements\n", (unsigned long long)seed,
           (unsigned long long)counts.execs, elapsed);
    return 0;
}
