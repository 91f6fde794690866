/*
 * corvell_pg.c: the corvell extension's SQL functions over the C library
 * (corvell_c.h): the server's side of them. Each function takes its
 * arguments' bytes, hands them to the argument handling of
 * corvell_pg_args.c, which does all the rest (the keys kept from row to
 * row, the sizes, the messages and SQLSTATEs), and returns the result as a
 * new bytea or text, or raises the error it answered: a refusal with the
 * library's message (SQLSTATE 22023), a result that would pass the 1 GB
 * limit of a value with SQLSTATE 54000.
 *
 * Each call site keeps its last keys in fn_extra, in the function's memory
 * context, and a callback on that context destroys them and wipes the
 * copies of their bytes when the context goes. Each backend and each
 * parallel worker has its own.
 */
#include "postgres.h"

#include "fmgr.h"
#include "utils/builtins.h"
#include "utils/memutils.h"

#include <string.h>

#include "corvell_c.h"
#include "corvell_pg_args.h"

PG_MODULE_MAGIC;

/* A call site's kept keys, and the memory they live in. */
typedef struct key_cache
{
	corvell_pg_key_cache keys;
	corvell_pg_memory kept;
	MemoryContextCallback callback;
} key_cache;

static void *
allocate_kept(void *context, size_t size)
{
	return MemoryContextAlloc((MemoryContext) context, size);
}

static void *
allocate_result(void *context, size_t size)
{
	(void) context;
	return palloc(size);
}

static void
release(void *context, void *block)
{
	(void) context;
	pfree(block);
}

/* Runs when the function's memory context is reset or deleted. */
static void
forget_keys(void *arg)
{
	key_cache  *cache = (key_cache *) arg;

	corvell_pg_args_forget_keys(&cache->keys, &cache->kept);
}

/*
 * This call of the function: its call site's kept keys (made on its first
 * call when `keys`), results in the current memory context, each a varlena
 * whose data follows its header, no longer than a value may be.
 */
static corvell_pg_call
call_of(FunctionCallInfo fcinfo, bool keys)
{
	FmgrInfo   *flinfo = fcinfo->flinfo;
	key_cache  *cache = (key_cache *) flinfo->fn_extra;
	corvell_pg_call call = {NULL, {allocate_kept, release, flinfo->fn_mcxt},
	{allocate_result, release, NULL}, VARHDRSZ, MaxAllocSize - VARHDRSZ};

	if (keys && cache == NULL)
	{
		cache = MemoryContextAllocZero(flinfo->fn_mcxt, sizeof(key_cache));
		cache->kept = call.kept;
		cache->callback.func = forget_keys;
		cache->callback.arg = cache;
		MemoryContextRegisterResetCallback(flinfo->fn_mcxt, &cache->callback);
		flinfo->fn_extra = cache;
	}
	if (cache != NULL)
		call.cache = &cache->keys;
	return call;
}

static void
raise_if(corvell_pg_error error)
{
	const char *s = error.sqlstate;

	if (error.message == NULL)
		return;
	/* The server's own message, in the server's language. */
	if (strcmp(s, CORVELL_PG_OUT_OF_MEMORY) == 0)
		ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory")));
	ereport(ERROR, (errcode(MAKE_SQLSTATE(s[0], s[1], s[2], s[3], s[4])),
					errmsg("%s", error.message)));
}

/* The result as a value: its block is a varlena of the data's length. */
static struct varlena *
value_of(const corvell_pg_result *result)
{
	struct varlena *value = (struct varlena *) result->block;

	SET_VARSIZE(value, VARHDRSZ + result->length);
	return value;
}

/* The function of `operation` on (value, key[, strict]) or (value, digits). */
static Datum
call(FunctionCallInfo fcinfo, corvell_operation operation)
{
	struct varlena *value = PG_GETARG_VARLENA_PP(0);
	struct varlena *key = NULL;
	bool		strict = false;
	int32		digits = 0;
	corvell_pg_call site;
	corvell_pg_result result;

	if (operation == CORVELL_OP_HASH)
		digits = PG_GETARG_INT32(1);
	else
		key = PG_GETARG_VARLENA_PP(1);
	if (operation == CORVELL_OP_DECRYPT || operation == CORVELL_OP_DECRYPT_HEX)
		strict = PG_GETARG_BOOL(2);
	site = call_of(fcinfo, key != NULL);
	raise_if(corvell_pg_args_convert(&site, operation, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value),
								key != NULL ? VARDATA_ANY(key) : NULL,
								key != NULL ? VARSIZE_ANY_EXHDR(key) : 0, strict, digits,
								&result));
	PG_RETURN_POINTER(value_of(&result));
}

