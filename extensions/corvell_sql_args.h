/*
 * corvell_sql_args.h: the SQL functions' argument rules, free of any
 * database's API, for the extensions (and anything that tests them alone):
 * the words of the text check, the key cache's compare, each result's
 * capacity. Arguments are counted bytes, never NUL-terminated; pointers may
 * be null only with a length of 0.
 */
#ifndef CORVELL_SQL_ARGS_H
#define CORVELL_SQL_ARGS_H

#include <stddef.h>
#include <stdint.h>

#include "corvell_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The text check 'none': the value is not checked. */
#define CORVELL_SQL_CHECK_NONE (-1)

/*
 * The check a word names: 'bytes' (CORVELL_TEXT_BYTES), 'utf-8' or 'utf8'
 * (CORVELL_TEXT_UTF8), and with `allow_none` 'none'
 * (CORVELL_SQL_CHECK_NONE), exactly as written. Returns 1 and writes the
 * check to *check, or 0 (and writes nothing) for any other bytes.
 */
int corvell_sql_text_check(const char *word, size_t length, int allow_none, int *check);

/*
 * 1 when the two keys are the same bytes, else 0. The time depends on the
 * lengths only, never on where the bytes differ.
 */
int corvell_sql_same_key(const void *a, size_t a_length, const void *b, size_t b_length);

/*
 * The capacity the single call of `operation` needs for a value of
 * `length` bytes (`digits` for CORVELL_OP_HASH): the corvell_*_size
 * function's answer, SIZE_MAX when it would not fit in memory or for an
 * operation that is none of corvell_operation's.
 */
size_t corvell_sql_capacity(corvell_operation operation, size_t length, int32_t digits);

#ifdef __cplusplus
}
#endif

#endif /* CORVELL_SQL_ARGS_H */
