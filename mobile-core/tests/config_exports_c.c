/* The configuration exports seen from a plain C program through the shared
 * library: values written through set, a refused set leaving the file as it
 * was, unknown sections surviving, and two processes setting keys at once. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velto/velto_mobile_core.h"
#include "c_check.h"

/* Holds the mkdtemp pattern until main replaces it in place with the real directory. The helpers
   read it from here, and forked children inherit it. */
static char root[512];

/* Lengths exclude the terminating NUL, and the library's status is returned unchanged. */
static int set(const char* key, const char* value) {
  return velto_mobile_config_set(root, strlen(root), key, strlen(key), value, strlen(value));
}

/* The value of a key as a NUL-terminated text in `out`; -1 on failure. */
static int get(const char* key, char* out, size_t size) {
  /* One byte of the buffer is held back for the terminator written below, so size must be at least
     1. */
  uint64_t len = 0;
  int32_t rc = velto_mobile_config_get(root, strlen(root), key, strlen(key), (uint8_t*)out, size - 1, &len);
  if (rc != 0) return -1;
  out[len] = '\0';
  return 0;
}

/* Returns a malloc'ed copy that the caller frees, or NULL if the file can't be opened, in which
   case *size stays untouched. At most 65535 bytes are read, leaving room for the terminator. */
static char* read_config(size_t* size) {
  char path[600];
  snprintf(path, sizeof path, "%s/velto.toml", root);
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char* data = malloc(65536);
  *size = fread(data, 1, 65535, f);
  data[*size] = '\0';
  fclose(f);
  return data;
}

/* Opening with "wb" truncates, so each test starts from exactly its own text whatever the previous
   one left. */
static void write_config(const char* text) {
  char path[600];
  snprintf(path, sizeof path, "%s/velto.toml", root);
  FILE* f = fopen(path, "wb");
  fputs(text, f);
  fclose(f);
}

/* Adds one to an integer setting `rounds` times; the exit status is the
 * number of failed calls. */
static int bump(const char* key, int rounds) {
  /* get and set are separate calls, so the pair is not atomic. That is enough here because each
     key is bumped by a single process; what the two processes share is the file. */
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    char value[64];
    if (get(key, value, sizeof value) != 0) {
      ++failed;
      continue;
    }
    char next[64];
    snprintf(next, sizeof next, "%ld", atol(value) + 1);
    if (set(key, next) != 0) ++failed;
  }
  /* An exit status keeps only eight bits: 256 failures would otherwise wrap to 0 and look like
     success. */
  return failed > 255 ? 255 : failed;
}

static void test_set_integer_and_refusal(void) {
  write_config("# my settings\n[candidates]\npage_size = 5\n");
  /* The spaces around the number are not stored: the file and get both show a plain 7. */
  CHECK(set("candidates.page_size", " 7 ") == 0);
  size_t size = 0;
  char* text = read_config(&size);
  CHECK(text != NULL && strstr(text, "page_size = 7\n") != NULL);
  char value[64];
  CHECK(get("candidates.page_size", value, sizeof value) == 0 && strcmp(value, "7") == 0);

  CHECK(set("candidates.page_size", "0") == -1);
  CHECK(last_error_is(
      "配置校验不通过：invalid velto configuration: candidates.page_size must be greater than zero"));
  size_t after_size = 0;
  char* after = read_config(&after_size);
  /* The sizes are compared first, so memcmp stays inside both buffers. */
  CHECK(after != NULL && after_size == size && memcmp(after, text, size) == 0);
  free(text);
  free(after);
}

static void test_unknown_section_survives(void) {
  /* The unknown section comes first and is searched for as one run of text, so its line order and
     spacing must survive as well. */
  write_config("[future_feature]\nlevel = 3\nname = \"x\"\n\n[input]\nenglish_on_open = true\n");
  CHECK(set("profile.name", "新名字") == 0);
  size_t size = 0;
  char* text = read_config(&size);
  CHECK(text != NULL && strstr(text, "[future_feature]\nlevel = 3\nname = \"x\"\n") != NULL);
  char value[64];
  CHECK(get("profile.name", value, sizeof value) == 0 && strcmp(value, "新名字") == 0);
  CHECK(get("input.english_on_open", value, sizeof value) == 0 && strcmp(value, "true") == 0);
  free(text);
}

static void test_two_processes(void) {
  write_config("");
  pid_t children[2];
  const char* keys[2] = {"candidates.page_size", "pinyin.page_size"};
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    /* The child leaves through _exit, which skips the exit handlers and stdio buffers copied from
       the parent. */
    if (children[i] == 0) _exit(bump(keys[i], 200));
  }
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    /* Both children must have finished before the values are read; a non-zero status means some of
       their calls failed. */
    CHECK(waitpid(children[i], &status, 0) == children[i]);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  /* Both start from the default 5: no update of either may be lost. */
  char value[64];
  /* 5 + 200 = 205 for each key. A set that wrote back an outdated copy of the file would lose the
     other process's step and end lower. */
  CHECK(get("candidates.page_size", value, sizeof value) == 0 && strcmp(value, "205") == 0);
  CHECK(get("pinyin.page_size", value, sizeof value) == 0 && strcmp(value, "205") == 0);
}

int main(int argc, char** argv) {
  const char* base = argc > 1 ? argv[1] : "/tmp";
  snprintf(root, sizeof root, "%s/velto-config-c-XXXXXX", base);
  /* The result is ignored because the directory may already exist; if it can't be used, mkdtemp
     fails just below. */
  mkdir(base, 0755);
  if (mkdtemp(root) == NULL) {
    perror("mkdtemp");
    /* Status 2 separates a failed setup from failed checks, which end with 1. */
    return 2;
  }
  test_set_integer_and_refusal();
  test_unknown_section_survives();
  test_two_processes();
  /* After a failure the directory stays for inspection. rmdir removes only an empty directory, so
     the settings file and its lock file go first. */
  if (failures == 0) {
    char path[600];
    snprintf(path, sizeof path, "%s/velto.toml", root);
    unlink(path);
    snprintf(path, sizeof path, "%s/velto.toml.lock", root);
    unlink(path);
    rmdir(root);
  }
  return failures == 0 ? 0 : 1;
}
