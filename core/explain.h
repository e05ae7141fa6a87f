/*
 * explain.h - what a value is, said for people and for programs alike by
 * every front end (zelkimport explain and --report, Python's explain(), SQL's
 * zelk_explain): for a valid value its sizes and what its text leaves out;
 * for a failing one exactly why, from the library's own stages
 * (ZelkImport/facts.h). Only asked for, or run for a value that failed or
 * warned: never the cost of a plain decode.
 */
#ifndef ZELKIMPORT_CORE_EXPLAIN_H
#define ZELKIMPORT_CORE_EXPLAIN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "decode.h"
#include "include/zelk_core.h"
#include "reasons.h"
#include "utf.h"

namespace zelk {

struct Explanation {
    Reason reason = Reason::kNone; /* why it has no text; kNone: it has one */
    bool packed = false;           /* the library saw it (the sizes below say something) */
    size_t packedUnits = 0;        /* K */
    size_t packedBytes = 0;        /* n */
    /* A valid value. */
    size_t streamBytes = 0;
    size_t inflatedBytes = 0; /* for a failed one: before the fault */
    size_t textUnits = 0;
    LeftOut leftOut = {0, 0, 0, 0, -1};
    /* The pairs: how many were not two plain digits, and the first such. */
    size_t specialPairs = 0;
    size_t firstPairAt = 0;
    unsigned firstPairRule = 0;
    ZelkUnit firstPair[2] = {0, 0};
    unsigned firstPairUnits = 0;
    /* A failed one. */
    size_t capacity = 0;
    size_t bytesRead = 0;
    size_t faultAt = 0;
    size_t excessBytes = 0;
    bool excessAtLeast = false;
    std::string zlibMessage;
    /* A value the library decodes that the host refuses all the same (its
     * text as UTF-8, its encoding, --strict): reason says why, the sizes
     * above are the decoded value's, and refusedAt is the text unit (or
     * packed byte) it points at. */
    bool decoded = false;
    size_t refusedAt = 0;
    /* A valid value's lone surrogates, where the host writes U+FFFD for
     * them (UTF-8 output): how many, and the text unit of the first. */
    size_t loneUnits = 0;
    size_t loneAt = 0;
    bool noDigits = false;    /* a failed one holds no hexadecimal digit at all */
    bool salvageable = false; /* a damaged, cut or mis-summed stream */
    size_t salvageUnits = 0;  /* its units inflated before the fault */

    bool Failed() const { return reason != Reason::kNone; }
    bool Warned() const { return !Failed() && leftOut.Any(); }
    /* A warning of either kind (what is left out, what is replaced). */
    bool Noted() const { return Warned() || (!Failed() && loneUnits != 0); }
};

/* What a host's own rules make of a value the library decodes (include/
 * zelk_core.h's flags and hooks): with UTF-8 output its lone surrogates
 * refuse it, or with ZELK_REPLACE_LONE are noted; with ZELK_STRICT what it
 * leaves out refuses it; the host's accept hook may refuse it. The
 * explanation *e, of a valid value, then says so. */
void ApplyHostRules(const ZelkUnit *packed, size_t count, uint32_t flags,
                    const zelk_hooks *hooks, Explanation *e);

/* Explains the packed text of `count` units (zero after them). A value
 * that decodes is explained from what ReadString's own road saw; one that
 * fails, from the diagnosis. With `salvaged`, the text a salvageable one
 * inflated before its fault is put there. Returns false when memory ran
 * out (the explanation then says only that). */
bool ExplainPacked(const ZelkUnit *packed, size_t count, Explanation *e,
                   UnitString *salvaged = nullptr);

/* The same for a value DecodePacked refused (not a valid packed text, or
 * over the size limit), without decoding it again: the diagnosis alone. */
bool ExplainFailed(const ZelkUnit *packed, size_t count, Explanation *e,
                   UnitString *salvaged = nullptr);

/* The same for a value decoded already, from its facts, without decoding
 * it again (a warned value's report). */
void ExplainDecoded(const ZelkUnit *packed, size_t count, const DecodedText &text,
                    Explanation *e);

/* A value refused before it reached the library (not UTF-8, holds U+0000). */
Explanation ExplainRefused(Reason reason);

/* The explanation's fields as JSON members, without the braces, so a front
 * end may put its own (a record number) before them; the same members in
 * every front end, ASCII only. */
void AppendExplanationMembers(const Explanation &e, std::string *out);

/* The whole JSON object. */
std::string ExplanationJson(const Explanation &e);

/* One line for people: "valid: 3 text units from 12 packed bytes (...)",
 * "not a valid packed text (checksum mismatch): ...". */
std::string ExplanationText(const Explanation &e);

/* What a decoded text leaves out, for a warning: "14 packed bytes after the
 * stream's end (from packed byte 12)"; several joined by "; ". An odd last
 * byte is not among them: it is kept (NotedText). */
std::string LeftOutText(const LeftOut &l);

/* Everything a warning says of a decoded text: `verb` ("left out") and what
 * LeftOutText says, and the odd last byte kept as its last character. */
std::string NotedText(const LeftOut &l, const char *verb);

/* The reason of the first thing left out (kBytesAfterEnd, ...), or kNone. */
Reason LeftOutReason(const LeftOut &l);

} // namespace zelk

#endif
