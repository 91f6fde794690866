/* corvell_pg_args.c: the PostgreSQL extension's argument handling (corvell_pg_args.h). */
#include "corvell_pg_args.h"

#include <string.h>

#include "corvell_sql_args.h"

/* A row's key: made ready, or (when `ready` is NULL) its bytes only. */
typedef struct row_key
{
	/* Borrowed from the cache slot, which owns it; it is valid only until the slot is refilled or
	   forgotten. */
	const corvell_key *ready;
	/* The caller's own bytes, not the slot's copy. */
	const char *bytes;
	size_t		length;
} row_key;

/* A NULL message is what marks success: callers test that field, not sqlstate. */
static const corvell_pg_error no_error = {NULL, NULL};
static const corvell_pg_error out_of_memory = {CORVELL_PG_OUT_OF_MEMORY,
	CORVELL_PG_MESSAGE_OUT_OF_MEMORY};
static const corvell_pg_error too_large = {CORVELL_PG_TOO_LARGE, CORVELL_PG_MESSAGE_TOO_LARGE};
static const corvell_pg_error wrong_check = {CORVELL_PG_BAD_VALUE, CORVELL_PG_MESSAGE_CHECK};
static const corvell_pg_error wrong_encoding = {CORVELL_PG_BAD_VALUE,
	CORVELL_PG_MESSAGE_ENCODING};
static const corvell_pg_error not_text = {CORVELL_PG_BAD_VALUE, CORVELL_MESSAGE_NOT_TEXT};

/* Running out of memory keeps its own SQLSTATE, while every other failure becomes a bad value with
   the library's message. */
corvell_pg_error
corvell_pg_args_refusal(corvell_status status)
{
	corvell_pg_error error = {CORVELL_PG_BAD_VALUE, NULL};

	if (status == CORVELL_OK)
		return no_error;
	if (status == CORVELL_OUT_OF_MEMORY)
		return out_of_memory;
	error.message = corvell_message(status);
	return error;
}

/* A plain memset just before a release could be optimized away; explicit_bzero is not. */
static void
wipe(void *bytes, size_t length)
{
	if (length != 0)
		explicit_bzero(bytes, length);
}

/* The copy is wiped before it is released, while its length is still known. Clearing the fields
   afterwards leaves an empty slot that can be filled or forgotten again. */
static void
forget_key(corvell_pg_cached_key *slot, const corvell_pg_memory *kept)
{
	corvell_key_destroy(slot->key);
	slot->key = NULL;
	if (slot->bytes != NULL)
	{
		wipe(slot->bytes, slot->length);
		kept->release(kept->context, slot->bytes);
	}
	slot->bytes = NULL;
	slot->length = 0;
}

void
corvell_pg_args_forget_keys(corvell_pg_key_cache *cache, const corvell_pg_memory *kept)
{
	for (int i = 0; i < CORVELL_PG_KEY_SLOTS; ++i)
		forget_key(&cache->slots[i], kept);
}

/* Whether the slot holds these key bytes; the time depends on the length only. */
static int
same_key(const corvell_pg_cached_key *slot, const char *key, size_t length)
{
	/* An empty slot and a slot holding the empty key both have length 0; only the null bytes
	   pointer tells them apart. */
	return slot->bytes != NULL && corvell_sql_same_key(slot->bytes, slot->length, key, length);
}

/*
 * This row's key for the call site's slot `index`: the ready key when the
 * slot holds the same bytes (made now if this is their second row), else
 * the bytes alone, which the slot then keeps in place of the last ones.
 */
static corvell_pg_error
key_for(const corvell_pg_call *call, int index, const char *key, size_t length, row_key *row)
{
	/* For rows with keys A, A, A, B, the first stores A's bytes, the second creates the ready key,
	   the third reuses it and the fourth replaces A with B's bytes. A key that changes on every
	   row therefore never costs a key setup. */
	corvell_pg_cached_key *slot = &call->cache->slots[index];
	corvell_status status;

	row->ready = NULL;
	row->bytes = key;
	row->length = length;
	if (!same_key(slot, key, length))
	{
		/* Emptying the slot first means a failed allocation leaves it empty, not pointing at
		   released memory. */
		forget_key(slot, &call->kept);
		/* One byte more, so that an empty key has a copy as well. */
		slot->bytes = call->kept.allocate(call->kept.context, length + 1);
		if (slot->bytes == NULL)
			return out_of_memory;
		if (length != 0)
			memcpy(slot->bytes, key, length);
		slot->length = length;
		return no_error;
	}
	if (slot->key == NULL)
	{
		status = corvell_key_create(key, length, &slot->key);
		if (status != CORVELL_OK)
			return corvell_pg_args_refusal(status);
	}
	row->ready = slot->key;
	return no_error;
}

