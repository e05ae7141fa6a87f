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
#define ZELK_LOCAL_UNITS 1024

/* The longest text decode hands back through its thread's room (a char[]
 * kept from call to call, so at most this much is held a thread); a longer
 * one is made into its string here. */
#define ZELK_ROOM_UNITS 65536

static jclass g_decode_exception;
static jmethodID g_decode_exception_new;
static jclass g_illegal_argument;
static jclass g_out_of_memory;
static jfieldID g_room_units;
static jfieldID g_room_text;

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
    g_decode_exception = global_class(env, "org/zelkimport/ZelkDecodeException");
    g_illegal_argument = global_class(env, "java/lang/IllegalArgumentException");
    g_out_of_memory = global_class(env, "java/lang/OutOfMemoryError");
    if (!g_decode_exception || !g_illegal_argument || !g_out_of_memory)
        return JNI_ERR;
    g_decode_exception_new = (*env)->GetMethodID(env, g_decode_exception, "<init>",
                                                 "(ILjava/lang/String;JJ)V");
    jclass room = (*env)->FindClass(env, "org/zelkimport/Native$Room");
    if (g_decode_exception_new == NULL || room == NULL) return JNI_ERR;
    g_room_units = (*env)->GetFieldID(env, room, "units", "[C");
    g_room_text = (*env)->GetFieldID(env, room, "text", "Ljava/lang/String;");
    (*env)->DeleteLocalRef(env, room);
    if (g_room_units == NULL || g_room_text == NULL) return JNI_ERR;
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
    jchar local[ZELK_LOCAL_UNITS + 1];
} units;

/* The string's units, copied, then a zero unit, so that the core reads
 * them where they are (ZELK_TERMINATED) rather than copying them once more
 * (the JVM keeps most strings as Latin-1 bytes, so a pointer to its own
 * units would be a copy too). Returns 0 with an exception pending when
 * there is no room for them. */
