/*
 * zelkimport.c - the MariaDB (and MySQL) UDFs zelkimport_decode,
 * zelkimport_decode_or_error, zelkimport_encode, zelkimport_explain and
 * zelkimport_version, written to the UDF interface both servers share
 * (UDF_INIT, UDF_ARGS), on the core's C API.
 *
 * A UDF's string result is binary to the server, so what users call are the
 * SQL functions of install.sql (zelk_decode, ...), which wrap these in
 * CONVERT(... USING utf8mb4); the UDFs' own names differ, since a UDF would
 * hide a stored function of the same name.
 *
 * The server hands a UDF the argument's bytes in its column's character
 * set and says nothing of which one; these read them as UTF-8, which is
 * what ASCII digits are in every character set and what utf8mb3 and utf8mb4
 * hold (see docs/mariadb.md for latin1 and binary).
 *
 * The interface has no call for a warning or an error. MariaDB's server
 * exports my_printf_error, whose ME_WARNING flag makes a warning; the
 * symbol is taken weakly, so the plugin still loads into a server without
 * it, which then gets NULL or the interface's bare error instead. Likewise
 * the current connection's kill state, so that KILL QUERY and
 * max_statement_time stop a long value's work between its pieces.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <mysql.h>

#include "zelk_core.h"

#define ZELK_UDF __attribute__((visibility("default")))

/* The server's, resolved when it loads the plugin. */
extern void my_printf_error(unsigned int code, const char *format, unsigned long flags, ...)
    __attribute__((weak, format(printf, 2, 4)));
extern void *_current_thd(void) __attribute__((weak));
extern int thd_kill_level(const void *thd) __attribute__((weak));

enum {
    kMeWarning = 2048,      /* ME_WARNING: a warning, not an error */
    kErWrongValue = 1292,   /* ER_TRUNCATED_WRONG_VALUE (22007): the server's own for a bad value */
    kErOutOfMemory = 1037,  /* ER_OUTOFMEMORY (HY001) */
    kErWrongArguments = 1210 /* ER_WRONG_ARGUMENTS (HY000) */
};

/* The room a result is written in, kept over the rows of one statement
 * (each statement, on each connection, has its own). */
typedef struct Room {
    char *block;
    size_t size;
} Room;

static void *ZELK_CALL
room_alloc(size_t bytes, void *context)
{
    Room *room = (Room *)context;

    if (bytes > room->size) {
        char *grown = (char *)realloc(room->block, bytes);
        if (grown == NULL)
            return NULL;
        room->block = grown;
        room->size = bytes;
    }
    return room->block;
}

static int ZELK_CALL
killed(void *context)
{
    (void)context;
    return thd_kill_level(_current_thd()) != 0;
}

static zelk_hooks
hooks_for(Room *room)
{
    zelk_hooks hooks;

    memset(&hooks, 0, sizeof hooks);
    hooks.size = sizeof hooks;
    hooks.alloc = room_alloc;
    if (_current_thd != NULL && thd_kill_level != NULL)
        hooks.stop = killed;
    hooks.context = room;
    return hooks;
}

/* Tells the server why, by the name users call. A value the statement was
 * killed during is the server's to report. */
static void
report(const char *function, int32_t reason, int as_warning)
{
    if (my_printf_error == NULL || reason == ZELK_STOPPED)
        return;
    if (reason == ZELK_NO_MEMORY)
        my_printf_error(kErOutOfMemory, "%s: %s", 0, function, zelk_reason_message(reason));
    else
        my_printf_error(kErWrongValue, "%s: %s", as_warning ? kMeWarning : 0, function,
                        zelk_reason_message(reason));
}

/* The usual start of each function: its argument count, every argument
 * taken as a string (a number's digits are digits), and the room. */
static my_bool
start(UDF_INIT *initid, UDF_ARGS *args, char *message, const char *usage,
      unsigned min_args, unsigned max_args)
{
    unsigned i;
    Room *room;

    if (args->arg_count < min_args || args->arg_count > max_args) {
        strncpy(message, usage, MYSQL_ERRMSG_SIZE - 1);
        message[MYSQL_ERRMSG_SIZE - 1] = '\0';
        return 1;
    }
    for (i = 0; i < args->arg_count; i++)
        args->arg_type[i] = STRING_RESULT;
    room = (Room *)calloc(1, sizeof *room);
    if (room == NULL) {
        strcpy(message, "out of memory");
        return 1;
    }
    initid->ptr = (char *)room;
    initid->maybe_null = 1;
    initid->max_length = UINT_MAX;
    initid->const_item = 0;
    return 0;
}

static void
finish(UDF_INIT *initid)
{
    Room *room = (Room *)initid->ptr;

    if (room != NULL) {
        free(room->block);
        free(room);
    }
}

/* What a decode, an encode or an explanation gave: the result, or NULL with
 * the reason told (an error sets *error, which ends the statement). */
static char *
give(zelk_text *text, int32_t reason, const char *function, int fault_is_warning,
     unsigned long *length, char *is_null, char *error)
{
    if (reason == ZELK_OK) {
        *length = (unsigned long)text->length;
        return (char *)text->data;
    }
    *is_null = 1;
    if (fault_is_warning && reason != ZELK_NO_MEMORY && reason != ZELK_STOPPED) {
        report(function, reason, 1);
    } else {
        report(function, reason, 0);
        *error = 1;
    }
    return NULL;
}

