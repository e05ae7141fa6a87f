/*
 * units.cpp - Python values to units and the library's text to str.
 */
#include "units.h"

#include <stdlib.h>
#include <string.h>

#include "text_kernels.h"
#include "utf.h"

static_assert(sizeof(Py_UCS2) == sizeof(ZelkUnit), "a two-byte str holds units as they are");

namespace zelkpy {

void Units::Release()
{
    free(data);
    data = nullptr;
    capacity = 0;
}

bool Units::Reserve(size_t units)
{
    if (units <= capacity)
        return true;
    if (units > SIZE_MAX / 2 / sizeof(ZelkUnit))
        return false;
    size_t want = capacity > 256 ? capacity : 256;
    while (want < units)
        want *= 2;
    ZelkUnit *grown = (ZelkUnit *)malloc(want * sizeof(ZelkUnit));
    if (grown == nullptr)
        return false;
    free(data);
    data = grown;
    capacity = want;
    return true;
}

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

Failure ToUnits(const Source &src, Units *units)
{
    const size_t n = (size_t)src.length;
    const Py_UCS4 *wide =
        src.kind == PyUnicode_4BYTE_KIND ? (const Py_UCS4 *)src.data : nullptr;
    /* A character above U+FFFF takes two units. */
    const size_t extra = wide != nullptr ? zelk::AstralCount(wide, n) : 0;
    if (!units->Reserve(n + extra + 1))
        return Failure::kNoMemory;
    bool nul = false;
    switch (src.kind) {
    case kBytesKind:
    case PyUnicode_1BYTE_KIND: {
        unsigned bits;
        zelk::WidenBytes((const uint8_t *)src.data, n, units->data, &bits, &nul);
        if (src.kind == kBytesKind && (bits & 0x80))
            return Failure::kNotAscii;
        break;
    }
    case PyUnicode_2BYTE_KIND:
        nul = zelk::CopyUnits((const Py_UCS2 *)src.data, n, units->data);
        break;
    default:
        zelk::CodePointsToUnits(wide, n, units->data, &nul);
        break;
    }
    if (nul)
        return Failure::kHoldsNul;
    units->length = n + extra;
    units->data[units->length] = 0;
    return Failure::kNone;
}

Failure DecodeValue(const Source &src, Units *units, zelk::DecodedText *text)
{
    const Failure failure = ToUnits(src, units);
    if (failure != Failure::kNone)
        return failure;
    switch (zelk::DecodePacked(units->data, units->length, text)) {
    case zelk::DecodeStatus::kOk: return Failure::kNone;
    case zelk::DecodeStatus::kTooLong: return Failure::kTooLong;
    case zelk::DecodeStatus::kNoMemory: return Failure::kNoMemory;
    case zelk::DecodeStatus::kNotPacked: break;
    }
    return Failure::kNotPacked;
}

namespace {

/* What a decoded text is as a str: its units, and the class of its widest
 * character (all PyUnicode_New takes from `maxchar`). A text with
 * surrogates may hold pairs, each one character above U+FFFF; whether it
 * does shows only when they are joined. */
struct Shape {
    size_t units;
    Py_UCS4 maxchar;
    bool mayJoin;
};

Shape ShapeOf(const zelk::TextShape &text)
{
    if (text.bits < 0x100)
        return {text.length, text.bits < 0x80 ? 0x7Fu : 0xFFu, false};
    /* Some unit is at least U+0100: two bytes a character fit, unless a
     * pair joins into a character above U+FFFF. */
    return {text.length, text.surrogates ? 0x10FFFFu : 0xFFFFu, text.surrogates};
}

/* Writes the characters of a text without pairs in the layout its shape
 * says; `dest` may be `text` itself. */
void Fill(const ZelkUnit *text, const Shape &shape, void *dest)
{
    if (shape.maxchar <= 0xFF)
        zelk::NarrowUnits(text, shape.units, (uint8_t *)dest);
    else if (dest != text)
        memcpy(dest, text, shape.units * sizeof(ZelkUnit));
}

PyObject *UnitsToStr(const ZelkUnit *text, const Shape &shape)
{
    if (shape.mayJoin) {
        PyObject *s = PyUnicode_New((Py_ssize_t)shape.units, 0x10FFFF);
        if (s == nullptr)
            return nullptr;
        const size_t length =
            zelk::UnitsToCodePoints(text, shape.units, (Py_UCS4 *)PyUnicode_DATA(s));
        if (length < shape.units) {
            /* Shrinking a str nobody else has seen yet. */
            if (PyUnicode_Resize(&s, (Py_ssize_t)length) < 0)
                return nullptr;
            return s;
        }
        Py_DECREF(s); // only unpaired surrogates: two bytes a character
        return UnitsToStr(text, {shape.units, 0xFFFF, false});
    }
    PyObject *s = PyUnicode_New((Py_ssize_t)shape.units, shape.maxchar);
    if (s != nullptr)
        Fill(text, shape, PyUnicode_DATA(s));
    return s;
}

} // namespace

PyObject *TextToStr(const zelk::DecodedText &text)
{
    return UnitsToStr(text.units, ShapeOf(text.shape));
}

Failure PrepareText(const zelk::DecodedText &text, StrText *out)
{
    const Shape shape = ShapeOf(text.shape);
    out->data = text.units;
    out->library = true;
    out->length = (Py_ssize_t)shape.units;
    out->maxchar = shape.maxchar <= 0xFF ? shape.maxchar : 0xFFFF;
    if (shape.mayJoin) {
        Py_UCS4 *wide = (Py_UCS4 *)malloc(shape.units * sizeof(Py_UCS4));
        if (wide == nullptr) {
            zelk::ReleaseText(text.units);
            out->data = nullptr;
            return Failure::kNoMemory;
        }
        const size_t length = zelk::UnitsToCodePoints(text.units, shape.units, wide);
        if (length < shape.units) {
            zelk::ReleaseText(text.units);
            *out = {wide, (Py_ssize_t)length, 0x10FFFF, false};
            return Failure::kNone;
        }
        free(wide); // only unpaired surrogates: the units are the characters
    }
    Fill(text.units, shape, text.units);
    return Failure::kNone;
}

PyObject *StrTextToStr(const StrText &text)
{
    PyObject *s = PyUnicode_New(text.length, text.maxchar);
    if (s != nullptr)
        memcpy(PyUnicode_DATA(s), text.data, (size_t)text.length * PyUnicode_KIND(s));
    return s;
}

void ReleaseStrText(StrText *text)
{
    if (text->data == nullptr)
        return;
    if (text->library)
        zelk::ReleaseText((ZelkUnit *)text->data);
    else
        free(text->data);
    text->data = nullptr;
}

} // namespace zelkpy
