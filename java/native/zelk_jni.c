/*
 * zelk_jni.c - the Java package's native methods (org.zelkimport.Native):
 * Java strings handed to the core as the UTF-16 units they are, and its
 * texts made into Java strings from its units, so nothing passes through
 * UTF-8 and a lone surrogate comes back as it went in. Everything else
 * (the reasons, their messages, the batch, the explanation) is the core's;
 * this file only moves units and turns a reason into the exception the
 * Java side declares.
 */
#include <jni.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelk_core.h"

/* jchar is the core's unit. */
typedef char zelk_jchar_is_a_unit[sizeof(jchar) == sizeof(uint16_t) ? 1 : -1];

/* A short value's units are copied to the stack; a longer one's to a block. */
#define ZELK_LOCAL_UNITS 512

static jclass g_string;
static jclass g_decode_exception;
static jmethodID g_decode_exception_new;
static jclass g_illegal_argument;
static jclass g_out_of_memory;

static jclass global_class(JNIEnv *env, const char *name)
{
    jclass local = (*env)->FindClass(env, name);
    if (local == NULL) return NULL;
    jclass global = (jclass)(*env)->NewGlobalRef(env, local);
    (*env)->DeleteLocalRef(env, local);
    return global;
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved)
{
    JNIEnv *env;
    (void)reserved;
    if ((*vm)->GetEnv(vm, (void **)&env, JNI_VERSION_1_8) != JNI_OK) return JNI_ERR;
    g_string = global_class(env, "java/lang/String");
    g_decode_exception = global_class(env, "org/zelkimport/ZelkDecodeException");
    g_illegal_argument = global_class(env, "java/lang/IllegalArgumentException");
    g_out_of_memory = global_class(env, "java/lang/OutOfMemoryError");
    if (!g_string || !g_decode_exception || !g_illegal_argument || !g_out_of_memory)
        return JNI_ERR;
    g_decode_exception_new = (*env)->GetMethodID(env, g_decode_exception, "<init>",
                                                 "(ILjava/lang/String;JJ)V");
    if (g_decode_exception_new == NULL) return JNI_ERR;
    return JNI_VERSION_1_8;
}

/* The core's message for a result, with where it points when the reason
 * points at a unit of the value (its U+0000, a lone surrogate). */
static void format_message(const zelk_text *t, char line[256])
{
    const char *message = zelk_reason_message(t->reason);
    if (t->reason == ZELK_HOLDS_NUL || t->reason == ZELK_LONE_SURROGATE)
        snprintf(line, 256, "%s (at unit %llu)", message, (unsigned long long)t->at);
    else
        snprintf(line, 256, "%s", message);
}

static void throw_class(JNIEnv *env, jclass cls, const zelk_text *t)
{
    char line[256];
    format_message(t, line);
    (*env)->ThrowNew(env, cls, line);
}

/* A value that has no text: ZelkDecodeException, with its index in a batch
 * (-1 for a single value). Running out of memory is the JVM's own error. */
static void throw_decode(JNIEnv *env, const zelk_text *t, jlong index)
{
    if (t->reason == ZELK_NO_MEMORY) {
        throw_class(env, g_out_of_memory, t);
        return;
    }
    char line[256];
    format_message(t, line);
    jstring message = (*env)->NewStringUTF(env, line);
    if (message == NULL) return;
    jobject e = (*env)->NewObject(env, g_decode_exception, g_decode_exception_new,
                                  (jint)t->reason, message, (jlong)t->at, index);
    if (e != NULL) (*env)->Throw(env, (jthrowable)e);
}

/* Encode's and explain's refusals are of their argument (U+0000, a level
 * past 9, too long), or of memory. */
static void throw_argument(JNIEnv *env, const zelk_text *t)
{
    throw_class(env, t->reason == ZELK_NO_MEMORY ? g_out_of_memory : g_illegal_argument, t);
}

static void throw_no_memory(JNIEnv *env)
{
    (*env)->ThrowNew(env, g_out_of_memory, "ZelkImport: no memory for a copy of the value");
}

