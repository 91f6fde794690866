/*
 * corvell_c_keyed.h: one value under a key object, for the database
 * extensions, which link the library in and convert one value a row. It is
 * the single call of the operation (corvell_c.h) without the key set-up,
 * and without the area and results of corvell_many. Part of the static
 * archive the extensions link; libcorvell.so.1 and libcorvell-1.dll do not
 * export it.
 */
#ifndef CORVELL_C_KEYED_H
#define CORVELL_C_KEYED_H

#include <stddef.h>

#include "corvell_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Converts one value as the single call of `operation` (encrypt,
 * encrypt_hex, decrypt or decrypt_hex) does with the key's bytes: the same
 * result, and the same refusal in the same order of checks, under the same
 * contract for `out`, `out_capacity` and `out_length`. CORVELL_INVALID_ARGUMENT
 * as well for a null `key` or an operation that is none of those four
 * (CORVELL_OP_HASH takes no key). Any number of threads may use one key at
 * once.
 */
corvell_status corvell_key_convert(const corvell_key *key, corvell_operation operation,
                                   const void *value, size_t length, int strict,
                                   void *out, size_t out_capacity, size_t *out_length);

/* The check corvell_key_rekey_hex makes of no plain text. */
#define CORVELL_KEYED_NO_CHECK (-1)

/*
 * A hex cipher text re-encrypted under a second key in one call: what
 * corvell_key_convert(old_key, CORVELL_OP_DECRYPT_HEX, ...) gives, checked
 * by corvell_is_text with `check` (a corvell_text_encoding, or
 * CORVELL_KEYED_NO_CHECK), then encrypted by
 * corvell_key_convert(new_key, CORVELL_OP_ENCRYPT_HEX, ...) into `out`.
 * The plain text is made in `plain`, corvell_decrypt_hex_size(hex_length)
 * bytes or more, which the call wipes before it returns.
 *
 * Returns the decryption's refusal; CORVELL_BUFFER_TOO_SMALL when `plain`
 * or `out` is smaller than the call needs; CORVELL_INVALID_ARGUMENT for a
 * null key or `is_text`, a check that is none of the above, or a null
 * pointer with a length. Otherwise CORVELL_OK, and *is_text says whether
 * the plain text passed the check: 1 with the cipher text written, 0 with
 * nothing written. On a refusal *is_text and *out_length are 0.
 */
corvell_status corvell_key_rekey_hex(const corvell_key *old_key, const corvell_key *new_key,
                                     const void *hex, size_t hex_length, int strict, int check,
                                     void *plain, size_t plain_capacity, void *out,
                                     size_t out_capacity, size_t *out_length, int *is_text);

#ifdef __cplusplus
}
#endif

#endif /* CORVELL_C_KEYED_H */
