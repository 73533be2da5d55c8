/* A plain C11 program that uses only the public header and the shared
 * library. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "velto/velto_mobile_core.h"
#include "c_check.h"

/* Every call that takes a handle gets 7, which no open here issued, and each open below is meant
   to be refused. A -2 therefore means the call got as far as looking up the handle, and a -1 means
   an argument was refused first. CHECK counts a mismatch and goes on, so later checks still run. */
int main(void) {
  CHECK(velto_mobile_abi_version() == 28);
  CHECK(velto_mobile_snapshot_format_version() == 1);
  CHECK(strcmp(velto_mobile_core_version(), "0.1.94") == 0);
  /* Compares addresses, not text: both calls must return the same pointer. */
  CHECK(velto_mobile_core_version() == velto_mobile_core_version());

  /* The total and the offsets pin the record's layout: pinyin_root_len starts at 48 and leaves
     eight bytes to the end at 56. */
  CHECK(sizeof(VeltoMobileOpenOptions) == 56);
  CHECK(offsetof(VeltoMobileOpenOptions, data_root) == 8);
  CHECK(offsetof(VeltoMobileOpenOptions, table_name_len) == 32);
  CHECK(offsetof(VeltoMobileOpenOptions, pinyin_root_len) == 48);

  /* Reading the error text into a null buffer fails without recording an error of its own. The
     text is still empty here, and further down it still holds the handle message. */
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

  VeltoMobileOpenOptions options;
  memset(&options, 0, sizeof options);
  /* Starts nonzero so that the zero checked after a refused open must have been written by that
     open. */
  uint64_t handle = 5;
  CHECK(velto_mobile_session_open(NULL, &handle) == -1);
  CHECK(handle == 0);
  CHECK(last_error_is("options 或 out_handle 为空"));
  options.size = 48;
  handle = 5;
  CHECK(velto_mobile_session_open(&options, &handle) == -1);
  CHECK(handle == 0);
  CHECK(last_error_is("VeltoMobileOpenOptions 大小不匹配：宿主 48，核心 56"));
  /* The size has to match now, or the open would stop at the size message and never reach the
     conflicting flags. */
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN | VELTO_MOBILE_OPEN_FORCE_SHAPE;
  CHECK(velto_mobile_session_open(&options, &handle) == -1);
  CHECK(last_error_is("不能同时强制按拼音和形码打开会话"));
  /* The options still carry both force flags, yet the error names the private root, so that root
     is checked before the flags. */
  CHECK(velto_mobile_session_open_with_private_root(&options, "relative", 8, &handle) == -1);
  CHECK(last_error_is("私有写入根必须是独立的绝对路径"));
  CHECK(velto_mobile_session_open_after_private_group(&options, NULL, 3, &handle) == -1);
  CHECK(last_error_is("私有写入根必须是独立的绝对路径"));
  CHECK(velto_mobile_flush_user_data(7, NULL) == -2);
  CHECK(last_error_is("句柄无效或已关闭"));
  /* A limit of 0 is refused before the handle is looked at; the same call with 8 passes the range
     and fails on the handle. */
  CHECK(velto_mobile_t9_resolutions(7, "64", 2, 0, NULL, 0, &len) == -1);
  CHECK(last_error_is("T9 备选数量必须在 1–32 之间"));
  CHECK(velto_mobile_t9_resolutions(7, "64", 2, 8, NULL, 0, &len) == -2);

  /* Session lexicon calls on a handle that was never issued. The listing
   * checks the handle before its output arguments; the system-dictionary
   * calls refuse it without touching the text. */
  CHECK(velto_mobile_user_entries(7, 10, NULL, 0, NULL) == -2);
  /* Lengths count UTF-8 bytes, not characters: "啊" is 3, and "a\t啊" below is 1 + 1 + 3 = 5. */
  CHECK(velto_mobile_add_user_entry(7, "a", 1, "啊", 3) == -2);
  CHECK(velto_mobile_remove_user_entry(7, "a", 1, "啊", 3) == -2);
  CHECK(velto_mobile_promote_user_entry(7, "a", 1, "啊", 3) == -2);
  CHECK(velto_mobile_derive_user_entry_code(7, "啊", 3, buf, sizeof buf, &len) == -2);
  CHECK(velto_mobile_derive_user_entry_code_with_input(7, "啊", 3, "", 0, buf, sizeof buf, &len) == -2);
  CHECK(velto_mobile_reverse_lookup_code(7, "啊", 3, buf, sizeof buf, &len) == -2);
  CHECK(velto_mobile_export_lexicon_text(7, 0, "", 0, buf, sizeof buf, &len) == -2);
  CHECK(velto_mobile_import_lexicon_text(7, -1, "a\t啊", 5, buf, sizeof buf, &len) == -2);
  CHECK(velto_mobile_shape_input_evidence(7, buf, sizeof buf, &len) == -2);
  CHECK(last_error_is("句柄无效或已关闭"));
  /* Puts a different message in place first. Otherwise the handle message would already be there,
     and the check after the next three calls could not show that they left the text alone. */
  CHECK(velto_mobile_pending_result(7, buf, sizeof buf, NULL) == -1);
  CHECK(velto_mobile_system_dictionary_entries(7, "a", 1, 0, 50, 0, buf, sizeof buf, &len) == -2);
  CHECK(velto_mobile_system_dictionary_entries_text(7, "a", 1, 0, 50, 1, buf, sizeof buf, &len) == -2);
  CHECK(velto_mobile_set_system_dictionary_hidden(7, "a", 1, "啊", 3, 1) == -2);
  CHECK(last_error_is("输出缓冲区或 out_len 为空"));

  /* The typing calls: their own checks first, then the handle. */
  CHECK(velto_mobile_key_down(7, VELTO_MOBILE_KEY_CHAR, 'a', 0, NULL, 0, &len) == -2);
  CHECK(velto_mobile_key_up(7, VELTO_MOBILE_KEY_ENTER, 0, VELTO_MOBILE_MOD_SHIFT, NULL, 0, &len) == -2);
  CHECK(velto_mobile_set_state(7, VELTO_MOBILE_STATE_ENGLISH, 3, NULL, 0, &len) == -1);
  CHECK(last_error_is("状态取值只能是 0 关、1 开、2 取反"));
  CHECK(velto_mobile_set_state(7, VELTO_MOBILE_STATE_ENGLISH, 2, NULL, 0, &len) == -2);
  CHECK(velto_mobile_snapshot(7, NULL, 0, NULL) == -1);
  CHECK(velto_mobile_select_candidate(7, 0, NULL, 0, &len) == -1);
  CHECK(last_error_is("候选序号必须从 1 开始"));
  CHECK(velto_mobile_delete_candidate(7, 1, NULL, 0, &len) == -2);
  /* The target position also counts from 1: 0 is refused as an argument, while 2 gets through to
     the handle. */
  CHECK(velto_mobile_reorder_candidate(7, 1, 0, NULL, 0, &len) == -1);
  CHECK(velto_mobile_reorder_candidate(7, 1, 2, NULL, 0, &len) == -2);
  CHECK(velto_mobile_abandon_context(7, NULL) == -2);
  CHECK(last_error_is("句柄无效或已关闭"));
  /* Returns 1 rather than the count, since an exit status keeps only the low eight bits on POSIX
     systems and 256 failures would read as 0. */
  return failures == 0 ? 0 : 1;
}
