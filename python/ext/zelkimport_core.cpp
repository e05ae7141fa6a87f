/*
 * zelkimport_core.cpp - the zelkimport._core extension: ReadString for
 * Python values, one at a time or many at once on threads of its own.
 *
 * A Python str is turned into UTF-16 units and the library's UTF-16 result
 * back into a str without a detour through a codec: the str's own layout is
 * read directly, and the result is written in the narrowest layout that holds
 * it (packed text decodes mostly to ASCII). Everything but the creation of
 * Python objects happens with the GIL released, so bulk decoding scales with
 * the threads.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelkImport.h"
#include "pack.h"

namespace {

PyObject *g_DecodeError; // zelkimport.DecodeError, a ValueError

/* ------------------------------------------------------------------------
 * Input: a borrowed view of one value's characters. The caller keeps the
 * object alive; str and bytes never change, so worker threads may read it
 * without the GIL.
 */
struct Source {
    const void *data;
    Py_ssize_t length;
    int kind; // PyUnicode_1BYTE/2BYTE/4BYTE_KIND, or kBytesKind
};

constexpr int kBytesKind = 0;

/* Why a value failed, as far as it can be told. */
enum Reason : uint8_t {
    kReasonUnknown,     // the library gave no reason
    kReasonMalformed,   // not a valid stream (its capacity exceeded too), or empty
    kReasonTooLarge,    // over the library's size limit
    kReasonHoldsNul,    // a U+0000 inside the value, where the text would end
    kReasonNotAscii,    // bytes outside ASCII
};

const char *ReasonText(uint8_t reason)
{
    switch (reason) {
    case kReasonMalformed: return "malformed or empty";
    case kReasonTooLarge: return "over the size limit";
    case kReasonHoldsNul: return "holds U+0000";
    case kReasonNotAscii: return "bytes that are not ASCII";
    default: return nullptr;
    }
}

enum Status : uint8_t { kPending, kOk, kFailed, kNoMemory };

/* One value's outcome. On success `text` holds `length` code points already
 * in the layout of a str of `maxchar`'s class (1, 2 or 4 bytes each), ready
 * to be copied into the new object; it is released with free(). */
struct Slot {
    void *text;
    Py_ssize_t length;
    Py_UCS4 maxchar;
    uint8_t status;
    uint8_t reason;
};

/* A buffer of units, reused across the values one thread decodes. */
struct Units {
    ZelkUnit *data = nullptr;
    size_t capacity = 0;
    size_t length = 0; // units before the terminator, once filled

    Units() = default;
    Units(const Units &) = delete;
    Units &operator=(const Units &) = delete;
    ~Units() { Release(); }

    void Release()
    {
        free(data);
        data = nullptr;
        capacity = 0;
    }

    /* Room for `units`; what the buffer held is not kept. */
    bool Reserve(size_t units)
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
};

/* Widens n one-byte characters to units; returns the OR of them all and
 * whether any was zero. */
void WidenBytes(const uint8_t *s, size_t n, ZelkUnit *d, unsigned *bits, bool *nul)
{
    size_t i = 0;
    unsigned all = 0;
    bool zero = false;
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    __m128i orv = z, zerov = z;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(s + i));
        orv = _mm_or_si128(orv, v);
        zerov = _mm_or_si128(zerov, _mm_cmpeq_epi8(v, z));
        _mm_storeu_si128((__m128i *)(d + i), _mm_unpacklo_epi8(v, z));
        _mm_storeu_si128((__m128i *)(d + i + 8), _mm_unpackhi_epi8(v, z));
    }
    all = _mm_movemask_epi8(orv) ? 0x80 : 0;
    zero = _mm_movemask_epi8(zerov) != 0;
#endif
    for (; i < n; ++i) {
        all |= s[i];
        zero |= s[i] == 0;
        d[i] = s[i];
    }
    *bits = all;
    *nul = zero;
}

