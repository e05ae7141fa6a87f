/*
 * pack.h - making packed text: the inverse of ReadString, with the promise
 * that what it makes decodes back to the same text. Shared by every front end
 * that encodes (the command-line host, the Python package, the SQL
 * extensions), so that all of them write the same packed text. It calls
 * ReadString; the consumer links the library in whichever form it uses.
 */
#ifndef ZELKIMPORT_ENCODER_PACK_H
#define ZELKIMPORT_ENCODER_PACK_H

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
