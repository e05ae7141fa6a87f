/*
 * addon.cpp - the zelkimport addon: decode, the batch behind decodeMany,
 * encode and explain for JavaScript values. index.js checks the options and
 * gives the API its shape; everything that knows packed text is the core's,
 * reached through its C interface (zelk_core.h) alone, as every binding
 * reaches it.
 */
#include <string>

#include "batch.h"
#include "values.h"

namespace zelknode {

namespace {

/* The thread's units for decode and encode, kept from call to call unless a
 * long value made them large. */
thread_local UnitBuffer t_units;
constexpr size_t kKeepUnits = 1 << 16;

/* setup(ZelkDecodeError): the class failures are thrown as, held by this
 * instance of the addon (each worker thread loads its own). */
Napi::Value Setup(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    InstanceData *data = new InstanceData;
    data->decodeError = Napi::Persistent(info[0].As<Napi::Function>());
    env.SetInstanceData(data);
    return env.Undefined();
}

/* Reads decode's or encode's one argument into t_units; throws for a value
 * of the wrong type. */
size_t ArgumentUnits(const Napi::CallbackInfo &info, const char *what, int32_t *refused)
{
    size_t length;
    if (AppendValue(info.Env(), info[0], &t_units, 0, &length, refused) != Read::kUnits)
        throw WrongType(info.Env(), what, info[0], -1);
    return length;
}

Napi::Value Decode(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    int32_t reason;
    const size_t length = ArgumentUnits(info, "decode", &reason);
    zelk_text t;
    if (reason == ZELK_OK)
        reason = zelk_decode16(t_units.data(), length, ZELK_TO_UTF16 | ZELK_TERMINATED, nullptr,
                               &t);
    t_units.Trim(kKeepUnits);
    if (reason != ZELK_OK)
        throw FailureError(env, reason, -1);
    napi_value s = TextToString(env, (const uint16_t *)t.data, t.length);
    zelk_free(t.data);
    return Napi::Value(env, s);
}

/* decodeBatchSync(values: Array, jobs, stopAtFailure, spans, take) */
Napi::Value DecodeBatchSync(const Napi::CallbackInfo &info)
{
    Batch batch(info.Env(), info[0].As<Napi::Array>(),
                (size_t)info[1].As<Napi::Number>().Int64Value(), info[2].ToBoolean(),
                "decodeManySync", info[3].As<Napi::Int32Array>(), info[4].As<Napi::Function>());
    return batch.RunSync();
}

/* decodeMany's batch across turns of the event loop: each decoded piece
 * comes back to it through a thread-safe function, which makes the piece's
 * strings and starts the next. */
struct AsyncBatch {
    AsyncBatch(Napi::Env env, Napi::Array values, size_t jobs, bool stopAtFailure,
               Napi::Int32Array spans, Napi::Function take)
        : deferred(Napi::Promise::Deferred::New(env)),
          batch(env, values, jobs, stopAtFailure, "decodeMany", spans, take)
    {
    }
    Napi::Promise::Deferred deferred;
    Napi::ThreadSafeFunction tsfn;
    /* Last, so that it goes first: its threads are joined before the
     * function they call is gone. */
    Batch batch;

    /* A piece's strings are made on turns of the event loop of their own
     * (setImmediate), a share of them a turn, so timers and I/O run between
     * them: the function's queue would otherwise run each piece that came
     * back meanwhile at once, the whole batch in one turn. One chain of
     * turns runs at a time (`chained`); a piece decoded meanwhile is taken
     * up by it, and a call for a piece already taken does nothing. */
    static void PieceDone(void *context)
    {
        AsyncBatch *self = (AsyncBatch *)context;
        self->tsfn.NonBlockingCall([self](Napi::Env env, Napi::Function) {
            if (self->over || self->chained)
                return;
            self->chained = true;
            self->Later(env);
        });
    }

    void Later(Napi::Env env)
    {
        Napi::Function later = env.Global().Get("setImmediate").As<Napi::Function>();
        later.Call({Napi::Function::New(env, [this](const Napi::CallbackInfo &info) {
            Advance(info.Env());
        })});
    }

    void Advance(Napi::Env env)
    {
        /* A piece may have come back just before the batch was abandoned;
         * the queue still runs its call (the finalizer waits for it). */
        if (over)
            return;
        try {
            switch (batch.Advance()) {
            case Batch::kAgain: Later(env); return;
            case Batch::kWait: chained = false; return;
            case Batch::kOver: break;
            }
            deferred.Resolve(batch.Finished());
        } catch (const Napi::Error &e) {
            batch.Abandon();
            deferred.Reject(e.Value());
        }
        /* The finalizer deletes this once the function is released. */
        over = true;
        tsfn.Release();
    }

