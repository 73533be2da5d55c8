/* Typing Chinese through the public header only, as a front end does: a
 * pinyin session on the default data (the profile root is argv[1]), the
 * records of each key, commits, flushing what was learned, and a new
 * session that has learned it. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "velto/velto_mobile_core.h"
#include "c_check.h"

static uint8_t record[1 << 16];
static uint64_t record_len;

static uint32_t u32_at(size_t at) {
  return (uint32_t)record[at] | ((uint32_t)record[at + 1] << 8) | ((uint32_t)record[at + 2] << 16) |
         ((uint32_t)record[at + 3] << 24);
}

static size_t header_len(void) { return (size_t)record[6] | ((size_t)record[7] << 8); }

/* Whether payload text n (0 the action text, 1 the preedit) is `expected`. */
static int text_is(int n, const char* expected) {
  size_t at = header_len();
  for (int i = 0; i < n; ++i) at += 4 + u32_at(at);
  return u32_at(at) == strlen(expected) && memcmp(record + at + 4, expected, strlen(expected)) == 0;
}

/* Whether candidate i (0-based) of the page is `expected`. */
static int candidate_is(uint32_t i, const char* expected) {
  if (i >= u32_at(28)) return 0;
  size_t at = header_len();
  for (int t = 0; t < 5; ++t) at += 4 + u32_at(at);
  for (uint32_t c = 0; c < i; ++c) at += 5 + u32_at(at + 1);
  return u32_at(at + 1) == strlen(expected) && memcmp(record + at + 5, expected, strlen(expected)) == 0;
}

/* Copies candidate i (0-based) of the page as a NUL-terminated text. */
static int copy_candidate(uint32_t i, char* out, size_t capacity) {
  if (i >= u32_at(28)) return 0;
  size_t at = header_len();
  for (int t = 0; t < 5; ++t) at += 4 + u32_at(at);
  for (uint32_t c = 0; c < i; ++c) at += 5 + u32_at(at + 1);
  const uint32_t len = u32_at(at + 1);
  if (len >= capacity) return 0;
  memcpy(out, record + at + 5, len);
  out[len] = '\0';
  return 1;
}

static int32_t key(uint64_t handle, uint32_t kind, uint32_t code_point) {
  return velto_mobile_key_down(handle, kind, code_point, 0, record, sizeof record, &record_len);
}

static int32_t type(uint64_t handle, const char* letters) {
  for (const char* c = letters; *c != '\0'; ++c) {
    int32_t status = key(handle, VELTO_MOBILE_KEY_CHAR, (uint32_t)(unsigned char)*c);
    if (status != 0) return status;
  }
  return 0;
}

static uint64_t open_pinyin(const char* root) {
  VeltoMobileOpenOptions options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN;
  options.data_root = root;
  options.data_root_len = strlen(root);
  uint64_t handle = 0;
  CHECK(velto_mobile_session_open(&options, &handle) == 0);
  CHECK(handle != 0);
  return handle;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PINYIN_PROFILE_ROOT\n", argv[0]);
    return 2;
  }
  const char* root = argv[1];
  uint64_t h = open_pinyin(root);

  /* Refused keys: an unknown kind, an undefined modifier bit, no scalar. */
  CHECK(velto_mobile_key_down(h, 18, 0, 0, record, sizeof record, &record_len) == VELTO_MOBILE_UNKNOWN_KEY);
  CHECK(last_error_is("未知按键或未定义修饰位"));
  CHECK(velto_mobile_key_down(h, VELTO_MOBILE_KEY_CHAR, 'n', 8, record, sizeof record, &record_len) == -7);
  CHECK(velto_mobile_key_down(h, VELTO_MOBILE_KEY_CHAR, 0xDFFF, 0, record, sizeof record, &record_len) == -7);

  /* n i h a o: each key redraws; 你好 leads the page. */
  CHECK(type(h, "niha") == 0);
  CHECK(record[8] == 1 && (record[10] & 0x01));
  CHECK(key(h, VELTO_MOBILE_KEY_CHAR, 'o') == 0);
  CHECK(record[8] == 1);
  CHECK(text_is(1, "nihao"));
  CHECK(u32_at(16) == 1); /* page 1 */
  CHECK(candidate_is(0, "你好"));

  /* Space commits it: a candidate of the main table. */
  CHECK(key(h, VELTO_MOBILE_KEY_SPACE, 0) == 0);
  CHECK(record[8] == 2);
  CHECK(record[11] == 0);
  CHECK(text_is(0, "你好"));
  CHECK(text_is(1, ""));

  /* A redraw: code 1, no text, no commit kind. */
  CHECK(velto_mobile_snapshot(h, record, sizeof record, &record_len) == 0);
  CHECK(record[8] == 1 && record[11] == 255 && text_is(0, "") && u32_at(12) == 0);

  /* A word third on the page, chosen three times at whatever place it has. */
  CHECK(type(h, "shiyong") == 0);
  char chosen[64] = {0};
  CHECK(copy_candidate(2, chosen, sizeof chosen));
  CHECK(!candidate_is(0, chosen));
  for (int round = 0; round < 3; ++round) {
    if (round > 0) CHECK(type(h, "shiyong") == 0);
    uint32_t place = 0;
    while (place < u32_at(28) && !candidate_is(place, chosen)) ++place;
    CHECK(place < u32_at(28));
    CHECK(velto_mobile_select_candidate(h, place + 1, record, sizeof record, &record_len) == 0);
    CHECK(record[8] == 2 && text_is(0, chosen));
  }

  /* Until it is flushed, another session does not know it. */
  uint64_t other = open_pinyin(root);
  CHECK(type(other, "shiyong") == 0);
  CHECK(!candidate_is(0, chosen));
  CHECK(velto_mobile_session_close(other) == 0);

  /* Flushed, it reaches the store, and a new session puts it first. */
  uint64_t written = 0;
  CHECK(velto_mobile_flush_user_data(h, &written) == 0);
  CHECK(written > 0);
  CHECK(velto_mobile_flush_user_data(h, &written) == 0);
  CHECK(written == 0);
  CHECK(velto_mobile_session_close(h) == 0);

  h = open_pinyin(root);
  CHECK(type(h, "shiyong") == 0);
  CHECK(candidate_is(0, chosen));
  CHECK(velto_mobile_session_close(h) == 0);
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
