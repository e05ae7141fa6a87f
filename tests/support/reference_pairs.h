/*
 * reference_pairs.h - the pair conversion written as plainly as the rules
 * read, one field at a time with no shortcuts, so the library's fast paths
 * can be held to it. Test code only.
 */
#ifndef ZELKIMPORT_REFERENCE_PAIRS_H
#define ZELKIMPORT_REFERENCE_PAIRS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "lib_common.h"

namespace zelktest {

inline bool ReferenceIsSpace(ZelkUnit c)
{
    if (c > 0xFF)
        return PlatformIsSpaceAbove00FF(c);
    return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 ||
           c == 0xA0;
}

inline int ReferenceDigit(ZelkUnit c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/* Reads one field at `pos`; returns false when nothing is converted. */
inline bool ReferenceField(const ZelkUnit *text, size_t K, size_t pos, uint16_t *value)
{
    size_t i = pos;
    while (i < K && ReferenceIsSpace(text[i]))
        ++i;
    if (i == K)
        return false;
    int width = 2;
    int sign = 1;
    if (text[i] == '+' || text[i] == '-') {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
        --width;
    } else if (text[i] == '0' && i + 1 < K && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        return false;
    }
    int got = 0;
    int v = 0;
    while (got < width && i < K && ReferenceDigit(text[i]) >= 0) {
        v = v * 16 + ReferenceDigit(text[i]);
        ++i;
        ++got;
    }
    if (got == 0)
        return false;
    *value = (uint16_t)(sign * v);
    return true;
}

inline std::vector<uint8_t> ReferencePairs(const ZelkUnit *text, size_t K)
{
    std::vector<uint8_t> out;
    uint16_t variable = 0;
    for (size_t k = 0; 2 * k < K; ++k) {
        ReferenceField(text, K, 2 * k, &variable);
        out.push_back((uint8_t)(variable & 0xFF));
    }
    return out;
}

} // namespace zelktest

#endif
