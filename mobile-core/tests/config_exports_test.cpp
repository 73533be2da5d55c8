/*
 * Calls the C configuration functions the way a foreign caller would, with pointers, lengths and
 * an output buffer, and checks status, output and last-error text together. Small wrappers turn
 * each call into a Result, reading the last error right after a failure, before another call can
 * replace it. The tests cover the order of argument checks, the mapping of errors to statuses and
 * the handling of short buffers: -1 is a refused argument or value, -3 a buffer that is too small,
 * -4 invalid UTF-8 and -5 an unreadable file or absent table data.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "c_last_error.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/base/testing/temp_root_test.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

using c_interface::last_error;

using vl_base::testing::read_text;
using vl_base::testing::write_text;

// Lets a test compare code and text without caring which of the two channels the text came
// through.
struct Result {
  int32_t code;
  std::string value;  // the output on success, else the last-error text
};

// gtest builds a new fixture for every test. The wrappers default to root_, while the overloads
// with an explicit root let a test pass a different one, such as the empty root.
class ConfigExports : public vl_base::testing::TempRootTest {
 protected:
  ConfigExports() : TempRootTest("velto-config") {}

  // Only a path: the file doesn't exist until a set succeeds or a test writes it, and several
  // tests check for exactly that.
  fs::path file() const { return root_ / "velto.toml"; }

  Result get(std::string_view key, const fs::path& root) {
    const std::string r = root.string();
    // The buffer is larger than any value read through this wrapper, so the short-buffer answer -3
    // is tested with direct calls instead.
    std::string out(4096, '\0');
    uint64_t len = 0;
    const int32_t code = velto_mobile_config_get(r.data(), r.size(), key.data(), key.size(),
                                                 reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
    if (code != 0) return {code, last_error()};
    // len is the number of bytes written, without a terminator; cutting to it removes the unused
    // zeros.
    out.resize(len);
    return {code, out};
  }
  Result get(std::string_view key) { return get(key, root_); }

  Result set(std::string_view key, std::string_view value, const fs::path& root) {
    const std::string r = root.string();
    const int32_t code = velto_mobile_config_set(r.data(), r.size(), key.data(), key.size(), value.data(), value.size());
    return {code, code == 0 ? "" : last_error()};
  }
  Result set(std::string_view key, std::string_view value) { return set(key, value, root_); }

  // Takes no root, since defaults don't depend on any data directory.
  Result get_default(std::string_view key) {
    std::string out(4096, '\0');
    uint64_t len = 0;
    const int32_t code =
        velto_mobile_config_default(key.data(), key.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
    if (code != 0) return {code, last_error()};
    out.resize(len);
    return {code, out};
  }

};

// Several cases carry a second bad argument, and the message shows which check ran first. A null
// root with length 3 comes with a null key of length 4, yet the error names the root.
TEST_F(ConfigExports, ArgumentChecksInOrder) {
  uint8_t buf[16];
  uint64_t len = 0;
  const std::string r = root_.string();
  struct Case {
    const char* root;
    uint64_t root_len;
    const char* key;
    uint64_t key_len;
    int32_t code;
    std::string message;
  };
  // The explicit length 2 is needed, because a plain literal would stop at the NUL and append
  // nothing.
  const std::string with_nul = r + std::string("\0x", 2);
  // The same message comes with two statuses: -1 for a null pointer with a non-zero length, -4 for
  // bytes that aren't UTF-8. A null pointer with length 0 counts as empty text and gets the "must
  // not be empty" message.
  const std::vector<Case> cases = {
      {nullptr, 3, nullptr, 4, -1, "数据根不是合法 UTF-8"},
      {"\xff", 1, nullptr, 4, -4, "数据根不是合法 UTF-8"},
      {nullptr, 0, "candidates.page_size", 20, -1, "数据根不能为空"},
      {with_nul.data(), with_nul.size(), "candidates.page_size", 20, -1, "数据根不能包含 NUL 字符"},
      {r.data(), r.size(), nullptr, 2, -1, "配置项名不是合法 UTF-8"},
      {r.data(), r.size(), "\xc3", 1, -4, "配置项名不是合法 UTF-8"},
      {r.data(), r.size(), "", 0, -1, "配置项名不能为空"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velto_mobile_config_get(c.root, c.root_len, c.key, c.key_len, buf, sizeof buf, &len), c.code)
        << c.message;
    EXPECT_EQ(last_error(), c.message);
    // The value "1" is valid UTF-8, so a refusal here can only stem from the root or the key, and
    // set must answer exactly as get did.
    EXPECT_EQ(velto_mobile_config_set(c.root, c.root_len, c.key, c.key_len, "1", 1), c.code) << c.message;
    EXPECT_EQ(last_error(), c.message);
  }
  // The output triple is checked before anything else.
  EXPECT_EQ(velto_mobile_config_get(nullptr, 3, "k", 1, buf, sizeof buf, nullptr), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  // A null buffer with a non-zero capacity is refused; null with capacity 0 is a permitted length
  // query, as SmallBufferKeepsLastError shows.
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "k", 1, nullptr, 8, &len), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  EXPECT_EQ(velto_mobile_config_set(r.data(), r.size(), "profile.name", 12, nullptr, 1), -1);
  EXPECT_EQ(last_error(), "配置值不是合法 UTF-8");
  // The two bytes begin a three-byte character that is cut off, so the text is invalid even though
  // each byte could occur in UTF-8.
  EXPECT_EQ(velto_mobile_config_set(r.data(), r.size(), "profile.name", 12, "\xe4\xbd", 2), -4);
  EXPECT_EQ(last_error(), "配置值不是合法 UTF-8");
  // None of the refused calls may have created the file.
  EXPECT_FALSE(fs::exists(file()));
}

// The work is the configuration module's; here each kind of its errors
// reaches the caller as its status, with the text unchanged.
TEST_F(ConfigExports, StatusesFollowTheErrorKind) {
  // With no file yet, get answers with the default.
  EXPECT_EQ(get("candidates.page_size").value, "5");
  const Result missing = get("candidates.manual_position_x");
  EXPECT_EQ(missing.code, -1);
  EXPECT_EQ(missing.value, "没有这个配置项：candidates.manual_position_x");
  const Result wrong_type = set("candidates.page_size", "seven");
  EXPECT_EQ(wrong_type.code, -1);
  EXPECT_EQ(wrong_type.value, "candidates.page_size 需要 integer 类型，收到「seven」");
  // The type is checked before anything is written, so a refused first set leaves no file behind.
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_EQ(set("candidates.page_size", " 7 ").code, 0);
  // A successful call clears the error left by the refused one.
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(get("candidates.page_size").value, "7");
  // Comparing the whole file shows that only the key that was set is written, not the defaults of
  // its neighbours.
  EXPECT_EQ(read_text(file()), "[candidates]\npage_size = 7\n");

  EXPECT_EQ(get_default("shortcuts.reverse_lookup_key").value, "Alt+Z");
  const Result table = get_default("candidates");
  EXPECT_EQ(table.code, -1);
  EXPECT_EQ(table.value, "candidates 不是单值（是表或数组）");
  uint64_t len = 0;
  EXPECT_EQ(velto_mobile_config_default(nullptr, 0, nullptr, 0, &len), -1);
  EXPECT_EQ(last_error(), "配置项名不能为空");

  // The unclosed header makes the file unparsable. Reading and writing both give -5 but with
  // different openings; only the opening is compared, as the parser's own details follow it.
  write_text(file(), "[candidates\n");
  const Result unreadable = get("profile.name");
  EXPECT_EQ(unreadable.code, -5);
  EXPECT_TRUE(unreadable.value.starts_with("读配置失败：配置无效：cannot parse velto TOML: ")) << unreadable.value;
  const Result unwritable = set("candidates.page_size", "7");
  EXPECT_EQ(unwritable.code, -5);
  EXPECT_TRUE(unwritable.value.starts_with("现有配置不是合法 TOML：")) << unwritable.value;
}

// Unlike get, the stored call never falls back to a default, so a caller can tell a value that was
// written from one that merely applies.
TEST_F(ConfigExports, StoredAnswersOnlyForKeysTheFileHolds) {
  const std::string r = root_.string();
  auto stored = [&](std::string_view key) -> Result {
    std::string out(64, '\0');
    uint64_t len = 0;
    const int32_t code = velto_mobile_config_stored(r.data(), r.size(), key.data(), key.size(),
                                                    reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
    if (code != 0) return {code, last_error()};
    out.resize(len);
    return {code, out};
  };
  // The effective value is the default "wubi" all along; stored only once written.
  EXPECT_EQ(get("input.mode").value, "wubi");
  const Result none = stored("input.mode");
  EXPECT_EQ(none.code, -1);
  EXPECT_EQ(none.value, "没有存这个配置项：input.mode");
  ASSERT_EQ(set("candidates.page_size", "7").code, 0);
  // Writing one key creates the file but doesn't make other keys count as stored.
  EXPECT_EQ(stored("input.mode").code, -1);
  EXPECT_EQ(stored("candidates.page_size").value, "7");
  // The value equals the default and must be written all the same, or the stored call below would
  // still fail.
  ASSERT_EQ(set("input.mode", "wubi").code, 0);
  EXPECT_EQ(stored("input.mode").value, "wubi");
  write_text(file(), "[input\n");
  EXPECT_EQ(stored("input.mode").code, -5);
}

TEST_F(ConfigExports, SmallBufferKeepsLastError) {
  const std::string r = root_.string();
  uint8_t buf[4];
  uint64_t len = 0;
  set("candidates.page_size", "x");
  // Text left by the refused set above. It serves as a marker for whether the next calls touch the
  // last error.
  const std::string before = last_error();
  ASSERT_FALSE(before.empty());
  // A short buffer is no error in this sense: len receives the full length so that the caller can
  // retry, and the last error stays as it was.
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "profile.name", 12, buf, sizeof buf, &len), -3);
  EXPECT_EQ(len, std::string("Mivora输入法").size());
  EXPECT_EQ(last_error(), before);
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "profile.name", 12, nullptr, 0, &len), -3);
  // A call that succeeds does clear the last error, in contrast to the two above.
  EXPECT_EQ(get("candidates.page_size").code, 0);
  EXPECT_EQ(last_error(), "");
}

// The temporary root becomes the working directory, so a file written relative to an empty root
// would land where the final check looks.
TEST_F(ConfigExports, EmptyRootNeverWritesIntoTheWorkingDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  const Result done = set("profile.name", "x", "");
  // Restored before the checks, because the working directory belongs to the whole process and
  // later tests would inherit it.
  fs::current_path(cwd);
  EXPECT_EQ(done.code, -1);
  EXPECT_EQ(done.value, "数据根不能为空");
  EXPECT_TRUE(fs::is_empty(root_));
}

// Runs a text-in, text-out call. The buffer is cut to len even on failure, since the advanced
// check puts its verdict there along with -1; len starts at 0, so a call that writes nothing
// yields an empty text.
Result text_call(int32_t (*call)(const char*, uint64_t, uint8_t*, uint64_t, uint64_t*), std::string_view text,
                 std::string* buffer_out = nullptr) {
  std::string out(8192, '\0');
  uint64_t len = 0;
  const int32_t code = call(text.data(), text.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
  out.resize(len);
  if (buffer_out != nullptr) *buffer_out = out;
  return {code, code == 0 ? out : last_error()};
}

TEST_F(ConfigExports, AdvancedCheck) {
  // Windows line endings are accepted, and a valid text still gets a message in the buffer.
  const Result valid = text_call(velto_mobile_advanced_check, "[quick_datetime]\r\ndate = []\r\n");
  EXPECT_EQ(valid.code, 0);
  EXPECT_EQ(valid.value, "格式正确。目前没有开启任何功能。");
  EXPECT_EQ(last_error(), "");

  std::string buffer;
  const Result invalid = text_call(velto_mobile_advanced_check, "[shape.lead_key_commit]\r\nkeys = \"\"\r\n", &buffer);
  EXPECT_EQ(invalid.code, -1);
  EXPECT_EQ(invalid.value, "高级编辑第 2 行：keys 不能为空，至少写一个引导键，例如 \"aiouv\"");
  EXPECT_EQ(buffer, invalid.value);

  // Too small: -3 whatever the verdict, and the last error stays.
  uint8_t small[4];
  uint64_t len = 0;
  const std::string bad = "[shape.lead_key_commit]\nkeys = \"\"\n";
  EXPECT_EQ(velto_mobile_advanced_check(bad.data(), bad.size(), small, sizeof small, &len), -3);
  // len gives the full size of the verdict message, not of the text being checked.
  EXPECT_EQ(len, invalid.value.size());
  EXPECT_EQ(last_error(), invalid.value);

  // With the same four-byte buffer the answer is now -4 rather than -3: the encoding is checked
  // before there is any verdict to fit.
  EXPECT_EQ(velto_mobile_advanced_check("\xff", 1, small, sizeof small, &len), -4);
  EXPECT_EQ(last_error(), "高级编辑的内容不是合法 UTF-8");
  EXPECT_EQ(velto_mobile_advanced_check(nullptr, 1, small, sizeof small, &len), -1);
  EXPECT_EQ(last_error(), "高级编辑的内容不是合法 UTF-8");
}

TEST_F(ConfigExports, AdvancedEditorTextAndTemplate) {
  std::string template_text(2500, '\0');
  uint64_t len = 0;
  // The capacity equals the length exactly, so no extra byte for a terminator is required.
  ASSERT_EQ(velto_mobile_advanced_template(reinterpret_cast<uint8_t*>(template_text.data()), 2500, &len), 0);
  EXPECT_EQ(len, 2500u);

  // A blank text shows the whole template.
  EXPECT_EQ(text_call(velto_mobile_advanced_editor_text, "").value, template_text);
  const Result edited = text_call(velto_mobile_advanced_editor_text, "[quick_datetime]\r\ndate = []\r\n");
  EXPECT_EQ(edited.code, 0);
  // The user's own text comes first, with its line endings turned into plain newlines.
  EXPECT_TRUE(edited.value.starts_with("[quick_datetime]\ndate = []\n")) << edited.value;
  EXPECT_EQ(edited.value.find('\r'), std::string::npos);
  // The text is checked before the output arguments.
  EXPECT_EQ(velto_mobile_advanced_editor_text("\xff", 1, nullptr, 0, nullptr), -4);
  // The empty text passes its own check, so the missing output arguments are what gets reported.
  EXPECT_EQ(velto_mobile_advanced_editor_text("", 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");

  // Through get: the template whatever the file holds, once the file loads.
  const Result from_get = get("advanced.template");
  EXPECT_EQ(from_get.code, 0);
  EXPECT_EQ(from_get.value, template_text);
  // Nothing is stored under advanced yet, so the editor shows the plain template.
  EXPECT_EQ(get("advanced.editor_text").value, template_text);
  // The doubled backslashes leave \n escapes in the file, which TOML turns into real newlines
  // inside the one-line string.
  write_text(file(), "[advanced]\ntext = \"[quick_datetime]\\ndate = []\\n\"\n");
  EXPECT_TRUE(get("advanced.editor_text").value.starts_with("[quick_datetime]\ndate = []\n"));
  const std::string r = root_.string();
  // One byte less than the template needs, which must give -3 and the full length 2500.
  std::string small(2499, '\0');
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "advanced.template", 17,
                                    reinterpret_cast<uint8_t*>(small.data()), small.size(), &len),
            -3);
  EXPECT_EQ(len, 2500u);
  write_text(file(), "[advanced\n");
  // The template doesn't depend on the settings, but get loads the file first and fails with it.
  EXPECT_EQ(get("advanced.template").code, -5);
}

TEST_F(ConfigExports, AuxiliaryTemplate) {
  // 216 bytes are just enough, while a capacity of 215 below gives -3.
  std::string out(216, '\0');
  uint64_t len = 0;
  ASSERT_EQ(velto_mobile_auxiliary_template(reinterpret_cast<uint8_t*>(out.data()), out.size(), &len), 0);
  EXPECT_EQ(len, 216u);
  EXPECT_TRUE(out.starts_with("# Mivora间接辅助码模板（UTF-8）\n"));
  EXPECT_TRUE(out.ends_with("你\tre\n好\tnz\n"));
  EXPECT_EQ(velto_mobile_auxiliary_template(reinterpret_cast<uint8_t*>(out.data()), 215, &len), -3);
  EXPECT_EQ(velto_mobile_auxiliary_template(nullptr, 0, nullptr), -1);
}

// Only the Wubi table of the built-in kinds ships with data; the others
// answer with the message a session gives when it falls back to plain
// double pinyin.
TEST(AuxiliaryTableStatus, NamesTheKindsWithoutData) {
  struct Case {
    std::string_view name;
    int32_t status;
  };
  const Case cases[] = {
      {"natural", -5},      {"flypy", -5},      {"moqi", -5},          {"tiger_first_last", -5},
      {"wubi_first_two", 0}, {"shouyou20", -5}, {"shouyou_plus", -5}, {"nightingale", -5},
      {"hanxin", -5},       {"custom", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velto_mobile_auxiliary_table_status(c.name.data(), c.name.size()), c.status) << c.name;
    // Status 0 must also clear the last error, which the previous kind usually left filled.
    const std::string expected =
        c.status == 0 ? "" : "本版本未附带内置辅助码表 " + std::string(c.name) + "，请导入自定义辅助码";
    EXPECT_EQ(last_error(), expected) << c.name;
  }
  // Names must match exactly: another case, a trailing space or the shortened "wubi" is unknown.
  // That gives -1, as opposed to -5 for a known kind without data.
  for (std::string_view name : {"", "Natural", "natural ", "wubi"}) {
    EXPECT_EQ(velto_mobile_auxiliary_table_status(name.data(), name.size()), -1) << name;
    EXPECT_EQ(last_error(), "没有这个辅助码方案") << name;
  }
  EXPECT_EQ(velto_mobile_auxiliary_table_status(nullptr, 3), -1);
  EXPECT_EQ(velto_mobile_auxiliary_table_status("\xff", 1), -4);
}

}  // namespace