/* Copies n two-byte characters; reports whether any was zero. */
bool CopyUnits(const Py_UCS2 *s, size_t n, ZelkUnit *d)
{
    memcpy(d, s, n * sizeof(ZelkUnit));
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    __m128i zerov = z;
    for (; i + 8 <= n; i += 8)
        zerov = _mm_or_si128(zerov,
                             _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i *)(s + i)), z));
    if (_mm_movemask_epi8(zerov) != 0)
        return true;
#endif
    for (; i < n; ++i)
        if (s[i] == 0)
            return true;
    return false;
}

/* The value's characters as NUL-terminated UTF-16 units in *units.
 * A U+0000 would end the packed text early, and bytes are ASCII digits or
 * nothing, so both fail the value rather than decode part of it. */
Status ToUnits(const Source &src, Units *units, uint8_t *reason)
{
    const size_t n = (size_t)src.length;
    size_t extra = 0;
    if (src.kind == PyUnicode_4BYTE_KIND) {
        const Py_UCS4 *s = (const Py_UCS4 *)src.data;
        for (size_t i = 0; i < n; ++i)
            extra += s[i] > 0xFFFF;
    }
    if (!units->Reserve(n + extra + 1))
        return kNoMemory;
    ZelkUnit *d = units->data;
    bool nul = false;
    switch (src.kind) {
    case kBytesKind:
    case PyUnicode_1BYTE_KIND: {
        unsigned bits;
        WidenBytes((const uint8_t *)src.data, n, d, &bits, &nul);
        if (src.kind == kBytesKind && (bits & 0x80)) {
            *reason = kReasonNotAscii;
            return kFailed;
        }
        break;
    }
    case PyUnicode_2BYTE_KIND:
        nul = CopyUnits((const Py_UCS2 *)src.data, n, d);
        break;
    default: {
        const Py_UCS4 *s = (const Py_UCS4 *)src.data;
        for (size_t i = 0; i < n; ++i) {
            const Py_UCS4 c = s[i];
            nul |= c == 0;
            if (c > 0xFFFF) {
                *d++ = (ZelkUnit)(0xD800 + ((c - 0x10000) >> 10));
                *d++ = (ZelkUnit)(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                *d++ = (ZelkUnit)c;
            }
        }
        break;
    }
    }
    if (nul) {
        *reason = kReasonHoldsNul;
        return kFailed;
    }
    units->length = n + extra;
    units->data[units->length] = 0;
    return kOk;
}

/* The length of the library's text, the OR of its units (which tells
 * whether all are below U+0080 or U+0100) and whether any is a surrogate.
 * The block has room for at least K + 1 units, K being the packed text's
 * length, and ReadString hands it over zero-filled past the text, so whole
 * steps of 8 units may be read up to there; beyond it, one at a time. */
inline bool IsSurrogate(unsigned u) { return u - 0xD800u < 0x800u; }

size_t ScanText(const ZelkUnit *text, size_t K, unsigned *bits, bool *surrogates)
{
    size_t i = 0;
    unsigned all = 0;
    bool any = false;
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    /* Surrogates, shifted into signed range: 0x5800 to 0x5FFF. */
    const __m128i flip = _mm_set1_epi16((short)0x8000);
    const __m128i below = _mm_set1_epi16(0x57FF), above = _mm_set1_epi16(0x6000);
    __m128i orv = z, sur = z;
    for (; i + 8 <= K + 1; i += 8) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(text + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, z)) != 0)
            break;
        orv = _mm_or_si128(orv, v);
        const __m128i t = _mm_xor_si128(v, flip);
        sur = _mm_or_si128(sur, _mm_and_si128(_mm_cmpgt_epi16(t, below),
                                              _mm_cmplt_epi16(t, above)));
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128((__m128i *)lanes, orv);
    for (uint16_t lane : lanes)
        all |= lane;
    any = _mm_movemask_epi8(sur) != 0;
#else
    (void)K;
