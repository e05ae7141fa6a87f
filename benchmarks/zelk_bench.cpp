/*
 * zelk_bench.cpp - how far ReadString stands above zlib's uncompress, the
 * floor every call pays, and whether odd texts keep their cost per character
 * flat as they grow.
 *
 * Groups:
 *   ReadString/<units> and Uncompress/<units>: the same packed bytes of a
 *       prose text (level 6), through the whole call and through a bare
 *       uncompress into a block made once; bytes/s are inflated bytes.
 *   ConvertPairs/digits/<chars>: the pair conversion alone on all-digit text.
 *   Adversarial/<kind>/<chars>: whole ReadString calls on texts that are
 *       not packed text (every one fails, after converting all its pairs).
 *
 * After the runs a summary prints the ratios the targets are stated in:
 * ReadString over Uncompress, and time per character at 1 Mi over 1 Ki. Run
 * with repetitions; the summary then uses the medians.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "lib_common.h"
#include "test_util.h"

using namespace zelktest;

namespace {

/* ---- inputs ------------------------------------------------------------ */

struct ProseInput {
    Units packed;            // packed text, as a host passes it
    Bytes stream;            // 78 9C + packed bytes: what uncompress reads
    size_t inflatedBytes;    // 2 * units
};

ProseInput MakeProse(size_t units)
{
    const std::u16string text = Prose(units, 7);
    ProseInput in;
    in.packed = PackText(text, 6);
    in.stream = {0x78, 0x9C};
    const Bytes packed = PackBytes(Utf16Le(text), 6);
    in.stream.insert(in.stream.end(), packed.begin(), packed.end());
    in.inflatedBytes = text.size() * 2;
    return in;
}

/* Characters taken in turn from a cycle; long enough to fill `chars`. */
Units Cycle(const std::u16string &pattern, size_t chars)
{
    Units out;
    out.reserve(chars);
    while (out.size() < chars)
        out.push_back((ZelkUnit)pattern[out.size() % pattern.size()]);
    return out;
}

Units AllDigits(size_t chars)
{
    static const char kDigits[] = "0123456789ABCDEFabcdef";
    Units out(chars, 0);
    uint32_t state = 99;
    for (size_t i = 0; i < chars; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = (ZelkUnit)kDigits[(state >> 16) % 22];
    }
    return out;
}

/* Valid packed digits broken by runs of white space several pairs long. */
Units SpaceRunsInValidText(size_t chars)
{
    const Units digits = PackText(Prose(chars, 3));
    Units out;
    out.reserve(chars);
    size_t d = 0;
    while (out.size() < chars) {
        for (int i = 0; i < 64 && out.size() < chars; ++i)
            out.push_back(digits[d++ % digits.size()]);
        for (int i = 0; i < 192 && out.size() < chars; ++i)
            out.push_back((ZelkUnit)(i % 3 == 0 ? u'\u3000' : u' '));
    }
    return out;
}

/* Signs mixed with digits and with each other, in no regular order. */
Units MixedSigns(size_t chars)
{
    static const char16_t kChars[] = u"+-+-1F-0+a";
    Units out(chars, 0);
    uint32_t state = 5;
    for (size_t i = 0; i < chars; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = (ZelkUnit)kChars[(state >> 16) % 10];
    }
    return out;
}

/* ---- benchmarks -------------------------------------------------------- */

