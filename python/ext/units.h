/*
 * units.h - Python values to the library's 16-bit units and its text back to
 * str, without a detour through a codec.
 *
 * A str's own layout is read directly, and a result is written in the
 * narrowest layout that holds it (packed text decodes mostly to ASCII). All
 * but the creation of Python objects runs without the GIL, so that bulk
 * decoding scales with the threads; the loops themselves are the core's.
 */
#ifndef ZELKIMPORT_PYTHON_UNITS_H
#define ZELKIMPORT_PYTHON_UNITS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stddef.h>
#include <stdint.h>

#include "ZelkImport.h"
#include "decode.h"
#include "reasons.h"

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

/* Why a value has no text (the core's list, shared with the other bindings). */
using Failure = zelk::ValueFailure;
using zelk::ReasonOf;

/* A buffer of units, reused across the values one thread decodes. */
struct Units {
    ZelkUnit *data = nullptr;
    size_t capacity = 0;
    size_t length = 0; // units before the terminator, once filled

    Units() = default;
    Units(const Units &) = delete;
    Units &operator=(const Units &) = delete;
    ~Units() { Release(); }

    void Release();
    /* Room for `units`; what the buffer held is not kept. */
    bool Reserve(size_t units);
};

/* Strings made through the old wide-character API get their layout here
 * (before 3.12; since then every str has it). */
bool Ready(PyObject *s);

/* The view of a str or bytes value; TypeError for anything else, naming
 * `what` and, from decode_many (index >= 0), the value's position. */
bool GetSource(PyObject *value, Source *src, const char *what, Py_ssize_t index);

/* The value's characters as NUL-terminated units in *units; needs no GIL.
 * A U+0000 would end the packed text early, and bytes are ASCII digits or
 * nothing, so both fail the value rather than decode part of it. */
Failure ToUnits(const Source &src, Units *units);

/* Converts one value and has the library decode it; needs no GIL. On kNone
 * *text holds the library's block, for zelk::ReleaseText. */
Failure DecodeValue(const Source &src, Units *units, zelk::DecodedText *text);

/* The str of the library's block, straight into the new object; the block
 * stays the caller's. */
PyObject *TextToStr(const zelk::DecodedText &text);

/* A text already in the layout of a str of `maxchar`'s class (1, 2 or 4
 * bytes a character), made without the GIL and copied into the str later. */
struct StrText {
    void *data;
    Py_ssize_t length;
    Py_UCS4 maxchar;
    bool library; // data is the library's block, not one of our own
};

/* Turns the library's block into *out, which takes it over; on failure
 * nothing is held. Needs no GIL. */
Failure PrepareText(const zelk::DecodedText &text, StrText *out);

/* The str of a prepared text, which stays the caller's. */
PyObject *StrTextToStr(const StrText &text);

/* Gives back what a prepared text holds, if anything. */
void ReleaseStrText(StrText *text);

} // namespace zelkpy

#endif