#endif
    for (; text[i] != 0; ++i) {
        all |= text[i];
        any |= IsSurrogate(text[i]);
    }
    *bits = all;
    *surrogates = any;
    return i;
}

/* Units below U+0100 to bytes; `dest` may be `text` itself, as byte i is
 * written only after unit i was read. */
void Narrow(const ZelkUnit *text, size_t units, uint8_t *dest)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= units; i += 16) {
        const __m128i lo = _mm_loadu_si128((const __m128i *)(text + i));
        const __m128i hi = _mm_loadu_si128((const __m128i *)(text + i + 8));
        _mm_storeu_si128((__m128i *)(dest + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < units; ++i)
        dest[i] = (uint8_t)text[i];
}

inline bool IsHigh(Py_UCS4 u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(Py_UCS4 u) { return u >= 0xDC00 && u <= 0xDFFF; }

/* The characters of `units` UTF-16 units, stored in `out`: a well formed
 * surrogate pair is one character, an unpaired surrogate stays the code
 * point it is (Python strings may hold it). Returns how many. */
size_t JoinPairs(const ZelkUnit *text, size_t units, Py_UCS4 *out)
{
    size_t o = 0;
    size_t i = 0;
    while (i < units) {
#if defined(__SSE2__)
        /* Steps of 8 units without a surrogate are 8 characters as they are. */
        const __m128i z = _mm_setzero_si128();
        const __m128i flip = _mm_set1_epi16((short)0x8000);
        const __m128i below = _mm_set1_epi16(0x57FF), above = _mm_set1_epi16(0x6000);
        for (; i + 8 <= units; i += 8, o += 8) {
            const __m128i v = _mm_loadu_si128((const __m128i *)(text + i));
            const __m128i t = _mm_xor_si128(v, flip);
            if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(t, below),
                                                _mm_cmplt_epi16(t, above))) != 0)
                break;
            _mm_storeu_si128((__m128i *)(out + o), _mm_unpacklo_epi16(v, z));
            _mm_storeu_si128((__m128i *)(out + o + 4), _mm_unpackhi_epi16(v, z));
        }
        /* Then one by one to past the step that holds a surrogate. */
        const size_t stop = i + 8 < units ? i + 8 : units;
#else
        const size_t stop = units;
#endif
        while (i < stop) {
            Py_UCS4 c = text[i++];
            if (IsHigh(c) && i < units && IsLow(text[i]))
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
            out[o++] = c;
        }
    }
    return o;
}

/* What a decoded text is as a str: its units, and the class of its widest
 * character (all PyUnicode_New takes from `maxchar`). A text with
 * surrogates may hold pairs, each one character above U+FFFF; whether it
 * does shows only when they are joined. */
struct Shape {
    size_t units;
    Py_UCS4 maxchar;
    bool mayJoin;
};

Shape Measure(const ZelkUnit *text, size_t K)
{
    unsigned all;
    bool surrogates;
    const size_t units = ScanText(text, K, &all, &surrogates);
    if (all < 0x100)
        return {units, all < 0x80 ? 0x7Fu : 0xFFu, false};
    /* Some unit is at least U+0100: two bytes a character fit, unless a
     * pair joins into a character above U+FFFF. */
    return {units, surrogates ? 0x10FFFFu : 0xFFFFu, surrogates};
}

/* Writes the characters of a text without pairs in the layout its shape
 * says; `dest` may be `text` itself. */
void Fill(const ZelkUnit *text, const Shape &shape, void *dest)
{
    if (shape.maxchar <= 0xFF)
        Narrow(text, shape.units, (uint8_t *)dest);
    else if (dest != text)
        memcpy(dest, text, shape.units * sizeof(ZelkUnit));
}

