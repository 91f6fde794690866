/* The C library's functions that take an enumeration, with an int in its
 * place, called from C (c_callers.c). */
#ifndef CORVELL_TESTS_FUZZ_C_CALLERS_H
#define CORVELL_TESTS_FUZZ_C_CALLERS_H

#include "corvell_c.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t fuzz_many_size(int operation, const corvell_value *values, size_t count,
                      int32_t digits);
corvell_status fuzz_many(const corvell_key *key, int operation, const corvell_value *values,
                         size_t count, int32_t digits, int strict, void *out,
                         size_t out_capacity, corvell_result *results);
int fuzz_is_text(const void *text, size_t text_length, int encoding, size_t *first_bad);
const char *fuzz_message(int status);

#ifdef __cplusplus
}
#endif

#endif
