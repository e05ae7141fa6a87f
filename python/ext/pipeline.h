/*
 * pipeline.h - decode_many on the core's batch decoder, and one long value
 * decoded while the calling thread listens for signals.
 */
#ifndef ZELKIMPORT_PYTHON_PIPELINE_H
#define ZELKIMPORT_PYTHON_PIPELINE_H

#include <stddef.h>

#include "units.h"

namespace zelkpy {

/* How a run ended. */
struct Outcome {
    bool done;      // every item of the result list is set
    int32_t reason; // else why value `index` stopped the run; ZELK_STOPPED: a
                    // Python exception is set already
    size_t index;
    /* ZELK_NO_MEMORY: what could not be had, "" when none in particular;
     * value `index`'s when `ofValue`. */
    const char *what;
    bool ofValue;
};

/* Decodes the `count` values viewed by `sources` on up to `jobs` threads,
 * the calling one among them, and sets item i of `result` (a new list of
 * `count` items) to the str of value i, or to None for a value that failed
 * when not `stopAtFailure`. The calling thread holds the GIL on entry and on
 * return, and takes it between pieces of the batch to make their strs and
 * to hear signals. A run stops at the first value, in input order, that
 * fails (when `stopAtFailure`) or ran out of memory, or when a signal
 * handler raises (ZELK_STOPPED: its exception is set); every thread is
 * joined first. */
Outcome DecodeAll(const Source *sources, size_t count, size_t jobs, bool stopAtFailure,
                  PyObject *result);

/* A value at least this long (in characters) is decoded by
 * DecodeHearingSignals: long enough (tens of milliseconds) that a Ctrl+C
 * would otherwise wait for it. */
constexpr Py_ssize_t kHearSignalsFrom = Py_ssize_t(32) << 20;

/* DecodeSource for one long value, on a thread of its own, while the
 * calling thread (holding the GIL on entry and on return) listens for
 * signals. False when a signal handler raised (KeyboardInterrupt, say),
 * with the exception set: the value's thread is left to finish alone and
 * gives back what it made. On true, *t is DecodeSource's. */
bool DecodeHearingSignals(const Source &src, zelk_text *t);

} // namespace zelkpy

#endif