/* Puts the library's block into the slot as the characters of a str. */
Status ToSlot(ZelkUnit *text, size_t K, Slot *slot)
{
    const Shape shape = Measure(text, K);
    slot->length = (Py_ssize_t)shape.units;
    slot->maxchar = shape.maxchar <= 0xFF ? shape.maxchar : 0xFFFF;
    slot->text = text;
    if (shape.mayJoin) {
        Py_UCS4 *wide = (Py_UCS4 *)malloc(shape.units * sizeof(Py_UCS4));
        if (wide == nullptr) {
            free(text);
            slot->text = nullptr;
            return kNoMemory;
        }
        const size_t length = JoinPairs(text, shape.units, wide);
        if (length < shape.units) {
            free(text);
            slot->text = wide;
            slot->length = (Py_ssize_t)length;
            slot->maxchar = 0x10FFFF;
            return kOk;
        }
        free(wide); // only unpaired surrogates: the units are the characters
    }
    Fill(text, shape, text);
    return kOk;
}

/* The str of the library's block; the block stays the caller's. */
PyObject *TextToStr(const ZelkUnit *text, const Shape &shape)
{
    if (shape.mayJoin) {
        PyObject *s = PyUnicode_New((Py_ssize_t)shape.units, 0x10FFFF);
        if (s == nullptr)
            return nullptr;
        const size_t length = JoinPairs(text, shape.units, (Py_UCS4 *)PyUnicode_DATA(s));
        if (length < shape.units) {
            /* Shrinking a str nobody else has seen yet. */
            if (PyUnicode_Resize(&s, (Py_ssize_t)length) < 0)
                return nullptr;
            return s;
        }
        Py_DECREF(s); // only unpaired surrogates: two bytes a character
        const Shape units = {shape.units, 0xFFFF, false};
        return TextToStr(text, units);
    }
    PyObject *s = PyUnicode_New((Py_ssize_t)shape.units, shape.maxchar);
    if (s != nullptr)
        Fill(text, shape, PyUnicode_DATA(s));
    return s;
}

/* Converts one value and has the library decode it; needs no GIL. The
 * library tells why a call failed through errno, which is per thread, so it
 * is read right here on the thread that made the call. */
Status CallLibrary(const Source &src, Units *units, ZelkUnit **text, uint8_t *reason)
{
    *reason = kReasonUnknown;
    const Status status = ToUnits(src, units, reason);
    if (status != kOk)
        return status;
    errno = 0;
    if (ReadString(units->data, text) == 1)
        return kOk;
    const int error = errno;
    *reason = error == EINVAL      ? kReasonMalformed
              : error == EOVERFLOW ? kReasonTooLarge
                                   : kReasonUnknown;
    return error == ENOMEM ? kNoMemory : kFailed;
}

/* Decodes one value into *slot, ready for SlotToStr; needs no GIL. */
void DecodeOne(const Source &src, Units *units, Slot *slot)
{
    ZelkUnit *text = nullptr;
    Status status = CallLibrary(src, units, &text, &slot->reason);
    if (status == kOk)
        status = ToSlot(text, units->length, slot);
    slot->status = status;
}

/* The str of a decoded slot; the slot keeps its text, for whoever reuses
 * the slot to free. */
PyObject *SlotToStr(const Slot *slot)
{
    PyObject *s = PyUnicode_New(slot->length, slot->maxchar);
    if (s != nullptr)
        memcpy(PyUnicode_DATA(s), slot->text,
               (size_t)slot->length * PyUnicode_KIND(s));
    return s;
}

/* Raises what a failed slot stands for: MemoryError when the memory ran out,
 * otherwise DecodeError with the reason (None when unknown) and, from
 * decode_many, the index of the value. */
