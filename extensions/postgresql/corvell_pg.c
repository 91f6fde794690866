/*
 * corvell_pg.c: the corvell extension's SQL functions over the C library
 * (corvell_c.h). Each function hands its arguments' bytes to the library
 * and returns the result as a new bytea or text; a refusal is an SQL error
 * with the library's message (SQLSTATE 22023), a result that would pass
 * the 1 GB limit of a value an error with SQLSTATE 54000.
 *
 * A key is made ready (corvell_key_create) once for each run of rows with
 * the same key, not once per row: each call site keeps its last keys in
 * fn_extra, in the function's memory context, and a callback on that
 * context destroys them and wipes the copies of their bytes when the
 * context goes. Each backend and each parallel worker has its own.
 */
#include "postgres.h"

#include "fmgr.h"
#include "utils/builtins.h"
#include "utils/memutils.h"

#include <string.h>

#include "corvell_c.h"
#include "corvell_sql_args.h"

PG_MODULE_MAGIC;

enum operation { ENCRYPT, ENCRYPT_HEX, DECRYPT, DECRYPT_HEX, HASH };

/* How the rejects functions check a decrypted value. */
enum check
{
	CHECK_NONE = CORVELL_SQL_CHECK_NONE,
	CHECK_BYTES = CORVELL_TEXT_BYTES,
	CHECK_UTF8 = CORVELL_TEXT_UTF8
};

#define TOO_LARGE_MESSAGE "Error: the result would pass the 1 GB limit of a value"

/* The keys one call site holds: rekey_hex needs two, the others one. */
#define KEY_SLOTS 2

/*
 * The key of the last row at one call site: a copy of its bytes, and the key
 * made ready from them once a second row in a row came with the same key.
 * So a statement whose key is one value makes it ready once, and one whose
 * key changes on every row pays no set-up it would use only once. The copy
 * is wiped before its memory is given back.
 */
typedef struct cached_key
{
	corvell_key *key;
	char	   *bytes;
	size_t		length;
} cached_key;

typedef struct key_cache
{
	cached_key	slots[KEY_SLOTS];
	MemoryContextCallback callback;
} key_cache;

/* A row's key: made ready, or (when `ready` is NULL) its bytes only. */
typedef struct row_key
{
	const corvell_key *ready;
	const char *bytes;
	size_t		length;
} row_key;

static void
forget_key(cached_key *slot)
{
	corvell_key_destroy(slot->key);
	slot->key = NULL;
	if (slot->bytes != NULL)
	{
		explicit_bzero(slot->bytes, slot->length);
		pfree(slot->bytes);
	}
	slot->bytes = NULL;
	slot->length = 0;
}

/* Runs when the function's memory context is reset or deleted. */
static void
forget_keys(void *arg)
{
	key_cache  *cache = (key_cache *) arg;

	for (int i = 0; i < KEY_SLOTS; ++i)
		forget_key(&cache->slots[i]);
}

/* Whether the slot holds these key bytes; the time depends on the length only. */
static bool
same_key(const cached_key *slot, const char *key, size_t length)
{
	return slot->bytes != NULL && corvell_sql_same_key(slot->bytes, slot->length, key, length);
}

/*
 * This row's key for the call site's slot `index`: the ready key when the
 * slot holds the same bytes (made now if this is their second row), else
 * the bytes alone, which the slot then keeps in place of the last ones.
 */
static row_key
key_for(FunctionCallInfo fcinfo, int index, const char *key, size_t length)
{
	FmgrInfo   *flinfo = fcinfo->flinfo;
	key_cache  *cache = (key_cache *) flinfo->fn_extra;
	cached_key *slot;
	row_key		row = {NULL, key, length};
	corvell_status status;

	if (cache == NULL)
	{
		cache = MemoryContextAllocZero(flinfo->fn_mcxt, sizeof(key_cache));
		cache->callback.func = forget_keys;
		cache->callback.arg = cache;
		MemoryContextRegisterResetCallback(flinfo->fn_mcxt, &cache->callback);
		flinfo->fn_extra = cache;
	}
	slot = &cache->slots[index];
	if (!same_key(slot, key, length))
	{
		forget_key(slot);
		/* One byte more, so that an empty key has a copy as well. */
		slot->bytes = MemoryContextAlloc(flinfo->fn_mcxt, length + 1);
		memcpy(slot->bytes, key, length);
		slot->length = length;
		return row;
	}
	if (slot->key == NULL)
	{
		status = corvell_key_create(key, length, &slot->key);
		if (status == CORVELL_OUT_OF_MEMORY)
			ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory")));
		if (status != CORVELL_OK)
			ereport(ERROR,
					(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
					 errmsg("%s", corvell_message(status))));
	}
	row.ready = slot->key;
	return row;
}

