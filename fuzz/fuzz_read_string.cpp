/*
 * fuzz_read_string.cpp - ReadString on arbitrary host text, through the
 * fault-hook build of the library so that every block (zlib's working memory
 * included) is seen: its size, and whether it was given back.
 *
 * Each input is decoded once normally and held to an independent decoding
 * (the plain pair rules, then zlib's own uncompress); with kFailInTurn set it
 * is decoded again with each of its allocations failing in turn. After every
 * call the heap must balance: nothing left but the host's block on success,
 * nothing at all on failure, and the host's variable untouched. The
 * diagnosis of the same input must reach the same verdict.
 */
#include <string.h>

#include <vector>

#include "fuzz_common.h"
#include "heap_hooks.h"
#include "lib_common.h"
#include "reference_pairs.h"
#include "test_util.h"

using namespace zelkfuzz;
using zelktest::ArmHeap;
using zelktest::DisarmHeap;
using zelktest::g_heap;
using zelktest::kUntouched;

namespace {

/* The text a host should get, from the rules read plainly: digit pairs to
 * bytes, the fixed header in front, zlib's uncompress within the capacity,
 * then the units up to the first zero unit. False where decoding must fail. */
bool ExpectedText(const std::vector<ZelkUnit> &text, std::vector<ZelkUnit> *want)
{
    if (text.empty())
        return false;
    std::vector<uint8_t> stream = {0x78, 0x9C};
    const std::vector<uint8_t> packed = zelktest::ReferencePairs(text.data(), text.size());
    stream.insert(stream.end(), packed.begin(), packed.end());
    std::vector<uint8_t> inflated(10 * (packed.size() + 2) + 2, 0);
    uLongf length = (uLongf)(10 * (packed.size() + 2));
    if (uncompress(inflated.data(), &length, stream.data(), (uLong)stream.size()) != Z_OK)
        return false;
    want->clear();
    for (size_t i = 0; 2 * i < length; ++i) {
        const ZelkUnit c = (ZelkUnit)(inflated[2 * i] | inflated[2 * i + 1] << 8);
        if (c == 0)
            break;
        want->push_back(c);
    }
    return true;
}

void CheckBalanced(int32_t ok, ZelkUnit *out)
{
    FUZZ_CHECK(ok == 0 || ok == 1);
    if (ok == 0) {
        FUZZ_CHECK(out == kUntouched);
        FUZZ_CHECK(g_heap.ownLive == 0);
    } else {
        FUZZ_CHECK(g_heap.ownLive == 1);
        FUZZ_CHECK((void *)out == g_heap.lastOwn);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t mode = 0;
    std::vector<ZelkUnit> text = ShapeText(data, size, &mode);
    const size_t K = text.size();
    std::vector<ZelkUnit> want;
    const bool decodes = ExpectedText(text, &want);
    text.push_back(0);

    ArmHeap(-1);
    ZelkUnit *out = kUntouched;
    const int32_t ok = ReadString(text.data(), &out);
    const int callsNeeded = g_heap.calls;
    CheckBalanced(ok, out);
    FUZZ_CHECK(ok == (decodes ? 1 : 0));
    if (ok == 1) {
        /* Room for exactly K + 1 units, or for the whole text with its zero
         * unit where that is more, and zeros after the text to its end. */
        const size_t blockUnits = g_heap.lastOwnBytes / sizeof(ZelkUnit);
        FUZZ_CHECK(blockUnits == (want.size() > K ? want.size() : K) + 1);
        FUZZ_CHECK(want.size() <= 5 * ((K + 1) / 2 + 2));
        FUZZ_CHECK(want.empty() || memcmp(out, want.data(), want.size() * sizeof(ZelkUnit)) == 0);
        for (size_t i = want.size(); i < blockUnits; ++i)
            FUZZ_CHECK(out[i] == 0);
        FaultHookFree(out);
    }
    DisarmHeap();

    /* The diagnosis a front end runs for a failed value reaches ReadString's
     * verdict by its own inflation (zlib's streaming), and what
     * ReadStringFacts saw is the text ReadString gave. */
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    ArmHeap(-1);
    ZelkDiagnosis d;
    DiagnosePacked(text.data(), units, true, &d);
    FUZZ_CHECK((d.fault == kFaultNone) == (ok == 1));
    FUZZ_CHECK(d.salvage == nullptr || d.salvage[d.salvageUnits] == 0);
    FaultHookFree(d.salvage);
    FUZZ_CHECK(g_heap.ownLive == 0);
    ZelkFacts facts;
    ZelkUnit *again = kUntouched;
    FUZZ_CHECK(ReadStringFacts(text.data(), &again, &facts) == ok);
    if (ok == 1) {
        FUZZ_CHECK(facts.textUnits == want.size());
        FUZZ_CHECK(facts.streamBytes <= facts.packedBytes);
        FaultHookFree(again);
    }
    DisarmHeap();

    if (mode & kFailInTurn) {
        for (int failAt = 0; failAt < callsNeeded; ++failAt) {
            ArmHeap(failAt);
            ZelkUnit *failed = kUntouched;
            const int32_t r = ReadString(text.data(), &failed);
            /* Only a failed cut of the host's block still decodes: the block
             * stays larger, the text whole. */
            const bool cutFailed = strcmp(g_heap.kinds[(size_t)failAt], "shrink") == 0;
            FUZZ_CHECK(r == (cutFailed ? 1 : 0));
            CheckBalanced(r, failed);
            if (r == 1) {
                FUZZ_CHECK(want.empty() ||
                           memcmp(failed, want.data(), want.size() * sizeof(ZelkUnit)) == 0);
                FUZZ_CHECK(failed[want.size()] == 0);
                FaultHookFree(failed);
            }
            DisarmHeap();
        }
    }
    return 0;
}
