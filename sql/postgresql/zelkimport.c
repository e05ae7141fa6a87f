/*
 * zelkimport.c - the PostgreSQL functions zelk_decode, zelk_decode_or_error,
 * zelk_encode and zelk_explain.
 *
 * The work is the core's C interface (zelk_core.h); this is the engine's
 * side of it. Memory: what a function returns comes from the current memory
 * context, through the core's alloc hook; the core gives back its own
 * blocks before it returns, so no error path (longjmp) ever leaves one
 * behind. That is why the result, which is asked for while the core holds
 * its blocks, asks for NULL instead of an error (MCXT_ALLOC_NO_OOM), and the
 * out-of-memory error is raised only after the call.
 *
 * Encodings: text is converted to and from UTF-8 unless the database is
 * UTF-8 (or SQL_ASCII, whose bytes are taken as UTF-8). A decoded character
 * the database encoding cannot hold makes the value fail like any other bad
 * data, rather than raising the conversion's own error in zelk_decode.
 */
#include "postgres.h"

#include "catalog/namespace.h"
#include "fmgr.h"
#include "miscadmin.h"
#include "mb/pg_wchar.h"
#include "utils/builtins.h"
#include "utils/fmgrprotos.h"
#include "utils/memutils.h"

#include "zelk_core.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(zelk_decode);
PG_FUNCTION_INFO_V1(zelk_decode_or_error);
PG_FUNCTION_INFO_V1(zelk_encode);
PG_FUNCTION_INFO_V1(zelk_explain);

/* Whether the database's text can be handed to the UTF-8 code as it is. */
static bool
database_is_utf8(void)
{
	int			encoding = GetDatabaseEncoding();

	return encoding == PG_UTF8 || encoding == PG_SQL_ASCII;
}

static void
raise_no_memory(void)
{
	ereport(ERROR,
			(errcode(ERRCODE_OUT_OF_MEMORY),
			 errmsg("out of memory")));
}

/*
 * Cancels and timeouts. The work on a long value goes in pieces of about a
 * millisecond: here between the pieces of a conversion, where only
 * palloc'd memory is held and CHECK_FOR_INTERRUPTS may raise its error;
 * inside the core through interrupt_waits, its stop hook, which stops the
 * call (it gives back what it holds) so that the interrupt is taken here.
 * One piece cannot be cut: the library's ReadString call on the whole value.
 */
#define PIECE_BYTES ((size_t) 1 << 20)

static int ZELK_CALL
interrupt_waits(void *context)
{
	(void) context;
	/* Only an interrupt that ProcessInterrupts is sure to take stops the
	 * work, so the work is never stopped for nothing again and again. */
	return INTERRUPTS_PENDING_CONDITION() && INTERRUPTS_CAN_BE_PROCESSED();
}


/* Where a piece of UTF-8 from `at` may end: before a character's first
 * byte. */
static size_t
utf8_piece_end(const char *s, size_t length, size_t at)
{
	size_t		end;

	if (length - at <= PIECE_BYTES)
		return length;
	end = at + PIECE_BYTES;
	while (end > at && ((unsigned char) s[end] & 0xC0) == 0x80)
		--end;
	/* Nothing but continuation bytes: not UTF-8 whichever way it is cut. */
	return end > at ? end : at + PIECE_BYTES;
}

/*
 * A text value's bytes as UTF-8 for the core: as they are in a UTF-8 (or
 * SQL_ASCII) database, else converted (a palloc'd copy, which *copy then
 * holds for the caller to free).
 */
static const char *
text_as_utf8(text *value, size_t *length, char **copy)
{
	const char *s = VARDATA_ANY(value);

	*length = VARSIZE_ANY_EXHDR(value);
	*copy = NULL;
	if (!database_is_utf8())
	{
		const char *utf8 = pg_server_to_any(s, (int) *length, PG_UTF8);

		if (utf8 != s)
		{
			*copy = (char *) utf8;
			*length = strlen(utf8);
			return utf8;
		}
	}
	return s;
}