static corvell_operation
operation_of(enum operation op)
{
	switch (op)
	{
		case ENCRYPT: return CORVELL_OP_ENCRYPT;
		case ENCRYPT_HEX: return CORVELL_OP_ENCRYPT_HEX;
		case DECRYPT: return CORVELL_OP_DECRYPT;
		case DECRYPT_HEX: return CORVELL_OP_DECRYPT_HEX;
		case HASH: break;
	}
	return CORVELL_OP_HASH;
}

static corvell_status
run(enum operation op, const char *value, size_t length, const row_key *key,
	bool strict, int32 digits, char *out, size_t capacity, size_t *out_length)
{
	corvell_value one = {value, length};
	corvell_result result;
	corvell_status status;

	if (op == HASH)
		return corvell_hash(value, length, digits, out, capacity, out_length);
	if (key->ready == NULL)
	{
		switch (op)
		{
			case ENCRYPT:
				return corvell_encrypt(value, length, key->bytes, key->length, out, capacity,
									   out_length);
			case ENCRYPT_HEX:
				return corvell_encrypt_hex(value, length, key->bytes, key->length, out, capacity,
										   out_length);
			case DECRYPT:
				return corvell_decrypt(value, length, key->bytes, key->length, strict, out,
									   capacity, out_length);
			default:
				return corvell_decrypt_hex(value, length, key->bytes, key->length, strict, out,
										   capacity, out_length);
		}
	}
	status = corvell_many(key->ready, operation_of(op), &one, 1, digits, strict, out, capacity,
						  &result);
	if (status != CORVELL_OK)
		return status;
	/* One value: its result starts at the area's first byte. */
	*out_length = result.length;
	return result.status;
}

/*
 * The result of `op` as a new varlena (bytea and text alike), or NULL with
 * the refusal in *status. A result beyond the limit of a value is raised
 * here, before anything is allocated.
 */
static struct varlena *
apply(enum operation op, const char *value, size_t length, const row_key *key,
	  bool strict, int32 digits, corvell_status *status)
{
	size_t		capacity = corvell_sql_capacity(operation_of(op), length, digits);
	size_t		out_length = 0;
	struct varlena *result;

	if (capacity == SIZE_MAX || capacity > MaxAllocSize - VARHDRSZ)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED), errmsg(TOO_LARGE_MESSAGE)));
	result = (struct varlena *) palloc(VARHDRSZ + capacity);
	*status = run(op, value, length, key, strict, digits, VARDATA(result), capacity, &out_length);
	if (*status != CORVELL_OK)
	{
		pfree(result);
		return NULL;
	}
	SET_VARSIZE(result, VARHDRSZ + out_length);
	return result;
}

static void
refuse(corvell_status status)
{
	ereport(ERROR,
			(errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", corvell_message(status))));
}

/* The function of `op` on (value, key[, strict]) or (value, digits). */
static Datum
call(FunctionCallInfo fcinfo, enum operation op)
{
	struct varlena *value = PG_GETARG_VARLENA_PP(0);
	struct varlena *key = NULL;
	bool		strict = false;
	int32		digits = 0;
	row_key		row = {NULL, NULL, 0};
	corvell_status status;
	struct varlena *result;

	if (op == HASH)
		digits = PG_GETARG_INT32(1);
	else
	{
		key = PG_GETARG_VARLENA_PP(1);
		row = key_for(fcinfo, 0, VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key));
	}
	if (op == DECRYPT || op == DECRYPT_HEX)
		strict = PG_GETARG_BOOL(2);
	result = apply(op, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), &row, strict, digits,
				   &status);
	if (result == NULL)
		refuse(status);
	PG_RETURN_POINTER(result);
}

static enum check
check_named(text *name)
{
	int			check;

	if (corvell_sql_text_check(VARDATA_ANY(name), VARSIZE_ANY_EXHDR(name), 1, &check))
		return (enum check) check;
	ereport(ERROR,
			(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
			 errmsg("the text check must be 'bytes', 'utf-8' or 'none'")));
	return CHECK_NONE;
}

