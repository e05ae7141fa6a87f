/*
 * pack.h - making packed text: the inverse of ReadString, with the promise
 * that what it makes decodes back to the same text. Shared by every front end
 * that encodes (the command-line host, the Python package, the SQL
 * extensions), so that all of them write the same packed text. It calls
 * ReadString; the consumer links the library in whichever form it uses.
 */
#ifndef ZELKIMPORT_CORE_PACK_H
#define ZELKIMPORT_CORE_PACK_H

#include <stddef.h>

#include <memory>
#include <string>

#include "ZelkImport.h"

namespace zelk {

enum class PackStatus { kOk, kHoldsNul, kCannotPack };

/* Appends the packed text of `count` units (upper-case digits) to *hex:
 * UTF-16LE deflated at `level` (0-9: 0 stored, 1 fastest, 9 smallest), by
 * libdeflate or zlib as its length says (Packer::kLibdeflateFromBytes), its
 * two header bytes dropped.
 * A text holding U+0000 is refused, since decoding stops at the first zero
 * unit; kCannotPack means no form of it was accepted by ReadString (a text
 * beyond the largest packed text the library takes, or no memory for it). */
PackStatus PackUnits(const ZelkUnit *units, size_t count, int level, std::string *hex);

/* Asked between the pieces of a long text's work (the NUL scan and the
 * conversion, each form's deflate, the digits, the check of what was
 * made): true stops the packing, which gives back what it holds and
 * returns kCannotPack, Stopped() true. ReadString's own check of the digits
 * is one call, not asked inside. A host that must answer a cancel while it
 * packs (a database) passes one. */
struct PackCheck {
    bool (*stop)(void *context);
    void *context;
};

/* The same, for many texts in a row: a Packer keeps its compressors and
 * buffers from one text to the next (their state is hundreds of KiB, far
 * more than most texts), so it packs exactly as PackUnits does without
 * allocating for each text. One Packer per thread; it throws nothing. */
class Packer {
public:
    /* The texts libdeflate deflates, in UTF-16LE bytes (1 to 12 Ki units),
     * in one call; zlib deflates the empty text (its fixed block is shorter
     * than libdeflate's stored one) and the longer texts, in pieces a check
     * can stop between, as it did everything before. With our patch
     * (third_party/libdeflate/05-short-inputs.patch) libdeflate's set-up
     * follows the input's length, so that a text of up to 108 units costs
     * under a third of zlib's time; on the bulk set's kind of text
     * (benchmarks/zelk_pack.cpp) it writes at most 1 % more than zlib at any
     * of those lengths. Past 12 Ki units its level 6 is about twice zlib's
     * speed but writes 1.4 % (16 Ki) to 9 % (1 Mi) more. */
    static constexpr size_t kLibdeflateFromBytes = 2;
    static constexpr size_t kLibdeflateToBytes = 24u << 10;

    /* `withLibdeflate` false packs with zlib alone, differently from every
     * front end: the benchmark's baseline, the packer before libdeflate. */
    explicit Packer(bool withLibdeflate = true);
    ~Packer();
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;

    PackStatus Pack(const ZelkUnit *units, size_t count, int level, std::string *hex,
                    const PackCheck *check = nullptr);

    /* Whether the last kCannotPack was for lack of memory (zlib's, the
     * buffers', or ReadString's while checking), not for the text itself. */
    bool OutOfMemory() const { return outOfMemory_; }

    /* Whether the last kCannotPack was the check's stop. */
    bool Stopped() const { return stopped_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    bool withLibdeflate_;
    bool outOfMemory_ = false;
    bool stopped_ = false;
};

} // namespace zelk

#endif
