/*
 * space_table.h - the characters above U+00FF that the Windows character-type
 * query puts in its space class, as a fixed table. Linux answers from it, so
 * one packed text decodes alike on both systems; the Windows tests hold the
 * real query to it.
 */
#ifndef ZELKIMPORT_SPACE_TABLE_H
#define ZELKIMPORT_SPACE_TABLE_H

#include "ZelkImport.h"

static inline bool FixedSpaceAbove00FF(ZelkUnit c)
{
    switch (c) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

#endif