void RaiseFailure(const Slot &slot, Py_ssize_t index)
{
    if (slot.status == kNoMemory) {
        PyErr_NoMemory();
        return;
    }
    const char *reason = ReasonText(slot.reason);
    PyObject *message;
    if (index >= 0)
        message = reason ? PyUnicode_FromFormat("value %zd: not a valid packed text (%s)",
                                                index, reason)
                         : PyUnicode_FromFormat("value %zd: not a valid packed text", index);
    else
        message = reason ? PyUnicode_FromFormat("not a valid packed text (%s)", reason)
                         : PyUnicode_FromString("not a valid packed text");
    if (message == nullptr)
        return;
    PyObject *error = PyObject_CallOneArg(g_DecodeError, message);
    Py_DECREF(message);
    if (error == nullptr)
        return;
    PyObject *reasonObj = reason ? PyUnicode_FromString(reason) : Py_NewRef(Py_None);
    PyObject *indexObj = index >= 0 ? PyLong_FromSsize_t(index) : Py_NewRef(Py_None);
    if (reasonObj != nullptr && indexObj != nullptr &&
        PyObject_SetAttrString(error, "reason", reasonObj) == 0 &&
        PyObject_SetAttrString(error, "index", indexObj) == 0)
        PyErr_SetObject(g_DecodeError, error);
    Py_XDECREF(reasonObj);
    Py_XDECREF(indexObj);
    Py_DECREF(error);
}

/* Strings made through the old wide-character API get their layout here
 * (before 3.12; since then every str has it). */
bool Ready(PyObject *s)
{
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_READY(s) == 0;
#else
    (void)s;
    return true;
#endif
}

/* The view of a str or bytes value; TypeError for anything else. */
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

/* Short values cost less than a GIL hand-over; long ones let other Python
 * threads run meanwhile. */
constexpr Py_ssize_t kReleaseGilFrom = 4096;

/* Each thread's units for decode(), kept from call to call unless a long
 * value made them large. */
thread_local Units t_units;
constexpr size_t kKeepUnits = 1 << 16;

PyObject *Decode(PyObject *, PyObject *packed)
{
    Source src;
    if (!GetSource(packed, &src, "decode", -1))
        return nullptr;
    Units *units = &t_units;
    ZelkUnit *text = nullptr;
    Slot failed = {};
    Shape shape = {};
    Status status;
    if (src.length >= kReleaseGilFrom) {
        Py_BEGIN_ALLOW_THREADS
        status = CallLibrary(src, units, &text, &failed.reason);
        if (status == kOk)
            shape = Measure(text, units->length);
        Py_END_ALLOW_THREADS
    } else {
        status = CallLibrary(src, units, &text, &failed.reason);
        if (status == kOk)
            shape = Measure(text, units->length);
    }
    if (units->capacity > kKeepUnits)
        units->Release();
    if (status != kOk) {
        failed.status = status;
        RaiseFailure(failed, -1);
        return nullptr;
    }
    /* Straight from the library's block into the new str. */
    PyObject *s = TextToStr(text, shape);
    free(text);
    return s;
}

/* ------------------------------------------------------------------------
 * decode_many: the values are viewed under the GIL, then decoded by `jobs`
 * threads, the calling one among them, in chunks taken in order. The calling
 * thread alone turns decoded chunks into strs, in input order and holding the
 * GIL only for that; meanwhile the others decode on. Decoded chunks wait in
 * a ring of slots, so only that many of the library's blocks are alive at
 * once, however long the input; a thread that runs a full ring ahead waits.
 */
constexpr size_t kChunk = 64;

struct Pipeline {
    const Source *sources;
    size_t count;
    size_t chunks;
    Slot *ring;        // ringChunks * kChunk slots; chunk c uses place c % ringChunks
    size_t ringChunks;
    std::atomic<size_t> *decoded; // per place: 1 + the chunk decoded there

    std::mutex lock;
    std::condition_variable workWaits, mainWaits;
    size_t next = 0;       // the next chunk to hand out
    size_t converted = 0;  // chunks made into strs; their places are free
    bool stop = false;
    /* Who sleeps, so that only a wake-up someone waits for is sent. */
    size_t workersWaiting = 0;
    size_t mainWaitsFor = SIZE_MAX;

    Slot *Place(size_t chunk) { return ring + (chunk % ringChunks) * kChunk; }