/* UTF-8 text in the database encoding, or NULL when it has no form there. */
static text *
utf8_to_database(text *utf8, unsigned char *first_bad)
{
	static Oid	conversion = InvalidOid;
	int			encoding = GetDatabaseEncoding();
	unsigned char *src = (unsigned char *) VARDATA(utf8);
	size_t		srclen = VARSIZE(utf8) - VARHDRSZ;
	size_t		room = srclen * MAX_CONVERSION_GROWTH + 1;
	size_t		at = 0;
	size_t		written = 0;
	text	   *out;

	if (room > MaxAllocSize - VARHDRSZ || room > (size_t) INT_MAX)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("decoded text too long to convert to encoding \"%s\"",
						GetDatabaseEncodingName())));
	/* The database's encoding never changes within a backend. */
	if (!OidIsValid(conversion))
	{
		conversion = FindDefaultConversionProc(PG_UTF8, encoding);
		if (!OidIsValid(conversion))
			ereport(ERROR,
					(errcode(ERRCODE_UNDEFINED_FUNCTION),
					 errmsg("no conversion from UTF8 to \"%s\"",
							GetDatabaseEncodingName())));
	}
	out = palloc(VARHDRSZ + room);
	VARDATA(out)[0] = '\0';
	while (at < srclen)
	{
		size_t		end = utf8_piece_end((const char *) src, srclen, at);
		int			done;

		CHECK_FOR_INTERRUPTS();
		/* What is left of the block is room enough for the rest at the
		 * worst growth. */
		done = pg_do_encoding_conversion_buf(conversion, PG_UTF8, encoding,
											 src + at, (int) (end - at),
											 (unsigned char *) VARDATA(out) + written,
											 (int) (room - written), true);
		if ((size_t) done < end - at)
		{
			*first_bad = src[at + (size_t) done];
			pfree(out);
			return NULL;
		}
		written += strlen(VARDATA(out) + written);
		at = end;
	}
	SET_VARSIZE(out, VARHDRSZ + written);
	return out;
}

/*
 * The text value a function returns, which the core writes straight into
 * (its size is set once the text's length is known). A value longer than a
 * text value can be is noted rather than raised, as the core may hold its
 * blocks while it asks.
 */
typedef struct ResultTarget
{
	text	   *value;
	size_t		bytes;
	bool		too_long;
} ResultTarget;

static void *ZELK_CALL
result_alloc(size_t bytes, void *context)
{
	ResultTarget *target = (ResultTarget *) context;

	if (bytes > MaxAllocSize - VARHDRSZ)
	{
		target->too_long = true;
		target->bytes = bytes;
		return NULL;
	}
	target->value = palloc_extended(VARHDRSZ + bytes, MCXT_ALLOC_NO_OOM);
	return target->value == NULL ? NULL : VARDATA(target->value);
}

/*
 * A call of the core with the interrupt check and the result's block from
 * the memory context: done again after an interrupt that let the query go
 * on (a configuration reload, say). What it wrote into a block of ours
 * before it failed is freed here.
 */
typedef int32_t (ZELK_CALL * CoreCall) (const char *s, size_t length, uint32_t flags,
							 const zelk_hooks *hooks, zelk_text *result);

static int32_t
call_core(CoreCall call, const char *s, size_t length, uint32_t flags, ResultTarget *target,
		  zelk_text *result)
{
	const zelk_hooks hooks = {sizeof(zelk_hooks), interrupt_waits, result_alloc, NULL, target};
	int32_t		reason;

	do
	{
		if (target->value != NULL)
			pfree(target->value);
		target->value = NULL;
		CHECK_FOR_INTERRUPTS();
		reason = call(s, length, flags, &hooks, result);
	} while (reason == ZELK_STOPPED);
	if (reason != ZELK_OK && target->value != NULL)
	{
		pfree(target->value);
		target->value = NULL;
	}
	return reason;
}

static int32_t ZELK_CALL
encode_call(const char *s, size_t length, uint32_t level, const zelk_hooks *hooks,
			zelk_text *result)
{
	return zelk_encode8(s, length, (int) level, hooks, result);
}

/*
 * The decoding both functions share; on a data fault it returns NULL, or
 * raises 22P02 with the reason when `raise` is set (the diagnosis that names
 * it is run only then).
 */
static text *
decode(text *packed, bool raise)
{
	size_t		length;
	char	   *copy;
	const char *s = text_as_utf8(packed, &length, &copy);
	ResultTarget target = {NULL, 0, false};
	zelk_text	t;
	int32_t		reason;
	text	   *result;

	reason = call_core(zelk_decode8, s, length,
					   ZELK_TO_UTF8 | (raise ? 0 : ZELK_NO_DIAGNOSIS), &target, &t);
	if (copy != NULL)
		pfree(copy);
	if (target.too_long)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("decoded text of %zu bytes is longer than a text value can be",
						target.bytes)));
	if (reason == ZELK_NO_MEMORY)
		raise_no_memory();
	if (reason != ZELK_OK)
	{
		if (!raise)
			return NULL;
		if (reason == ZELK_LONE_SURROGATE)
			ereport(ERROR,
					(errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
					 errmsg("invalid packed text: %s", zelk_reason_message(reason)),
					 errdetail("Unit %zu of the decoded text is U+%04X.", t.at, t.unit)));
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
				 errmsg("invalid packed text: %s", zelk_reason_message(reason))));
	}
	result = target.value;
	SET_VARSIZE(result, VARHDRSZ + t.length);

	if (!database_is_utf8())
	{
		unsigned char first_bad = 0;
		text	   *converted = utf8_to_database(result, &first_bad);

		pfree(result);
		if (converted == NULL)
		{
			if (raise)
				ereport(ERROR,
						(errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
						 errmsg("invalid packed text: decoded text holds a character "
								"that encoding \"%s\" cannot hold",
								GetDatabaseEncodingName()),
						 errdetail("The character's UTF-8 form starts with byte 0x%02x.",
								   first_bad)));
			return NULL;
		}
		result = converted;
	}
	return result;
}

