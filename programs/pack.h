/*
 * pack.h - making packed text: the inverse of ReadString, with the promise
 * that what it makes decodes back to the same text.
 */
#ifndef ZELKIMPORT_PROGRAMS_PACK_H
#define ZELKIMPORT_PROGRAMS_PACK_H

#include <stddef.h>

#include <string>

#include "ZelkImport.h"

enum class PackStatus { kOk, kHoldsNul, kCannotPack };

/* Appends the packed text of `count` units (upper-case digits) to *hex:
 * UTF-16LE deflated with zlib at `level` (0-9), its two header bytes dropped.
 * A text holding U+0000 is refused, since decoding stops at the first zero
 * unit; kCannotPack means no form of it was accepted by ReadString (a text
 * beyond the largest packed text the library takes). */
PackStatus PackUnits(const ZelkUnit *units, size_t count, int level, std::string *hex);

#endif
