#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "abi/config_exports.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

std::string last_error() {
  std::string text(1024, '\0');
  uint64_t len = 0;
  EXPECT_EQ(velto_mobile_last_error(reinterpret_cast<uint8_t*>(text.data()), text.size(), &len), 0);
  text.resize(len);
  return text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Result {
  int32_t code;
  std::string value;  // the output on success, else the last-error text
};

class ConfigExports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velto-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file() const { return root_ / "velto.toml"; }

  Result get(std::string_view key, const fs::path& root) {
    const std::string r = root.string();
    std::string out(4096, '\0');
    uint64_t len = 0;
    const int32_t code = velto_mobile_config_get(r.data(), r.size(), key.data(), key.size(),
                                                 reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
    if (code != 0) return {code, last_error()};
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

  Result get_default(std::string_view key) {
    std::string out(4096, '\0');
    uint64_t len = 0;
    const int32_t code =
        velto_mobile_config_default(key.data(), key.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(), &len);
    if (code != 0) return {code, last_error()};
    out.resize(len);
    return {code, out};
  }

  fs::path root_;
};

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
  const std::string with_nul = r + std::string("\0x", 2);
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
    EXPECT_EQ(velto_mobile_config_set(c.root, c.root_len, c.key, c.key_len, "1", 1), c.code) << c.message;
    EXPECT_EQ(last_error(), c.message);
  }
  // The output triple is checked before anything else.
  EXPECT_EQ(velto_mobile_config_get(nullptr, 3, "k", 1, buf, sizeof buf, nullptr), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "k", 1, nullptr, 8, &len), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");
  EXPECT_EQ(velto_mobile_config_set(r.data(), r.size(), "profile.name", 12, nullptr, 1), -1);
  EXPECT_EQ(last_error(), "配置值不是合法 UTF-8");
  EXPECT_EQ(velto_mobile_config_set(r.data(), r.size(), "profile.name", 12, "\xe4\xbd", 2), -4);
  EXPECT_EQ(last_error(), "配置值不是合法 UTF-8");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigExports, GetWithoutFile) {
  struct Case {
    const char* key;
    int32_t code;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"candidates.page_size", 0, "5"},
      {"profile.name", 0, "Mivora输入法"},
      {"lookup.normal_only", 0, "true"},
      {"candidates.layout", 0, "horizontal"},
      {"ui.candidate_style.font_size", 0, "22"},
      {"symbols.mapping.@", 0, "·"},
      {"quick_symbols.conflicts", 0, ""},
      {"candidates", -1, "candidates 不是单值（是表或数组），这个接口只读写单值"},
      {"selection.next_page_aliases", -1, "selection.next_page_aliases 不是单值（是表或数组），这个接口只读写单值"},
      {"candidates.manual_position_x", -1, "没有这个配置项：candidates.manual_position_x"},
      {"candidates..page_size", -1, "没有这个配置项：candidates..page_size"},
      {"candidates.page_size.", -1, "没有这个配置项：candidates.page_size."},
      {"candidates.page_size.x", -1, "没有这个配置项：candidates.page_size.x"},
      {"Candidates.page_size", -1, "没有这个配置项：Candidates.page_size"},
  };
  for (const Case& c : cases) {
    const Result got = get(c.key);
    EXPECT_EQ(got.code, c.code) << c.key;
    EXPECT_EQ(got.value, c.value) << c.key;
  }
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigExports, GetReadsTheFileLeniently) {
  write_text(file(),
             "[candidates]\npage_size = 8\nsparkle = 1\n[quick_symbols]\nenabled = true\ntrigger = \"'\"\n"
             "[shortcuts]\nswitch_key = \"'\"\n");
  ::testing::internal::CaptureStderr();
  const Result got = get("candidates.page_size");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.value, "8");
  EXPECT_EQ(diagnostics, "[velto] 配置里有本版本不认识的项，已跳过：candidates.sparkle\n");
  EXPECT_EQ(get("quick_symbols.conflicts").value, "临时英文、拼音音节分隔符");

  write_text(file(), "[candidates]\npage_size = 0\n");
  const Result invalid = get("quick_symbols.conflicts");  // even computed keys load the file
  EXPECT_EQ(invalid.code, -5);
  EXPECT_EQ(invalid.value, "读配置失败：配置无效：invalid velto configuration: candidates.page_size must be greater than zero");
  write_text(file(), "[candidates\n");
  const Result broken = get("profile.name");
  EXPECT_EQ(broken.code, -5);
  EXPECT_TRUE(broken.value.starts_with("读配置失败：配置无效：cannot parse velto TOML: ")) << broken.value;
}