Datum
zelk_decode(PG_FUNCTION_ARGS)
{
	text	   *result = decode(PG_GETARG_TEXT_PP(0), false);

	if (result == NULL)
		PG_RETURN_NULL();
	PG_RETURN_TEXT_P(result);
}

Datum
zelk_decode_or_error(PG_FUNCTION_ARGS)
{
	PG_RETURN_TEXT_P(decode(PG_GETARG_TEXT_PP(0), true));
}

Datum
zelk_encode(PG_FUNCTION_ARGS)
{
	text	   *input = PG_GETARG_TEXT_PP(0);
	int32		level = PG_GETARG_INT32(1);
	size_t		length;
	char	   *copy;
	const char *s;
	ResultTarget target = {NULL, 0, false};
	zelk_text	t;
	int32_t		reason;

	if (level < 0 || level > 9)
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("compression level %d is outside 0 to 9", level)));

	s = text_as_utf8(input, &length, &copy);
	reason = call_core(encode_call, s, length, (uint32_t) level, &target, &t);
	if (copy != NULL)
		pfree(copy);
	if (reason == ZELK_NO_MEMORY && target.too_long)
		reason = ZELK_CANNOT_PACK;
	switch (reason)
	{
		case ZELK_OK:
			SET_VARSIZE(target.value, VARHDRSZ + t.length);
			PG_RETURN_TEXT_P(target.value);
		case ZELK_NO_MEMORY:
			raise_no_memory();
			break;
		case ZELK_CANNOT_PACK:
			ereport(ERROR,
					(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
					 errmsg("cannot pack this text: %s", zelk_reason_message(reason))));
			break;
		default:
			/* Text a SQL_ASCII database holds that is not UTF-8. */
			ereport(ERROR,
					(errcode(ERRCODE_CHARACTER_NOT_IN_REPERTOIRE),
					 errmsg("cannot pack this text: %s", zelk_reason_message(reason))));
	}
	PG_RETURN_NULL();
}

/*
 * What zelk_decode refuses besides the core's own reasons: a decoded text the
 * database encoding cannot hold. Found before the explanation is asked for
 * (the decode is cheap beside it) and told to the core through its accept
 * hook, so that the explanation names it.
 */
typedef struct Refusal
{
	int32_t		reason;
} Refusal;

static int32_t ZELK_CALL
refused(const uint16_t *text, size_t length, size_t *at, void *context)
{
	(void) text;
	(void) length;
	*at = 0;
	return ((Refusal *) context)->reason;
}

static int32_t
encoding_refusal(const char *s, size_t length)
{
	ResultTarget target = {NULL, 0, false};
	zelk_text	t;
	unsigned char first_bad = 0;
	text	   *converted;

	if (database_is_utf8() ||
		call_core(zelk_decode8, s, length, ZELK_TO_UTF8 | ZELK_NO_DIAGNOSIS, &target, &t) !=
		ZELK_OK)
		return ZELK_OK;
	SET_VARSIZE(target.value, VARHDRSZ + t.length);
	converted = utf8_to_database(target.value, &first_bad);
	pfree(target.value);
	if (converted == NULL)
		return ZELK_NOT_IN_ENCODING;
	pfree(converted);
	return ZELK_OK;
}

/*
 * zelk_explain: what a packed text is, or exactly why it fails, as jsonb:
 * the fields zelkimport explain --json gives, and for a value zelk_decode
 * turns into NULL (a lone surrogate, a character the database encoding
 * cannot hold) that reason. The JSON is ASCII, so it reads the same in
 * every database encoding.
 */
Datum
zelk_explain(PG_FUNCTION_ARGS)
{
	text	   *packed = PG_GETARG_TEXT_PP(0);
	size_t		length;
	char	   *copy;
	const char *s = text_as_utf8(packed, &length, &copy);
	Refusal		refusal = {encoding_refusal(s, length)};
	const zelk_hooks hooks = {sizeof(zelk_hooks), NULL, NULL, refused, &refusal};
	zelk_text	t;
	int32_t		reason;
	Datum		result;

	reason = zelk_explain8(s, length, ZELK_TO_UTF8, refusal.reason != ZELK_OK ? &hooks : NULL,
						   &t);
	if (copy != NULL)
		pfree(copy);
	if (reason != ZELK_OK)
		raise_no_memory();
	PG_TRY();
	{
		result = DirectFunctionCall1(jsonb_in, CStringGetDatum((char *) t.data));
	}
	PG_FINALLY();
	{
		zelk_free(t.data);
	}
	PG_END_TRY();
	PG_RETURN_DATUM(result);
}
