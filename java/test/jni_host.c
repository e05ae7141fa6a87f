/*
 * jni_host.c - loads the Java package's Windows DLL as a JVM would and calls
 * its native methods, where no Windows JVM is at hand (under wine): the DLL
 * is loaded by path, JNI_OnLoad and each method found by its plain name,
 * and called through a JNIEnv of this host's own that keeps strings as
 * UTF-16 units and records what the DLL throws. A wrong calling convention
 * or a missing import shows here as it would in a JVM.
 *
 * usage: zelk_jni_host DLL FILE
 *   FILE: lines "decode PACKED" or "encode TEXT" (UTF-8). Each line's result
 *   goes to standard output, a line each (UTF-8; an empty line for a value
 *   that has none), and what was thrown to standard error, as
 *   "value N: MESSAGE".
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <jni.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A string, and a char[] too: its units and their count. */
typedef struct host_string {
    jsize length;
    jchar units[];
} host_string;

/* The thread's room decode writes its text into (Native.Room). */
typedef struct host_room {
    host_string *units;
    host_string *text;
} host_room;

static struct { int pending; char message[512]; } thrown;
static int the_class, the_method, the_units_field, the_text_field;

static host_string *new_units(const jchar *units, jsize length)
{
    host_string *s = malloc(sizeof *s + (size_t)(length + 1) * sizeof(jchar));
    if (s == NULL) abort();
    s->length = length;
    memcpy(s->units, units, (size_t)length * sizeof(jchar));
    s->units[length] = 0;
    return s;
}

static host_string *from_utf8(const char *bytes, int n)
{
    int units = n ? MultiByteToWideChar(CP_UTF8, 0, bytes, n, NULL, 0) : 0;
    host_string *s = malloc(sizeof *s + (size_t)(units + 1) * sizeof(jchar));
    if (s == NULL) abort();
    s->length = units;
    if (units) MultiByteToWideChar(CP_UTF8, 0, bytes, n, (wchar_t *)s->units, units);
    s->units[units] = 0;
    return s;
}

static void write_utf8(FILE *out, const host_string *s)
{
    int n = s->length ? WideCharToMultiByte(CP_UTF8, 0, (const wchar_t *)s->units, s->length,
                                            NULL, 0, NULL, NULL) : 0;
    char *bytes = malloc((size_t)n + 1);
    if (bytes == NULL) abort();
    if (n) WideCharToMultiByte(CP_UTF8, 0, (const wchar_t *)s->units, s->length, bytes, n, NULL, NULL);
    fwrite(bytes, 1, (size_t)n, out);
    free(bytes);
}

/* The JNIEnv functions the DLL calls; a call of any other is a null pointer. */
static jclass JNICALL find_class(JNIEnv *env, const char *name)
{
    (void)env;
    (void)name;
    return (jclass)&the_class;
}
static jobject JNICALL new_global_ref(JNIEnv *env, jobject o) { (void)env; return o; }
static void JNICALL delete_local_ref(JNIEnv *env, jobject o) { (void)env; (void)o; }
static jmethodID JNICALL get_method_id(JNIEnv *env, jclass c, const char *name, const char *sig)
{
    (void)env; (void)c; (void)name; (void)sig;
    return (jmethodID)&the_method;
}
static jfieldID JNICALL get_field_id(JNIEnv *env, jclass c, const char *name, const char *sig)
{
    (void)env; (void)c; (void)sig;
    return (jfieldID)(strcmp(name, "units") == 0 ? &the_units_field : &the_text_field);
}
static jobject JNICALL get_object_field(JNIEnv *env, jobject o, jfieldID f)
{
    (void)env;
    host_room *room = (host_room *)o;
    return (jobject)(f == (jfieldID)&the_units_field ? room->units : room->text);
}
static void JNICALL set_object_field(JNIEnv *env, jobject o, jfieldID f, jobject value)
{
    (void)env;
    host_room *room = (host_room *)o;
    host_string **field = f == (jfieldID)&the_units_field ? &room->units : &room->text;
    free(*field);
    *field = (host_string *)value;
}
static jsize JNICALL get_array_length(JNIEnv *env, jarray a)
{
    (void)env;
    return ((host_string *)a)->length;
}
static jcharArray JNICALL new_char_array(JNIEnv *env, jsize n)
{
    (void)env;
    host_string *a = calloc(1, sizeof *a + (size_t)(n + 1) * sizeof(jchar));
    if (a == NULL) abort();
    a->length = n;
    return (jcharArray)a;
}
static void JNICALL set_char_array_region(JNIEnv *env, jcharArray a, jsize from, jsize n,
                                          const jchar *units)
{
    (void)env;
    memcpy(((host_string *)a)->units + from, units, (size_t)n * sizeof(jchar));
}
static jint JNICALL throw_new(JNIEnv *env, jclass c, const char *message)
{
    (void)env; (void)c;
    thrown.pending = 1;
    snprintf(thrown.message, sizeof thrown.message, "%s", message);
    return 0;
}
/* The one object the DLL makes: ZelkDecodeException(reason, message, at,
 * index), kept as its message. */