    /* Hands out the next chunk if its place is free, else returns false. */
    bool Take(size_t *chunk)
    {
        if (stop || next >= chunks || next >= converted + ringChunks)
            return false;
        *chunk = next++;
        return true;
    }

    /* Decodes a chunk taken with Take, without the lock or the GIL. */
    void Run(size_t chunk, Units *units)
    {
        const size_t start = chunk * kChunk;
        const size_t end = start + kChunk < count ? start + kChunk : count;
        Slot *slots = Place(chunk);
        for (size_t i = start; i < end; ++i) {
            /* The blocks of the chunk this place held before go back here,
             * off the thread that makes the strs. */
            free(slots[i - start].text);
            slots[i - start].text = nullptr;
            DecodeOne(sources[i], units, &slots[i - start]);
        }
        bool wake;
        {
            std::lock_guard<std::mutex> hold(lock);
            decoded[chunk % ringChunks].store(chunk + 1, std::memory_order_release);
            wake = mainWaitsFor == chunk;
        }
        if (wake)
            mainWaits.notify_one();
    }
};

void *Worker(void *arg)
{
    Pipeline *p = (Pipeline *)arg;
    Units units;
    std::unique_lock<std::mutex> held(p->lock);
    for (;;) {
        size_t chunk;
        if (p->Take(&chunk)) {
            held.unlock();
            p->Run(chunk, &units);
            held.lock();
        } else if (p->stop || p->next >= p->chunks) {
            return nullptr;
        } else {
            ++p->workersWaiting;
            p->workWaits.wait(held);
            --p->workersWaiting;
        }
    }
}

/* Decodes everything into `result` (a new list of `count` items), the
 * calling thread holding the GIL on entry and on return. Returns false with
 * the exception set at the first value in input order that fails (raise) or
 * that ran out of memory. */
bool RunPipeline(Pipeline *p, bool stopAtFailure, size_t threads, PyObject *result)
{
    /* At most 257 threads whatever `jobs` says; a thread that cannot be
     * started leaves its share to the others. */
    pthread_t extra[256];
    size_t started = 0;
    for (; started + 1 < threads && started < sizeof extra / sizeof extra[0]; ++started)
        if (pthread_create(&extra[started], nullptr, Worker, p) != 0)
            break;

    bool ok = true;
    Units units;
    for (size_t chunk = 0; ok && chunk < p->chunks; ++chunk) {
        if (p->decoded[chunk % p->ringChunks].load(std::memory_order_acquire) != chunk + 1) {
            /* Decode meanwhile, or wait for the chunk, without the GIL. */
            PyThreadState *state = PyEval_SaveThread();
            std::unique_lock<std::mutex> held(p->lock);
            while (p->decoded[chunk % p->ringChunks].load(std::memory_order_acquire) !=
                   chunk + 1) {
                size_t mine;
                if (p->Take(&mine)) {
                    held.unlock();
                    p->Run(mine, &units);
                    held.lock();
                } else {
                    p->mainWaitsFor = chunk;
                    p->mainWaits.wait(held);
                    p->mainWaitsFor = SIZE_MAX;
                }
            }
            held.unlock();
            PyEval_RestoreThread(state);
        }
        const size_t start = chunk * kChunk;
        const size_t end = start + kChunk < p->count ? start + kChunk : p->count;
        Slot *slots = p->Place(chunk);
        for (size_t i = start; ok && i < end; ++i) {
            Slot *slot = &slots[i - start];
            PyObject *s;
            if (slot->status == kOk) {
                s = SlotToStr(slot);
                ok = s != nullptr;
                if (started == 0) {
                    /* Alone, this thread frees its own blocks while they
                     * are still in its cache. */
                    free(slot->text);
                    slot->text = nullptr;
                }
            } else if (slot->status == kNoMemory || stopAtFailure) {
                RaiseFailure(*slot, (Py_ssize_t)i);
                ok = false;
                s = nullptr;
            } else {
                s = Py_NewRef(Py_None);
            }
            if (s != nullptr)
                PyList_SET_ITEM(result, (Py_ssize_t)i, s);
        }
        /* One place is free again: one waiting thread may go on. */
        bool wake;
        {
            std::lock_guard<std::mutex> hold(p->lock);
            p->converted = chunk + 1;
            p->stop = !ok;
            wake = p->workersWaiting > 0;
        }
        if (wake)
            p->workWaits.notify_one();
    }

    PyThreadState *state = PyEval_SaveThread();
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->stop = true;
    }
    p->workWaits.notify_all();
    for (size_t i = 0; i < started; ++i)
        pthread_join(extra[i], nullptr);
    PyEval_RestoreThread(state);
    return ok;
}

