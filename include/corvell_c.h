/*
 * corvell_c.h: Corvell's text functions as a plain C library, for any
 * caller: libcorvell.so.1 on Linux, libcorvell-1.dll on 32- and 64-bit
 * Windows. The results are byte for byte those of Corvell.dll's exports
 * EncryStr, DeCryStr, EncryStrHex, DeCryStrHex and HashString.
 *
 * The contract, for every function below:
 *
 * - Texts, keys and results are runs of bytes given as a pointer and a
 *   length. A zero byte is an ordinary byte, and nothing is NUL-terminated,
 *   neither what you pass nor what the library writes. A pointer may be
 *   null only with a length of 0; a null pointer with any other length gives
 *   CORVELL_INVALID_ARGUMENT. The library only reads the inputs, during the
 *   call, and keeps no pointer to them.
 * - The result goes into storage you own: `out`, `out_capacity` bytes,
 *   which must not overlap the inputs. The corvell_*_size functions give the
 *   capacity a call needs, before the call. When the call returns CORVELL_OK
 *   it has written the result's length to `*out_length` and that many bytes
 *   to `out`; with any other status it has written nothing to `out` and 0 to
 *   `*out_length`. `out_length` may be null when you do not need the length.
 * - The key: its first 8 bytes, followed by zero bytes up to 8, are the DES
 *   key; the bytes after the eighth play no part. Any key is accepted.
 * - The library keeps no state between calls and takes no lock: any number
 *   of threads may call any function at once. It allocates nothing but the
 *   key objects of corvell_key_create. Key material lives only on the
 *   calling thread's stack, or in a key object until it is destroyed, and
 *   is wiped before the call returns or the object is freed.
 * - You must guarantee that each pointer with a length of n points at n
 *   readable (inputs) or writable (out) bytes. The library cannot check
 *   that; everything else it checks and answers with a status.
 *
 * All functions use the platform's standard C calling convention (cdecl on
 * 32-bit x86).
 */
#ifndef CORVELL_C_H
#define CORVELL_C_H

#include <stddef.h>
#include <stdint.h>

#include "corvell_messages.h"

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define CORVELL_CALL __cdecl
#else
#define CORVELL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The outcome of a call. Each status but CORVELL_OK is a refusal: nothing
 * was written to `out`. corvell_message() gives each status's message.
 */
typedef enum corvell_status {
  CORVELL_OK = 0,
  /* Encryption of a text that ends in a zero byte, which decryption could
   * not tell from padding; Corvell.dll raises the same message. */
  CORVELL_LAST_CHAR_NUL = 1,
  /* A hex cipher text with a character that is not a hex digit in a whole
   * pair; Corvell.dll raises the same message. */
  CORVELL_NOT_HEX_STRING = 2,
  /* Strict decryption of input that does not end on a whole block. */
  CORVELL_PARTIAL_BLOCK = 3,
  /* `out_capacity` is less than the result needs, or the result would be
   * larger than SIZE_MAX bytes. */
  CORVELL_BUFFER_TOO_SMALL = 4,
  /* A null pointer with a length that is not 0. */
  CORVELL_INVALID_ARGUMENT = 5,
  /* Never returned by this library, which allocates nothing; bindings that
   * allocate the result's storage report a failure with it. */
  CORVELL_OUT_OF_MEMORY = 6
} corvell_status;

/*
 * The status's message: a NUL-terminated text in static storage, never to
 * be freed. For CORVELL_LAST_CHAR_NUL and CORVELL_NOT_HEX_STRING it is the
 * text Corvell.dll raises, byte for byte (CORVELL_MESSAGE_LAST_CHAR_NUL,
 * CORVELL_MESSAGE_NOT_HEX); "OK" for CORVELL_OK. A value that is no status
 * gets the message of CORVELL_INVALID_ARGUMENT.
 */
const char *CORVELL_CALL corvell_message(corvell_status status);

/*
 * Sizes. Each function gives the capacity that the call of the same name
 * needs for an input of `length` bytes, or SIZE_MAX when the result would
 * not fit in memory at all (a call with such a length returns
 * CORVELL_BUFFER_TOO_SMALL). SIZE_MAX is never a real size.
 *
 *   corvell_encrypt_size       the length rounded up to a multiple of 8
 *   corvell_encrypt_hex_size   twice that
 *   corvell_decrypt_size       the whole 8-byte blocks of the cipher text
 *   corvell_decrypt_hex_size   the whole blocks of its whole digit pairs
 *                              (16 digits a block)
 *   corvell_hash_size          the digit count limited to 0..30
 *
 * Decryption's result is often shorter than its capacity, since every
 * trailing zero byte is dropped: read `*out_length`.
 */
