/*
 * zelkimport.c - the PostgreSQL functions zelk_decode, zelk_decode_or_error,
 * zelk_encode and zelk_explain.
 *
 * Memory: what a function returns, and its working buffers, come from the
 * current memory context; the library's own block is copied and given back
 * by the shared code before anything can raise an error, so no error path
 * (longjmp) ever leaves it behind. That is why the result, which is asked
 * for while the block is held, asks for NULL instead of an error
 * (MCXT_ALLOC_NO_OOM), and the out-of-memory error is raised only after the
 * block is gone.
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

#include "zelk_sql.h"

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
 * inside the shared code through interrupt_waits, which stops that code
 * (it gives back what it holds) so that the interrupt is taken here. One
 * piece cannot be cut: the library's ReadString call on the whole value.
 */
#define PIECE_BYTES ((size_t) 1 << 20)

static int
interrupt_waits(void *context)
{
	(void) context;
	/* Only an interrupt that ProcessInterrupts is sure to take stops the
	 * work, so the work is never stopped for nothing again and again. */
	return INTERRUPTS_PENDING_CONDITION() && INTERRUPTS_CAN_BE_PROCESSED();
}

static const ZelkSqlCheck interrupt_check = {interrupt_waits, NULL};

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
 * The units of a text value, NUL-terminated, in a palloc'd block; the status
 * says why there are none (a value a SQL_ASCII database holds need not be
 * UTF-8). The value goes in pieces: units never outnumber its bytes in
 * any server encoding, so the block is made once.
 */
static ZelkSqlStatus
text_to_units(text *value, ZelkUnit **units, size_t *count)
{
	const char *s = VARDATA_ANY(value);
	size_t		length = VARSIZE_ANY_EXHDR(value);
	bool		utf8 = database_is_utf8();
	ZelkSqlStatus status = kZelkOk;
	size_t		at = 0;

	*units = palloc_extended((length + 1) * sizeof(ZelkUnit),
							 MCXT_ALLOC_HUGE | MCXT_ALLOC_NO_OOM);
	if (*units == NULL)
		raise_no_memory();
	*count = 0;
	(*units)[0] = 0;
	while (at < length && status == kZelkOk)
	{
		size_t		end;
		size_t		got = 0;

		CHECK_FOR_INTERRUPTS();
		if (utf8)
		{
			end = utf8_piece_end(s, length, at);
			status = ZelkUtf8ToUnits(s + at, end - at, *units + *count, &got);
		}
		else
		{
			int			piece = pg_mbcliplen(s + at, (int) Min(length - at, (size_t) INT_MAX),
											 (int) PIECE_BYTES);
			const char *converted;

			size_t		converted_length;
			ZelkUnit   *piece_units;

			/* A character longer than a piece cannot be, but be sure. */
			end = piece > 0 ? at + (size_t) piece : length;
			converted = pg_server_to_any(s + at, (int) (end - at), PG_UTF8);
			converted_length = strlen(converted);
			/* The piece's UTF-8 may be longer than its bytes here: it is
			 * widened into a block of its own size first. */
			piece_units = palloc((converted_length + 1) * sizeof(ZelkUnit));
			status = ZelkUtf8ToUnits(converted, converted_length, piece_units, &got);
			if (status == kZelkOk && *count + got > length)
				elog(ERROR, "a piece of %zu bytes gave %zu units", end - at, got);
			if (status == kZelkOk)
				memcpy(*units + *count, piece_units, (got + 1) * sizeof(ZelkUnit));
			pfree(piece_units);
			if (converted != s + at)
				pfree((char *) converted);
		}
		*count += got;
		at = end;
	}
	if (status != kZelkOk)
	{
		pfree(*units);
		*units = NULL;
	}
	return status;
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
 * The text value a function returns, which the shared code writes straight
 * into (its size is set once the text's length is known): `slack` bytes
 * past what is asked for are the writer's to scribble on. A value longer
 * than a text value can be is noted rather than raised, as the library's
 * block may be held.
 */
typedef struct ResultTarget
{
	text	   *value;
	size_t		slack;
	size_t		bytes;
	bool		too_long;
} ResultTarget;

static char *
result_alloc(size_t bytes, void *context)
{
	ResultTarget *target = (ResultTarget *) context;

	if (bytes > MaxAllocSize - VARHDRSZ - target->slack)
	{
		target->too_long = true;
		target->bytes = bytes;
		return NULL;
	}
	target->value = palloc_extended(VARHDRSZ + bytes + target->slack, MCXT_ALLOC_NO_OOM);
	return target->value == NULL ? NULL : VARDATA(target->value);
}

/*
 * The decoding both functions share; on a data fault it returns NULL, or
 * raises 22P02 with the reason when `raise` is set.
 */
static text *
decode(text *packed, bool raise)
{
	ZelkUnit   *units;
	size_t		count;
	size_t		bytes;
	size_t		lone_at = 0;
	unsigned	lone_unit = 0;
	ResultTarget target = {NULL, ZELK_UTF8_SLACK, 0, false};
	text	   *result;
	ZelkSqlStatus status;
	const char *words = NULL;

	status = text_to_units(packed, &units, &count);
	if (status == kZelkOk)
	{
		/* Stopped for an interrupt that does not end the query (a
		 * configuration reload, say): done again. */
		do
		{
			if (target.value != NULL)
				pfree(target.value);
			target.value = NULL;
			CHECK_FOR_INTERRUPTS();
			status = ZelkDecodeToUtf8Checked(units, count, result_alloc, &target, &bytes,
											 &lone_at, &lone_unit, &interrupt_check);
		} while (status == kZelkInterrupted);
		/* Why, for the error to raise: the diagnosis, only now, and
		 * stopped as the decode is for an interrupt. */
		if (status == kZelkNotPacked && raise)
		{
			ZelkSqlStatus why;

			do
			{
				CHECK_FOR_INTERRUPTS();
				why = ZelkSqlFailureTextChecked(status, units, count, &interrupt_check, &words);
			} while (why == kZelkInterrupted);
		}
		pfree(units);
	}
	if (status == kZelkNotPacked && raise && words == NULL)
		status = kZelkNoMemory;
	/* Written before the text was found to hold a lone surrogate. */
	if (status != kZelkOk && target.value != NULL)
		pfree(target.value);
	if (target.too_long)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("decoded text of %zu bytes is longer than a text value can be",
						target.bytes)));
	if (status == kZelkNoMemory)
		raise_no_memory();
	if (status == kZelkLoneSurrogate)
	{
		if (raise)
			ereport(ERROR,
					(errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
					 errmsg("invalid packed text: %s", ZelkSqlReason(status)),
					 errdetail("Unit %zu of the decoded text is U+%04X.", lone_at, lone_unit)));
		return NULL;
	}
	if (status != kZelkOk)
	{
		if (raise)
			ereport(ERROR,
					(errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
					 errmsg("invalid packed text: %s",
							words != NULL ? words : ZelkSqlReason(status))));
		return NULL;
	}
	result = target.value;
	SET_VARSIZE(result, VARHDRSZ + bytes);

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
	ZelkUnit   *units;
	size_t		count;
	size_t		length;
	ResultTarget target = {NULL, 0, 0, false};
	ZelkSqlStatus status;

	if (level < 0 || level > 9)
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("compression level %d is outside 0 to 9", level)));

	status = text_to_units(input, &units, &count);
	if (status == kZelkOk)
	{
		/* As in decode: done again after an interrupt that let it go on. */
		do
		{
			CHECK_FOR_INTERRUPTS();
			status = ZelkEncodeUnitsChecked(units, count, level, result_alloc, &target,
											&length, &interrupt_check);
		} while (status == kZelkInterrupted);
		pfree(units);
	}
	if (status == kZelkNoMemory && target.too_long)
		status = kZelkCannotPack;
	switch (status)
	{
		case kZelkOk:
			SET_VARSIZE(target.value, VARHDRSZ + length);
			PG_RETURN_TEXT_P(target.value);
		case kZelkNoMemory:
			raise_no_memory();
			break;
		case kZelkCannotPack:
			ereport(ERROR,
					(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
					 errmsg("cannot pack this text: %s", ZelkSqlReason(status))));
			break;
		default:
			/* Text a SQL_ASCII database holds that is not UTF-8. */
			ereport(ERROR,
					(errcode(ERRCODE_CHARACTER_NOT_IN_REPERTOIRE),
					 errmsg("cannot pack this text: %s", ZelkSqlReason(status))));
	}
	PG_RETURN_NULL();
}