corvell_pg_error
corvell_pg_args_capacity(corvell_operation operation, size_t length, int32_t digits, size_t limit,
					size_t *capacity)
{
	*capacity = corvell_sql_capacity(operation, length, digits);
	/* SIZE_MAX is tested by itself because a limit of SIZE_MAX would let it through. The limit
	   covers the data alone, without the header. */
	if (*capacity == SIZE_MAX || *capacity > limit)
		return too_large;
	return no_error;
}

/* Takes one of three routes: a hash needs no key, a key with bytes only goes to the single-call
   functions, and a ready key goes through corvell_many as a batch of one. */
static corvell_status
run(corvell_operation operation, const char *value, size_t length, const row_key *key,
	int strict, int32_t digits, char *out, size_t capacity, size_t *out_length)
{
	corvell_value one = {value, length};
	corvell_result result;
	corvell_status status;

	if (operation == CORVELL_OP_HASH)
		return corvell_hash(value, length, digits, out, capacity, out_length);
	if (key->ready == NULL)
	{
		switch (operation)
		{
			case CORVELL_OP_ENCRYPT:
				return corvell_encrypt(value, length, key->bytes, key->length, out, capacity,
									   out_length);
			case CORVELL_OP_ENCRYPT_HEX:
				return corvell_encrypt_hex(value, length, key->bytes, key->length, out, capacity,
										   out_length);
			case CORVELL_OP_DECRYPT:
				return corvell_decrypt(value, length, key->bytes, key->length, strict, out,
									   capacity, out_length);
			/* Only hex decryption is left here, since hashing returned above. */
			default:
				return corvell_decrypt_hex(value, length, key->bytes, key->length, strict, out,
										   capacity, out_length);
		}
	}
	status = corvell_many(key->ready, operation, &one, 1, digits, strict, out, capacity, &result);
	if (status != CORVELL_OK)
		return status;
	/* One value: its result starts at the area's first byte. */
	*out_length = result.length;
	/* The batch call's status was checked above; this is the value's own, and it carries a refusal
	   of the data. */
	return result.status;
}

/*
 * The result of `operation` into a new block, or (with no error) a null
 * block and the refusal in *status. A result beyond the limit is refused
 * before anything is allocated.
 */
static corvell_pg_error
apply(const corvell_pg_call *call, corvell_operation operation, const char *value, size_t length,
	  const row_key *key, int strict, int32_t digits, corvell_pg_result *result,
	  corvell_status *status)
{
	size_t		capacity;
	corvell_pg_error error = corvell_pg_args_capacity(operation, length, digits, call->limit,
												 &capacity);

	/* Cleared before the size check, so an early error return also leaves a null block. */
	result->block = NULL;
	result->data = NULL;
	result->length = 0;
	*status = CORVELL_OK;
	if (error.message != NULL)
		return error;
	/* The header space comes first and is left for the caller to fill: with a 4-byte header and a
	   capacity of 32, 36 bytes are allocated and the data starts at offset 4. */
	result->block = call->results.allocate(call->results.context, call->header + capacity);
	if (result->block == NULL)
		return out_of_memory;
	result->data = (char *) result->block + call->header;
	*status = run(operation, value, length, key, strict, digits, result->data, capacity,
				  &result->length);
	/* The refusal stays in *status, apart from the returned error, so that one caller can raise it
	   and another can report it as a value. */
	if (*status != CORVELL_OK)
	{
		call->results.release(call->results.context, result->block);
		result->block = NULL;
		result->data = NULL;
		result->length = 0;
	}
	return no_error;
}

/* Gives back a result that held plain text, wiped first. */
static void
release_wiped(const corvell_pg_call *call, corvell_pg_result *result)
{
	/* The wipe needs data and length, so it precedes the release and the clearing. Only a result
	   that apply completed may be passed. */
	wipe(result->data, result->length);
	call->results.release(call->results.context, result->block);
	result->block = NULL;
	result->data = NULL;
	result->length = 0;
}

corvell_pg_error
corvell_pg_args_convert(const corvell_pg_call *call, corvell_operation operation, const char *value,
				   size_t length, const char *key, size_t key_length, int strict,
				   int32_t digits, corvell_pg_result *result)
{
	/* Hashing passes this empty row on, and run does not read it. The cache is not touched either,
	   so a hash call may come without one. */
	row_key		row = {NULL, NULL, 0};
	corvell_status status;
	corvell_pg_error error;

	result->block = NULL;
	if (operation != CORVELL_OP_HASH)
	{
		error = key_for(call, 0, key, key_length, &row);
		if (error.message != NULL)
			return error;
	}
	/* Arguments that the operation does not use are set to 0, so stray values do not reach the
	   library. */
	if (operation != CORVELL_OP_DECRYPT && operation != CORVELL_OP_DECRYPT_HEX)
		strict = 0;
	if (operation != CORVELL_OP_HASH)
		digits = 0;
	error = apply(call, operation, value, length, &row, strict, digits, result, &status);
	if (error.message != NULL)
		return error;
	return corvell_pg_args_refusal(status);
}

