/*
 * salvage.cpp - for the page's pasted value that fails: the text that
 * inflated before its fault, what the command-line host's --salvage writes
 * in its place. Only a damaged, cut or mis-summed stream has one.
 */
#include "zelk_core.h"
#include "wasm_exports.h"

namespace {

/* The last salvaged text, kept until the next call. */
void *g_salvaged;

} // namespace

/* `count` units at `units`, a zero unit after them. 1: the value fails and
 * its units before the fault are in the result; 0: it has none to give
 * (it decodes, or its fault leaves nothing to recover). */
ZELK_EXPORT(zelk_salvage_units) int ZelkSalvageUnits(const uint16_t *units, size_t count)
{
    zelk_free(g_salvaged);
    g_salvaged = nullptr;
    zelk_text t;
    if (zelk_decode16(units, count, ZELK_TO_UTF16 | ZELK_SALVAGE | ZELK_TERMINATED, nullptr,
                      &t) != ZELK_OK)
        return 0;
    /* A value that decodes has no fault, and so no salvage. */
    if (!(t.shape & ZELK_TEXT_PARTIAL)) {
        zelk_free(t.data);
        return 0;
    }
    g_salvaged = t.data;
    g_result = WebResult{(uint32_t)(uintptr_t)t.data, (uint32_t)t.length, 0, 0};
    return 1;
}
