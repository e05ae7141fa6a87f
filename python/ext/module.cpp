/*
 * module.cpp - the zelkimport._core module: decode, decode_many and encode
 * for Python values, and the DecodeError they raise.
 */
#include <string.h>

#include <new>
#include <string>

#include "pipeline.h"
#include "units.h"

namespace zelkpy {

namespace {

// Carries Python arguments to the core and its outcomes back as Python objects or exceptions. An
// entry point views its argument as a Source, which borrows the object's own storage, runs the
// core, copies the resulting block into a str and gives the block back with zelk_free. decode
// picks one of three paths by length, while decode_many hands a private list of values to
// DecodeAll and turns the Outcome into a result or an exception. The exception class below is
// shared by all calls and is created in PyInit__core, before a method can be called.
PyObject *g_DecodeError; // zelkimport.DecodeError, a ValueError

/* Short values cost less than a GIL hand-over; long ones let other Python
 * threads run meanwhile. */
constexpr Py_ssize_t kReleaseGilFrom = 4096;

/* Raises what a failure stands for: MemoryError when the memory ran out,
 * otherwise DecodeError with the reason's name, the same every front end
 * gives, and, from decode_many, the index of the value. */
void RaiseFailure(int32_t reasonCode, Py_ssize_t index)
{
    if (reasonCode == ZELK_NO_MEMORY) {
        /* Said, not left empty: which call ran out, and of what. */
        PyErr_SetString(PyExc_MemoryError, index >= 0
                                               ? "decode_many: out of memory for the values' texts"
                                               : "decode: out of memory for the value's text");
        return;
    }
    const char *reason = zelk_reason_name(reasonCode);
    const char *text = zelk_reason_message(reasonCode);
    // Zero is a real position, so -1 marks a lone value. Index 3 gives "value 3: " followed by the
    // library's message.
    PyObject *message = index >= 0 ? PyUnicode_FromFormat("value %zd: %s", index, text)
                                   : PyUnicode_FromString(text);
    // The failed call has already set its own exception, so the early returns here and below leave
    // that one to be raised.
    if (message == nullptr)
        return;
    // The instance is built by hand because reason and index are set on it; they then hide the
    // None defaults the class carries.
    PyObject *error = PyObject_CallOneArg(g_DecodeError, message);
    Py_DECREF(message);
    if (error == nullptr)
        return;
    PyObject *reasonObj = PyUnicode_FromString(reason);
    // None gets a reference of its own so that both branches are released alike below.
    PyObject *indexObj = index >= 0 ? PyLong_FromSsize_t(index) : Py_NewRef(Py_None);
    // The chain stops at the first failure, whose exception is then left pending instead of a
    // DecodeError with missing attributes. Setting an attribute or the error takes new references,
    // so the three held here are still released.
    if (reasonObj != nullptr && indexObj != nullptr &&
        PyObject_SetAttrString(error, "reason", reasonObj) == 0 &&
        PyObject_SetAttrString(error, "index", indexObj) == 0)
        PyErr_SetObject(g_DecodeError, error);
    Py_XDECREF(reasonObj);
    Py_XDECREF(indexObj);
    Py_DECREF(error);
}

/* ------------------------------------------------------------------------
 * decode
 */

PyObject *Decode(PyObject *, PyObject *packed)
{
    // The Source stays valid without the GIL because the caller holds a reference to packed
    // throughout the call, and str and bytes do not change.
    Source src;
    if (!GetSource(packed, &src, "decode", -1))
        return nullptr;
    zelk_text t;
    // The larger limit has to be tested first, or the second branch would take these values too.
    // From 33,554,432 characters (32 << 20) a value gets its own thread; from 4,096 up to that it
    // is decoded here without the GIL; a shorter one keeps the GIL.
    if (src.length >= kHearSignalsFrom) {
        // False means a signal handler's exception is set and t was not filled in, so t must be
        // neither read nor freed.
        if (!DecodeHearingSignals(src, &t))
            return nullptr;
    } else if (src.length >= kReleaseGilFrom) {
        // No Python object may be touched until the GIL is back. A four-byte str still gets its
        // temporary units here, as WideUnits uses the raw allocator, which needs no GIL.
        Py_BEGIN_ALLOW_THREADS
        DecodeSource(src, kStrFlags, &t);
        Py_END_ALLOW_THREADS
    } else {
        DecodeSource(src, kStrFlags, &t);
    }
    if (t.reason != ZELK_OK) {
        RaiseFailure(t.reason, -1);
        return nullptr;
    }
    // TextToStr copies the text, so the block is given back whether or not the str could be made;
    // a null result goes out with its exception set.
    PyObject *s = TextToStr(t);
    zelk_free(t.data);
    return s;
}

/* ------------------------------------------------------------------------
 * decode_many: the values are viewed under the GIL, then decoded by the
 * pipeline.
 */
PyObject *DecodeMany(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"", "jobs", "errors", nullptr};
    PyObject *values;
    PyObject *jobsObj = Py_None;
    const char *errors = "raise";
    // The $ makes jobs and errors keyword-only. The parsed objects are borrowed from the call's
    // arguments, so none is released here.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$Os:decode_many", (char **)keywords,
                                     &values, &jobsObj, &errors))
        return nullptr;
    bool stopAtFailure;
    if (strcmp(errors, "raise") == 0) {
        stopAtFailure = true;
    } else if (strcmp(errors, "none") == 0) {
        // Only a value's decoding failure becomes None. Running out of memory, or an item of the
        // wrong type, still raises in this mode.
        stopAtFailure = false;
    } else {
        PyErr_Format(PyExc_ValueError, "decode_many: errors must be 'raise' or 'none', not '%s'",
                     errors);
        return nullptr;
    }
    size_t jobs = zelk_processor_count();
    if (jobsObj != Py_None) {
        // A bool passes this check, being an int: True means one thread, and False is refused
        // below as less than 1.
        if (!PyLong_Check(jobsObj)) {
            PyErr_Format(PyExc_TypeError, "decode_many: jobs must be an int or None, not %.100s",
                         Py_TYPE(jobsObj)->tp_name);
            return nullptr;
        }
        const long long j = PyLong_AsLongLong(jobsObj);
        // -1 is both the error mark and a possible argument. Only an int too large for long long
        // has an exception pending; a real -1 goes on to the range check.
        if (j == -1 && PyErr_Occurred())
            return nullptr;
        if (j < 1) {
            PyErr_SetString(PyExc_ValueError, "decode_many: jobs must be at least 1");
            return nullptr;
        }
        jobs = (size_t)j;
    }
    // Both are iterable, so without this check a str would be decoded character by character, each
    // taken for a packed text.
    if (PyUnicode_Check(values) || PyBytes_Check(values)) {
        PyErr_SetString(PyExc_TypeError,
                        "decode_many: expected an iterable of packed texts, not a single "
                        "str or bytes (use decode for one value)");
        return nullptr;
    }

    /* Our own list: the values stay alive, and no other thread can change
     * the container while the GIL is released. */
    PyObject *items = PySequence_List(values);
    if (items == nullptr)
        return nullptr;
    const size_t count = (size_t)PyList_GET_SIZE(items);
    Source *sources = (Source *)PyMem_Malloc((count ? count : 1) * sizeof(Source));
    // Null until the output list exists, so a jump to done before then reports failure with the
    // exception already set.
    PyObject *result = nullptr;
    if (sources == nullptr) {
        PyErr_NoMemory();
        goto done;
    }
    // All values are viewed before any is decoded, so a wrong type at the end of the list raises
    // before decoding begins. The views borrow from items, which must outlive DecodeAll.
    for (size_t i = 0; i < count; ++i)
        if (!GetSource(PyList_GET_ITEM(items, i), &sources[i], "decode_many", (Py_ssize_t)i))
            goto done;
    result = PyList_New((Py_ssize_t)count);
    if (result == nullptr)
        goto done;
    {
        // The inner block keeps outcome out of scope at done, since C++ forbids a goto past an
        // initialised variable into its scope.
        const Outcome outcome = DecodeAll(sources, count, jobs, stopAtFailure, result);
        // A memory failure is worded here, as the Outcome knows what could not be had and whether
        // it belonged to one value. ZELK_STOPPED sets nothing, because the signal handler's
        // exception is already pending and must not be replaced.
        if (!outcome.done) {
            if (outcome.reason == ZELK_NO_MEMORY && outcome.ofValue)
                PyErr_Format(PyExc_MemoryError,
                             "decode_many: out of memory decoding %zu values on up to %zu "
                             "threads: no room for %s of value %zu (its packed text is %zd "
                             "characters)",
                             count, jobs, outcome.what, outcome.index,
                             sources[outcome.index].length);
            else if (outcome.reason == ZELK_NO_MEMORY)
                PyErr_Format(PyExc_MemoryError,
                             "decode_many: out of memory decoding %zu values on up to %zu "
                             "threads: no room for %s",
                             count, jobs, outcome.what);
            else if (outcome.reason != ZELK_STOPPED)
                RaiseFailure(outcome.reason, (Py_ssize_t)outcome.index);
            // The list may be only partly filled; its unset slots are null, which freeing a list
            // allows for.
            Py_CLEAR(result);
        }
    }

