/*
 * salvage.cpp - for the page's pasted value that fails: the text that
 * inflated before its fault, what the command-line host's --salvage writes
 * in its place. Only a damaged, cut or mis-summed stream has one.
 */
#include "explain.h"
#include "wasm_exports.h"

namespace {

zelk::UnitString g_salvaged;

} // namespace

/* `count` units at `units`, a zero unit after them. 1: the value fails and
 * its units before the fault are in the result; 0: it has none to give
 * (it decodes, or its fault leaves nothing to recover). */
ZELK_EXPORT(zelk_salvage_units) int ZelkSalvageUnits(const ZelkUnit *units, size_t count)
{
    zelk::Explanation e;
    g_salvaged.clear();
    /* The diagnosis alone: a value that decodes has no fault, and so no salvage. */
    if (!zelk::ExplainFailed(units, count, &e, &g_salvaged) || !e.Failed() || !e.salvageable)
        return 0;
    g_result = WebResult{(uint32_t)(uintptr_t)g_salvaged.data(), (uint32_t)g_salvaged.size(), 0, 0};
    return 1;
}