typedef struct units {
    jchar *data;
    jsize length;
    jchar local[ZELK_LOCAL_UNITS];
} units;

/* The string's units, copied (the JVM keeps most strings as Latin-1
 * bytes, so a pointer to its own units would be a copy too). Returns 0 with
 * an exception pending when there is no room for them. */
static int units_of(JNIEnv *env, jstring s, units *u)
{
    u->length = (*env)->GetStringLength(env, s);
    u->data = u->local;
    if (u->length > ZELK_LOCAL_UNITS) {
        u->data = (jchar *)malloc((size_t)u->length * sizeof(jchar));
        if (u->data == NULL) {
            throw_no_memory(env);
            return 0;
        }
    }
    (*env)->GetStringRegion(env, s, 0, u->length, u->data);
    return 1;
}

static void units_free(units *u)
{
    if (u->data != u->local) free(u->data);
}

/* A decoded text as a Java string; it frees the core's block. */
static jstring string_of_text(JNIEnv *env, zelk_text *t)
{
    jstring s = NULL;
    if (t->length > INT32_MAX)
        (*env)->ThrowNew(env, g_out_of_memory, "ZelkImport: the text is too long for a Java string");
    else
        s = (*env)->NewString(env, (const jchar *)t->data, (jsize)t->length);
    zelk_free(t->data);
    t->data = NULL;
    return s;
}