void RunReadString(benchmark::State &state, const Units &packed, size_t bytes)
{
    for (auto _ : state) {
        ZelkUnit *out = nullptr;
        const int32_t ok = ReadString(packed.c_str(), &out);
        benchmark::DoNotOptimize(ok);
        if (ok != 1) {
            state.SkipWithError("ReadString failed on a valid text");
            break;
        }
        ReleaseText(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void RunUncompress(benchmark::State &state, const ProseInput &in)
{
    const uLong capacity = 10 * (uLong)(in.stream.size());
    std::vector<uint8_t> dest(capacity + 1);
    for (auto _ : state) {
        uLongf length = capacity;
        const int status = uncompress(dest.data(), &length, in.stream.data(),
                                      (uLong)in.stream.size());
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
        if (status != Z_OK) {
            state.SkipWithError("uncompress failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.inflatedBytes);
}

void RunConvertPairs(benchmark::State &state, const Units &text)
{
    std::vector<uint8_t> bytes(text.size() / 2 + 1);
    for (auto _ : state) {
        ConvertPairs(text.data(), text.size(), bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void RunAdversarial(benchmark::State &state, const Units &text)
{
    for (auto _ : state) {
        ZelkUnit *out = nullptr;
        const int32_t ok = ReadString(text.c_str(), &out);
        benchmark::DoNotOptimize(ok);
        if (ok == 1)
            ReleaseText(out);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

/* Inputs live for the whole run; the benchmarks hold references to them. */
std::vector<ProseInput> g_prose;
std::vector<Units> g_texts;

const size_t kProseUnits[] = {20, 1 << 10, 64 << 10, 1 << 20};
const size_t kAdversarialChars[] = {1 << 10, 1 << 20};

struct AdversarialKind {
    const char *name;
    Units (*make)(size_t chars);
};
const AdversarialKind kAdversarial[] = {
    {"all_space", [](size_t k) { return Cycle(u"  \t\u3000 \u00A0", k); }},
    {"space_runs", SpaceRunsInValidText},
    {"0x", [](size_t k) { return Cycle(u"0x", k); }},
    {"non_digits", [](size_t k) { return Cycle(u"Gz\u00B2\uFF11.", k); }},
    {"mixed_signs", MixedSigns},
};

void Register()
{
    g_prose.reserve(sizeof kProseUnits / sizeof kProseUnits[0]);
    for (size_t units : kProseUnits) {
        g_prose.push_back(MakeProse(units));
        const ProseInput &in = g_prose.back();
        const std::string size = std::to_string(units);
        benchmark::RegisterBenchmark(("ReadString/" + size).c_str(),
                                     [&in](benchmark::State &s) {
                                         RunReadString(s, in.packed, in.inflatedBytes);
                                     });
        benchmark::RegisterBenchmark(("Uncompress/" + size).c_str(),
                                     [&in](benchmark::State &s) { RunUncompress(s, in); });
    }

    g_texts.reserve(64);
    for (size_t chars : {size_t(1) << 10, size_t(64) << 10, size_t(1) << 20}) {
        g_texts.push_back(AllDigits(chars));
        const Units &t = g_texts.back();
        benchmark::RegisterBenchmark(("ConvertPairs/digits/" + std::to_string(chars)).c_str(),
                                     [&t](benchmark::State &s) { RunConvertPairs(s, t); });
    }

    for (const AdversarialKind &kind : kAdversarial) {
        for (size_t chars : kAdversarialChars) {
            g_texts.push_back(kind.make(chars));
            const Units &t = g_texts.back();
            benchmark::RegisterBenchmark(
                (std::string("Adversarial/") + kind.name + "/" + std::to_string(chars)).c_str(),
                [&t](benchmark::State &s) { RunAdversarial(s, t); });
        }
    }
}

/* ---- summary ----------------------------------------------------------- */

/* Prints as usual, and keeps each benchmark's time per iteration (the median
 * when there are repetitions) for the ratios at the end. */
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median")
                    median_[name] = r.GetAdjustedRealTime();
            } else if (!r.error_occurred) {
                single_[name].push_back(r.GetAdjustedRealTime());
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\nReadString / Uncompress (same packed bytes; targets: 1.6 at 20, "
               "1.25 at 1 Ki, 1.10 at 64 Ki and 1 Mi units)\n");
        printf("  %8s  %12s  %12s  %6s\n", "units", "ReadString", "Uncompress", "ratio");
        for (size_t units : kProseUnits) {
            const std::string size = std::to_string(units);
            const double a = Time("ReadString/" + size);
            const double b = Time("Uncompress/" + size);
            if (a == 0.0 || b == 0.0)
                continue;
            printf("  %8s  %12.4g  %12.4g  %6.3f\n", size.c_str(), a, b, a / b);
        }
        printf("\nAdversarial: time per character at 1 Mi over that at 1 Ki (target <= 1.5)\n");
        for (const AdversarialKind &kind : kAdversarial) {
            const std::string base = std::string("Adversarial/") + kind.name + "/";
            const double small = Time(base + std::to_string(kAdversarialChars[0]));
            const double large = Time(base + std::to_string(kAdversarialChars[1]));
            if (small == 0.0 || large == 0.0)
                continue;
            const double ratio = (large / (double)kAdversarialChars[1]) /
                                 (small / (double)kAdversarialChars[0]);
            printf("  %-12s  %6.3f\n", kind.name, ratio);
        }
        printf("\n(times in each benchmark's own unit; %s)\n",
               median_.empty() ? "single runs" : "medians of the repetitions");
    }

private:
    double Time(const std::string &name) const
    {
        auto m = median_.find(name);
        if (m != median_.end())
            return m->second;
        auto s = single_.find(name);
        if (s == single_.end() || s->second.empty())
            return 0.0;
        return s->second.back();
    }

    std::map<std::string, double> median_;
    std::map<std::string, std::vector<double>> single_;
};

} // namespace

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
