/*
 * check.h: the counting check of the C library's small test programs.
 * CHECK(cond, format, ...) counts a pass, or prints "FAIL file:line: " and
 * the message and counts a failure; CHECK_SUMMARY() prints "N passed, N
 * failed" and is the program's exit status (non-zero on a failure). One
 * test program per translation unit: the counters are its own.
 */
#ifndef CORVELL_TESTS_CAPI_CHECK_H
#define CORVELL_TESTS_CAPI_CHECK_H

#include <stdio.h>

static int g_passed, g_failed;

#define CHECK(cond, ...)                          \
  do {                                            \
    if (cond) {                                   \
      ++g_passed;                                 \
    } else {                                      \
      printf("FAIL %s:%d: ", __FILE__, __LINE__); \
      printf(__VA_ARGS__);                        \
      printf("\n");                               \
      ++g_failed;                                 \
    }                                             \
  } while (0)

#define CHECK_SUMMARY() \
  (printf("%d passed, %d failed\n", g_passed, g_failed), g_failed != 0)

#endif
