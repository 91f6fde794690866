/*
 * corvell_pg.c: the corvell extension's SQL functions over the C library
 * (corvell_c.h). Each function hands its arguments' bytes to the library
 * and returns the result as a new bytea or text; a refusal is an SQL error
 * with the library's message (SQLSTATE 22023), a result that would pass
 * the 1 GB limit of a value an error with SQLSTATE 54000. The functions
 * keep nothing between calls, so they are safe in parallel workers.
 */
#include "postgres.h"

#include "fmgr.h"
#include "utils/builtins.h"
#include "utils/memutils.h"

#include "corvell_c.h"

PG_MODULE_MAGIC;

enum operation { ENCRYPT, ENCRYPT_HEX, DECRYPT, DECRYPT_HEX, HASH };

/* How the rejects functions check a decrypted value. */
enum check { CHECK_NONE = -1, CHECK_BYTES = CORVELL_TEXT_BYTES, CHECK_UTF8 = CORVELL_TEXT_UTF8 };

#define TOO_LARGE_MESSAGE "Error: the result would pass the 1 GB limit of a value"

static size_t
capacity_of(enum operation op, size_t length, int32 digits)
{
	switch (op)
	{
		case ENCRYPT: return corvell_encrypt_size(length);
		case ENCRYPT_HEX: return corvell_encrypt_hex_size(length);
		case DECRYPT: return corvell_decrypt_size(length);
		case DECRYPT_HEX: return corvell_decrypt_hex_size(length);
		case HASH: break;
	}
	return corvell_hash_size(digits);
}

static corvell_status
run(enum operation op, const char *value, size_t length, const char *key, size_t key_length,
	bool strict, int32 digits, char *out, size_t capacity, size_t *out_length)
{
	switch (op)
	{
		case ENCRYPT:
			return corvell_encrypt(value, length, key, key_length, out, capacity, out_length);
		case ENCRYPT_HEX:
			return corvell_encrypt_hex(value, length, key, key_length, out, capacity, out_length);
		case DECRYPT:
			return corvell_decrypt(value, length, key, key_length, strict, out, capacity, out_length);
		case DECRYPT_HEX:
			return corvell_decrypt_hex(value, length, key, key_length, strict, out, capacity,
									   out_length);
		case HASH: break;
	}
	return corvell_hash(value, length, digits, out, capacity, out_length);
}

/*
 * The result of `op` as a new varlena (bytea and text alike), or NULL with
 * the refusal in *status. A result beyond the limit of a value is raised
 * here, before anything is allocated.
 */
static struct varlena *
apply(enum operation op, const char *value, size_t length, const char *key, size_t key_length,
	  bool strict, int32 digits, corvell_status *status)
{
	size_t		capacity = capacity_of(op, length, digits);
	size_t		out_length = 0;
	struct varlena *result;

	if (capacity == SIZE_MAX || capacity > MaxAllocSize - VARHDRSZ)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED), errmsg(TOO_LARGE_MESSAGE)));
	result = (struct varlena *) palloc(VARHDRSZ + capacity);
	*status = run(op, value, length, key, key_length, strict, digits, VARDATA(result), capacity,
				  &out_length);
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
	corvell_status status;
	struct varlena *result;

	if (op == HASH)
		digits = PG_GETARG_INT32(1);
	else
		key = PG_GETARG_VARLENA_PP(1);
	if (op == DECRYPT || op == DECRYPT_HEX)
		strict = PG_GETARG_BOOL(2);
	result = apply(op, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value),
				   key ? VARDATA_ANY(key) : NULL, key ? VARSIZE_ANY_EXHDR(key) : 0,
				   strict, digits, &status);
	if (result == NULL)
		refuse(status);
	PG_RETURN_POINTER(result);
}

static enum check
check_named(text *name)
{
	const char *s = VARDATA_ANY(name);
	size_t		n = VARSIZE_ANY_EXHDR(name);

	if (n == 5 && memcmp(s, "bytes", 5) == 0)
		return CHECK_BYTES;
	if ((n == 5 && memcmp(s, "utf-8", 5) == 0) || (n == 4 && memcmp(s, "utf8", 4) == 0))
		return CHECK_UTF8;
	if (n == 4 && memcmp(s, "none", 4) == 0)
		return CHECK_NONE;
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

	result = apply(op, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), VARDATA_ANY(key),
				   VARSIZE_ANY_EXHDR(key), strict, 0, &status);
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

	plain = apply(DECRYPT_HEX, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), VARDATA_ANY(old_key),
				  VARSIZE_ANY_EXHDR(old_key), strict, 0, &status);
	if (plain == NULL)
		refuse(status);
	if (check != CHECK_NONE &&
		!corvell_is_text(VARDATA(plain), VARSIZE(plain) - VARHDRSZ, (corvell_text_encoding) check,
						 NULL))
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg(CORVELL_MESSAGE_NOT_TEXT)));
	result = apply(ENCRYPT_HEX, VARDATA(plain), VARSIZE(plain) - VARHDRSZ, VARDATA_ANY(new_key),
				   VARSIZE_ANY_EXHDR(new_key), false, 0, &status);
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