/* The check `word` names ('none' included), or the error for a wrong one. */
static corvell_pg_error
check_named(const char *word, size_t length, int *check)
{
	if (corvell_sql_text_check(word, length, 1, check))
		return no_error;
	return wrong_check;
}

static int
passes(const corvell_pg_result *plain, int check)
{
	/* 'none' has to be tested first, because its -1 is this layer's own value and not an encoding
	   to hand to the library. */
	return check == CORVELL_SQL_CHECK_NONE ||
		corvell_is_text(plain->data, plain->length, (corvell_text_encoding) check, NULL);
}

/* Tells two failures apart: a wrong check word, an oversized result or lack of memory in this
   layer is a returned error, while a value that does not decrypt or is not text only sets
   *message. The check word is examined first, so a wrong one is an error whatever the value holds. */
corvell_pg_error
corvell_pg_args_decrypt_error(const corvell_pg_call *call, int hex, const char *value, size_t length,
						 const char *key, size_t key_length, int strict, const char *word,
						 size_t word_length, const char **message)
{
	int			check = CORVELL_SQL_CHECK_NONE;
	row_key		row;
	corvell_pg_result plain;
	corvell_status status;
	corvell_pg_error error = check_named(word, word_length, &check);

	*message = NULL;
	if (error.message != NULL)
		return error;
	error = key_for(call, 0, key, key_length, &row);
	if (error.message != NULL)
		return error;
	error = apply(call, hex ? CORVELL_OP_DECRYPT_HEX : CORVELL_OP_DECRYPT, value, length, &row,
				  strict, 0, &plain, &status);
	if (error.message != NULL)
		return error;
	if (status != CORVELL_OK)
		*message = corvell_message(status);
	else
	{
		if (!passes(&plain, check))
			*message = CORVELL_MESSAGE_NOT_TEXT;
		/* The plain text was needed only for the check and is not handed out. */
		release_wiped(call, &plain);
	}
	return no_error;
}

/* The old key uses slot 0 and the new key slot 1, so each can stay ready from row to row; in one
   shared slot they would evict each other on every row. */
corvell_pg_error
corvell_pg_args_rekey_hex(const corvell_pg_call *call, const char *value, size_t length,
					 const char *old_key, size_t old_key_length, const char *new_key,
					 size_t new_key_length, int strict, const char *word, size_t word_length,
					 corvell_pg_result *result)
{
	int			check = CORVELL_SQL_CHECK_NONE;
	row_key		old_row;
	row_key		new_row;
	corvell_pg_result plain;
	corvell_status status;
	corvell_pg_error error = check_named(word, word_length, &check);

	result->block = NULL;
	if (error.message != NULL)
		return error;
	error = key_for(call, 0, old_key, old_key_length, &old_row);
	if (error.message != NULL)
		return error;
	error = key_for(call, 1, new_key, new_key_length, &new_row);
	if (error.message != NULL)
		return error;
	error = apply(call, CORVELL_OP_DECRYPT_HEX, value, length, &old_row, strict, 0, &plain,
				  &status);
	if (error.message != NULL)
		return error;
	if (status != CORVELL_OK)
		return corvell_pg_args_refusal(status);
	if (!passes(&plain, check))
	{
		release_wiped(call, &plain);
		return not_text;
	}
	error = apply(call, CORVELL_OP_ENCRYPT_HEX, plain.data, plain.length, &new_row, 0, 0, result,
				  &status);
	/* Comes before the error test so that the plain text is wiped whether or not the encryption
	   succeeded. */
	release_wiped(call, &plain);
	if (error.message != NULL)
		return error;
	return corvell_pg_args_refusal(status);
}

corvell_pg_error
corvell_pg_args_key_check_value(const char *key, size_t key_length,
						   char out[CORVELL_KEY_CHECK_LENGTH], size_t *out_length)
{
	return corvell_pg_args_refusal(corvell_key_check_value(key, key_length, out,
													  CORVELL_KEY_CHECK_LENGTH, out_length));
}

corvell_pg_error
corvell_pg_args_is_text(const char *value, size_t length, const char *word, size_t word_length,
				   int *is_text)
{
	int			check = CORVELL_SQL_CHECK_NONE;
	corvell_pg_error error = check_named(word, word_length, &check);

	*is_text = 0;
	if (error.message != NULL)
		return error;
	/* check_named accepts 'none', but here an actual encoding is needed, so it is refused with the
	   encoding message. */
	if (check == CORVELL_SQL_CHECK_NONE)
		return wrong_encoding;
	*is_text = corvell_is_text(value, length, (corvell_text_encoding) check, NULL);
	return no_error;
}
