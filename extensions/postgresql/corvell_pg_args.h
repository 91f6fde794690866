/*
 * corvell_pg_args.h: what the PostgreSQL extension's functions do with
 * their arguments, free of the server's headers: the readings, the text
 * check's words, the digit counts, the keys one call site keeps, the sizing
 * of a result against the limit of a value, and the message and SQLSTATE of
 * every refusal. corvell_pg.c turns SQL arguments into the bytes these
 * functions take, their results into values and their errors into ereport;
 * a fuzz target drives them the same way without a server.
 *
 * Arguments are counted bytes, never NUL-terminated; a pointer may be null
 * only with a length of 0. Each function that can fail returns a
 * corvell_pg_error: `message` null when it did what was asked, else the
 * error to raise, and then it has given back all it allocated for the call
 * and left the call site's kept keys in a state the next call can use.
 */
#ifndef CORVELL_PG_ARGS_H
#define CORVELL_PG_ARGS_H

#include <stddef.h>
#include <stdint.h>

#include "corvell_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The SQLSTATEs of the errors: a bad value, a result past the limit of a
 * value, and memory that could not be had. */
#define CORVELL_PG_BAD_VALUE "22023"
#define CORVELL_PG_TOO_LARGE "54000"
#define CORVELL_PG_OUT_OF_MEMORY "53200"

/* The messages the extension has beside the library's. */
#define CORVELL_PG_MESSAGE_TOO_LARGE "Error: the result would pass the 1 GB limit of a value"
#define CORVELL_PG_MESSAGE_CHECK "the text check must be 'bytes', 'utf-8' or 'none'"
#define CORVELL_PG_MESSAGE_ENCODING "the encoding must be 'bytes' or 'utf-8'"
#define CORVELL_PG_MESSAGE_OUT_OF_MEMORY "out of memory"

typedef struct corvell_pg_error
{
	const char *sqlstate;		/* five characters, or null with no error */
	const char *message;		/* null when there is no error */
} corvell_pg_error;

/*
 * Where the functions get memory: `allocate` returns a block of `size`
 * bytes or null, `release` gives one back. The server's allocator raises
 * instead of returning null; the kept keys are consistent whenever these
 * functions allocate, and all they hold then is blocks of the same memory,
 * given back with its memory context (a plain text that rekey_hex holds
 * while it allocates the new cipher text, unwiped).
 */
typedef struct corvell_pg_memory
{
	void	   *(*allocate) (void *context, size_t size);
	void		(*release) (void *context, void *block);
	void	   *context;
} corvell_pg_memory;

/* The keys one call site holds: rekey_hex needs two, the others one. */
#define CORVELL_PG_KEY_SLOTS 2

/*
 * The key of the last row at one slot of a call site: a copy of its bytes
 * (allocated `length` + 1 bytes, from the call's `kept` memory), and the
 * key made ready from them once a second row in a row came with the same
 * key. So a statement whose key is one value makes it ready once, and one
 * whose key changes on every row pays no set-up it would use only once. A
 * copy is wiped before it is given back. All zero is the empty cache.
 */
typedef struct corvell_pg_cached_key
{
	corvell_key *key;
	char	   *bytes;
	size_t		length;
} corvell_pg_cached_key;

typedef struct corvell_pg_key_cache
{
	corvell_pg_cached_key slots[CORVELL_PG_KEY_SLOTS];
} corvell_pg_key_cache;

/*
 * One call of a function at a call site. A result is one block of
 * `header` + capacity bytes from `results`, its data after the header
 * (where the server puts the value's length); a capacity over `limit` is
 * refused before anything is allocated. `header` + `limit` must fit in a
 * size_t. `cache` may be null for the functions that take no key.
 */
typedef struct corvell_pg_call
{
	corvell_pg_key_cache *cache;
	corvell_pg_memory kept;		/* the cache's copies: as long as the cache */
	corvell_pg_memory results;	/* results and what a call needs meanwhile */
	size_t		header;
	size_t		limit;
} corvell_pg_call;

/* A result: the block from `results`, the data in it, and its length. */
typedef struct corvell_pg_result
{
	void	   *block;
	char	   *data;
	size_t		length;
} corvell_pg_result;

/*
 * The error a library status is raised with: the server's own message and
 * 53200 for CORVELL_OUT_OF_MEMORY, else the library's message and 22023.
 * CORVELL_OK is no error.
 */
corvell_pg_error corvell_pg_args_refusal(corvell_status status);

/*
 * The capacity of the result of `operation` on a value of `length` bytes
 * (`digits` for CORVELL_OP_HASH), written to *capacity; 54000 when it is
 * over `limit` or would not fit in memory.
 */
corvell_pg_error corvell_pg_args_capacity(corvell_operation operation, size_t length, int32_t digits,
									 size_t limit, size_t *capacity);

/*
 * corvell_encrypt, corvell_encrypt_hex, corvell_decrypt, corvell_decrypt_hex
 * (with `strict`) or corvell_hash (with `digits`, no key) of the value, as
 * the single call gives it, under the key kept in slot 0 of the call's cache
 * when this row's key is the last row's. On success *result holds the
 * result; on an error result->block is null.
 */
corvell_pg_error corvell_pg_args_convert(const corvell_pg_call *call, corvell_operation operation,
									const char *value, size_t length,
									const char *key, size_t key_length,
									int strict, int32_t digits, corvell_pg_result *result);

/*
 * The rejects: the message a decryption (`hex` for corvell_decrypt_hex)
 * refuses the value with, or, when the text check `word` ('bytes', 'utf-8'
 * or 'utf8', 'none') is not 'none' and the decrypted value is not text in
 * that reading, CORVELL_MESSAGE_NOT_TEXT; *message null when the value reads
 * and passes. A wrong word, and what is not the value's fault (memory, the
 * limit), are errors. The decrypted value is wiped.
 */
corvell_pg_error corvell_pg_args_decrypt_error(const corvell_pg_call *call, int hex,
										  const char *value, size_t length,
										  const char *key, size_t key_length, int strict,
										  const char *word, size_t word_length,
										  const char **message);

/*
 * Re-encryption: the hex cipher text decrypted under the old key (slot 0),
 * checked to be text as corvell_pg_decrypt_error checks it, and encrypted in
 * hex under the new key (slot 1). A value that does not read or is not text
 * is an error. The plain text is wiped before it is given back.
 */
corvell_pg_error corvell_pg_args_rekey_hex(const corvell_pg_call *call,
									  const char *value, size_t length,
									  const char *old_key, size_t old_key_length,
									  const char *new_key, size_t new_key_length, int strict,
									  const char *word, size_t word_length,
									  corvell_pg_result *result);

/* The key check value, CORVELL_KEY_CHECK_LENGTH bytes into `out`. */
corvell_pg_error corvell_pg_args_key_check_value(const char *key, size_t key_length,
											char out[CORVELL_KEY_CHECK_LENGTH],
											size_t *out_length);

/*
 * Whether the value is text in the reading `word` names ('bytes', 'utf-8'
 * or 'utf8'): *is_text 1 or 0. A word the text check does not know is
 * refused as there; 'none' with a message of its own.
 */
corvell_pg_error corvell_pg_args_is_text(const char *value, size_t length,
									const char *word, size_t word_length, int *is_text);

/* Destroys the cache's ready keys and wipes and gives back its copies. */
void		corvell_pg_args_forget_keys(corvell_pg_key_cache *cache, const corvell_pg_memory *kept);

#ifdef __cplusplus
}
#endif

#endif							/* CORVELL_PG_ARGS_H */
