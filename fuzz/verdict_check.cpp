/* verdict_check.cpp - the check and the counts of verdict_check.h. */
#include "verdict_check.h"

#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <vector>

#include "test_util.h"

#if defined(_WIN32)
#include <windows.h>
// Here the two refusals have different codes, so the check also tells an empty input from bytes
// that are not packed text. With errno both are EINVAL.
const unsigned long kNotPackedText = ERROR_INVALID_DATA, kEmptyText = ERROR_INVALID_PARAMETER;
#else
#include <errno.h>
const unsigned long kNotPackedText = EINVAL, kEmptyText = EINVAL;
#endif

namespace {

// Must not return: after a wrong verdict, the comparisons in CheckAgainstZlib would go on to read
// a text that ReadString may never have delivered.
[[noreturn]] void Report(const uint8_t *p, size_t n, const char *what, bool zlibOk, ZClass zc)
{
    // The file name is a running xor and multiply over the bytes, so the same input met again
    // overwrites its own file instead of adding another.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    char name[64];
    snprintf(name, sizeof name, "disagreement-%016llx.bin", (unsigned long long)h);
    if (FILE *f = fopen(name, "wb")) {
        fwrite(p, 1, n, f);
        fclose(f);
    }
    fprintf(stderr, "\nDISAGREEMENT: %s (zlib %s: %s), n=%zu, saved %s\nP=", what,
            zlibOk ? "accepts" : "rejects", kZClassNames[zc], n, name);
    // The hex on standard error stops after 4096 bytes (8192 digits); the file is written with all
    // n bytes.
    for (size_t i = 0; i < n && i < 4096; i++)
        fprintf(stderr, "%02X", p[i]);
    fprintf(stderr, "\n");
    fflush(stderr);
    abort();
}

// Returns -1 for an unknown name, which FromTsv has to test before it uses the result as an index.
int IndexOf(const char *const *names, int count, const std::string &name)
{
    for (int i = 0; i < count; i++)
        if (name == names[i])
            return i;
    return -1;
}

} // namespace

// Gets the expected verdict and text from zlib_oracle first, then calls ReadString once and
// compares. The counts are added last, so an input that disagrees is never counted. counts may be
// null.
void CheckAgainstZlib(const uint8_t *p, size_t n, Kind kind, VerdictCounts *counts)
{
    // Kept per thread, so that a long run reuses the memory of earlier inputs and threads do not
    // share buffers.
    thread_local std::vector<uint8_t> inflated;
    thread_local zelktest::Units packed;
    ZClass zc;
    const bool zlibOk = zlib_oracle(p, n, inflated, &zc);

    /* Upper-case digits, or lower-case for inputs of odd length: either is a
     * packed text. */
    static const char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
    const char *digits = n & 1 ? kLower : kUpper;
    packed.resize(2 * n);
    // High half first: with n even, the byte 0x9C becomes the units '9' and 'C'.
    for (size_t i = 0; i < n; i++) {
        packed[2 * i] = (ZelkUnit)digits[p[i] >> 4];
        packed[2 * i + 1] = (ZelkUnit)digits[p[i] & 15];
    }
    // A value that neither expected error code has, so both a missing error on failure and a stray
    // one on success show up.
    const unsigned long preset = 4242;
    zelktest::PresetLastError(preset);
    ZelkUnit *out = zelktest::kUntouched;
    const int32_t ok = ReadString(packed.c_str(), &out);
    const unsigned long lastError = zelktest::LastError();
    // Success is exactly 1; another nonzero return counts as a refusal.
    if ((ok == 1) != zlibOk)
        Report(p, n, "verdict", zlibOk, zc);
    if (!zlibOk) {
        if (out != zelktest::kUntouched)
            Report(p, n, "the variable changed on failure", zlibOk, zc);
        if (lastError != (n == 0 ? kEmptyText : kNotPackedText))
            Report(p, n, "last error on failure", zlibOk, zc);
    } else {
        if (lastError != preset)
            Report(p, n, "last error changed on success", zlibOk, zc);
        /* The text: the inflated units up to the first zero unit (an odd
         * last byte paired with a zero byte); then zeros to K + 1 units at
         * least, K = 2n. */
        const size_t units = (inflated.size() + 1) / 2;
        size_t at = 0;
        for (; at < units; at++) {
            const ZelkUnit want = (ZelkUnit)(inflated[2 * at] |
                                             (2 * at + 1 < inflated.size() ? inflated[2 * at + 1] << 8 : 0));
            // The text ends at its first zero unit, so what zlib inflated beyond it is not
            // compared; the loop below expects zeros there instead.
            if (want == 0)
                break;
            if (out[at] != want)
                Report(p, n, "a unit of the text", zlibOk, zc);
        }
        // For n = 4, a text of 3 units has out[3] to out[8] checked, nine units being 2n + 1. A
        // text of 20 units has just out[20] checked, its terminator.
        const size_t end = at > 2 * n ? at + 1 : 2 * n + 1;
        for (size_t i = at; i < end; i++)
            if (out[i] != 0)
                Report(p, n, "a unit after the text is not zero", zlibOk, zc);
        zelktest::ReleaseText(out);
    }
    if (counts) {
        counts->execs++;
        counts->accepted += zlibOk;
        counts->kind[kind]++;
        counts->zclass[zc]++;
        counts->kindZclass[kind][zc]++;
    }
}