static int units_of(JNIEnv *env, jstring s, units *u)
{
    u->length = (*env)->GetStringLength(env, s);
    u->data = u->local;
    if (u->length > ZELK_LOCAL_UNITS) {
        u->data = (jchar *)malloc(((size_t)u->length + 1) * sizeof(jchar));
        if (u->data == NULL) {
            throw_no_memory(env);
            return 0;
        }
    }
    (*env)->GetStringRegion(env, s, 0, u->length, u->data);
    u->data[u->length] = 0;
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

/* The three calls on one value's units, with what each takes beside them. */
typedef int32_t (*units_call)(const uint16_t *units, size_t count, int arg, zelk_text *t);

static int32_t decode_call(const uint16_t *units, size_t count, int arg, zelk_text *t)
{
    (void)arg;
    return zelk_decode16(units, count, ZELK_TO_UTF16 | ZELK_TERMINATED, NULL, t);
}

static int32_t encode_call(const uint16_t *units, size_t count, int level, zelk_text *t)
{
    return zelk_encode16(units, count, level, NULL, t);
}

static int32_t explain_call(const uint16_t *units, size_t count, int arg, zelk_text *t)
{
    (void)arg;
    return zelk_explain16(units, count, ZELK_TO_UTF16, NULL, t);
}

/* Runs `call` on the string's units: its reason, or -1 with an exception
 * pending when there was no room for a copy of them. */
static int32_t on_units(JNIEnv *env, jstring s, units_call call, int arg, zelk_text *t)
{
    units u;
    if (!units_of(env, s, &u)) return -1;
    int32_t reason = call(u.data, (size_t)u.length, arg, t);
    units_free(&u);
    return reason;
}

/* A decoded text into the thread's room: its units into room.units (made
 * larger when they do not fit), their count returned, so that the Java side
 * makes the string with the JVM's own vector copies (a string made here
 * is copied unit by unit); a text too long to keep room for goes in
 * room.text as a string, and -2 is returned. Frees the core's block. */
static jint text_into_room(JNIEnv *env, jobject room, zelk_text *t)
{
    jint n = -2;
    if (t->length > ZELK_ROOM_UNITS) {
        jstring s = string_of_text(env, t);
        if (s != NULL) (*env)->SetObjectField(env, room, g_room_text, s);
        return n;
    }
    jcharArray units = (jcharArray)(*env)->GetObjectField(env, room, g_room_units);
    if (units == NULL || (size_t)(*env)->GetArrayLength(env, units) < t->length) {
        jsize grown = units == NULL ? 0 : 2 * (*env)->GetArrayLength(env, units);
        if (grown < (jsize)t->length) grown = (jsize)t->length;
        if (grown > ZELK_ROOM_UNITS) grown = ZELK_ROOM_UNITS;
        units = (*env)->NewCharArray(env, grown);
        if (units != NULL) (*env)->SetObjectField(env, room, g_room_units, units);
    }
    if (units != NULL) {
        (*env)->SetCharArrayRegion(env, units, 0, (jsize)t->length, (const jchar *)t->data);
        n = (jint)t->length;
    }
    zelk_free(t->data);
    t->data = NULL;
    return n;
}

JNIEXPORT jint JNICALL Java_org_zelkimport_Native_decode(JNIEnv *env, jclass cls,
                                                         jstring packed, jobject room,
                                                         jboolean raise)
{
    zelk_text t;
    (void)cls;
    int32_t reason = on_units(env, packed, decode_call, 0, &t);
    if (reason == ZELK_OK) return text_into_room(env, room, &t);
    if (reason > 0 && (raise || reason == ZELK_NO_MEMORY)) throw_decode(env, &t, -1);
    return -1;
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_encode(JNIEnv *env, jclass cls,
                                                            jstring text, jint level)
{
    zelk_text t;
    (void)cls;
    int32_t reason = on_units(env, text, encode_call, (int)level, &t);
    if (reason == ZELK_OK) return string_of_ascii(env, &t);
    if (reason > 0) throw_argument(env, &t);
    return NULL;
}

JNIEXPORT jstring JNICALL Java_org_zelkimport_Native_explain(JNIEnv *env, jclass cls,
                                                             jstring packed)
{
    zelk_text t;
    (void)cls;
    int32_t reason = on_units(env, packed, explain_call, 0, &t);
    if (reason == ZELK_OK) return string_of_ascii(env, &t);
    if (reason > 0) throw_argument(env, &t);
    return NULL;
}

/* Decodes `count` values on the core's batch decoder: value i is
 * units[start .. ends[i]), start one past the end of the value before it
 * (the unit there is zero), or no value when ends[i] is -1. Returns the
 * texts one after another in one char[], lengths[i] their lengths (-1: no
 * text), so that the Java side makes the strings, on a thread of its
 * choice, without a JNI call each; or throws, with `stopAtFailure` for the
 * first failure (in order), with its index from + i. */
JNIEXPORT jcharArray JNICALL Java_org_zelkimport_Native_decodeAll(JNIEnv *env, jclass cls,
                                                                  jcharArray units, jint used,
                                                                  jintArray ends, jint count,
                                                                  jintArray lengths, jint from,
                                                                  jint jobs,
                                                                  jboolean stopAtFailure)
{
    (void)cls;
    /* One block for every value's units, each with its zero after it, so
     * the core's threads read them where they are and without the JVM. */
    zelk_value *values = (zelk_value *)calloc((size_t)count + 1, sizeof *values);
    zelk_text *results = (zelk_text *)calloc((size_t)count + 1, sizeof *results);
    jint *end = (jint *)malloc(((size_t)count + 1) * sizeof *end);
    jchar *all = (jchar *)malloc(((size_t)used + 1) * sizeof(jchar));
    if (values == NULL || results == NULL || end == NULL || all == NULL) {
        free(values);
        free(results);
        free(end);
        free(all);
        throw_no_memory(env);
        return NULL;
    }
    (*env)->GetCharArrayRegion(env, units, 0, used, all);
    (*env)->GetIntArrayRegion(env, ends, 0, count, end);
    jint start = 0;
    for (jint i = 0; i < count; i++) {
        if (end[i] < 0) continue;
        values[i].data = all + start;
        values[i].length = (size_t)(end[i] - start);
        start = end[i] + 1;
    }

    /* Short texts in blocks the core shares between them: one block freed
     * for many texts, each made on the thread that decoded it. */
    zelk_batch batch;
    memset(&batch, 0, sizeof batch);
    batch.size = sizeof batch;
    batch.flags = ZELK_TO_UTF16 | ZELK_TERMINATED | ZELK_BATCH_SHARED_BLOCKS |
                  (stopAtFailure ? ZELK_BATCH_STOP_AT_FAILURE : 0u);
    batch.jobs = jobs > 0 ? (uint32_t)jobs : 0u;
    int32_t reason = zelk_decode_batch(values, (size_t)count, &batch, results);

    /* The value to throw for: the first failure when asked to stop there,
     * else the first that had no memory, which is no fault of the value. */
    jint thrown = count;
    size_t texts = 0;
    for (jint i = 0; i < count; i++) {
        int32_t r = results[i].reason;
        if (thrown == count && r != ZELK_OK && (stopAtFailure || r == ZELK_NO_MEMORY)) thrown = i;
        if (r == ZELK_OK && results[i].data != NULL) texts += results[i].length;
        end[i] = r == ZELK_OK && results[i].data != NULL ? (jint)results[i].length : -1;
    }
    jcharArray out = NULL;
    if (thrown < count) {
        throw_decode(env, &results[thrown], (jlong)from + (jlong)thrown);
    } else if (reason == ZELK_NO_MEMORY) {
        throw_no_memory(env);
    } else if (texts > INT32_MAX) {
        (*env)->ThrowNew(env, g_out_of_memory, "ZelkImport: the texts are too long for a Java array");
    } else if ((out = (*env)->NewCharArray(env, (jsize)texts)) != NULL) {
        jchar *to = (jchar *)(*env)->GetPrimitiveArrayCritical(env, out, NULL);
        if (to != NULL) {
            size_t at = 0;
            for (jint i = 0; i < count; i++) {
                if (end[i] < 0) continue;
                memcpy(to + at, results[i].data, results[i].length * sizeof(jchar));
                at += results[i].length;
            }
            (*env)->ReleasePrimitiveArrayCritical(env, out, to, 0);
            (*env)->SetIntArrayRegion(env, lengths, 0, count, end);
        }
    }
    for (jint i = 0; i < count; i++)
        if (results[i].shape & ZELK_TEXT_HOLDS_BLOCK) zelk_free(results[i].data);
    free(values);
    free(results);
    free(end);
    free(all);
    return (*env)->ExceptionCheck(env) ? NULL : out;
}
