/* Calls of the C library as a C caller makes them, with any int where an
 * enumeration is asked for: C passes it as it is, and the library must
 * refuse a code that names no enumerator. (C++ cannot make such a value
 * without undefined behaviour, so the fuzz targets call through here.) */
#include "c_callers.h"

size_t fuzz_many_size(int operation, const corvell_value *values, size_t count,
                      int32_t digits) {
  return corvell_many_size((corvell_operation)operation, values, count, digits);
}

corvell_status fuzz_many(const corvell_key *key, int operation, const corvell_value *values,
                         size_t count, int32_t digits, int strict, void *out,
                         size_t out_capacity, corvell_result *results) {
  return corvell_many(key, (corvell_operation)operation, values, count, digits, strict, out,
                      out_capacity, results);
}

int fuzz_is_text(const void *text, size_t text_length, int encoding, size_t *first_bad) {
  return corvell_is_text(text, text_length, (corvell_text_encoding)encoding, first_bad);
}

const char *fuzz_message(int status) { return corvell_message((corvell_status)status); }