TEST_F(ConfigExports, UnknownSettingsLimitThroughGet) {
  auto file_with = [](int unknown) {
    std::string text = "[phrases]\nrepeat_input = true\n";
    for (int i = 0; i < unknown; ++i) text += "old_" + std::to_string(100 + i) + " = " + std::to_string(i) + "\n";
    return text;
  };
  write_text(file(), file_with(63));
  ::testing::internal::CaptureStderr();
  const Result got = get("phrases.repeat_input");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.value, "true");
  std::string names;
  for (int i = 0; i < 63; ++i) names += (i ? "、phrases.old_" : "phrases.old_") + std::to_string(100 + i);
  EXPECT_EQ(diagnostics, "[velto] 配置里有本版本不认识的项，已跳过：" + names + "\n");

  write_text(file(), file_with(64));
  const Result over = get("phrases.repeat_input");
  EXPECT_EQ(over.code, -5);
  EXPECT_EQ(over.value, "读配置失败：配置无效：invalid velto configuration: 配置里不认识的项太多，文件可能已损坏");
}

TEST_F(ConfigExports, SmallBufferKeepsLastError) {
  const std::string r = root_.string();
  uint8_t buf[4];
  uint64_t len = 0;
  set("candidates.page_size", "x");
  const std::string before = last_error();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "profile.name", 12, buf, sizeof buf, &len), -3);
  EXPECT_EQ(len, std::string("Mivora输入法").size());
  EXPECT_EQ(last_error(), before);
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "profile.name", 12, nullptr, 0, &len), -3);
  EXPECT_EQ(get("candidates.page_size").code, 0);
  EXPECT_EQ(last_error(), "");
}

TEST_F(ConfigExports, Defaults) {
  EXPECT_EQ(get_default("candidates.page_size").value, "5");
  EXPECT_EQ(get_default("shortcuts.reverse_lookup_key").value, "Alt+Z");
  EXPECT_EQ(get_default("pinyin.auxiliary.trigger").value, "/");
  const Result table = get_default("candidates");
  EXPECT_EQ(table.code, -1);
  EXPECT_EQ(table.value, "candidates 不是单值（是表或数组）");
  const Result computed = get_default("quick_symbols.conflicts");
  EXPECT_EQ(computed.code, -1);
  EXPECT_EQ(computed.value, "没有这个配置项：quick_symbols.conflicts");
  uint64_t len = 0;
  EXPECT_EQ(velto_mobile_config_default(nullptr, 0, nullptr, 0, &len), -1);
  EXPECT_EQ(last_error(), "配置项名不能为空");
}

TEST_F(ConfigExports, SetConvertsToTheDefaultsType) {
  struct Case {
    const char* key;
    std::string value;
    int32_t code;
    std::string read_back;  // or the error text
  };
  const std::vector<Case> cases = {
      {"candidates.page_size", " 7 ", 0, "7"},
      {"candidates.page_size", "+8", 0, "8"},
      {"candidates.page_size", "seven", -1, "candidates.page_size 需要 integer 类型，收到「seven」"},
      {"candidates.page_size", "7.0", -1, "candidates.page_size 需要 integer 类型，收到「7.0」"},
      {"candidates.page_size", "+-7", -1, "candidates.page_size 需要 integer 类型，收到「+-7」"},
      {"candidates.page_size", "9223372036854775808", -1,
       "candidates.page_size 需要 integer 类型，收到「9223372036854775808」"},
      {"lookup.normal_only", "yes", -1, "lookup.normal_only 需要 boolean 类型，收到「yes」"},
      {"lookup.normal_only", "False", 0, "false"},
      {"lookup.normal_only", " 1 ", 0, "true"},
      {"lookup.normal_only", "True", 0, "true"},
      {"profile.name", " x ", 0, " x "},
      {"profile.name", "", 0, ""},
      {"selection.next_page_aliases", "Tab", -1, "selection.next_page_aliases 需要 array 类型，收到「Tab」"},
      {"candidates.auto_select", "true", -1, "candidates.auto_select 需要 table 类型，收到「true」"},
      {"candidates.manual_position_x", "3", -1, "没有这个配置项：candidates.manual_position_x"},
      {"nothing.here", "3", -1, "没有这个配置项：nothing.here"},
  };
  for (const Case& c : cases) {
    const Result done = set(c.key, c.value);
    EXPECT_EQ(done.code, c.code) << c.key << " = " << c.value << ": " << done.value;
    EXPECT_EQ(c.code == 0 ? get(c.key).value : done.value, c.read_back) << c.key << " = " << c.value;
  }
}