/* The rejects: the refusal's message, or NULL when the value reads. */
static Datum
decrypt_error(FunctionCallInfo fcinfo, enum operation op)
{
	struct varlena *value = PG_GETARG_VARLENA_PP(0);
	struct varlena *key = PG_GETARG_VARLENA_PP(1);
	bool		strict = PG_GETARG_BOOL(2);
	enum check	check = check_named(PG_GETARG_TEXT_PP(3));
	corvell_status status;
	struct varlena *result;
	const char *message = NULL;
	row_key		row = key_for(fcinfo, 0, VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key));

	result = apply(op, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), &row, strict, 0, &status);
	if (result == NULL)
		message = corvell_message(status);
	else
	{
		if (check != CHECK_NONE &&
			!corvell_is_text(VARDATA(result), VARSIZE(result) - VARHDRSZ,
							 (corvell_text_encoding) check, NULL))
			message = CORVELL_MESSAGE_NOT_TEXT;
		pfree(result);
	}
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
	enum check	check = check_named(PG_GETARG_TEXT_PP(4));
	corvell_status status;
	struct varlena *plain;
	struct varlena *result;
	row_key		old_row = key_for(fcinfo, 0, VARDATA_ANY(old_key), VARSIZE_ANY_EXHDR(old_key));
	row_key		new_row = key_for(fcinfo, 1, VARDATA_ANY(new_key), VARSIZE_ANY_EXHDR(new_key));

	plain = apply(DECRYPT_HEX, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), &old_row, strict, 0,
				  &status);
	if (plain == NULL)
		refuse(status);
	if (check != CHECK_NONE &&
		!corvell_is_text(VARDATA(plain), VARSIZE(plain) - VARHDRSZ, (corvell_text_encoding) check,
						 NULL))
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg(CORVELL_MESSAGE_NOT_TEXT)));
	result = apply(ENCRYPT_HEX, VARDATA(plain), VARSIZE(plain) - VARHDRSZ, &new_row, false, 0,
				   &status);
	explicit_bzero(VARDATA(plain), VARSIZE(plain) - VARHDRSZ);
	pfree(plain);
	if (result == NULL)
		refuse(status);
	PG_RETURN_TEXT_P(result);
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
	return call(fcinfo, ENCRYPT);
}

PG_FUNCTION_INFO_V1(corvell_pg_encrypt_hex);
Datum
corvell_pg_encrypt_hex(PG_FUNCTION_ARGS)
{
	return call(fcinfo, ENCRYPT_HEX);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt);
Datum
corvell_pg_decrypt(PG_FUNCTION_ARGS)
{
	return call(fcinfo, DECRYPT);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt_hex);
Datum
corvell_pg_decrypt_hex(PG_FUNCTION_ARGS)
{
	return call(fcinfo, DECRYPT_HEX);
}

PG_FUNCTION_INFO_V1(corvell_pg_hash);
Datum
corvell_pg_hash(PG_FUNCTION_ARGS)
{
	return call(fcinfo, HASH);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt_error);
Datum
corvell_pg_decrypt_error(PG_FUNCTION_ARGS)
{
	return decrypt_error(fcinfo, DECRYPT);
}

PG_FUNCTION_INFO_V1(corvell_pg_decrypt_hex_error);
Datum
corvell_pg_decrypt_hex_error(PG_FUNCTION_ARGS)
{
	return decrypt_error(fcinfo, DECRYPT_HEX);
}

PG_FUNCTION_INFO_V1(corvell_pg_key_check_value);
Datum
corvell_pg_key_check_value(PG_FUNCTION_ARGS)
{
	bytea	   *key = PG_GETARG_BYTEA_PP(0);
	text	   *result = (text *) palloc(VARHDRSZ + CORVELL_KEY_CHECK_LENGTH);
	size_t		length = 0;
	corvell_status status = corvell_key_check_value(VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key),
												   VARDATA(result), CORVELL_KEY_CHECK_LENGTH,
												   &length);

	if (status != CORVELL_OK)
		refuse(status);
	SET_VARSIZE(result, VARHDRSZ + length);
	PG_RETURN_TEXT_P(result);
}

PG_FUNCTION_INFO_V1(corvell_pg_is_text);
Datum
corvell_pg_is_text(PG_FUNCTION_ARGS)
{
	bytea	   *value = PG_GETARG_BYTEA_PP(0);
	enum check	check = check_named(PG_GETARG_TEXT_PP(1));

	if (check == CHECK_NONE)
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("the encoding must be 'bytes' or 'utf-8'")));
	PG_RETURN_BOOL(corvell_is_text(VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value),
								   (corvell_text_encoding) check, NULL));
}
