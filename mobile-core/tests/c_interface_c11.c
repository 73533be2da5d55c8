/* A plain C11 program that uses only the public header. */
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

int main(void) {
  CHECK(velto_mobile_abi_version() == 28);
  CHECK(velto_mobile_snapshot_format_version() == 1);
  CHECK(strcmp(velto_mobile_core_version(), "0.1.94") == 0);
  return failures == 0 ? 0 : 1;
}