TEST_F(ConfigExports, RefusedSetLeavesFileByteIdentical) {
  const std::string original = "# keep me\n[candidates]\npage_size = 6\n\n[mystery]\nx = 1\n";
  write_text(file(), original);
  struct Case {
    const char* key;
    const char* value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"candidates.page_size", "0",
       "配置校验不通过：invalid velto configuration: candidates.page_size must be greater than zero"},
      {"shortcuts.reverse_lookup_key", "Shift+A",
       "配置校验不通过：invalid velto configuration: 反查快捷键需使用 Alt/Ctrl 加字母（可加 Shift），或填 disable 关闭"},
      {"candidates.layout", "diagonal", ""},  // prefix checked below
      {"candidates.page_size", "-1", ""},
  };
  for (const Case& c : cases) {
    const Result done = set(c.key, c.value);
    EXPECT_EQ(done.code, -1) << c.key;
    if (!c.message.empty()) {
      EXPECT_EQ(done.value, c.message);
    } else {
      EXPECT_TRUE(done.value.starts_with("配置校验不通过：cannot parse velto TOML: ")) << done.value;
    }
    EXPECT_EQ(read_text(file()), original) << c.key;
  }
}

TEST_F(ConfigExports, SetRewritesSortedAndKeepsUnknownSettings) {
  write_text(file(), "# gone after the write\n[zeta]\nb = 2\na = [1, 2]\n\n[candidates]\nsparkle = true\n");
  ASSERT_EQ(set("candidates.page_size", "9").code, 0);
  EXPECT_EQ(read_text(file()),
            "[candidates]\npage_size = 9\nsparkle = true\n\n"
            "[zeta]\na = [\n    1,\n    2,\n]\nb = 2\n");
}

TEST_F(ConfigExports, SetCreatesDirectoriesAndFile) {
  const fs::path nested = root_ / "a" / "b";
  ASSERT_EQ(set("profile.name", " x ", nested).code, 0);
  EXPECT_EQ(read_text(nested / "velto.toml"), "[profile]\nname = \" x \"\n");

  // A refused set on a missing profile creates nothing.
  const fs::path other = root_ / "c";
  EXPECT_EQ(set("candidates.page_size", "0", other).code, -1);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(ConfigExports, SetRefusesAParentThatIsNoTable) {
  write_text(file(), "candidates = 5\n");
  const Result done = set("candidates.page_size", "7");
  EXPECT_EQ(done.code, -1);
  EXPECT_EQ(done.value, "candidates.page_size 的上级不是表，写不进去");
  EXPECT_EQ(read_text(file()), "candidates = 5\n");

  write_text(file(), "[candidates\n");
  const Result broken = set("candidates.page_size", "7");
  EXPECT_EQ(broken.code, -5);
  EXPECT_TRUE(broken.value.starts_with("现有配置不是合法 TOML：")) << broken.value;
}

TEST_F(ConfigExports, SetReplacesTheFileKeepingItsMode) {
  write_text(file(), "[candidates]\npage_size = 6\n");
  ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_EQ(set("candidates.page_size", "7").code, 0);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  // Only the file, its lock and nothing temporary remain.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"velto.toml", "velto.toml.lock"}));
}

TEST_F(ConfigExports, SetUpdatesTheFileALinkPointsAt) {
  const fs::path kept = root_ / "dotfiles" / "velto.toml";
  fs::create_directories(kept.parent_path());
  write_text(kept, "[candidates]\npage_size = 6\n");
  fs::create_symlink(kept, file());
  ASSERT_EQ(set("candidates.page_size", "7").code, 0);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_text(kept), "[candidates]\npage_size = 7\n");
  EXPECT_EQ(get("candidates.page_size").value, "7");
}

// The lock and the write come last: where the profile cannot be written, a
// refused value still reports why it was refused.
TEST_F(ConfigExports, RefusalsComeBeforeLockingAndWriting) {
  const std::string original = "[candidates]\npage_size = 6\n";
  write_text(file(), original);
  fs::create_directory(root_ / "velto.toml.lock");  // no lock can be taken
  const Result refused = set("candidates.page_size", "0");
  EXPECT_EQ(refused.code, -1);
  EXPECT_EQ(refused.value,
            "配置校验不通过：invalid velto configuration: candidates.page_size must be greater than zero");
  EXPECT_EQ(set("candidates.page_size", "seven").code, -1);
  const Result unwritable = set("candidates.page_size", "7");
  EXPECT_EQ(unwritable.code, -5);
  EXPECT_TRUE(unwritable.value.starts_with("写配置失败：")) << unwritable.value;
  EXPECT_EQ(read_text(file()), original);

  // A root that is a plain file fails at reading, before anything is made.
  const fs::path plain = root_ / "plain";
  write_text(plain, "x");
  const Result not_a_directory = set("candidates.page_size", "7", plain);
  EXPECT_EQ(not_a_directory.code, -5);
  EXPECT_TRUE(not_a_directory.value.starts_with("读配置失败：")) << not_a_directory.value;
  EXPECT_EQ(read_text(plain), "x");
}

