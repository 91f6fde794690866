/* A call of the SQL extensions' capacity rule as C makes it, with any int
 * for the operation (C++ cannot make a code that names no enumerator
 * without undefined behaviour). */
#include "sql_callers.h"

#include "corvell_sql_args.h"

size_t fuzz_sql_capacity(int operation, size_t length, int32_t digits) {
  return corvell_sql_capacity((corvell_operation)operation, length, digits);
}
