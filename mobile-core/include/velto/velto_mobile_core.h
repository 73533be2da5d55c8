/*
 * Mivora输入法 core library: the C interface.
 *
 * Calling rules
 * - Text arguments are (pointer, byte length) pairs of UTF-8, never
 *   NUL-terminated. Length 0 is the empty text whatever the pointer; a NULL
 *   pointer with a non-zero length is refused (-1); bytes that are not UTF-8
 *   give -4. Inputs are borrowed only for the length of the call.
 * - Variable-length results are copied into caller-owned buffers given as
 *   (buffer, capacity, out_len). out_len always receives the size of the whole
 *   result. A NULL buffer with capacity 0 asks for the size only.
 * - Session calls whose result does not fit return -3 and park the result in
 *   the session; fetch it with velto_mobile_pending_result (same handle, a
 *   buffer of out_len bytes). Until it is fetched, further session calls that
 *   return bytes are refused with -3. Global calls (no handle) that do not fit
 *   return -3 and drop the result: repeat the call with a larger buffer.
 * - Every call except the version functions sets a per-thread last-error text
 *   on failure and clears it on success; read it on the same thread with
 *   velto_mobile_last_error.
 * - Nothing the core allocates is handed out; a session is a 64-bit handle
 *   (never 0) released with velto_mobile_session_close.
 */
#ifndef VELTO_MOBILE_CORE_H
#define VELTO_MOBILE_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELTO_MOBILE_API __attribute__((visibility("default")))
#else
#define VELTO_MOBILE_API
#endif

/* Status codes. */
#define VELTO_MOBILE_OK 0
#define VELTO_MOBILE_BAD_ARGUMENT (-1)
#define VELTO_MOBILE_UNKNOWN_HANDLE (-2)
#define VELTO_MOBILE_BUFFER_TOO_SMALL (-3)
#define VELTO_MOBILE_INVALID_UTF8 (-4)
#define VELTO_MOBILE_LOAD_FAILED (-5)
#define VELTO_MOBILE_OPERATION_FAILED (-6)
#define VELTO_MOBILE_UNKNOWN_KEY (-7)
#define VELTO_MOBILE_INTERNAL (-8)

/* Versions. */
VELTO_MOBILE_API int32_t velto_mobile_abi_version(void);
VELTO_MOBILE_API int32_t velto_mobile_snapshot_format_version(void);
VELTO_MOBILE_API const char* velto_mobile_core_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_MOBILE_CORE_H */