size_t CORVELL_CALL corvell_encrypt_size(size_t length);
size_t CORVELL_CALL corvell_encrypt_hex_size(size_t length);
size_t CORVELL_CALL corvell_decrypt_size(size_t length);
size_t CORVELL_CALL corvell_decrypt_hex_size(size_t length);
size_t CORVELL_CALL corvell_hash_size(int32_t digits);

/*
 * EncryStr: DES in ECB mode over the text followed by zero bytes up to a
 * multiple of 8. The result is the raw cipher text, corvell_encrypt_size()
 * bytes; an empty text gives an empty result. A text that ends in a zero
 * byte is refused with CORVELL_LAST_CHAR_NUL.
 */
corvell_status CORVELL_CALL corvell_encrypt(const void *text, size_t text_length,
                                            const void *key, size_t key_length,
                                            void *out, size_t out_capacity,
                                            size_t *out_length);

/*
 * EncryStrHex: as corvell_encrypt, each cipher byte written as two capital
 * hex digits, high four bits first: corvell_encrypt_hex_size() bytes.
 */
corvell_status CORVELL_CALL corvell_encrypt_hex(const void *text, size_t text_length,
                                                const void *key, size_t key_length,
                                                void *out, size_t out_capacity,
                                                size_t *out_length);

/*
 * DeCryStr: decrypts the whole 8-byte blocks of the cipher text and drops
 * every trailing zero byte of the result. With `strict` 0 the 1 to 7 bytes
 * after the last whole block are ignored, as Corvell.dll ignores them; with
 * any other `strict` they are refused with CORVELL_PARTIAL_BLOCK. A wrong
 * key or a damaged cipher text gives other bytes, never a refusal.
 */
corvell_status CORVELL_CALL corvell_decrypt(const void *cipher, size_t cipher_length,
                                            const void *key, size_t key_length,
                                            int strict,
                                            void *out, size_t out_capacity,
                                            size_t *out_length);

/*
 * DeCryStrHex: reads the hex text's whole pairs of digits (capitals or
 * small letters) as bytes and decrypts them as corvell_decrypt does. A pair
 * holding any other character is refused with CORVELL_NOT_HEX_STRING. With
 * `strict` 0 a last odd character is not read at all and digits after the
 * last whole block (16 digits) are ignored, as Corvell.dll does; with any
 * other `strict` either is refused with CORVELL_PARTIAL_BLOCK.
 */
corvell_status CORVELL_CALL corvell_decrypt_hex(const void *hex, size_t hex_length,
                                                const void *key, size_t key_length,
                                                int strict,
                                                void *out, size_t out_capacity,
                                                size_t *out_length);

/*
 * HashString: the first `digits` capital hex digits of the text's SHA-1
 * digest, the count limited to 0..30 (0 or less gives an empty result, more
 * than 30 gives 30). Any text and count are accepted.
 */
corvell_status CORVELL_CALL corvell_hash(const void *text, size_t text_length,
                                         int32_t digits,
                                         void *out, size_t out_capacity,
                                         size_t *out_length);


/*
 * Checks for migrations. A wrong key gives other bytes, never a refusal, so
 * a migration that re-encrypts under a new key needs two checks of its own:
 * that each decrypted value is text, and that the key it holds is the key
 * the data was written with.
 */

/* The length of a key check value: 6 capital hex digits. */
#define CORVELL_KEY_CHECK_LENGTH 6

/*
 * The key check value: the key block (as the other functions form it from
 * the key) encrypts one block of 8 zero bytes, and the first 3 bytes of the
 * result are written as 6 capital hex digits. Keep it beside the data: it
 * tells the key the data was written with without revealing the key. Needs
 * `out_capacity` >= CORVELL_KEY_CHECK_LENGTH.
 */
corvell_status CORVELL_CALL corvell_key_check_value(const void *key, size_t key_length,
                                                    void *out, size_t out_capacity,
                                                    size_t *out_length);

/*
 * How corvell_is_text reads a value:
 *   CORVELL_TEXT_BYTES  one byte a character (a single-byte code page, as
 *                       the DLL's hosts write texts): every byte but the
 *                       control characters 0x00-0x1F and 0x7F is text, and
 *                       TAB, LF and CR are text too;
 *   CORVELL_TEXT_UTF8   as that, and the bytes must be well-formed UTF-8
 *                       (no overlong form, no surrogate, nothing above
 *                       U+10FFFF) without the control characters U+0080 to
 *                       U+009F.
 */