/* The processors this process may run on. */
size_t Processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (size_t)CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (size_t)online : 1;
}

PyObject *DecodeMany(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"", "jobs", "errors", nullptr};
    PyObject *values;
    PyObject *jobsObj = Py_None;
    const char *errors = "raise";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$Os:decode_many", (char **)keywords,
                                     &values, &jobsObj, &errors))
        return nullptr;
    bool stopAtFailure;
    if (strcmp(errors, "raise") == 0) {
        stopAtFailure = true;
    } else if (strcmp(errors, "none") == 0) {
        stopAtFailure = false;
    } else {
        PyErr_Format(PyExc_ValueError, "decode_many: errors must be 'raise' or 'none', not '%s'",
                     errors);
        return nullptr;
    }
    size_t jobs = Processors();
    if (jobsObj != Py_None) {
        if (!PyLong_Check(jobsObj)) {
            PyErr_Format(PyExc_TypeError, "decode_many: jobs must be an int or None, not %.100s",
                         Py_TYPE(jobsObj)->tp_name);
            return nullptr;
        }
        const long long j = PyLong_AsLongLong(jobsObj);
        if (j == -1 && PyErr_Occurred())
            return nullptr;
        if (j < 1) {
            PyErr_SetString(PyExc_ValueError, "decode_many: jobs must be at least 1");
            return nullptr;
        }
        jobs = (size_t)j;
    }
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
    const size_t chunks = (count + kChunk - 1) / kChunk;
    const size_t threads = jobs < chunks ? jobs : (chunks ? chunks : 1);
    /* Room for 16 chunks a thread (64 at least), or the whole input. */
    const size_t room = 16 * threads > 64 ? 16 * threads : 64;
    const size_t ringChunks = chunks == 0 ? 1 : chunks < room ? chunks : room;
    Source *sources = (Source *)PyMem_Malloc((count ? count : 1) * sizeof(Source));
    Slot *ring = (Slot *)PyMem_Calloc(ringChunks * kChunk, sizeof(Slot));
    std::atomic<size_t> *decoded =
        (std::atomic<size_t> *)PyMem_Calloc(ringChunks, sizeof(std::atomic<size_t>));
    PyObject *result = nullptr;
    if (sources == nullptr || ring == nullptr || decoded == nullptr) {
        PyErr_NoMemory();
        goto done;
    }
    for (size_t i = 0; i < count; ++i)
        if (!GetSource(PyList_GET_ITEM(items, i), &sources[i], "decode_many", (Py_ssize_t)i))
            goto done;
    result = PyList_New((Py_ssize_t)count);
    if (result == nullptr)
        goto done;
    {
        Pipeline pipeline;
        pipeline.sources = sources;
        pipeline.count = count;
        pipeline.chunks = chunks;
        pipeline.ring = ring;
        pipeline.ringChunks = ringChunks;
        pipeline.decoded = decoded;
        if (!RunPipeline(&pipeline, stopAtFailure, threads, result))
            Py_CLEAR(result);
    }

