/* The SQL extensions' argument rules (extensions/corvell_sql_args.h) that
 * take an enumeration, with an int in its place, called from C
 * (sql_callers.c), as c_callers.h does for the C library. */
#ifndef CORVELL_TESTS_FUZZ_SQL_CALLERS_H
#define CORVELL_TESTS_FUZZ_SQL_CALLERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t fuzz_sql_capacity(int operation, size_t length, int32_t digits);

#ifdef __cplusplus
}
#endif

#endif