typedef enum corvell_text_encoding {
  CORVELL_TEXT_BYTES = 0,
  CORVELL_TEXT_UTF8 = 1
} corvell_text_encoding;

/*
 * 1 when the `text_length` bytes at `text` are text in `encoding`, else 0
 * (also for a null pointer with a length that is not 0, or an encoding that
 * is none of the above). With 0 and a non-null `first_bad`, writes there the
 * offset of the first byte that is not text. The empty value is text. A
 * value decrypted under a wrong key fails this check in most cases; a table
 * of values in nearly all.
 */
int CORVELL_CALL corvell_is_text(const void *text, size_t text_length,
                                 corvell_text_encoding encoding, size_t *first_bad);

/*
 * Many values under one key.
 *
 * A corvell_key holds one key made ready for use: its key block, the round
 * keys of both directions and the forms the library's widest paths take.
 * Making one costs about what a few single calls cost; each value converted
 * with it then costs no key set-up at all. Any number of threads may use
 * one key at once. It is the one thing this library allocates: the caller
 * destroys it, which wipes all of its key material before freeing it.
 *
 * corvell_key_create writes the new key to `*out_key` and returns
 * CORVELL_OK, CORVELL_INVALID_ARGUMENT (a null `out_key`, or a null `key`
 * with a length that is not 0) or CORVELL_OUT_OF_MEMORY; on a refusal
 * `*out_key` (when not null) is set to null. corvell_key_destroy takes null
 * as well, and no call may use the key once it has begun.
 */
typedef struct corvell_key corvell_key;

corvell_status CORVELL_CALL corvell_key_create(const void *key, size_t key_length,
                                               corvell_key **out_key);
void CORVELL_CALL corvell_key_destroy(corvell_key *key);

/* The operations of corvell_many: one for each single call above. */
typedef enum corvell_operation {
  CORVELL_OP_ENCRYPT = 0,     /* corvell_encrypt */
  CORVELL_OP_DECRYPT = 1,     /* corvell_decrypt */
  CORVELL_OP_ENCRYPT_HEX = 2, /* corvell_encrypt_hex */
  CORVELL_OP_DECRYPT_HEX = 3, /* corvell_decrypt_hex */
  CORVELL_OP_HASH = 4         /* corvell_hash */
} corvell_operation;

/* One value: `length` bytes at `data` (null only with a length of 0). */
typedef struct corvell_value {
  const void *data;
  size_t length;
} corvell_value;

/*
 * One value's outcome: its status, and when that is CORVELL_OK its result,
 * `length` bytes at `offset` in the output area. A refused value's status
 * is its refusal and its length 0.
 */
typedef struct corvell_result {
  corvell_status status;
  size_t offset;
  size_t length;
} corvell_result;

/*
 * The capacity corvell_many needs for these values: the sum of what the
 * single call of `operation` needs for each (the corvell_*_size
 * functions), or SIZE_MAX when that would not fit in memory. Value i's
 * result starts at the sum of the sizes of the values before it.
 */
size_t CORVELL_CALL corvell_many_size(corvell_operation operation,
                                      const corvell_value *values, size_t count,
                                      int32_t digits);

/*
 * Converts `count` values with one key, as `count` single calls of
 * `operation` would: each value's result and refusal is exactly what its
 * single call gives (`digits` as for corvell_hash, `strict` as for the
 * decryptions; each counts only for those operations). The results go into
 * `out`, `out_capacity` bytes, which must not overlap the inputs, at the
 * places corvell_many_size describes; `results` holds `count` entries.
 * `key` may be null for CORVELL_OP_HASH.
 *
 * Returns CORVELL_OK once every value has its entry in `results`, whatever
 * the values' own statuses; CORVELL_INVALID_ARGUMENT for a null `key`
 * (other than for hashing), null `values` or `results` with a `count` that
 * is not 0, a value that is null with a length, or an operation that is
 * none of the above; CORVELL_BUFFER_TOO_SMALL when `out_capacity` is less
 * than corvell_many_size. On either refusal nothing is written to `out`
 * or `results`. Key material lives in the key and on the calling thread's
 * stack, which is wiped before the call returns.
 */
corvell_status CORVELL_CALL corvell_many(const corvell_key *key,
                                         corvell_operation operation,
                                         const corvell_value *values, size_t count,
                                         int32_t digits, int strict,
                                         void *out, size_t out_capacity,
                                         corvell_result *results);

#ifdef __cplusplus
}
#endif

#endif /* CORVELL_C_H */