/* ---- zelkimport_decode, zelkimport_decode_or_error, zelkimport_explain ---- */

typedef int32_t(ZELK_CALL *PackedCall)(const char *packed, size_t bytes, uint32_t flags,
                                       const zelk_hooks *hooks, zelk_text *result);

/* Decoded (or explained) as UTF-8, so that a text utf8mb4 cannot hold is
 * refused by zelk_decode and explained as refused by zelk_explain. */
static char *
packed_value(UDF_INIT *initid, UDF_ARGS *args, PackedCall call, const char *function,
             int fault_is_warning, unsigned long *length, char *is_null, char *error)
{
    zelk_hooks hooks = hooks_for((Room *)initid->ptr);
    zelk_text text;
    int32_t reason;

    if (args->args[0] == NULL) {
        *is_null = 1;
        return NULL;
    }
    reason = call(args->args[0], args->lengths[0], ZELK_TO_UTF8, &hooks, &text);
    return give(&text, reason, function, fault_is_warning, length, is_null, error);
}

/* The server finds a UDF by three names; those that take one packed text
 * differ only in the call and in how a value's fault is told. */
#define ZELK_PACKED_UDF(udf, function, call, fault_is_warning)                                \
    ZELK_UDF my_bool udf##_init(UDF_INIT *initid, UDF_ARGS *args, char *message)             \
    {                                                                                         \
        return start(initid, args, message, function " takes one argument: the packed text", \
                     1, 1);                                                                   \
    }                                                                                         \
    ZELK_UDF void udf##_deinit(UDF_INIT *initid) { finish(initid); }                         \
    ZELK_UDF char *udf(UDF_INIT *initid, UDF_ARGS *args, char *result, unsigned long *length, \
                       char *is_null, char *error)                                            \
    {                                                                                         \
        (void)result;                                                                         \
        return packed_value(initid, args, call, function, fault_is_warning, length, is_null,  \
                            error);                                                           \
    }

ZELK_PACKED_UDF(zelkimport_decode, "zelk_decode", zelk_decode8, 1)
ZELK_PACKED_UDF(zelkimport_decode_or_error, "zelk_decode_or_error", zelk_decode8, 0)
/* A value that fails is what the explanation is for: only no memory fails
 * the call. */
ZELK_PACKED_UDF(zelkimport_explain, "zelk_explain", zelk_explain8, 0)

/* ---- zelkimport_encode ----------------------------------------------------- */

static const char kBadLevel[] = "zelk_encode: level must be an integer from 0 to 9";

ZELK_UDF my_bool
zelkimport_encode_init(UDF_INIT *initid, UDF_ARGS *args, char *message)
{
    /* A fraction is refused here rather than rounded by the server. */
    if (args->arg_count == 2 &&
        (args->arg_type[1] == REAL_RESULT || args->arg_type[1] == DECIMAL_RESULT)) {
        strcpy(message, kBadLevel);
        return 1;
    }
    if (start(initid, args, message, "zelk_encode takes a text and, optionally, a level (0-9)",
              1, 2))
        return 1;
    if (args->arg_count == 2)
        args->arg_type[1] = INT_RESULT;
    return 0;
}

ZELK_UDF void
zelkimport_encode_deinit(UDF_INIT *initid)
{
    finish(initid);
}

ZELK_UDF char *
zelkimport_encode(UDF_INIT *initid, UDF_ARGS *args, char *result, unsigned long *length,
                  char *is_null, char *error)
{
    zelk_hooks hooks = hooks_for((Room *)initid->ptr);
    zelk_text text;
    long long level = ZELK_DEFAULT_LEVEL;
    int32_t reason;

    (void)result;
    if (args->args[0] == NULL || (args->arg_count == 2 && args->args[1] == NULL)) {
        *is_null = 1;
        return NULL;
    }
    if (args->arg_count == 2) {
        level = *(const long long *)args->args[1];
        if (level < 0 || level > 9) {
            if (my_printf_error != NULL)
                my_printf_error(kErWrongArguments, "%s", 0, kBadLevel);
            *is_null = 1;
            *error = 1;
            return NULL;
        }
    }
    reason = zelk_encode8(args->args[0], args->lengths[0], (int)level, &hooks, &text);
    return give(&text, reason, "zelk_encode", 0, length, is_null, error);
}

/* ---- zelkimport_version ---------------------------------------------------- */

ZELK_UDF my_bool
zelkimport_version_init(UDF_INIT *initid, UDF_ARGS *args, char *message)
{
    if (args->arg_count != 0) {
        strcpy(message, "zelk_version takes no argument");
        return 1;
    }
    initid->maybe_null = 0;
    initid->const_item = 1;
    initid->max_length = 32;
    return 0;
}

ZELK_UDF char *
zelkimport_version(UDF_INIT *initid, UDF_ARGS *args, char *result, unsigned long *length,
                   char *is_null, char *error)
{
    const char *version = zelk_version();

    (void)initid;
    (void)args;
    (void)is_null;
    (void)error;
    *length = (unsigned long)strlen(version);
    memcpy(result, version, *length);
    return result;
}