TEST_F(ConfigExports, EmptyRootNeverWritesIntoTheWorkingDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  const Result done = set("profile.name", "x", "");
  fs::current_path(cwd);
  EXPECT_EQ(done.code, -1);
  EXPECT_EQ(done.value, "数据根不能为空");
  EXPECT_TRUE(fs::is_empty(root_));
}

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
  EXPECT_EQ(len, invalid.value.size());
  EXPECT_EQ(last_error(), invalid.value);

  EXPECT_EQ(velto_mobile_advanced_check("\xff", 1, small, sizeof small, &len), -4);
  EXPECT_EQ(last_error(), "高级编辑的内容不是合法 UTF-8");
  EXPECT_EQ(velto_mobile_advanced_check(nullptr, 1, small, sizeof small, &len), -1);
  EXPECT_EQ(last_error(), "高级编辑的内容不是合法 UTF-8");
}

TEST_F(ConfigExports, AdvancedEditorTextAndTemplate) {
  std::string template_text(2500, '\0');
  uint64_t len = 0;
  ASSERT_EQ(velto_mobile_advanced_template(reinterpret_cast<uint8_t*>(template_text.data()), 2500, &len), 0);
  EXPECT_EQ(len, 2500u);

  // A blank text shows the whole template.
  EXPECT_EQ(text_call(velto_mobile_advanced_editor_text, "").value, template_text);
  const Result edited = text_call(velto_mobile_advanced_editor_text, "[quick_datetime]\r\ndate = []\r\n");
  EXPECT_EQ(edited.code, 0);
  EXPECT_TRUE(edited.value.starts_with("[quick_datetime]\ndate = []\n")) << edited.value;
  EXPECT_EQ(edited.value.find('\r'), std::string::npos);
  // The text is checked before the output arguments.
  EXPECT_EQ(velto_mobile_advanced_editor_text("\xff", 1, nullptr, 0, nullptr), -4);
  EXPECT_EQ(velto_mobile_advanced_editor_text("", 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(last_error(), "输出缓冲区或 out_len 为空");

  // Through get: the template whatever the file holds, once the file loads.
  const Result from_get = get("advanced.template");
  EXPECT_EQ(from_get.code, 0);
  EXPECT_EQ(from_get.value, template_text);
  EXPECT_EQ(get("advanced.editor_text").value, template_text);
  write_text(file(), "[advanced]\ntext = \"[quick_datetime]\\ndate = []\\n\"\n");
  EXPECT_TRUE(get("advanced.editor_text").value.starts_with("[quick_datetime]\ndate = []\n"));
  const std::string r = root_.string();
  std::string small(2499, '\0');
  EXPECT_EQ(velto_mobile_config_get(r.data(), r.size(), "advanced.template", 17,
                                    reinterpret_cast<uint8_t*>(small.data()), small.size(), &len),
            -3);
  EXPECT_EQ(len, 2500u);
  write_text(file(), "[advanced\n");
  EXPECT_EQ(get("advanced.template").code, -5);
}

TEST_F(ConfigExports, AuxiliaryTemplate) {
  std::string out(216, '\0');
  uint64_t len = 0;
  ASSERT_EQ(velto_mobile_auxiliary_template(reinterpret_cast<uint8_t*>(out.data()), out.size(), &len), 0);
  EXPECT_EQ(len, 216u);
  EXPECT_TRUE(out.starts_with("# Mivora间接辅助码模板（UTF-8）\n"));
  EXPECT_TRUE(out.ends_with("你\tre\n好\tnz\n"));
  EXPECT_EQ(velto_mobile_auxiliary_template(reinterpret_cast<uint8_t*>(out.data()), 215, &len), -3);
  EXPECT_EQ(velto_mobile_auxiliary_template(nullptr, 0, nullptr), -1);
}

TEST(ConfigExportsScalars, ValueTexts) {
  using vl_config::TomlNode;
  using vl_mobile::abi::scalar_to_string;
  EXPECT_EQ(scalar_to_string(TomlNode(std::int64_t{-42})), "-42");
  EXPECT_EQ(scalar_to_string(TomlNode(2.5)), "2.5");
  EXPECT_EQ(scalar_to_string(TomlNode(false)), "false");
  EXPECT_EQ(scalar_to_string(TomlNode("a \"b\"")), "a \"b\"");
  EXPECT_EQ(scalar_to_string(TomlNode(vl_config::TomlArray{})), std::nullopt);
  EXPECT_EQ(scalar_to_string(TomlNode(vl_config::TomlDateTime{"1979-05-27"})), std::nullopt);
}

}  // namespace
