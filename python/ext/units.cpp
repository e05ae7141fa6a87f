/*
 * units.cpp - Python values to the core's calls and its texts to str.
 */
#include "units.h"

#include <stdlib.h>
#include <string.h>

static_assert(sizeof(Py_UCS2) == sizeof(uint16_t), "a two-byte str holds units as they are");

namespace zelkpy {

bool Ready(PyObject *s)
{
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_READY(s) == 0;
#else
    (void)s;
    return true;
#endif
}

bool GetSource(PyObject *value, Source *src, const char *what, Py_ssize_t index)
{
    if (PyUnicode_Check(value)) {
        if (!Ready(value))
            return false;
        src->data = PyUnicode_DATA(value);
        src->length = PyUnicode_GET_LENGTH(value);
        src->kind = PyUnicode_KIND(value);
        return true;
    }
    if (PyBytes_Check(value)) {
        src->data = PyBytes_AS_STRING(value);
        src->length = PyBytes_GET_SIZE(value);
        src->kind = kBytesKind;
        return true;
    }
    if (index >= 0)
        PyErr_Format(PyExc_TypeError, "%s: value %zd is %.100s, not str or bytes", what,
                     index, Py_TYPE(value)->tp_name);
    else
        PyErr_Format(PyExc_TypeError, "%s: expected str or bytes, not %.100s", what,
                     Py_TYPE(value)->tp_name);
    return false;
}

uint16_t *WideUnits(const Source &src, size_t *count)
{
    /* A four-byte str is rare (packed text is ASCII; a text to encode may
     * have a character past U+FFFF): a plain loop, counting the pairs first
     * so the block is taken once. */
    const size_t n = (size_t)src.length;
    const Py_UCS4 *wide = (const Py_UCS4 *)src.data;
    size_t units = n;
    for (size_t i = 0; i < n; ++i)
        units += wide[i] > 0xFFFF;
    uint16_t *out = (uint16_t *)PyMem_RawMalloc((units ? units : 1) * sizeof(uint16_t));
    if (out == nullptr)
        return nullptr;
    uint16_t *o = out;
    for (size_t i = 0; i < n; ++i) {
        const Py_UCS4 c = wide[i];
        if (c > 0xFFFF) {
            *o++ = (uint16_t)(0xD800 + ((c - 0x10000) >> 10));
            *o++ = (uint16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *o++ = (uint16_t)c;
        }
    }
    *count = units;
    return out;
}

namespace {

using CoreCall16 = int32_t(ZELK_CALL *)(const uint16_t *, size_t, uint32_t, const zelk_hooks *,
                                       zelk_text *);
using CoreCall8 = int32_t(ZELK_CALL *)(const char *, size_t, uint32_t, const zelk_hooks *,
                                      zelk_text *);

/* The value in the layout it has: Latin-1 (str) and ASCII (bytes) bytes,
 * units, or a four-byte str's characters made units first. */
int32_t CallCore(const Source &src, uint32_t flags, CoreCall16 units, CoreCall8 bytes,
                 zelk_text *t)
{
    const size_t n = (size_t)src.length;
    switch (src.kind) {
    case kBytesKind: return bytes((const char *)src.data, n, flags | ZELK_FROM_ASCII, nullptr, t);
    case PyUnicode_1BYTE_KIND:
        return bytes((const char *)src.data, n, flags | ZELK_FROM_LATIN1, nullptr, t);
    case PyUnicode_2BYTE_KIND: return units((const uint16_t *)src.data, n, flags, nullptr, t);
    default: break;
    }
    size_t count = 0;
    uint16_t *wide = WideUnits(src, &count);
    if (wide == nullptr) {
        memset(t, 0, sizeof *t);
        return t->reason = ZELK_NO_MEMORY;
    }
    const int32_t reason = units(wide, count, flags, nullptr, t);
    PyMem_RawFree(wide);
    return reason;
}

} // namespace

int32_t DecodeSource(const Source &src, uint32_t flags, zelk_text *t)
{
    return CallCore(src, flags, zelk_decode16, zelk_decode8, t);
}

int32_t ExplainSource(const Source &src, uint32_t flags, zelk_text *t)
{
    return CallCore(src, flags, zelk_explain16, zelk_explain8, t);
}

namespace {

/* The code points of `count` units into a four-byte str's characters: a
 * high surrogate followed by a low one is one, any other surrogate stays as
 * it is (a str holds it). Returns how many. A block of units without a
 * surrogate is widened whole (in vectors, as the compiler writes it: the
 * texts that come here are mostly ones with characters past U+FFFF among
 * others); a block holding one is taken unit by unit. */
constexpr size_t kBlock = 16;

/* Whether any of a block's units is a surrogate (D800-DFFF: the top five
 * bits 11011). Not inlined: on its own the compiler checks the block in
 * vectors, inlined into the loop below it goes unit by unit. */
__attribute__((noinline)) bool BlockHasSurrogate(const uint16_t *u)
{
    uint16_t surrogates = 0;
    for (size_t k = 0; k < kBlock; ++k)
        surrogates |= (u[k] & 0xF800) == 0xD800 ? 0xFFFF : 0;
    return surrogates != 0;
}

size_t JoinPairs(const uint16_t *u, size_t count, Py_UCS4 *out)
{
    size_t n = 0, i = 0;
    while (i < count) {
        if (count - i >= kBlock && !BlockHasSurrogate(u + i)) {
            for (size_t k = 0; k < kBlock; ++k)
                out[n + k] = u[i + k];
            i += kBlock;
            n += kBlock;
            continue;
        }
        for (const size_t stop = count - i > kBlock ? i + kBlock : count; i < stop;) {
            const Py_UCS4 c = u[i++];
            if (c - 0xD800u < 0x400u && i < count && u[i] - 0xDC00u < 0x400u)
                out[n++] = 0x10000 + ((c - 0xD800) << 10) + (u[i++] - 0xDC00u);
            else
                out[n++] = c;
        }
    }
    return n;
}

/* A two-byte str of units as they are. */
PyObject *UnitsStr(const uint16_t *units, size_t count)
{
    PyObject *s = PyUnicode_New((Py_ssize_t)count, 0xFFFF);
    if (s != nullptr)
        memcpy(PyUnicode_DATA(s), units, count * sizeof(uint16_t));
    return s;
}

} // namespace

PyObject *TextToStr(const zelk_text &t)
{
    if (t.shape & ZELK_TEXT_NARROWED) {
        PyObject *s = PyUnicode_New((Py_ssize_t)t.length, t.shape & ZELK_TEXT_ASCII ? 0x7F : 0xFF);
        if (s != nullptr)
            memcpy(PyUnicode_DATA(s), t.data, t.length);
        return s;
    }
    /* The core narrows every text that fits one byte a character
     * (kStrFlags), so the rest need two bytes a character, or four where a
     * pair makes one past U+FFFF. */
    const uint16_t *units = (const uint16_t *)t.data;
    if (!(t.shape & ZELK_TEXT_SURROGATES))
        return UnitsStr(units, t.length);
    PyObject *s = PyUnicode_New((Py_ssize_t)t.length, 0x10FFFF);
    if (s == nullptr)
        return nullptr;
    const size_t length = JoinPairs(units, t.length, (Py_UCS4 *)PyUnicode_DATA(s));
    if (length == t.length) {
        Py_DECREF(s); // only unpaired surrogates: two bytes a character
        return UnitsStr(units, t.length);
    }
    /* Shrinking a str nobody else has seen yet. */
    if (PyUnicode_Resize(&s, (Py_ssize_t)length) < 0)
        return nullptr;
    return s;
}

} // namespace zelkpy
