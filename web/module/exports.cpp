/*
 * exports.cpp - the core's C interface (zelk_core.h) as a WebAssembly
 * module's entries, for zelkimport.mjs: one value decoded (from 16-bit
 * units, or from bytes that must be ASCII, as Python takes bytes),
 * explained, or encoded, and the reason table. Every decision about a value
 * is the core's, so the module answers as the command-line host and Python
 * do; a call returns its reason's number and leaves its result for the
 * caller (wasm_exports.h).
 */
#include <stdlib.h>
#include <string.h>

#include "zelk_core.h"
#include "wasm_exports.h"

WebResult g_result;

namespace {

/* The last JSON or digits, kept until the next call that makes one. */
void *g_bytes;

void Keep(const zelk_text &t)
{
    g_result = WebResult{(uint32_t)(uintptr_t)t.data, (uint32_t)t.length, 0, 0};
}

void KeepBytes(const zelk_text &t)
{
    zelk_free(g_bytes);
    g_bytes = t.data;
    Keep(t);
}

} // namespace

ZELK_EXPORT(zelk_alloc) void *ZelkAlloc(size_t bytes)
{
    return malloc(bytes ? bytes : 1);
}

/* The caller's own blocks (zelk_alloc's) and a decoded text: one heap. */
ZELK_EXPORT(zelk_free) void ZelkFree(void *block)
{
    zelk_free(block);
}

ZELK_EXPORT(zelk_result) WebResult *ZelkResult()
{
    return &g_result;
}

/* `count` units at `units`. 0: the text is in the result, a block for
 * zelk_free; else the reason's number. */
ZELK_EXPORT(zelk_decode_units) int ZelkDecodeUnits(const uint16_t *units, size_t count)
{
    zelk_text t;
    if (zelk_decode16(units, count, ZELK_TO_UTF16, nullptr, &t) == ZELK_OK)
        Keep(t);
    return t.reason;
}

ZELK_EXPORT(zelk_decode_bytes) int ZelkDecodeBytes(const char *bytes, size_t n)
{
    zelk_text t;
    if (zelk_decode8(bytes, n, ZELK_TO_UTF16 | ZELK_FROM_ASCII, nullptr, &t) == ZELK_OK)
        Keep(t);
    return t.reason;
}

/* The explanation (JSON, or with `words` its line) in the result; a
 * JavaScript string carries lone surrogates, so decode refuses nothing of
 * the text. 0, or ZELK_NO_MEMORY. */
ZELK_EXPORT(zelk_explain_units) int ZelkExplainUnits(const uint16_t *units, size_t count,
                                                     int words)
{
    zelk_text t;
    if (zelk_explain16(units, count, words ? ZELK_EXPLAIN_TEXT : 0, nullptr, &t) == ZELK_OK)
        KeepBytes(t);
    return t.reason;
}

ZELK_EXPORT(zelk_explain_bytes) int ZelkExplainBytes(const char *bytes, size_t n, int words)
{
    zelk_text t;
    if (zelk_explain8(bytes, n, ZELK_FROM_ASCII | (words ? ZELK_EXPLAIN_TEXT : 0), nullptr,
                      &t) == ZELK_OK)
        KeepBytes(t);
    return t.reason;
}

/* The packed text's digits in the result; else the reason's number
 * (U+0000, or too long to pack). */
ZELK_EXPORT(zelk_encode_units) int ZelkEncodeUnits(const uint16_t *units, size_t count,
                                                   int level)
{
    zelk_text t;
    if (zelk_encode16(units, count, level, nullptr, &t) == ZELK_OK)
        KeepBytes(t);
    return t.reason;
}

/* The reason table, by number: its size, and each row's code, name and
 * message. */
ZELK_EXPORT(zelk_reason_count) int ZelkReasonCount()
{
    return ZELK_REASON_COUNT;
}

ZELK_EXPORT(zelk_reason_code) const char *ZelkReasonCode(int reason)
{
    return zelk_reason_code(reason);
}

ZELK_EXPORT(zelk_reason_name) const char *ZelkReasonName(int reason)
{
    return zelk_reason_name(reason);
}

ZELK_EXPORT(zelk_failure_text) const char *ZelkFailureText(int reason)
{
    return zelk_reason_message(reason);
}

ZELK_EXPORT(zelk_version) const char *ZelkVersion()
{
    return zelk_version();
}
