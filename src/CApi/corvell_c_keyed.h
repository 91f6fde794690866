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

#ifdef __cplusplus
}
#endif

#endif /* CORVELL_C_KEYED_H */
