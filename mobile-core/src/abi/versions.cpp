/*
 * Answers version queries with constants; the returned string is a literal callers must not free.
 */
#include "velto/velto_mobile_core.h"

extern "C" {

VELTO_MOBILE_API int32_t velto_mobile_abi_version(void) { return 28; }

VELTO_MOBILE_API int32_t velto_mobile_snapshot_format_version(void) { return 1; }

VELTO_MOBILE_API const char* velto_mobile_core_version(void) { return "0.1.94"; }

}