/* Digits or JSON, ASCII only: the JVM's modified UTF-8 reads them as they are. */
static jstring string_of_ascii(JNIEnv *env, zelk_text *t)
{
    jstring s = NULL;
    if (t->length > INT32_MAX)
        (*env)->ThrowNew(env, g_out_of_memory, "ZelkImport: the result is too long for a Java string");
    else
        s = (*env)->NewStringUTF(env, (const char *)t->data);
    zelk_free(t->data);
    t->data = NULL;
    return s;
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_version(JNIEnv *env, jclass cls)
{
    (void)cls;
    return (*env)->NewStringUTF(env, zelk_version());
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_reasonCode(JNIEnv *env, jclass cls,
                                                                jint reason)
{
    (void)cls;
    return (*env)->NewStringUTF(env, zelk_reason_code(reason));
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_reasonName(JNIEnv *env, jclass cls,
                                                                jint reason)
{
    (void)cls;
    return (*env)->NewStringUTF(env, zelk_reason_name(reason));
}

JNIEXPORT jint JNICALL Java_org_zelkimport_Native_reasonCount(JNIEnv *env, jclass cls)
{
    (void)env;
    (void)cls;
    return ZELK_REASON_COUNT;
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_decode(JNIEnv *env, jclass cls,
                                                            jstring packed, jboolean raise)
{
    units u;
    zelk_text t;
    (void)cls;
    if (!units_of(env, packed, &u)) return NULL;
    int32_t reason = zelk_decode16(u.data, (size_t)u.length, ZELK_TO_UTF16, NULL, &t);
    units_free(&u);
    if (reason == ZELK_OK) return string_of_text(env, &t);
    if (raise || reason == ZELK_NO_MEMORY) throw_decode(env, &t, -1);
    return NULL;
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_encode(JNIEnv *env, jclass cls,
                                                            jstring text, jint level)
{
    units u;
    zelk_text t;
    (void)cls;
    if (!units_of(env, text, &u)) return NULL;
    int32_t reason = zelk_encode16(u.data, (size_t)u.length, (int)level, NULL, &t);
    units_free(&u);
    if (reason == ZELK_OK) return string_of_ascii(env, &t);
    throw_argument(env, &t);
    return NULL;
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_explain(JNIEnv *env, jclass cls,
                                                             jstring packed)
{
    units u;
    zelk_text t;
    (void)cls;
    if (!units_of(env, packed, &u)) return NULL;
    int32_t reason = zelk_explain16(u.data, (size_t)u.length, ZELK_TO_UTF16, NULL, &t);
    units_free(&u);
    if (reason == ZELK_OK) return string_of_ascii(env, &t);
    throw_argument(env, &t);
    return NULL;
}

/* The batch's results become Java strings on the calling thread as each
 * piece is final (the core's `ready`), while the next pieces decode; a JNI
 * failure there (no room for a string) stops the rest. */
typedef struct batch_context {
    JNIEnv *env;
    jobjectArray out;
    jint from;
    zelk_text *results;
    int failed;
} batch_context;

static void ZELK_CALL batch_ready(size_t first, size_t count, void *context)
{
    batch_context *b = (batch_context *)context;
    JNIEnv *env = b->env;
    for (size_t i = first; i < first + count && !b->failed; i++) {
        zelk_text *t = &b->results[i];
        if (t->reason != ZELK_OK || t->data == NULL) continue;
        jstring s = string_of_text(env, t);
        if (s == NULL) {
            b->failed = 1;
            break;
        }
        (*env)->SetObjectArrayElement(env, b->out, b->from + (jsize)i, s);
        (*env)->DeleteLocalRef(env, s);
    }
}

static int ZELK_CALL batch_stop(void *context)
{
    return ((batch_context *)context)->failed;
}

/* Decodes packed[from .. to) (null elements are no value and give null) on
 * the core's batch decoder into out[from .. to): the results in order, a
 * failure as null or, with `stopAtFailure`, the first failure (in order)
 * thrown with its index in `packed`. */
JNIEXPORT void JNICALL Java_org_zelkimport_Native_decodeAll(JNIEnv *env, jclass cls,
                                                                jobjectArray packed,
                                                                jobjectArray out, jint from,
                                                                jint to, jint jobs,
                                                                jboolean stopAtFailure)
{
    (void)cls;
    size_t count = to > from ? (size_t)(to - from) : 0;
    if (count == 0) return;

    /* One block for every value's units, so the core's threads read them
     * without the JVM. */
    size_t total = 0;
    for (jint i = from; i < to; i++) {
        jstring s = (jstring)(*env)->GetObjectArrayElement(env, packed, i);
        if (s == NULL) continue;
        total += (size_t)(*env)->GetStringLength(env, s);
        (*env)->DeleteLocalRef(env, s);
    }
    zelk_value *values = (zelk_value *)calloc(count, sizeof *values);
    zelk_text *results = (zelk_text *)calloc(count, sizeof *results);
    jchar *all = (jchar *)malloc((total ? total : 1) * sizeof(jchar));
    if (values == NULL || results == NULL || all == NULL) {
        free(values);
        free(results);
        free(all);
        throw_no_memory(env);
        return;
    }
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        jstring s = (jstring)(*env)->GetObjectArrayElement(env, packed, from + (jint)i);
        if (s == NULL) continue;
        jsize n = (*env)->GetStringLength(env, s);
        (*env)->GetStringRegion(env, s, 0, n, all + at);
        (*env)->DeleteLocalRef(env, s);
        values[i].data = all + at;
        values[i].length = (size_t)n;
        at += (size_t)n;
    }

    batch_context context = {env, out, from, results, 0};
    zelk_batch batch;
    memset(&batch, 0, sizeof batch);
    batch.size = sizeof batch;
    batch.flags = ZELK_TO_UTF16 | (stopAtFailure ? ZELK_BATCH_STOP_AT_FAILURE : 0u);
    batch.jobs = jobs > 0 ? (uint32_t)jobs : 0u;
    batch.stop = batch_stop;
    batch.ready = batch_ready;
    batch.context = &context;
    int32_t reason = zelk_decode_batch(values, count, &batch, results);

    /* The value to throw for: the first failure when asked to stop there,
     * else the first that had no memory, which is no fault of the value. */
    size_t thrown = count;
    for (size_t i = 0; i < count; i++) {
        int32_t r = results[i].reason;
        if (thrown == count && r != ZELK_OK && (stopAtFailure || r == ZELK_NO_MEMORY)) thrown = i;
        zelk_free(results[i].data);
    }
    if (!context.failed) {
        if (thrown < count)
            throw_decode(env, &results[thrown], (jlong)from + (jlong)thrown);
        else if (reason == ZELK_NO_MEMORY)
            throw_no_memory(env);
    }
    free(values);
    free(results);
    free(all);
}