done:
    if (ring != nullptr)
        for (size_t i = 0; i < ringChunks * kChunk; ++i)
            free(ring[i].text); // the blocks of the last round, or of a stopped one
    PyMem_Free(decoded);
    PyMem_Free(ring);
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
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|i:encode", (char **)keywords, &text,
                                     &level))
        return nullptr;
    if (level < 0 || level > 9) {
        PyErr_Format(PyExc_ValueError, "encode: level must be 0 to 9, not %d", level);
        return nullptr;
    }
    if (!Ready(text))
        return nullptr;
    const Source src = {PyUnicode_DATA(text), PyUnicode_GET_LENGTH(text),
                        PyUnicode_KIND(text)};
    Units units;
    std::string hex;
    uint8_t reason = kReasonUnknown;
    Status status = ToUnits(src, &units, &reason);
    PackStatus packed = PackStatus::kOk;
    if (status == kOk) {
        Py_BEGIN_ALLOW_THREADS
        try {
            packed = PackUnits(units.data, units.length, level, &hex);
        } catch (const std::bad_alloc &) {
            status = kNoMemory;
        }
        Py_END_ALLOW_THREADS
    }
    if (status == kNoMemory)
        return PyErr_NoMemory();
    if (status == kFailed || packed == PackStatus::kHoldsNul) {
        PyErr_SetString(PyExc_ValueError,
                        "encode: the text holds U+0000, where a decoded text would end");
        return nullptr;
    }
    if (packed != PackStatus::kOk) {
        PyErr_SetString(PyExc_ValueError,
                        "encode: the text is longer than the largest packed text the "
                        "library reads");
        return nullptr;
    }
    PyObject *s = PyUnicode_New((Py_ssize_t)hex.size(), 0x7F);
    if (s != nullptr)
        memcpy(PyUnicode_DATA(s), hex.data(), hex.size());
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
"with .reason: 'malformed or empty' (a bad stream or checksum, or more than\n"
"10 x (n + 2) bytes inflated from n packed bytes), 'over the size limit' (more\n"
"than 429,496,724 characters), 'holds U+0000', 'bytes that are not ASCII', or\n"
"None where it cannot be told. MemoryError when memory runs out; TypeError\n"
"for a value that is neither str nor bytes.");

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
"(deflate level 0-9) without the two header bytes; the same packed text the\n"
"command-line 'zelkimport encode' writes. A text that compresses past the\n"
"decoder's capacity limit is deflated again in a less compact form, and the\n"
"result is checked by decoding it, so it always decodes back to the text.\n\n"
"Raises ValueError for a text holding U+0000 (decoding stops at the first\n"
"zero unit) or one too long for any packed text, and for a level outside 0-9.");

PyMethodDef kMethods[] = {
    {"decode", (PyCFunction)Decode, METH_O, DecodeDoc},
    {"decode_many", (PyCFunction)(void (*)(void))DecodeMany, METH_VARARGS | METH_KEYWORDS,
     DecodeManyDoc},
    {"encode", (PyCFunction)(void (*)(void))Encode, METH_VARARGS | METH_KEYWORDS, EncodeDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "zelkimport._core",
    "Native part of zelkimport: decoding and encoding of ZelkImport packed text.",
    -1, kMethods, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit__core(void)
{
    PyObject *module = PyModule_Create(&kModule);
    if (module == nullptr)
        return nullptr;
    PyObject *defaults = Py_BuildValue("{sOsO}", "reason", Py_None, "index", Py_None);
    if (defaults != nullptr && g_DecodeError == nullptr)
        g_DecodeError = PyErr_NewExceptionWithDoc(
            "zelkimport.DecodeError",
            "A value is not a valid packed text.\n\n"
            "reason: why, where it can be told (a short phrase), else None.\n"
            "index: the position of the value in decode_many's input, else None.",
            PyExc_ValueError, defaults);
    Py_XDECREF(defaults);
    if (g_DecodeError == nullptr ||
        PyModule_AddObjectRef(module, "DecodeError", g_DecodeError) < 0 ||
        PyModule_AddStringConstant(module, "__version__", ZELKIMPORT_VERSION_STRING) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
