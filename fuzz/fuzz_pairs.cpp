/*
 * fuzz_pairs.cpp - the library's pair conversion against the plain reading
 * of the rules in the test code, on every input. The library takes a fast
 * path for pairs of plain digits and remembers white-space runs between
 * pairs; both must give exactly the bytes the rules give.
 *
 * With the first byte even, the rest are raw 16-bit characters; with it odd,
 * each byte picks a character from a small alphabet of the ones the rules
 * single out (digits, signs, the 0x prefix, every kind of white space, and
 * look-alike digits that are not digits), so the fuzzer mixes them densely.
 */
#include <string.h>

#include <vector>

#include "fuzz_common.h"
#include "lib_common.h"
#include "reference_pairs.h"

namespace {

const ZelkUnit kAlphabet[] = {
    '0', '1', '2', '7', '9', 'A', 'C', 'F', 'a', 'b', 'f', '0', '0', '5', 'E', 'd',
    '+', '-', 'x', 'X', 'g', 'G', ' ', '\t', '\n', '\v', '\f', '\r', 0x1C, 0x1F,
    0xA0, 0x85, 0x1680, 0x2000, 0x200A, 0x200B, 0x2028, 0x202F, 0x3000, 0xFEFF,
    0xFF10, 0xFF21, 0x00B2, 0x0660, 0x0100, 0x0130, 0x7F, 0x80, 0xFF, 0xFFFF,
    0x0030 | 0x0100, 0x0041 | 0x0100, 0x0000,
};
constexpr size_t kAlphabetSize = sizeof kAlphabet / sizeof kAlphabet[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool alphabet = data[0] & 1;
    ++data;
    --size;

    std::vector<ZelkUnit> text;
    if (alphabet) {
        for (size_t i = 0; i < size; ++i)
            text.push_back(kAlphabet[data[i] % kAlphabetSize]);
    } else {
        for (size_t i = 0; i + 1 < size; i += 2)
            text.push_back((ZelkUnit)(data[i] | data[i + 1] << 8));
    }
    const size_t K = text.size();

    /* Exactly sized, so that a read or write past either end is caught by
     * AddressSanitizer or valgrind. */
    const size_t n = (K + 1) / 2;
    std::vector<uint8_t> got(n ? n : 1, 0xA5);
    const ZelkUnit *chars = K ? text.data() : nullptr;
    ConvertPairs(chars, K, got.data());
    const std::vector<uint8_t> want = zelktest::ReferencePairs(chars, K);
    FUZZ_CHECK(want.size() == n);
    FUZZ_CHECK(n == 0 || memcmp(got.data(), want.data(), n) == 0);
    /* The noting form that explains a value gives the same bytes. */
    std::vector<uint8_t> noted(n ? n : 1, 0x5A);
    ZelkPairNotes notes;
    ConvertPairsNoting(chars, K, noted.data(), &notes);
    FUZZ_CHECK(n == 0 || memcmp(noted.data(), want.data(), n) == 0);
    FUZZ_CHECK(notes.firstAt <= K);
    return 0;
}