done:
    // Reached on success and failure alike; freeing null does nothing, which covers a failed
    // allocation of sources.
    PyMem_Free(sources);
    Py_DECREF(items);
    return result;
}

/* ------------------------------------------------------------------------
 * encode: the packer every front end shares, so the packed text is the one
 * the command-line host writes.
 */
PyObject *Encode(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"", "level", nullptr};
    PyObject *text;
    int level = 6;
    // U accepts only a str, so bytes are refused here although GetSource would take them.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|i:encode", (char **)keywords, &text,
                                     &level))
        return nullptr;
    if (level < 0 || level > 9) {
        PyErr_Format(PyExc_ValueError, "encode: level must be 0 to 9, not %d", level);
        return nullptr;
    }
    Source src;
    if (!GetSource(text, &src, "encode", -1))
        return nullptr;
    /* The core packs units; a one-byte str is widened to them first. */
    size_t count = (size_t)src.length;
    const uint16_t *units = (const uint16_t *)src.data;
    // Owns only a block allocated here. For a two-byte str it stays null and the units are read in
    // place, so the free after encoding does nothing.
    uint16_t *made = nullptr;
    if (src.kind == PyUnicode_1BYTE_KIND) {
        made = (uint16_t *)PyMem_RawMalloc((count ? count : 1) * sizeof(uint16_t));
        // A failed allocation skips the loop and is reported by the null check below. Widening
        // keeps the value: 0xE9 becomes 0x00E9.
        for (size_t i = 0; made != nullptr && i < count; ++i)
            made[i] = ((const uint8_t *)src.data)[i];
        units = made;
    } else if (src.kind == PyUnicode_4BYTE_KIND) {
        // This changes count, as a character past U+FFFF takes two units: "a" followed by U+1F600
        // is 2 characters but 3 units, 0061 D83D DE00.
        units = made = WideUnits(src, &count);
    }
    if (units == nullptr && count != 0)
        return PyErr_NoMemory();
    zelk_text t;
    // The GIL is released whatever the length. The widened copy is freed right after the call, so
    // the returns below need not do it.
    Py_BEGIN_ALLOW_THREADS
    zelk_encode16(units, count, level, nullptr, &t);
    Py_END_ALLOW_THREADS
    PyMem_RawFree(made);
    switch (t.reason) {
    case ZELK_OK: break;
    case ZELK_NO_MEMORY: return PyErr_NoMemory();
    case ZELK_HOLDS_NUL:
        PyErr_SetString(PyExc_ValueError,
                        "encode: the text holds U+0000, where a decoded text would end");
        return nullptr;
    default:
        PyErr_SetString(PyExc_ValueError,
                        "encode: the text is longer than the largest packed text the "
                        "library reads");
        return nullptr;
    }
    // A maximum of 0x7F gives a str of one byte a character, so t.length is both its length and
    // the number of bytes to copy.
    PyObject *s = PyUnicode_New((Py_ssize_t)t.length, 0x7F);
    if (s != nullptr)
        memcpy(PyUnicode_DATA(s), t.data, t.length);
    zelk_free(t.data);
    return s;
}

