/*
 * zelk_pack.cpp - the packer on libdeflate against the packer on zlib alone
 * (what it was before: Packer(false)), per value at one level, both timed in
 * the same run: texts of the bulk set's kind (benchmarks/bulk_decode.py's
 * words and its mix of lengths), and across sizes, four an octave from 20
 * units to 1 Mi. Both roads keep every check (each result decoded back),
 * so the figures are the whole per-value cost a front end pays.
 *
 * usage: zelk_pack [LEVEL] [ROUNDS]   (defaults 6 and 9; pin it with taskset)
 *
 * Each round times every set on both packers in turn, alternating which goes
 * first; a set's figure is the median over the rounds. Output sizes are the
 * packed digits' totals, which do not vary between rounds.
 */
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pack.h"

namespace {

/* bulk_decode.py's words, so the texts are of the same kind. */
const char16_t *const kWords[] = {
    u"the", u"of", u"and", u"to", u"in", u"is", u"was", u"for", u"on", u"that", u"with",
    u"as", u"by", u"at", u"from", u"this", u"data", u"value", u"record", u"import",
    u"field", u"name", u"table", u"export", u"string", u"text", u"number", u"date",
    u"caf\u00e9", u"na\u00efve", u"r\u00e9sum\u00e9", u"fa\u00e7ade", u"\u00fcber",
    u"stra\u00dfe", u"\u00e9lan", u"d\u00e9j\u00e0", u"\u00c5ngstr\u00f6m", u"cr\u00e8me",
    u"\u6570\u636e", u"\u5bfc\u5165", u"\u5b57\u6bb5", u"\u540d\u79f0", u"\u8868\u683c",
    u"\u6587\u672c", u"\u6771\u4eac", u"\u65e5\u672c\u8a9e", u"\u30c7\u30fc\u30bf",
    u"\uac12", u"\ub370\uc774\ud130", u"\U0001F600", u"\U0001F680", u"\u2728",
    u"\U0001F4E6", u"\u03a9\u03bc\u03ad\u03b3\u03b1", u"\u041f\u0440\u0438\u0432\u0435\u0442",
    u"\u043c\u0438\u0440"};

std::u16string MakeText(std::mt19937 &rng, size_t length)
{
    const size_t count = sizeof kWords / sizeof kWords[0];
    std::u16string out;
    while (out.size() < length) {
        out += kWords[rng() % count];
        out += u' ';
    }
    out.resize(length);
    /* A cut pair would still pack; a whole one is what a host has. */
    if (!out.empty() && out.back() >= 0xD800 && out.back() < 0xDC00)
        out.back() = u'x';
    return out;
}

/* bulk_decode.py's mix: mostly short values, some sentences, a few
 * paragraphs and documents. */
size_t BulkLength(std::mt19937 &rng)
{
    const double r = std::uniform_real_distribution<double>(0, 1)(rng);
    auto between = [&](size_t a, size_t b) {
        return std::uniform_int_distribution<size_t>(a, b)(rng);
    };
    if (r < 0.70)
        return between(1, 32);
    if (r < 0.95)
        return between(33, 300);
    if (r < 0.995)
        return between(301, 3000);
    return between(3001, 20000);
}

struct Set {
    std::string name;
    std::vector<std::vector<ZelkUnit>> texts;
    std::vector<double> seconds[2]; /* per round: zlib alone, libdeflate */
    size_t digits[2] = {0, 0};
};

std::vector<ZelkUnit> Units(const std::u16string &t)
{
    return std::vector<ZelkUnit>(t.begin(), t.end());
}

/* Packs every text of the set once; the time taken, the digits made. */
double PackAll(zelk::Packer *packer, int level, const Set &set, size_t *digits)
{
    std::string hex;
    size_t made = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<ZelkUnit> &t : set.texts) {
        hex.clear();
        if (packer->Pack(t.data(), t.size(), level, &hex) != zelk::PackStatus::kOk) {
            fprintf(stderr, "zelk_pack: a text did not pack\n");
            exit(1);
        }
        made += hex.size();
    }
    const auto end = std::chrono::steady_clock::now();
    *digits = made;
    return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int level = argc > 1 ? atoi(argv[1]) : 6;
    const int rounds = argc > 2 ? atoi(argv[2]) : 9;
    std::mt19937 rng(2024);
    std::vector<Set> sets;

    Set bulk;
    bulk.name = "bulk mix";
    for (int i = 0; i < 20000; ++i)
        bulk.texts.push_back(Units(MakeText(rng, BulkLength(rng))));
    sets.push_back(std::move(bulk));

    /* 20 units, then four sizes an octave from 32 to 1 Mi; each set about
     * 1 Mi units in all, and at least three texts. */
    std::vector<size_t> sizes = {20};
    for (int k = 20; k <= 80; ++k)
        sizes.push_back((size_t)std::lround(std::pow(2.0, k / 4.0)));
    for (size_t units : sizes) {
        Set s;
        s.name = std::to_string(units);
        const size_t count = std::max<size_t>(3, std::min<size_t>(20000, (1u << 20) / units));
        for (size_t i = 0; i < count; ++i)
            s.texts.push_back(Units(MakeText(rng, units)));
        sets.push_back(std::move(s));
    }

    zelk::Packer packers[2] = {zelk::Packer(false), zelk::Packer()};
    for (int r = 0; r < rounds; ++r) {
        for (Set &s : sets) {
            for (int i = 0; i < 2; ++i) {
                const int p = (r + i) % 2;
                s.seconds[p].push_back(PackAll(&packers[p], level, s, &s.digits[p]));
            }
        }
    }

    printf("level %d, %d rounds, medians; per value: microseconds; size: packed digits\n", level,
           rounds);
    printf("%-10s %7s %12s %12s %8s %14s %14s %8s\n", "units", "values", "zlib us",
           "libdeflate us", "speed", "zlib digits", "libdeflate dig", "size");
    double worstSpeed = 1e9, worstSize = 0;
    for (const Set &s : sets) {
        const double n = (double)s.texts.size();
        const double a = Median(s.seconds[0]) / n * 1e6;
        const double b = Median(s.seconds[1]) / n * 1e6;
        const double size = (double)s.digits[1] / (double)s.digits[0];
        if (&s != &sets[0]) {
            worstSpeed = std::min(worstSpeed, a / b);
            worstSize = std::max(worstSize, size);
        }
        printf("%-10s %7zu %12.3f %12.3f %7.2fx %14zu %14zu %8.4f\n", s.name.c_str(), s.texts.size(),
               a, b, a / b, s.digits[0], s.digits[1], size);
    }
    const Set &b = sets[0];
    printf("\nbulk mix: per value %.2fx today's speed (target >= 1.6), output %.4f of "
           "today's (target <= 1.01)\n",
           Median(b.seconds[0]) / Median(b.seconds[1]), (double)b.digits[1] / (double)b.digits[0]);
    printf("across sizes: slowest %.2fx, largest output %.4f\n", worstSpeed, worstSize);
    return 0;
}
