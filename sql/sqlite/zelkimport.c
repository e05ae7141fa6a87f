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

#include "zelk_sql.h"

/* The value's units, NUL-terminated, in a block from sqlite3_malloc64. */
static ZelkSqlStatus
value_to_units(sqlite3_value *value, ZelkUnit **units, size_t *count)
{
    const char *s = (const char *)sqlite3_value_text(value);
    const size_t length = (size_t)sqlite3_value_bytes(value);
    ZelkSqlStatus status;

    if (s == NULL)
        return kZelkNoMemory; /* NULL itself never gets here */
    *units = sqlite3_malloc64((length + 1) * sizeof(ZelkUnit));
    if (*units == NULL)
        return kZelkNoMemory;
    status = ZelkUtf8ToUnits(s, length, *units, count);
    if (status != kZelkOk) {
        sqlite3_free(*units);
        *units = NULL;
    }
    return status;
}

/* An error for `status`, in `words` when given (a diagnosis's), else the
 * status's own reason. */
static void
report_words(sqlite3_context *context, const char *function, ZelkSqlStatus status,
             const char *words)
{
    if (status == kZelkNoMemory || words == NULL) {
        sqlite3_result_error_nomem(context);
    } else {
        char *message = sqlite3_mprintf("%s: %s", function, words);
        if (message == NULL) {
            sqlite3_result_error_nomem(context);
            return;
        }
        sqlite3_result_error(context, message, -1);
        sqlite3_free(message);
    }
}

static void
report(sqlite3_context *context, const char *function, ZelkSqlStatus status)
{
    report_words(context, function, status, ZelkSqlReason(status));
}

/* A result's block, from sqlite3_malloc64: room for the terminator it gets
 * and for what the decoder may scribble past what it asks for. */
static char *
result_alloc(size_t bytes, void *context)
{
    char **target = (char **)context;

    *target = sqlite3_malloc64(bytes + ZELK_UTF8_SLACK);
    return *target;
}

static void
result_text(sqlite3_context *context, char *text, size_t length)
{
    text[length] = '\0';
    sqlite3_result_text64(context, text, length, sqlite3_free, SQLITE_UTF8);
}

/* The decoding both functions share; the user data says whether a value
 * that gives no text is an error or NULL. Out of memory is always an
 * error: it says nothing about the value. */
static void
decode(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const int raise = sqlite3_user_data(context) != NULL;
    const char *name = raise ? "zelk_decode_or_error" : "zelk_decode";
    ZelkUnit *units;
    size_t count, bytes, lone_at;
    unsigned lone_unit;
    char *text = NULL;
    ZelkSqlStatus status;

    (void)argc;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return; /* NULL result */
    status = value_to_units(argv[0], &units, &count);
    if (status == kZelkOk) {
        status = ZelkDecodeToUtf8(units, count, result_alloc, &text, &bytes, &lone_at, &lone_unit);
        /* Why, for the error raised: the diagnosis, only now. */
        if (status != kZelkOk && raise)
            report_words(context, name, status, ZelkSqlFailureText(status, units, count));
        sqlite3_free(units);
        if (status != kZelkOk && raise) {
            sqlite3_free(text);
            return;
        }
    }
    if (status == kZelkOk) {
        result_text(context, text, bytes);
        return;
    }
    sqlite3_free(text); /* written before a lone surrogate was found */
    if (raise || status == kZelkNoMemory)
        report(context, name, status);
}

/* zelk_explain: the explanation as JSON text; NULL gives NULL. */
static char *
json_alloc(size_t bytes, void *context)
{
    char **target = (char **)context;

    *target = sqlite3_malloc64(bytes);
    return *target;
}

static void
explain(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const char *s;
    size_t length, json_length;
    char *json = NULL;
    ZelkSqlStatus status;

    (void)argc;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    s = (const char *)sqlite3_value_text(argv[0]);
    length = (size_t)sqlite3_value_bytes(argv[0]);
    if (s == NULL) {
        sqlite3_result_error_nomem(context);
        return;
    }
    status = ZelkExplainUtf8(s, length, json_alloc, &json, &json_length);
    if (status != kZelkOk) {
        sqlite3_free(json);
        report(context, "zelk_explain", status);
        return;
    }
    sqlite3_result_text64(context, json, json_length, sqlite3_free, SQLITE_UTF8);
}

static void
encode(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    int level = 6;
    ZelkUnit *units;
    size_t count, length;
    char *packed = NULL;
    ZelkSqlStatus status;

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
    status = value_to_units(argv[0], &units, &count);
    if (status == kZelkOk) {
        status = ZelkEncodeUnits(units, count, level, result_alloc, &packed, &length);
        sqlite3_free(units);
    }
    if (status != kZelkOk) {
        sqlite3_free(packed);
        report(context, "zelk_encode", status);
        return;
    }
    result_text(context, packed, length);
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
