/*
 * zelkimport.c - the SQLite functions zelk_decode, zelk_decode_or_error,
 * zelk_encode and zelk_explain, as a loadable extension (entry point
 * sqlite3_zelkimport_init).
 *
 * SQLite text is UTF-8 here (the functions are registered for it, so SQLite
 * converts other encodings' text before the call). A value that is not valid
 * UTF-8, such as a blob, is treated as bad data like any other.
 */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "zelk_core.h"

/* An error naming the function and the reason's message. */
static void
report(sqlite3_context *context, const char *function, int32_t reason)
{
    char *message;

    if (reason == ZELK_NO_MEMORY) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (reason == ZELK_STOPPED) {
        /* The statement was interrupted: it fails as SQLite's own would. */
        sqlite3_result_error_code(context, SQLITE_INTERRUPT);
        return;
    }
    message = sqlite3_mprintf("%s: %s", function, zelk_reason_message(reason));
    if (message == NULL) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_result_error(context, message, -1);
    sqlite3_free(message);
}

/* What one call of the core is given: the slot of the result's block, and
 * for a diagnosis the connection whose interrupt stops it. */
struct Call {
    void *block;
    sqlite3 *db;
};

/* A result's block from sqlite3_malloc64, so SQLite frees it; kept in the
 * call's slot, as a call that fails after asking leaves it to us. */
static void *ZELK_CALL
result_alloc(size_t bytes, void *context)
{
    struct Call *call = (struct Call *)context;

    call->block = sqlite3_malloc64(bytes);
    return call->block;
}

/* Asked by the core between the pieces of a long diagnosis: whether
 * sqlite3_interrupt was called on the connection. SQLite 3.40 (Debian 12's)
 * has no sqlite3_is_interrupted; but while a statement runs the flag stays
 * set, and SQLite's parser refuses new SQL on an interrupted connection with
 * SQLITE_INTERRUPT, so preparing a statement of no work asks it. A progress
 * handler is SQLite's to ask, between the statement's steps. */
static int ZELK_CALL
interrupted(void *context)
{
    struct Call *call = (struct Call *)context;
    sqlite3_stmt *probe = NULL;
    const int rc = sqlite3_prepare_v2(call->db, "SELECT 1", -1, &probe, NULL);

    sqlite3_finalize(probe);
    return rc == SQLITE_INTERRUPT;
}

/* What the functions ask of the core. */
enum Work { DECODE, EXPLAIN, ENCODE };

/* The core's call with SQLite's blocks: on failure, a block it had asked for
 * is freed here. `arg` is the flags, or for ENCODE the level. With `db`, a
 * long diagnosis stops at its interrupt. */
static int32_t
call_core(enum Work work, const char *s, size_t length, uint32_t arg, sqlite3 *db,
          zelk_text *t)
{
    struct Call slot = {NULL, db};
    const zelk_hooks hooks = {sizeof(zelk_hooks), db != NULL ? interrupted : NULL, result_alloc,
                              NULL, &slot};
    int32_t reason;

    switch (work) {
    case DECODE: reason = zelk_decode8(s, length, arg, &hooks, t); break;
    case EXPLAIN: reason = zelk_explain8(s, length, arg, &hooks, t); break;
    default: reason = zelk_encode8(s, length, (int)arg, &hooks, t); break;
    }
    if (reason != ZELK_OK)
        sqlite3_free(slot.block);
    return reason;
}

/* A result, or NULL for an SQL NULL (which gives NULL); null also when
 * SQLite had no memory for the value's text, which is reported. */
static const char *
value_text(sqlite3_context *context, sqlite3_value *value, size_t *length)
{
    const char *s;

    if (sqlite3_value_type(value) == SQLITE_NULL)
        return NULL;
    s = (const char *)sqlite3_value_text(value);
    *length = (size_t)sqlite3_value_bytes(value);
    if (s == NULL)
        sqlite3_result_error_nomem(context);
    return s;
}

/* Hands SQLite a block result_alloc gave, holding `length` bytes and a NUL. */
static void
result_text(sqlite3_context *context, const zelk_text *t)
{
    sqlite3_result_text64(context, (char *)t->data, t->length, sqlite3_free, SQLITE_UTF8);
}

/* The result of a function whose every failure is an error. */
static void
answer(sqlite3_context *context, const char *function, const zelk_text *t)
{
    if (t->reason != ZELK_OK)
        report(context, function, t->reason);
    else
        result_text(context, t);
}

/* The decoding both functions share; the user data says whether a value
 * that gives no text is an error or NULL. Out of memory is always an
 * error: it says nothing about the value. The diagnosis that names why a
 * value is not packed text runs only for the error, on its own call, which
 * the statement's interrupt stops (a value that inflates far past its
 * capacity takes milliseconds to name). */
static void
decode(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const int raise = sqlite3_user_data(context) != NULL;
    size_t length = 0;
    const char *s = value_text(context, argv[0], &length);
    zelk_text t;

    (void)argc;
    if (s == NULL)
        return;
    if (call_core(DECODE, s, length, ZELK_TO_UTF8 | ZELK_NO_DIAGNOSIS, NULL, &t) == ZELK_OK) {
        result_text(context, &t);
        return;
    }
    if (raise && t.reason == ZELK_NOT_PACKED)
        call_core(DECODE, s, length, ZELK_TO_UTF8, sqlite3_context_db_handle(context), &t);
    if (raise || t.reason == ZELK_NO_MEMORY)
        report(context, raise ? "zelk_decode_or_error" : "zelk_decode", t.reason);
}

/* zelk_explain: the explanation as JSON text, naming what makes zelk_decode
 * give NULL; NULL gives NULL. An interrupt stops its diagnosis. */
static void
explain(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    size_t length = 0;
    const char *s = value_text(context, argv[0], &length);
    zelk_text t;

    (void)argc;
    if (s == NULL)
        return;
    call_core(EXPLAIN, s, length, ZELK_TO_UTF8, sqlite3_context_db_handle(context), &t);
    answer(context, "zelk_explain", &t);
}

static void
encode(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    int level = ZELK_DEFAULT_LEVEL;
    size_t length = 0;
    const char *s;
    zelk_text t;

    if (sqlite3_value_type(argv[0]) == SQLITE_NULL ||
        (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_NULL))
        return;
    if (argc > 1) {
        const sqlite3_int64 asked = sqlite3_value_int64(argv[1]);
        if (sqlite3_value_numeric_type(argv[1]) != SQLITE_INTEGER || asked < 0 || asked > 9) {
            sqlite3_result_error(context, "zelk_encode: level must be an integer from 0 to 9", -1);
            return;
        }
        level = (int)asked;
    }
    s = value_text(context, argv[0], &length);
    if (s == NULL)
        return;
    call_core(ENCODE, s, length, (uint32_t)level, NULL, &t);
    answer(context, "zelk_encode", &t);
}

#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int
sqlite3_zelkimport_init(sqlite3 *db, char **error, const sqlite3_api_routines *api)
{
    /* Same answer for the same value, and nothing a hostile schema could
     * misuse: safe in indexes, generated columns and views. */
    static const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    static int raise = 1;
    int rc;

    (void)error;
    SQLITE_EXTENSION_INIT2(api);
    rc = sqlite3_create_function(db, "zelk_decode", 1, flags, NULL, decode, NULL, NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "zelk_decode_or_error", 1, flags, &raise, decode,
                                     NULL, NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "zelk_encode", 1, flags, NULL, encode, NULL, NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "zelk_encode", 2, flags, NULL, encode, NULL, NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "zelk_explain", 1, flags, NULL, explain, NULL, NULL);
    return rc;
}
