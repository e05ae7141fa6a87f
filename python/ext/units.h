/*
 * units.h - Python values to the core's C interface and its texts back to
 * str, without a detour through a codec.
 *
 * A str's own layout is handed to the core as it is (one byte a character
 * as Latin-1, two as units), and a result is written in the narrowest layout
 * that holds it (packed text decodes mostly to ASCII). All but the creation
 * of Python objects runs without the GIL.
 */
#ifndef ZELKIMPORT_PYTHON_UNITS_H
#define ZELKIMPORT_PYTHON_UNITS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stddef.h>
#include <stdint.h>

#include "zelk_core.h"

namespace zelkpy {

/* A borrowed view of one value's characters. The caller keeps the object
 * alive; str and bytes never change, so worker threads may read it without
 * the GIL. */
struct Source {
    const void *data;
    Py_ssize_t length;
    int kind; // PyUnicode_1BYTE/2BYTE/4BYTE_KIND, or kBytesKind
};

constexpr int kBytesKind = 0;

/* How decode and decode_many ask the core for a text: one byte a unit when
 * the text allows, the units otherwise. */
constexpr uint32_t kStrFlags = ZELK_TO_NARROW;

/* Strings made through the old wide-character API get their layout here
 * (before 3.12; since then every str has it). */
bool Ready(PyObject *s);

/* The view of a str or bytes value; TypeError for anything else, naming
 * `what` and, from decode_many (index >= 0), the value's position. */
bool GetSource(PyObject *value, Source *src, const char *what, Py_ssize_t index);

/* The units of a four-byte str (characters above U+FFFF as pairs) in a
 * block of PyMem_RawMalloc's, and their number; null when memory ran out.
 * Needs no GIL. */
uint16_t *WideUnits(const Source &src, size_t *count);

/* The core's decode of one value (zelk_decode16 or zelk_decode8 by its
 * layout) into *t; returns t->reason. Needs no GIL. */
int32_t DecodeSource(const Source &src, uint32_t flags, zelk_text *t);

/* The same for the explanation (zelk_explain16 or 8). */
int32_t ExplainSource(const Source &src, uint32_t flags, zelk_text *t);

/* The str of a text the core decoded with kStrFlags; the block stays the
 * caller's. */
PyObject *TextToStr(const zelk_text &t);

} // namespace zelkpy

#endif