static jobject JNICALL new_object(JNIEnv *env, jclass c, jmethodID m, ...)
{
    va_list args;
    (void)env; (void)c;
    va_start(args, m);
    (void)va_arg(args, jint);
    host_string *message = (host_string *)va_arg(args, jstring);
    va_end(args);
    return (jobject)new_units(message->units, message->length);
}
static jint JNICALL throw_object(JNIEnv *env, jthrowable e)
{
    (void)env;
    const host_string *s = (const host_string *)e;
    int i;
    for (i = 0; i < s->length && i < (int)sizeof thrown.message - 1; i++)
        thrown.message[i] = (char)s->units[i];
    thrown.message[i] = 0;
    thrown.pending = 1;
    return 0;
}
static jboolean JNICALL exception_check(JNIEnv *env) { (void)env; return thrown.pending != 0; }
static jsize JNICALL get_string_length(JNIEnv *env, jstring s)
{
    (void)env;
    return ((host_string *)s)->length;
}
static void JNICALL get_string_region(JNIEnv *env, jstring s, jsize from, jsize n, jchar *to)
{
    (void)env;
    memcpy(to, ((host_string *)s)->units + from, (size_t)n * sizeof(jchar));
}
static jstring JNICALL new_string(JNIEnv *env, const jchar *units, jsize n)
{
    (void)env;
    return (jstring)new_units(units, n);
}
static jstring JNICALL new_string_utf(JNIEnv *env, const char *bytes)
{
    (void)env;
    return (jstring)from_utf8(bytes, (int)strlen(bytes));
}

static struct JNINativeInterface_ functions;
static JNIEnv env_of_host = &functions;

static jint JNICALL get_env(JavaVM *vm, void **env, jint version)
{
    (void)vm; (void)version;
    *env = &env_of_host;
    return JNI_OK;
}
static struct JNIInvokeInterface_ vm_functions;
static JavaVM vm_of_host = &vm_functions;

typedef jint(JNICALL *on_load_fn)(JavaVM *, void *);
typedef jint(JNICALL *decode_fn)(JNIEnv *, jclass, jstring, jobject, jboolean);
typedef jstring(JNICALL *encode_fn)(JNIEnv *, jclass, jstring, jint);
typedef jstring(JNICALL *version_fn)(JNIEnv *, jclass);

static FARPROC need(HMODULE dll, const char *name)
{
    FARPROC f = GetProcAddress(dll, name);
    if (f == NULL) {
        fprintf(stderr, "zelk_jni_host: the DLL has no %s\n", name);
        exit(1);
    }
    return f;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: zelk_jni_host DLL FILE\n");
        return 2;
    }
    /* Lines end in \n, as zelkimport's do. */
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    functions.FindClass = find_class;
    functions.NewGlobalRef = new_global_ref;
    functions.DeleteLocalRef = delete_local_ref;
    functions.GetMethodID = get_method_id;
    functions.GetFieldID = get_field_id;
    functions.GetObjectField = get_object_field;
    functions.SetObjectField = set_object_field;
    functions.GetArrayLength = get_array_length;
    functions.NewCharArray = new_char_array;
    functions.SetCharArrayRegion = set_char_array_region;
    functions.ThrowNew = throw_new;
    functions.NewObject = new_object;
    functions.Throw = throw_object;
    functions.ExceptionCheck = exception_check;
    functions.GetStringLength = get_string_length;
    functions.GetStringRegion = get_string_region;
    functions.NewString = new_string;
    functions.NewStringUTF = new_string_utf;
    vm_functions.GetEnv = get_env;

    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "zelk_jni_host: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    on_load_fn on_load = (on_load_fn)(void (*)(void))need(dll, "JNI_OnLoad");
    decode_fn decode = (decode_fn)(void (*)(void))need(dll, "Java_org_zelkimport_Native_decode");
    encode_fn encode = (encode_fn)(void (*)(void))need(dll, "Java_org_zelkimport_Native_encode");
    version_fn version = (version_fn)(void (*)(void))need(dll, "Java_org_zelkimport_Native_version");
    if (on_load(&vm_of_host, NULL) < JNI_VERSION_1_8) {
        fprintf(stderr, "zelk_jni_host: JNI_OnLoad refused\n");
        return 1;
    }
    host_string *v = (host_string *)version(&env_of_host, NULL);
    fprintf(stderr, "version ");
    write_utf8(stderr, v);
    fprintf(stderr, "\n");

    FILE *in = fopen(argv[2], "rb");
    if (in == NULL) {
        fprintf(stderr, "zelk_jni_host: cannot read %s\n", argv[2]);
        return 1;
    }
    static char line[1 << 18];
    host_room room = {NULL, NULL};
    int n = 0;
    while (fgets(line, sizeof line, in)) {
        size_t len = strcspn(line, "\r\n");
        line[len] = 0;
        n++;
        int is_decode = strncmp(line, "decode ", 7) == 0;
        host_string *arg = from_utf8(line + 7, (int)len - 7);
        thrown.pending = 0;
        host_string *result = NULL;
        if (is_decode) {
            /* The text's length, its units in the room's char[]; -2: in the
             * room's string. */
            jint got = decode(&env_of_host, NULL, (jstring)arg, (jobject)&room, JNI_TRUE);
            if (got >= 0) result = new_units(room.units->units, got);
            else if (got == -2) result = room.text, room.text = NULL;
        } else {
            result = (host_string *)encode(&env_of_host, NULL, (jstring)arg, 6);
        }
        if (thrown.pending) fprintf(stderr, "value %d: %s\n", n, thrown.message);
        else write_utf8(stdout, result);
        fputc('\n', stdout);
        free(arg);
        free(result);
    }
    fclose(in);
    return 0;
}
