/*
 * exports.cpp - the library and the shared core as a WebAssembly module's
 * entries, for zelkimport.mjs: one value decoded (from 16-bit units, or from
 * bytes that must be ASCII, as Python takes bytes), explained, or encoded,
 * and the reason names. Every decision about a value is the core's, so the
 * module answers as the command-line host and Python do.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelkImport.h"
#include "decode.h"
#include "explain.h"
#include "pack.h"
#include "reasons.h"
#include "text_kernels.h"
#include "utf.h"
#include "wasm_exports.h"

WebResult g_result;

namespace {

/* The last value's units when they came as bytes, and the last JSON or
 * digits: kept from call to call, read by the caller before its next. */
zelk::UnitString g_units;
std::string g_bytes;
zelk::Packer g_packer;

void SetBytes(const std::string &s)
{
    g_result = WebResult{(uint32_t)(uintptr_t)s.data(), (uint32_t)s.size(), 0, 0};
}

/* Why a value is refused before the library sees it, or kNone. */
zelk::Reason RefusedUnits(const ZelkUnit *units, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (units[i] == 0)
            return zelk::Reason::kHoldsNul;
    return zelk::Reason::kNone;
}

/* Bytes stand for ASCII characters only, as Python's bytes do. */
zelk::Reason BytesToUnits(const uint8_t *bytes, size_t n)
{
    g_units.resize(n);
    unsigned bits = 0;
    bool nul = false;
    zelk::WidenBytes(bytes, n, &g_units[0], &bits, &nul);
    if (nul)
        return zelk::Reason::kHoldsNul;
    return bits & 0x80 ? zelk::Reason::kNotAscii : zelk::Reason::kNone;
}

int Decode(const ZelkUnit *units, size_t count)
{
    zelk::DecodedText text;
    switch (zelk::DecodePacked(units, count, &text)) {
    case zelk::DecodeStatus::kOk:
        g_result = WebResult{(uint32_t)(uintptr_t)text.units, (uint32_t)text.shape.length, 0, 0};
        return 0;
    case zelk::DecodeStatus::kNoMemory: return (int)zelk::Reason::kNoMemory;
    case zelk::DecodeStatus::kTooLong: return (int)zelk::Reason::kTooLong;
    case zelk::DecodeStatus::kNotPacked: break;
    }
    /* Which kind of "not a valid packed text": the diagnosis says. */
    zelk::Explanation e;
    zelk::ExplainFailed(units, count, &e);
    return (int)e.reason;
}

/* The explanation as the core's JSON, or with `words` as its line for
 * people (the tool's explain without --json). */
void Explain(const ZelkUnit *units, size_t count, zelk::Reason refused, int words)
{
    zelk::Explanation e;
    if (refused != zelk::Reason::kNone)
        e = zelk::ExplainRefused(refused);
    else
        zelk::ExplainPacked(units, count, &e);
    g_bytes = words ? zelk::ExplanationText(e) : zelk::ExplanationJson(e);
    SetBytes(g_bytes);
}

} // namespace

ZELK_EXPORT(zelk_alloc) void *ZelkAlloc(size_t bytes)
{
    return malloc(bytes ? bytes : 1);
}

ZELK_EXPORT(zelk_free) void ZelkFree(void *block)
{
    free(block);
}

ZELK_EXPORT(zelk_result) WebResult *ZelkResult()
{
    return &g_result;
}

/* `count` units at `units`, a zero unit after them. 0: the text is in the
 * result, the library's block, for zelk_free; else the reason's number. */
ZELK_EXPORT(zelk_decode_units) int ZelkDecodeUnits(const ZelkUnit *units, size_t count)
{
    const zelk::Reason refused = RefusedUnits(units, count);
    return refused != zelk::Reason::kNone ? (int)refused : Decode(units, count);
}

ZELK_EXPORT(zelk_decode_bytes) int ZelkDecodeBytes(const uint8_t *bytes, size_t n)
{
    const zelk::Reason refused = BytesToUnits(bytes, n);
    return refused != zelk::Reason::kNone ? (int)refused : Decode(g_units.c_str(), n);
}

/* The explanation (JSON, or with `words` its line) in the result. */
ZELK_EXPORT(zelk_explain_units) void ZelkExplainUnits(const ZelkUnit *units, size_t count,
                                                      int words)
{
    Explain(units, count, RefusedUnits(units, count), words);
}

ZELK_EXPORT(zelk_explain_bytes) void ZelkExplainBytes(const uint8_t *bytes, size_t n, int words)
{
    const zelk::Reason refused = BytesToUnits(bytes, n);
    Explain(g_units.c_str(), n, refused, words);
}

/* The packed text's digits in the result; else the reason's number
 * (U+0000, or too long to pack). */
ZELK_EXPORT(zelk_encode_units) int ZelkEncodeUnits(const ZelkUnit *units, size_t count,
                                                   int level)
{
    g_bytes.clear();
    switch (g_packer.Pack(units, count, level, &g_bytes)) {
    case zelk::PackStatus::kOk: SetBytes(g_bytes); return 0;
    case zelk::PackStatus::kHoldsNul: return (int)zelk::Reason::kHoldsNul;
    case zelk::PackStatus::kCannotPack: break;
    }
    return (int)(g_packer.OutOfMemory() ? zelk::Reason::kNoMemory : zelk::Reason::kCannotPack);
}

ZELK_EXPORT(zelk_reason_name) const char *ZelkReasonName(int reason)
{
    return zelk::ReasonName((zelk::Reason)reason);
}

ZELK_EXPORT(zelk_failure_text) const char *ZelkFailureText(int reason)
{
    return zelk::FailureText((zelk::Reason)reason);
}

ZELK_EXPORT(zelk_version) const char *ZelkVersion()
{
    return ZELKIMPORT_VERSION_STRING;
}