/* ------------------------------------------------------------------------
 * explain_json: the explanation every front end gives, as its JSON text
 * (zelkimport.explain makes it a dict).
 */
PyObject *ExplainJson(PyObject *, PyObject *packed)
{
    Source src;
    if (!GetSource(packed, &src, "explain", -1))
        return nullptr;
    zelk_text t;
    /* A str carries lone surrogates, so decode refuses nothing of the
     * text: the explanation is the library's own. */
    if (src.length >= kReleaseGilFrom) {
        // Unlike decode, this has no path that listens for signals: a Python signal handler waits
        // until the call returns, however long the value.
        Py_BEGIN_ALLOW_THREADS
        ExplainSource(src, 0, &t);
        Py_END_ALLOW_THREADS
    } else {
        ExplainSource(src, 0, &t);
    }
    if (t.reason != ZELK_OK)
        return PyErr_NoMemory();
    // The bytes are read as UTF-8, and t.length counts bytes, not characters.
    PyObject *s = PyUnicode_FromStringAndSize((const char *)t.data, (Py_ssize_t)t.length);
    zelk_free(t.data);
    return s;
}

PyDoc_STRVAR(DecodeDoc,
"decode(packed, /)\n--\n\n"
"Decode one packed text (str, or ASCII bytes) to its text.\n\n"
"Packed text is read exactly as the ZelkImport library reads it: digit pairs\n"
"with its rules for white space, signs and '0x', then the headerless zlib\n"
"stream of UTF-16LE text, within the library's capacity limit.\n\n"
"Unpaired surrogates in the decoded text are returned as they are (a Python\n"
"str can hold them); encode the result with 'surrogatepass' or check it if\n"
"they matter to you.\n\n"
"Raises DecodeError (a ValueError) when the value is not a valid packed text,\n"
"with .reason, the name every front end gives: 'empty', 'damaged stream',\n"
"'checksum mismatch', 'cut short', 'past the capacity' (more than\n"
"10 x (n + 2) bytes inflated from n packed bytes), 'over the size limit' (more\n"
"than 429,496,724 characters), 'holds U+0000' or 'bytes that are not ASCII';\n"
"explain() says more. MemoryError when memory runs out; TypeError for a value\n"
"that is neither str nor bytes.");