/* A block for the explanation's JSON, as a C string for jsonb's input. */
static char *
cstring_alloc(size_t bytes, void *context)
{
	char	  **target = (char **) context;

	*target = palloc_extended(bytes, MCXT_ALLOC_NO_OOM);
	return *target;
}

/*
 * zelk_explain: what a packed text is, or exactly why it fails, as jsonb:
 * the fields zelkimport explain --json gives. The JSON is ASCII, so it
 * reads the same in every database encoding.
 */
Datum
zelk_explain(PG_FUNCTION_ARGS)
{
	text	   *packed = PG_GETARG_TEXT_PP(0);
	const char *s = VARDATA_ANY(packed);
	size_t		length = VARSIZE_ANY_EXHDR(packed);
	char	   *json = NULL;
	size_t		json_length = 0;
	ZelkSqlStatus status;
	Datum		result;

	if (!database_is_utf8())
	{
		const char *utf8 = pg_server_to_any(s, (int) length, PG_UTF8);

		if (utf8 != s)
		{
			s = utf8;
			length = strlen(utf8);
		}
	}
	/* The diagnosis goes in pieces too: a cancel is taken between them. */
	do
	{
		CHECK_FOR_INTERRUPTS();
		status = ZelkExplainUtf8Checked(s, length, cstring_alloc, &json, &json_length,
										&interrupt_check);
	} while (status == kZelkInterrupted);
	if (s != VARDATA_ANY(packed))
		pfree((char *) s);
	if (status != kZelkOk)
	{
		if (json != NULL)
			pfree(json);
		raise_no_memory();
	}
	result = DirectFunctionCall1(jsonb_in, CStringGetDatum(json));
	pfree(json);
	PG_RETURN_DATUM(result);
}