/* The rejects: the refusal's message, or NULL when the value reads. */
static Datum
decrypt_error(FunctionCallInfo fcinfo, bool hex)
{
	struct varlena *value = PG_GETARG_VARLENA_PP(0);
	struct varlena *key = PG_GETARG_VARLENA_PP(1);
	bool		strict = PG_GETARG_BOOL(2);
	text	   *check = PG_GETARG_TEXT_PP(3);
	corvell_pg_call site = call_of(fcinfo, true);
	const char *message;

	raise_if(corvell_pg_args_decrypt_error(&site, hex, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value),
									  VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key), strict,
									  VARDATA_ANY(check), VARSIZE_ANY_EXHDR(check), &message));
	if (message == NULL)
		PG_RETURN_NULL();
	PG_RETURN_TEXT_P(cstring_to_text(message));
}

/*
 * Re-encryption in one call: the hex cipher text decrypted under the old
 * key, checked to be text (unless the check is 'none'), and encrypted in hex
 * under the new key. A value that does not read or is not text is an error,
 * so an UPDATE meeting one changes nothing.
 */
static Datum
rekey_hex(FunctionCallInfo fcinfo)
{
	text	   *value = PG_GETARG_TEXT_PP(0);
	bytea	   *old_key = PG_GETARG_BYTEA_PP(1);
	bytea	   *new_key = PG_GETARG_BYTEA_PP(2);
	bool		strict = PG_GETARG_BOOL(3);
	text	   *check = PG_GETARG_TEXT_PP(4);
	corvell_pg_call site = call_of(fcinfo, true);
	corvell_pg_result result;

	raise_if(corvell_pg_args_rekey_hex(&site, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value),
								  VARDATA_ANY(old_key), VARSIZE_ANY_EXHDR(old_key),
								  VARDATA_ANY(new_key), VARSIZE_ANY_EXHDR(new_key), strict,
								  VARDATA_ANY(check), VARSIZE_ANY_EXHDR(check), &result));
	PG_RETURN_TEXT_P(value_of(&result));
}

PG_FUNCTION_INFO_V1(corvell_pg_rekey_hex);
Datum
corvell_pg_rekey_hex(PG_FUNCTION_ARGS)
{
	return rekey_hex(fcinfo);
}

PG_FUNCTION_INFO_V1(corvell_pg_encrypt);
Datum
corvell_pg_encrypt(PG_FUNCTION_ARGS)
{
	return call(fcinfo, CORVELL_OP_ENCRYPT);
}

PG_FUNCTION_INFO_V1(corvell_pg_encrypt_hex);
Datum
corvell_pg_encrypt_hex(PG_FUNCTION_ARGS)
{
	return call(fcinfo, CORVELL_OP_ENCRYPT_HEX);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt);
Datum
corvell_pg_decrypt(PG_FUNCTION_ARGS)
{
	return call(fcinfo, CORVELL_OP_DECRYPT);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt_hex);
Datum
corvell_pg_decrypt_hex(PG_FUNCTION_ARGS)
{
	return call(fcinfo, CORVELL_OP_DECRYPT_HEX);
}

PG_FUNCTION_INFO_V1(corvell_pg_hash);
Datum
corvell_pg_hash(PG_FUNCTION_ARGS)
{
	return call(fcinfo, CORVELL_OP_HASH);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt_error);
Datum
corvell_pg_decrypt_error(PG_FUNCTION_ARGS)
{
	return decrypt_error(fcinfo, false);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt_hex_error);
Datum
corvell_pg_decrypt_hex_error(PG_FUNCTION_ARGS)
{
	return decrypt_error(fcinfo, true);
}

PG_FUNCTION_INFO_V1(corvell_pg_key_check_value);
Datum
corvell_pg_key_check_value(PG_FUNCTION_ARGS)
{
	bytea	   *key = PG_GETARG_BYTEA_PP(0);
	text	   *result = (text *) palloc(VARHDRSZ + CORVELL_KEY_CHECK_LENGTH);
	size_t		length = 0;

	raise_if(corvell_pg_args_key_check_value(VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key), VARDATA(result),
										&length));
	SET_VARSIZE(result, VARHDRSZ + length);
	PG_RETURN_TEXT_P(result);
}

PG_FUNCTION_INFO_V1(corvell_pg_is_text);
Datum
corvell_pg_is_text(PG_FUNCTION_ARGS)
{
	bytea	   *value = PG_GETARG_BYTEA_PP(0);
	text	   *encoding = PG_GETARG_TEXT_PP(1);
	int			is_text;

	raise_if(corvell_pg_args_is_text(VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value),
								VARDATA_ANY(encoding), VARSIZE_ANY_EXHDR(encoding), &is_text));
	PG_RETURN_BOOL(is_text != 0);
}
