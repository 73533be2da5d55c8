/* Checks shared by the plain C test programs of the C interface. */
#ifndef VELTO_TESTS_C_CHECK_H
#define VELTO_TESTS_C_CHECK_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "velto/velto_mobile_core.h"

static int failures = 0;
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

/* Whether this thread's last-error text is exactly `expected`. */
static int last_error_is(const char* expected) {
  uint8_t buf[512];
  uint64_t len = 0;
  if (velto_mobile_last_error(buf, sizeof buf, &len) != 0) return 0;
  return len == strlen(expected) && memcmp(buf, expected, (size_t)len) == 0;
}

#endif
