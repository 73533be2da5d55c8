// The default shape profile as deployed, beside the default pinyin profile,
// through the C interface: the configured table types Wubi 86, a word the user
// makes gets its Wubi 86 code, a Rime dictionary imported into the profile is
// converted with the shipped table as template, and the mixed mode types
// temporary pinyin through the pinyin profile beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "velto/base/testing/default_data.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::last_error;

constexpr std::string_view kTemplateMissing = "没有找到可用于转换 Rime／冰凌文本的有效Varive模板";

// A small Rime dictionary, as a user would import one.
constexpr std::string_view kSmallDictionary =
    "---\nname: small\nversion: \"1\"\nsort: by_weight\n...\n"
    "小词典\txyzz\t9\n"
    "小词\txyzz\t3\n";

struct Result {
  int status = -100;
  std::string text;
};

// What `word`'s code would be if the user made it in session `h`.
Result derived_code(std::uint64_t h, std::string_view word) {
  std::string out(256, '\0');
  std::uint64_t len = 0;
  const int status = velto_mobile_derive_user_entry_code(h, word.data(), word.size(),
                                                         reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &len);
  out.resize(status == 0 ? len : 0);
  return {status, status == 0 ? out : last_error()};
}

Result import_table(const fs::path& data_root, std::string_view file, std::string_view dictionary) {
  const std::string root = data_root.string();
  const std::string title = "小词典";
  std::string out(4096, '\0');
  std::uint64_t len = 0;
  const int status = velto_mobile_import_shape_table(
      root.data(), root.size(), file.data(), file.size(), title.data(), title.size(),
      reinterpret_cast<const std::uint8_t*>(dictionary.data()), dictionary.size(),
      reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &len);
  out.resize(status == 0 ? len : 0);
  return {status, status == 0 ? out : last_error()};
}

// The first candidate once `keys` are typed, or "" when there is none.
std::string first_candidate(std::uint64_t h, std::string_view keys) {
  action_record::Record last;
  for (char c : keys) last = action_record::character(h, static_cast<unsigned char>(c));
  EXPECT_EQ(last.status, 0) << last_error();
  const auto candidates = last.candidate_texts();
  action_record::key(h, VELTO_MOBILE_KEY_ESCAPE);
  return candidates.empty() ? std::string() : candidates.front();
}

class DefaultShapeData : public testing::Test {
 protected:
  // <scratch>/pinyin as deployed (grammar included), <scratch>/shape beside it.
  void SetUp() override {
    pinyin_ = c_session_fixture::default_pinyin_profile("default-shape-data", true);
    data_root_ = pinyin_.parent_path();
    shape_ = data_root_ / "shape";
    vl_base::testing::lay_out_default_shape_profile(shape_);
  }
  void TearDown() override {
    for (std::uint64_t h : handles_) EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
  }

  // A session of the shape profile with the pinyin profile beside it.
  std::uint64_t open(std::uint32_t flags, std::string_view table = {}) {
    std::uint64_t handle = 0;
    EXPECT_EQ(c_session_fixture::open_session(shape_, flags, &handle, table, pinyin_), VELTO_MOBILE_OK)
        << last_error();
    if (handle != 0) handles_.push_back(handle);
    return handle;
  }

  fs::path data_root_;
  fs::path pinyin_;
  fs::path shape_;
  std::vector<std::uint64_t> handles_;
};

TEST_F(DefaultShapeData, TheConfiguredTableTypesWubiAndCodesTheUsersWords) {
  const std::uint64_t h = open(VELTO_MOBILE_OPEN_FORCE_SHAPE);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(first_candidate(h, "wqvb"), "你好");
  EXPECT_EQ(first_candidate(h, "ggtt"), "五笔");
  EXPECT_EQ(first_candidate(h, "wqvbtrwu"), "你好我们");
  // Words the table lacks, coded by the Wubi 86 rules for 2, 3 and 4 or
  // more characters from 你 wqiy, 好 vbg, 我 trnt, 们 wun, 笔 ttfn.
  struct Case {
    std::string_view word;
    std::string_view code;
  };
  for (const Case& c : {Case{"好笔", "vbtt"}, Case{"你好我", "wvtr"}, Case{"你好我们", "wvtw"},
                        Case{"你好我们笔", "wvtt"}}) {
    const Result code = derived_code(h, c.word);
    EXPECT_EQ(code.status, 0) << c.word << ": " << code.text;
    EXPECT_EQ(code.text, c.code) << c.word;
  }
}

TEST_F(DefaultShapeData, ARimeDictionaryImportsWithTheShippedTableAsTemplate) {
  const Result imported = import_table(data_root_, "small.dict.yaml", kSmallDictionary);
  ASSERT_EQ(imported.status, 0) << imported.text;
  EXPECT_EQ(imported.text, "small-dict-yaml\tmanaged/small-dict-yaml.mb\t小词典\t0\t");
  const std::uint64_t h = open(VELTO_MOBILE_OPEN_FORCE_SHAPE, "managed/small-dict-yaml.mb");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(first_candidate(h, "xyzz"), "小词典");

  // The link beside bundled/ is what the template search finds: without it
  // the import has nothing to convert into.
  fs::remove(shape_ / "tables" / "wubi86-js60.mb");
  const Result refused = import_table(data_root_, "other.dict.yaml", kSmallDictionary);
  EXPECT_EQ(refused.status, -5);
  EXPECT_EQ(refused.text, kTemplateMissing);
}

TEST_F(DefaultShapeData, TheMixedModeTypesPinyinThroughTheProfileBesideIt) {
  runtime_fixture::write_text(shape_ / "velto.toml", "[input]\nmode = \"wubi_pinyin\"\n");
  const std::uint64_t h = open(0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(first_candidate(h, "wqvb"), "你好");
  // The backquote switches to pinyin for what follows.
  EXPECT_EQ(first_candidate(h, "`nihao"), "你好");
}

}  // namespace