    bool chained = false;
    bool over = false;
};

/* decodeBatch(values: Array, jobs, stopAtFailure, spans, take): Promise,
 * resolved once every text is handed to take */
Napi::Value DecodeBatch(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    Napi::Array values = info[0].As<Napi::Array>();
    AsyncBatch *self = new AsyncBatch(env, values, (size_t)info[1].As<Napi::Number>().Int64Value(),
                                      info[2].ToBoolean(), info[3].As<Napi::Int32Array>(),
                                      info[4].As<Napi::Function>());
    Napi::Promise promise = self->deferred.Promise();
    if (values.Length() == 0) {
        self->deferred.Resolve(env.Undefined());
        delete self;
        return promise;
    }
    self->tsfn = Napi::ThreadSafeFunction::New(
        env, Napi::Function::New(env, [](const Napi::CallbackInfo &) {}), "zelkimport.decodeMany",
        0, 1, self, [](Napi::Env, void *, AsyncBatch *batch) { delete batch; }, (void *)nullptr);
    try {
        self->batch.Start(&AsyncBatch::PieceDone, self);
    } catch (const Napi::Error &e) {
        self->batch.Abandon();
        self->deferred.Reject(e.Value());
        self->over = true;
        self->tsfn.Release();
    }
    return promise;
}

/* Each thread's packer keeps the compressors' state from one text to the
 * next; where none could be made, each text gets its own (a null packer). */
struct ThreadPacker {
    zelk_packer *packer = zelk_packer_new();
    ~ThreadPacker() { zelk_packer_free(packer); }
};
thread_local ThreadPacker t_packer;

Napi::Error EncodeError(Napi::Env env, int32_t reason, const char *message)
{
    Napi::Error e = Napi::RangeError::New(env, std::string("encode: ") + message);
    e.Set("reason", Napi::String::New(env, zelk_reason_name(reason)));
    e.Set("code", Napi::String::New(env, std::string("ERR_ZELK_") + zelk_reason_code(reason)));
    return e;
}

/* encode(text: string, level) */
Napi::Value Encode(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    if (!info[0].IsString())
        throw Napi::TypeError::New(env, "encode: expected a string");
    int32_t reason;
    const size_t length = ArgumentUnits(info, "encode", &reason);
    const int level = info[1].As<Napi::Number>().Int32Value();
    zelk_text t;
    if (reason == ZELK_OK)
        reason = zelk_packer_encode16(t_packer.packer, t_units.data(), length, level, nullptr, &t);
    t_units.Trim(kKeepUnits);
    if (reason == ZELK_NO_MEMORY)
        throw FailureError(env, ZELK_NO_MEMORY, -1);
    if (reason == ZELK_HOLDS_NUL)
        throw EncodeError(env, ZELK_HOLDS_NUL,
                          "the text holds U+0000, where a decoded text would end");
    if (reason != ZELK_OK)
        throw EncodeError(env, ZELK_CANNOT_PACK,
                          "the text is longer than the largest packed text the library reads");
    napi_value s = nullptr;
    const napi_status made = napi_create_string_latin1(env, (const char *)t.data, t.length, &s);
    zelk_free(t.data);
    NAPI_THROW_IF_FAILED(env, made, Napi::Value());
    return Napi::Value(env, s);
}

/* explainJson(packed): the explanation every front end gives, as the core
 * writes it; index.js parses it. */
Napi::Value ExplainJson(const Napi::CallbackInfo &info)
{
    Napi::Env env = info.Env();
    int32_t refused;
    const size_t length = ArgumentUnits(info, "explain", &refused);
    zelk_text t;
    /* A string carries lone surrogates: decode refuses nothing of the text.
     * A Buffer past ASCII is refused as decode refuses it. */
    const uint32_t flags = 0;
    int32_t reason;
    if (refused == ZELK_NOT_ASCII) {
        const char *bytes = nullptr;
        size_t n = 0;
        napi_get_buffer_info(env, info[0], (void **)&bytes, &n);
        reason = zelk_explain8(bytes, n, flags | ZELK_FROM_ASCII, nullptr, &t);
    } else {
        reason = zelk_explain16(t_units.data(), length, flags, nullptr, &t);
    }
    t_units.Trim(kKeepUnits);
    if (reason != ZELK_OK)
        throw FailureError(env, ZELK_NO_MEMORY, -1);
    Napi::String json = Napi::String::New(env, (const char *)t.data, t.length);
    zelk_free(t.data);
    return json;
}

Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    exports.Set("setup", Napi::Function::New(env, Setup, "setup"));
    exports.Set("decode", Napi::Function::New(env, Decode, "decode"));
    exports.Set("decodeBatch", Napi::Function::New(env, DecodeBatch, "decodeBatch"));
    exports.Set("decodeBatchSync", Napi::Function::New(env, DecodeBatchSync, "decodeBatchSync"));
    exports.Set("turnValues", Napi::Number::New(env, (double)Batch::kTurnValues));
    exports.Set("spanLatin", Napi::Number::New(env, Batch::kSpanLatin));
    exports.Set("spanWide", Napi::Number::New(env, Batch::kSpanWide));
    exports.Set("encode", Napi::Function::New(env, Encode, "encode"));
    exports.Set("explainJson", Napi::Function::New(env, ExplainJson, "explainJson"));
    exports.Set("version", Napi::String::New(env, zelk_version()));
    exports.Set("processorCount", Napi::Number::New(env, zelk_processor_count()));
    /* The core's reason table, by number, for the error class (js/zelk_common.js). */
    Napi::Array reasons = Napi::Array::New(env, ZELK_REASON_COUNT);
    for (int32_t r = 0; r < ZELK_REASON_COUNT; ++r) {
        Napi::Object row = Napi::Object::New(env);
        row.Set("code", zelk_reason_code(r));
        row.Set("name", zelk_reason_name(r));
        row.Set("message", zelk_reason_message(r));
        reasons.Set((uint32_t)r, row);
    }
    exports.Set("reasons", reasons);
    return exports;
}

} // namespace

} // namespace zelknode

static Napi::Object InitModule(Napi::Env env, Napi::Object exports)
{
    return zelknode::Init(env, exports);
}

NODE_API_MODULE(zelkimport, InitModule)
