/*
 * Checks how a mapper turns typed keys into the pinyin code used for queries. Without a decoder
 * the keys pass through and are only normalised; with a double-pinyin decoder they are first
 * expanded pair by pair. raw_consumed_len goes the other way, from a decoded length back to typed
 * keys, and runtime_key goes from a syllable to the keys an index uses for it.
 */
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

#include <gtest/gtest.h>

#include "fake_index.hpp"
#include "velto/pinyin_learning/builtin_schemes.hpp"

using namespace vl_pinyin_learning;

namespace {

using fake_index::FakeIndex;

}  // namespace

TEST(PinyinLearningMapper, FullPinyinPassesCodesThrough) {
  const auto mapper = PinyinLearningMapper::for_scheme("morla-full-pinyin.vlx");
  EXPECT_FALSE(mapper.decoder().has_value());
  EXPECT_EQ(mapper.query_code("Ni'Hao"), "nihao");
  EXPECT_EQ(mapper.query_code("ŞA B\u3000\u00a0'"), "şab");  // full lower-casing, Unicode white space
  EXPECT_FALSE(mapper.decode("nihao").has_value());
  // The result never exceeds the keys given: 5 asked of "ni" gives 2.
  EXPECT_EQ(mapper.raw_consumed_len("nihao", 2), 2u);
  EXPECT_EQ(mapper.raw_consumed_len("ni", 5), 2u);
  EXPECT_FALSE(mapper.allows_raw_code_char(U';'));
  EXPECT_EQ(mapper.toned_keymap(), nullptr);
  EXPECT_FALSE(mapper.standard_index());
}

TEST(PinyinLearningMapper, DoublePinyinQueriesTheCanonicalCode) {
  const auto natural = PinyinLearningMapper::for_scheme("morla-double-natural.vlx");
  ASSERT_TRUE(natural.decoder().has_value());
  EXPECT_EQ(natural.query_code("nihk"), "nihao");
  EXPECT_EQ(natural.canonical_code("vsgo"), "zhongguo");
  // Decoding keeps what query_code removes.
  EXPECT_EQ(natural.decode("VSgo")->text, "VSguo");
  // Decoding runs before lower-casing: the capitals VS match no pair, so only "go" expands.
  // Lower-casing first would give "zhongguo".
  EXPECT_EQ(natural.query_code("VSgo"), "vsguo");
  EXPECT_EQ(natural.decode("ni hk")->text, "ni hk");
  EXPECT_EQ(natural.query_code("ni hk"), "nihk");
}

TEST(PinyinLearningMapper, RawConsumedLengthCountsWholePairs) {
  const auto natural = PinyinLearningMapper::for_scheme("morla-double-natural.vlx");
  struct Case {
    std::string_view keys;
    std::size_t decoded, raw;
  };
  // A decoded length inside a syllable costs the whole pair. "vsgo" becomes "zhongguo", so lengths
  // 1 to 5 take two keys and 6 to 8 take four.
  const Case cases[] = {
      {"vsgo", 0, 0}, {"vsgo", 1, 2}, {"vsgo", 5, 2}, {"vsgo", 6, 4},  // zhong is 5 bytes, guo 3
      {"vsgo", 8, 4}, {"vsgo", 99, 4}, {"vsg", 6, 3},                  // a lone last key
      {"", 3, 0},     {"中v", 3, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(natural.raw_consumed_len(c.keys, c.decoded), c.raw) << c.keys << " " << c.decoded;
  }
  // The largest size_t would expose arithmetic that wraps around; the answer stays at the four
  // keys present.
  EXPECT_EQ(natural.raw_consumed_len("vsgo", static_cast<std::size_t>(-1)), 4u);
}

TEST(PinyinLearningMapper, SemicolonIsAKeyOnlyWhereTheLayoutUsesIt) {
  const auto mspy = PinyinLearningMapper::for_scheme("morla-double-mspy.vlx");
  const auto natural = PinyinLearningMapper::for_scheme("morla-double-natural.vlx");
  EXPECT_TRUE(mspy.allows_raw_code_char(U';'));
  EXPECT_FALSE(natural.allows_raw_code_char(U';'));
  // The last character is the full-width semicolon, a different code point from the ASCII key.
  for (char32_t c : {U'a', U'\'', U'z', U'；'}) EXPECT_FALSE(mspy.allows_raw_code_char(c));
}

TEST(PinyinLearningMapper, ForTableMapsSyllablesToTheLayoutsOwnKeys) {
  const FakeIndex index{{
      {"aa", "啊"},   // decodes to "a" through the correction; the first row wins
      {"a", "阿"},
      {"vs", "中"},
      {"vs", "钟"},   // same code again: stored once
      {"vs", "中心"}, // not a single character
      {"vsgo", "中国"},
      {"ni", "你"},
      {"ni", ""},
      {"xm", "𠀀"},   // outside the BMP, still one character
  }};
  const auto mapper = PinyinLearningMapper::for_table("morla-double-natural.vlx", index);
  ASSERT_NE(mapper.runtime_key("zhong"), nullptr);
  EXPECT_EQ(*mapper.runtime_key("zhong"), "vs");
  EXPECT_EQ(*mapper.runtime_key("a"), "aa");
  EXPECT_EQ(*mapper.runtime_key("ni"), "ni");
  EXPECT_EQ(*mapper.runtime_key("xian"), "xm");
  EXPECT_EQ(mapper.runtime_key("zhongguo"), nullptr);
  // Measured on the decoded syllable, here "zhong", not on the two-key code stored for it.
  EXPECT_EQ(mapper.longest_runtime_key(), 5u);

  const auto full = PinyinLearningMapper::for_table("morla-full-pinyin.vlx", index);
  // Full pinyin has no decoder, so the same index yields no mapping.
  EXPECT_EQ(full.runtime_key("a"), nullptr);
  EXPECT_EQ(full.longest_runtime_key(), 0u);
}

TEST(PinyinLearningMapper, CustomSchemaBuildsItsOwnDecoderOrFails) {
  const auto custom = PinyinLearningMapper::for_custom_schema("custom", *preedit_schema("double-natural"));
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->decoder()->scheme_id(), "custom");
  EXPECT_EQ(custom->query_code("vsgo"), "zhongguo");
  EXPECT_EQ(custom->query_code("aa"), "aa");  // no built-in corrections

  const auto empty = PinyinLearningMapper::for_custom_schema("custom", "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "自定义方案没有可用的 preedit_format/xform 规则");
  // The rule text is well formed, so the failure comes from the empty id.
  EXPECT_EQ(PinyinLearningMapper::for_custom_schema("", "preedit_format:\n  - xform/a/b/\n").error().kind,
            PinyinSchemeErrorKind::InvalidSchemeId);
}
