/* corvell_sql_args.c: the SQL functions' argument rules (corvell_sql_args.h). */
#include "corvell_sql_args.h"

#include <string.h>

/* Matches option words, compares keys and picks result sizes for the SQL extensions, with no state
   shared between the calls. Words are compared by length first, so memcmp never reads past a short
   word and "utf-8x" does not pass for "utf-8". */
static int
is_word(const char *word, size_t length, const char *name)
{
	size_t		n = strlen(name);

	return length == n && (n == 0 || memcmp(word, name, n) == 0);
}

int
corvell_sql_text_check(const char *word, size_t length, int allow_none, int *check)
{
	if (word == NULL)
		return 0;
	/* The comma stores the check and then returns 1, whatever the constant's own value is. */
	if (is_word(word, length, "bytes"))
		return *check = CORVELL_TEXT_BYTES, 1;
	if (is_word(word, length, "utf-8") || is_word(word, length, "utf8"))
		return *check = CORVELL_TEXT_UTF8, 1;
	if (allow_none && is_word(word, length, "none"))
		return *check = CORVELL_SQL_CHECK_NONE, 1;
	return 0;
}

int
corvell_sql_same_key(const void *a, size_t a_length, const void *b, size_t b_length)
{
	const unsigned char *x = a;
	const unsigned char *y = b;
	unsigned char differ = 0;
	uint64_t	words = 0;
	size_t		i = 0;

	if (a_length != b_length)
		return 0;
	/* Eight bytes a step, then the rest: every byte is read either way. */
	for (; a_length - i >= 8; i += 8)
	{
		uint64_t	u,
					v;

		memcpy(&u, x + i, 8);
		memcpy(&v, y + i, 8);
		/* Differences are gathered, not tested, so there is no early exit. A 13-byte key takes one
		   step here and five below. */
		words |= u ^ v;
	}
	for (; i < a_length; ++i)
		differ |= (unsigned char) (x[i] ^ y[i]);
	return (words | differ) == 0;
}

size_t
corvell_sql_capacity(corvell_operation operation, size_t length, int32_t digits)
{
	switch (operation)
	{
		case CORVELL_OP_ENCRYPT: return corvell_encrypt_size(length);
		case CORVELL_OP_ENCRYPT_HEX: return corvell_encrypt_hex_size(length);
		case CORVELL_OP_DECRYPT: return corvell_decrypt_size(length);
		case CORVELL_OP_DECRYPT_HEX: return corvell_decrypt_hex_size(length);
		case CORVELL_OP_HASH: return corvell_hash_size(digits);
	}
	/* SIZE_MAX makes an unknown operation fail the caller's size test. */
	return SIZE_MAX;
}
