/*
 * values.cpp - JavaScript values to units, texts to strings, failures to
 * errors.
 */
#include "values.h"

#include <stdlib.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

namespace zelknode {

UnitBuffer::~UnitBuffer() { free(data_); }

bool UnitBuffer::Reserve(size_t units, size_t keep)
{
    if (units <= capacity_)
        return true;
    if (units > SIZE_MAX / 4 / sizeof(uint16_t))
        return false;
    /* Half as much again: a batch's piece grows a value at a time. What is
     * kept moves with realloc; with nothing to keep, the old block goes
     * first, so that the two are never held at once. */
    const size_t want = std::max({units, capacity_ + capacity_ / 2, size_t(1024)});
    if (keep == 0) {
        free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }
    uint16_t *grown = (uint16_t *)realloc(data_, want * sizeof(uint16_t));
    if (grown == nullptr)
        return false;
    data_ = grown;
    capacity_ = want;
    return true;
}

// All or nothing: the contents go too, and the next Reserve starts again from 1024.
void UnitBuffer::Trim(size_t most)
{
    if (capacity_ <= most)
        return;
    free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

Read AppendValue(napi_env env, napi_value value, UnitBuffer *buf, size_t at, size_t *length,
                 int32_t *refused)
{
    *refused = ZELK_OK;
    *length = 0;
    napi_valuetype type;
    if (napi_typeof(env, value, &type) != napi_ok)
        return Read::kWrongType;
    if (type == napi_string) {
        /* Most values fit what is left of the buffer: one copy, and the
         * length asked for only when they may not have. */
        size_t room = buf->capacity() > at ? buf->capacity() - at : 0;
        size_t n = 0;
        if (room >= 64) {
            if (napi_get_value_string_utf16(env, value, (char16_t *)buf->data() + at, room, &n) !=
                napi_ok)
                return Read::kWrongType;
        }
        if (room < 64 || n + 1 >= room) {
            if (napi_get_value_string_utf16(env, value, nullptr, 0, &n) != napi_ok)
                return Read::kWrongType;
            if (!buf->Reserve(at + n + 1, at)) {
                *refused = ZELK_NO_MEMORY;
                return Read::kUnits;
            }
            napi_get_value_string_utf16(env, value, (char16_t *)buf->data() + at, n + 1, &n);
        }
        /* A U+0000 in a string is left to what reads the units (the core's
         * decode and explain, the packer), which refuse it by its position. */
        buf->data()[at + n] = 0;
        *length = n;
        return Read::kUnits;
    }
    if (type != napi_object)
        return Read::kWrongType;
    bool typed = false;
    napi_is_typedarray(env, value, &typed);
    if (!typed)
        return Read::kWrongType;
    napi_typedarray_type kind;
    size_t n;
    void *bytes;
    if (napi_get_typedarray_info(env, value, &kind, &n, &bytes, nullptr, nullptr) != napi_ok ||
        kind != napi_uint8_array)
        return Read::kWrongType;
    if (!buf->Reserve(at + n + 1, at)) {
        *refused = ZELK_NO_MEMORY;
        return Read::kUnits;
    }
    /* A Buffer is rare beside strings, and short: a plain loop, which the
     * compiler widens a block at a time anyway. */
    const uint8_t *from = (const uint8_t *)bytes;
    uint16_t *to = buf->data() + at;
    unsigned bits = 0;
    bool nul = false;
    for (size_t i = 0; i < n; ++i) {
        bits |= from[i];
        nul |= from[i] == 0;
        to[i] = from[i];
    }
    to[n] = 0;
    *length = n;
    if (nul)
        *refused = ZELK_HOLDS_NUL;
    else if (bits & 0x80)
        *refused = ZELK_NOT_ASCII;
    return Read::kUnits;
}

napi_value TextToString(napi_env env, const uint16_t *units, size_t length)
{
    napi_value s = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_create_string_utf16(env, (const char16_t *)units, length, &s),
                         nullptr);
    return s;
}

napi_value LatinToString(napi_env env, const char *bytes, size_t length)
{
    napi_value s = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_create_string_latin1(env, bytes, length, &s), nullptr);
    return s;
}

namespace {

void *Lookup(const char *name)
{
#ifdef _WIN32
    (void)name;
    return nullptr;
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

using MakeLatin = napi_status (*)(napi_env, const char *, size_t, napi_value *);
using MakeText = napi_status (*)(napi_env, const char16_t *, size_t, napi_value *);

} // namespace

napi_value OldString(napi_env env, const void *data, size_t length, bool narrow)
{
    /* A property key is made where V8 keeps its long-lived strings; a
     * Node.js without these calls (18, early 20) gets a plain string. */
    static const MakeLatin latin1 = (MakeLatin)Lookup("node_api_create_property_key_latin1");
    static const MakeText utf16 = (MakeText)Lookup("node_api_create_property_key_utf16");
    napi_value s = nullptr;
    if (narrow && latin1 != nullptr) {
        NAPI_THROW_IF_FAILED(env, latin1(env, (const char *)data, length, &s), nullptr);
    } else if (!narrow && utf16 != nullptr) {
        NAPI_THROW_IF_FAILED(env, utf16(env, (const char16_t *)data, length, &s), nullptr);
    } else {
        s = narrow ? LatinToString(env, (const char *)data, length)
                   : TextToString(env, (const uint16_t *)data, length);
    }
    return s;
}

Napi::Error FailureError(Napi::Env env, int32_t reason, int64_t index)
{
    if (reason == ZELK_NO_MEMORY) {
        Napi::Error e = Napi::RangeError::New(env, "zelkimport: out of memory");
        e.Set("code", Napi::String::New(env, "ERR_ZELK_OUT_OF_MEMORY"));
        return e;
    }
    std::string message = zelk_reason_message(reason);
    if (index >= 0)
        message = "value " + std::to_string(index) + ": " + message;
    InstanceData *data = env.GetInstanceData<InstanceData>();
    Napi::Value args[3] = {Napi::String::New(env, message),
                           Napi::String::New(env, zelk_reason_name(reason)),
                           index >= 0 ? Napi::Number::New(env, (double)index) : env.Undefined()};
    Napi::Object error = data->decodeError.New({args[0], args[1], args[2]});
    return Napi::Error(env, error);
}

Napi::TypeError WrongType(Napi::Env env, const char *what, napi_value value, int64_t index)
{
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    // In the order of napi_valuetype, which indexes it; a type past the end becomes "?".
    static const char *const kNames[] = {"undefined", "null",   "a boolean", "a number",
                                         "a string",  "a symbol", "an object", "a function",
                                         "an external", "a bigint"};
    const char *name = (unsigned)type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "?";
    std::string message = std::string(what) + ": ";
    if (index >= 0)
        message += "value " + std::to_string(index) + " is " + name +
                   ", not a string or a Buffer";
    else
        message += std::string("expected a string or a Buffer, not ") + name;
    Napi::TypeError e = Napi::TypeError::New(env, message);
    e.Set("code", Napi::String::New(env, "ERR_INVALID_ARG_TYPE"));
    return e;
}

} // namespace zelknode
