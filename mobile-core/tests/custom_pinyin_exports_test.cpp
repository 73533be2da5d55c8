// The user's own double-pinyin layout through the C interface, on profiles
// laid out like the deployed default data: typing with the stored schema,
// and the refusal of a toned one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c_session_fixture.hpp"
#include "runtime_fixture.hpp"
#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::last_error;
using vl_pinyin_learning::CustomDoublePinyinSchema;

constexpr std::string_view kCustomTable = "morla-double-custom.vlx";

fs::path schema_path(const fs::path& root) { return root / "tables" / "morla-double-custom.schema.yaml"; }

std::int32_t open_custom(const fs::path& root, std::uint64_t* handle) {
  const std::string text = root.string();
  VeltoMobileOpenOptions options = c_session_fixture::options_for(text, VELTO_MOBILE_OPEN_FORCE_PINYIN);
  options.table_name = kCustomTable.data();
  options.table_name_len = kCustomTable.size();
  return velto_mobile_session_open(&options, handle);
}

// The action code and text of a key's record (the action text is the
// payload's first text, right after the header).
struct Action {
  std::int32_t status = 0;
  int code = -1;
  std::string text;
};

Action key(std::uint64_t handle, std::uint32_t kind, std::uint32_t code_point) {
  std::vector<std::uint8_t> buf(1 << 16);
  std::uint64_t len = 0;
  Action a;
  a.status = velto_mobile_key_down(handle, kind, code_point, 0, buf.data(), buf.size(), &len);
  if (a.status != 0) return a;
  a.code = buf[8];
  const std::size_t header = buf[6] | (buf[7] << 8);
  std::uint32_t text_len = 0;
  std::memcpy(&text_len, buf.data() + header, 4);
  a.text.assign(reinterpret_cast<const char*>(buf.data() + header + 4), text_len);
  return a;
}

// Types the keys and commits the first candidate with Space.
std::string type_and_commit(std::uint64_t handle, std::string_view keys) {
  for (char c : keys) {
    const Action a = key(handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c));
    if (a.status != 0) return "key " + std::string(1, c) + " gave " + std::to_string(a.status);
  }
  const Action commit = key(handle, VELTO_MOBILE_KEY_SPACE, 0);
  if (commit.status != 0 || commit.code != 2) return "Space gave status " + std::to_string(commit.status);
  return commit.text;
}

}  // namespace

TEST(CustomPinyinSession, ThePlainDefaultTypesNihao) {
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-plain");
  runtime_fixture::write_text(schema_path(root),
                              CustomDoublePinyinSchema::natural_default("Morla自定义双拼").to_rime_schema());
  std::uint64_t handle = 0;
  ASSERT_EQ(open_custom(root, &handle), VELTO_MOBILE_OK) << last_error();
  EXPECT_EQ(type_and_commit(handle, "nihk"), "你好");
  EXPECT_EQ(type_and_commit(handle, "vsgo"), "中国");
  EXPECT_EQ(velto_mobile_session_close(handle), VELTO_MOBILE_OK);
}

TEST(CustomPinyinSession, TheTonedDefaultIsRefusedAtOpen) {
  const fs::path root = c_session_fixture::default_pinyin_profile("custom-toned");
  runtime_fixture::write_text(schema_path(root),
                              CustomDoublePinyinSchema::toned_default("Morla自定义带调双拼").to_rime_schema());
  std::uint64_t handle = 0;
  EXPECT_EQ(open_custom(root, &handle), VELTO_MOBILE_LOAD_FAILED);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(last_error(), "输入会话构建失败：带调自定义双拼 " + schema_path(root).string() +
                              " 暂不可用：输入会话还不能按声调解码");
}
