/* A plain C11 program that uses only the public header and the shared
 * library. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "velto/velto_mobile_core.h"
#include "c_check.h"

int main(void) {
  CHECK(velto_mobile_abi_version() == 28);
  CHECK(velto_mobile_snapshot_format_version() == 1);
  CHECK(strcmp(velto_mobile_core_version(), "0.1.94") == 0);
  CHECK(velto_mobile_core_version() == velto_mobile_core_version());

  CHECK(sizeof(VeltoMobileOpenOptions) == 56);
  CHECK(offsetof(VeltoMobileOpenOptions, data_root) == 8);
  CHECK(offsetof(VeltoMobileOpenOptions, table_name_len) == 32);
  CHECK(offsetof(VeltoMobileOpenOptions, pinyin_root_len) == 48);

  CHECK(velto_mobile_last_error(NULL, 0, NULL) == -1);
  CHECK(last_error_is(""));

  uint8_t buf[64];
  uint64_t len = 123;
  CHECK(velto_mobile_pending_result(7, buf, sizeof buf, &len) == -2);
  CHECK(last_error_is("句柄无效或已关闭"));
  CHECK(velto_mobile_last_error(NULL, 0, NULL) == -1);
  CHECK(last_error_is("句柄无效或已关闭"));

  CHECK(velto_mobile_pending_result(7, buf, sizeof buf, NULL) == -1);
  CHECK(last_error_is("输出缓冲区或 out_len 为空"));

  CHECK(velto_mobile_session_close(7) == -2);
  CHECK(last_error_is("句柄无效或已关闭"));
  return failures == 0 ? 0 : 1;
}