void VerdictCounts::Add(const VerdictCounts &o)
{
    execs += o.execs;
    accepted += o.accepted;
    for (int k = 0; k < K_COUNT; k++) {
        kind[k] += o.kind[k];
        for (int c = 0; c < ZC_COUNT; c++)
            kindZclass[k][c] += o.kindZclass[k][c];
    }
    for (int c = 0; c < ZC_COUNT; c++)
        zclass[c] += o.zclass[c];
}

std::string VerdictCounts::ToTsv() const
{
    std::ostringstream s;
    s << "execs\t" << execs << "\naccepted\t" << accepted << "\n";
    for (int k = 0; k < K_COUNT; k++)
        s << "kind\t" << kKindNames[k] << "\t" << kind[k] << "\n";
    for (int c = 0; c < ZC_COUNT; c++)
        s << "zclass\t" << kZClassNames[c] << "\t" << zclass[c] << "\n";
    // Pairs that never occurred are left out. Reading the lines into a fresh VerdictCounts still
    // restores them, since its counters start at zero.
    for (int k = 0; k < K_COUNT; k++)
        for (int c = 0; c < ZC_COUNT; c++)
            if (kindZclass[k][c])
                s << "kind_zclass\t" << kKindNames[k] << "\t" << kZClassNames[c] << "\t"
                  << kindZclass[k][c] << "\n";
    return s.str();
}

// Stores values instead of adding them, and leaves counters without a line as they were, so files
// are summed by reading each into a fresh object and passing that to Add. Unknown tags are
// skipped; an unknown kind or class name returns false, with the lines before it already stored.
bool VerdictCounts::FromTsv(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Fields are split at white space, so the names in kKindNames and kZClassNames must not
        // contain blanks.
        std::istringstream l(line);
        std::string tag, a, b;
        uint64_t v = 0;
        l >> tag;
        if (tag == "execs") {
            l >> execs;
        } else if (tag == "accepted") {
            l >> accepted;
        } else if (tag == "kind") {
            l >> a >> v;
            const int k = IndexOf(kKindNames, K_COUNT, a);
            if (k < 0)
                return false;
            kind[k] = v;
        } else if (tag == "zclass") {
            l >> a >> v;
            const int c = IndexOf(kZClassNames, ZC_COUNT, a);
            if (c < 0)
                return false;
            zclass[c] = v;
        } else if (tag == "kind_zclass") {
            l >> a >> b >> v;
            const int k = IndexOf(kKindNames, K_COUNT, a), c = IndexOf(kZClassNames, ZC_COUNT, b);
            if (k < 0 || c < 0)
                return false;
            kindZclass[k][c] = v;
        }
    }
    return true;
}