PyDoc_STRVAR(DecodeManyDoc,
"decode_many(values, /, *, jobs=None, errors='raise')\n--\n\n"
"Decode every packed text of an iterable (list, tuple, pandas.Series, ...)\n"
"and return the texts as a list in input order.\n\n"
"jobs: threads to decode on (default: one per processor this process may\n"
"use); the GIL is released while they decode.\n"
"errors: 'raise' raises DecodeError for the first value (lowest index) that\n"
"is not a valid packed text, with .index and .reason set; 'none' puts None in\n"
"its place instead.\n\n"
"Values may be str or ASCII bytes; anything else raises TypeError. Unpaired\n"
"surrogates come back as they are, as with decode().");

PyDoc_STRVAR(EncodeDoc,
"encode(text, /, level=6)\n--\n\n"
"The packed text of a str: upper-case hex digits of its UTF-16LE zlib stream\n"
"without the two header bytes; the same packed text the command-line\n"
"'zelkimport encode --level' writes. The level is 0-9 (0 stored, 1 fastest,\n"
"9 smallest): libdeflate's for a text of 1 to 12,288 units, zlib's for the\n"
"empty text and longer ones. A text that compresses past the\n"
"decoder's capacity limit is deflated again in a less compact form, and the\n"
"result is checked by decoding it, so it always decodes back to the text.\n\n"
"Raises ValueError for a text holding U+0000 (decoding stops at the first\n"
"zero unit) or one too long for any packed text, and for a level outside 0-9.");

PyDoc_STRVAR(ExplainJsonDoc,
"explain_json(packed, /)\n--\n\n"
"The explanation of one packed text as a JSON object's text, the same fields\n"
"zelkimport explain --json and the SQL zelk_explain give; zelkimport.explain\n"
"returns it as a dict.");

// METH_O functions receive their one argument directly, the others a tuple and a dict. The cast
// through void (*)(void) lets a three-argument function sit in the two-argument PyCFunction slot;
// the flags tell Python how to call it. The null entry ends the table.
PyMethodDef kMethods[] = {
    {"decode", (PyCFunction)Decode, METH_O, DecodeDoc},
    {"decode_many", (PyCFunction)(void (*)(void))DecodeMany, METH_VARARGS | METH_KEYWORDS,
     DecodeManyDoc},
    {"encode", (PyCFunction)(void (*)(void))Encode, METH_VARARGS | METH_KEYWORDS, EncodeDoc},
    {"explain_json", (PyCFunction)ExplainJson, METH_O, ExplainJsonDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The -1 says that the module keeps its state in globals, here g_DecodeError, and so does not
// support sub-interpreters.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "zelkimport._core",
    "Native part of zelkimport: decoding and encoding of ZelkImport packed text.",
    -1, kMethods, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

} // namespace zelkpy

// The importer finds this function by name: PyInit_ followed by the last part of the module's
// dotted name, _core.
PyMODINIT_FUNC PyInit__core(void)
{
    using zelkpy::g_DecodeError;
    PyObject *module = PyModule_Create(&zelkpy::kModule);
    if (module == nullptr)
        return nullptr;
    // These become class attributes, so a DecodeError made by Python code also has reason and
    // index, both None.
    PyObject *defaults = Py_BuildValue("{sOsO}", "reason", Py_None, "index", Py_None);
    // An existing class is kept if initialisation runs again in the process, so handlers that
    // already refer to it still match.
    if (defaults != nullptr && g_DecodeError == nullptr)
        g_DecodeError = PyErr_NewExceptionWithDoc(
            "zelkimport.DecodeError",
            "A value is not a valid packed text.\n\n"
            "reason: why, by the name every front end gives (a short phrase).\n"
            "index: the position of the value in decode_many's input, else None.",
            PyExc_ValueError, defaults);
    Py_XDECREF(defaults);
    // PyModule_AddObjectRef takes a reference of its own, leaving the global's intact for
    // RaiseFailure.
    if (g_DecodeError == nullptr ||
        PyModule_AddObjectRef(module, "DecodeError", g_DecodeError) < 0 ||
        PyModule_AddStringConstant(module, "__version__", zelk_version()) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
