/*
 * values.h - JavaScript values to the library's 16-bit units and its text
 * back to strings, and the errors a failure becomes: what decode, the batch
 * and encode share.
 */
#ifndef ZELKIMPORT_NODE_VALUES_H
#define ZELKIMPORT_NODE_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include <napi.h>

#include "zelk_core.h"

namespace zelknode {

/* Units on the process heap that only grow. Not zeroed when they grow: a
 * batch appends every value's units, so only what was written is read. */
class UnitBuffer {
public:
    UnitBuffer() = default;
    UnitBuffer(const UnitBuffer &) = delete;
    UnitBuffer &operator=(const UnitBuffer &) = delete;
    ~UnitBuffer();
    uint16_t *data() const { return data_; }
    size_t capacity() const { return capacity_; }
    /* Room for `units` in all, keeping the first `keep` (with none to keep,
     * what it held is given back first); false when memory ran out, the
     * units kept still there. */
    bool Reserve(size_t units, size_t keep = 0);
    /* Gives the memory back once a long value made the buffer large. */
    void Trim(size_t most);

private:
    uint16_t *data_ = nullptr;
    size_t capacity_ = 0;
};

/* What reading a value found. */
enum class Read { kUnits, kWrongType };

/* Appends a string's or a Buffer's (ASCII bytes, a Uint8Array) characters
 * at unit `at` of *buf, then a zero unit; *length is how many, *refused
 * ZELK_OK or the reason the value cannot be decoded (a Buffer's zero byte
 * or byte outside ASCII, no memory; a string's U+0000 is for the core to
 * find). Anything else is kWrongType, with nothing thrown. */
Read AppendValue(napi_env env, napi_value value, UnitBuffer *buf, size_t at, size_t *length,
                 int32_t *refused);

/* The string of a decoded text, lone surrogates as they are. The block
 * stays the caller's. */
napi_value TextToString(napi_env env, const uint16_t *units, size_t length);

/* The string of a narrowed text, one byte a character. */
napi_value LatinToString(napi_env env, const char *bytes, size_t length);

/* Either string (narrow: one byte a character), made where V8 keeps its
 * long-lived ones (the old generation) when this Node.js can: a batch's
 * texts are slices of them, and V8's young collections would copy them
 * again and again for nothing. */
napi_value OldString(napi_env env, const void *data, size_t length, bool narrow);

/* The error a reason is: a ZelkDecodeError (the class index.js defines,
 * held per instance of the addon) with .reason and, from a batch (index >=
 * 0), .index; a RangeError for memory. */
Napi::Error FailureError(Napi::Env env, int32_t reason, int64_t index);

/* A TypeError naming the function and, from a batch, the value's index. */
Napi::TypeError WrongType(Napi::Env env, const char *what, napi_value value, int64_t index);

/* Per instance of the addon (the main thread and each worker thread). */
struct InstanceData {
    Napi::FunctionReference decodeError;
};

} // namespace zelknode

#endif
