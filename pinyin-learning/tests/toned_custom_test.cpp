/*
 * Checks a pipeline that turns a list of spelling rules into a two-key keymap for toned syllables.
 * Rule text goes through parsing, application to a spelling, and expansion into a keymap, and the
 * cases pin both the results and the exact error texts. Later tests read expanded keymaps back by
 * code, describe typed keys with a hand-built one, and feed the expansion of a built-in template
 * to the decoder. Expansions are shared between calls through a small cache, so the caching test
 * depends on the order of its calls.
 */
#include "velto/pinyin_learning/toned_custom.hpp"

#include <gtest/gtest.h>

#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"

using namespace vl_pinyin_learning;
namespace tc = vl_pinyin_learning::toned_custom;

namespace {

// The expansion's error text, or "" when it expands.
std::string expand_error(const std::vector<std::string>& rules) {
  const auto expansion = tc::expand(rules);
  return expansion ? std::string() : expansion.error().message();
}

// Runs one rule on one spelling and returns the resulting spellings: empty when the spelling is
// erased, two when a rule keeps the original beside the new one.
std::set<std::string> applied(std::string_view rule_text, std::string_view spelling) {
  const auto rule = tc::parse_rule(rule_text);
  // The streamed text is evaluated only when the expectation fails, so error() is not read from a
  // rule that parsed.
  EXPECT_TRUE(rule.has_value()) << rule_text << ": " << rule.error().message();
  std::set<std::string> out;
  // EXPECT_TRUE does not stop the function, so a rule that failed to parse must be kept from being
  // dereferenced here.
  if (rule) tc::apply(*rule, spelling, out);
  return out;
}

// Copies the span into a vector, because vectors compare element by element; the order of the
// syllables under a code therefore counts too.
std::vector<TonedSyllable> listed(const TonedKeymap& keymap, std::string_view code) {
  const auto span = keymap.syllables(code);
  return {span.begin(), span.end()};
}

}  // namespace

TEST(TonedCustom, RuleErrorsCarryTheRuleNumber) {
  // One character over the limit: 6 + 504 + 3.
  const std::string long_rule = "xform/" + std::string(504, 'a') + "/b/";  // 513 characters
  // The 257 unparsable rules must yield the count message, so the count is checked before the
  // rules are. Rule numbers start at 1, and the two errors about a result without two-key
  // spellings carry none, since no single rule is to blame.
  const struct {
    std::vector<std::string> rules;
    std::string message;
  } cases[] = {
      {{}, "至少需要一条 speller/algebra 规则"},
      {std::vector<std::string>(257, "not a rule"), "规则不能超过 256 条"},
      {{"xform/a"}, "第 1 条规则：缺少替换式"},
      {{"derive/a"}, "第 1 条规则：缺少替换式"},
      {{"xlit/abc/xy/"}, "第 1 条规则：xlit 两边的字数要一样"},
      {{"xlit/abc/"}, "第 1 条规则：xlit 两边的字数要一样"},
      {{"xlit//"}, "第 1 条规则：xlit 两边的字数要一样"},
      {{"X/a/b/"}, "第 1 条规则：不支持 ，只认 xform、derive、fuzz、abbrev、xlit、erase"},
      {{"xfrom/a/b/"}, "第 1 条规则：不支持 xfrom，只认 xform、derive、fuzz、abbrev、xlit、erase"},
      {{""}, "第 1 条规则：要写成 xform/匹配式/替换式/、derive/匹配式/替换式/ 或 xlit/原字/新字/"},
      {{"xform"}, "第 1 条规则：要写成 xform/匹配式/替换式/、derive/匹配式/替换式/ 或 xlit/原字/新字/"},
      {{"xform//b/"}, "第 1 条规则：匹配式不能为空"},
      {{"erase//"}, "第 1 条规则：匹配式不能为空"},
      {{long_rule}, "第 1 条规则：规则最多 512 个字符，且不能换行"},
      {{"xform/a\tb/c/"}, "第 1 条规则：规则最多 512 个字符，且不能换行"},
      {{"xform/^a$/ab/", "fuzz/a"}, "第 2 条规则：缺少替换式"},
      {{"erase/.*/"}, "规则没有把任何带调音节变成两个键"},
      {{"xform/^.*$/ü/"}, "规则没有把任何带调音节变成两个键"},
  };
  for (const auto& c : cases) {
    // The first case has no rules, so rules[0] must not be touched when building its failure text.
    EXPECT_EQ(expand_error(c.rules), c.message) << (c.rules.empty() ? "" : c.rules[0]);
  }
  // Outside the dialect: a syntax error, a back-reference, a look-around.
  for (std::string_view rule : {"xform/(/b/", "xform/(a)\\1/b/", "xform/a(?=b)/c/", "erase/[/"}) {
    // Only the fixed prefix is compared; the detail after it is left open.
    EXPECT_TRUE(expand_error({std::string(rule)}).starts_with("第 1 条规则：正则无效：")) << rule;
  }
  // The rule is trimmed before parsing, so a padded rule is the same rule.
  EXPECT_EQ(expand_error({"  xform/a  "}), "第 1 条规则：缺少替换式");
}

TEST(TonedCustom, ApplyEachKind) {
  // Replacement covers every match at once: derive/a/b/ on "aa" gives "bb" beside "aa", never
  // "ab". In xform/^(.)a$/$1$1/ the group captures "m" from "ma", giving "mm".
  const struct {
    std::string_view rule, spelling;
    std::set<std::string> result;
  } cases[] = {
      {"xform/a//", "aba", {"b"}},  // an empty replacement deletes
      {"xform/^(.)a$/$1$1/", "ma", {"mm"}},
      {"xform/x/y/", "ma", {"ma"}},  // no match: unchanged
      {"xform|a|b|", "aa", {"bb"}},  // any delimiter
      {"xform/a/b/ignored/", "a", {"b"}},
      {"derive/a/b/", "aa", {"aa", "bb"}},
      {"abbrev/a/b/", "a", {"a", "b"}},
      {"fuzz/^z/zh/", "zi", {"zhi", "zi"}},
      {"erase/m/", "m", {}},
      {"erase/m/", "ma", {"ma"}},  // anchored to the whole spelling
      {"erase/m|n/", "n", {}},
      {"xlit/ab/xy/", "abc", {"xyc"}},
      {"xlit/aa/xy/", "a", {"y"}},  // the last pair of a repeated character wins
      {"xlit/āü/Aü/", "lǖāü", {"lǖAü"}},
  };
  for (const auto& c : cases) EXPECT_EQ(applied(c.rule, c.spelling), c.result) << c.rule << " on " << c.spelling;
}

TEST(TonedCustom, MarkTone) {
  // An empty third column means no marked form exists: tones outside 1 to 5, and the vowelless "m"
  // and "ng" in the tones tried other than 5. Tone 5 adds no mark but still turns "v" into "ü".
  const struct {
    std::string_view syllable;
    int tone;
    std::optional<std::string> marked;
  } cases[] = {
      {"zhong", 1, "zhōng"}, {"hao", 3, "hǎo"},  {"lei", 2, "léi"},    {"gui", 4, "guì"}, {"liu", 2, "liú"},
      {"lv", 4, "lǜ"},       {"nve", 4, "nüè"},  {"xiong", 3, "xiǒng"}, {"er", 2, "ér"},   {"lv", 5, "lü"},
      {"a", 5, "a"},         {"m", 5, "m"},      {"ng", 5, "ng"},       {"m", 1, {}},      {"m", 4, {}},
      {"ng", 2, {}},         {"ng", 3, {}},      {"a", 0, {}},          {"a", 6, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tc::mark_tone(c.syllable, c.tone), c.marked) << c.syllable << c.tone;
}

TEST(TonedCustom, OnlyLowerCasePairsOfKeysBecomeEntries) {
  // Two-letter plain spellings (tone 5 of ai, an, …) are erased; lǚ and nǚ
  // end as "ü", two bytes but no keys; mā ends upper-case and counts.
  const auto expansion = tc::expand(std::vector<std::string>{"erase/[a-z][a-z]/", "xform/^(.)ǚ$/ü/", "xform/^mā$/MA/"});
  ASSERT_TRUE(expansion.has_value()) << expansion.error().message();
  const TonedKeymap& keymap = (*expansion)->keymap;
  // The count covers the whole keymap, so 1 shows that none of the other spellings slipped in.
  EXPECT_EQ(keymap.codes(), 1u);
  EXPECT_EQ(listed(keymap, "ma"), (std::vector<TonedSyllable>{{"ma", tone_bit(1)}}));
  EXPECT_FALSE((*expansion)->uses_semicolon);
}

TEST(TonedCustom, DescribeTypedKeys) {
  const std::vector<TonedKeymap::Entry> entries = {
      {{'z', 'h'}, "zhua", tone_bit(1)}, {{'z', 'h'}, "zhua", tone_bit(5)}, {{'u', 'a'}, "lv", tone_bit(4)},
      {{'u', 'a'}, "lv", tone_bit(5)},   {{'m', 'm'}, "m", tone_bit(2)},
  };
  const TonedKeymap keymap = TonedKeymap::from_entries(entries);
  // Keys are lower-cased and taken in pairs: "ZHU" gives "zh" and a leftover "u" that still needs
  // a key. Blanks, the ideographic space included, produce no output.
  const struct {
    std::string_view keys, text;
  } cases[] = {
      {"zh ua", "zh → zhuā、zhua（轻声）；ua → lǜ、lü（轻声）"},
      {"ZHU", "zh → zhuā、zhua（轻声）；u → 还差一个键"},
      {"qq", "qq → 打不出"},
      {"mm", "mm → m"},  // a tone the syllable cannot be marked with shows it plain
      {"\u3000 \t", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tc::describe(keymap, c.keys), c.text) << c.keys;
}

TEST(TonedCustom, OneSharedExpansionPerListUntilFourOthersCame) {
  const std::vector<std::string> first = {"xform/^mā$/ma/"};
  const auto a = tc::expand(first);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(tc::expand(first).value(), *a);
  // Lists that differ only in white space are other lists.
  for (std::string pad : {" ", "  ", "   ", "    "}) {
    // Padding is trimmed before parsing, so these lists expand alike, yet the cache compares the
    // untrimmed text.
    const auto other = tc::expand(std::vector<std::string>{pad + first[0]});
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *a);
  }
  const auto again = tc::expand(first);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *a) << "pushed out after four other lists";
  // The pushed-out result is still read through `a`, so eviction must not invalidate what a caller
  // holds.
  EXPECT_EQ(listed((*again)->keymap, "ma"), listed((*a)->keymap, "ma"));
}

// The natural-long template spells every toned syllable as the built-in
// zrlong keymap types it, bong included.
TEST(TonedCustom, TheTonedTemplateIsTheZrlongKeymap) {
  const auto schema = CustomDoublePinyinSchema::toned_default("t");
  const auto expansion = tc::expand(schema.rules);
  ASSERT_TRUE(expansion.has_value()) << expansion.error().message();
  EXPECT_FALSE((*expansion)->uses_semicolon);
  const TonedKeymap& zrlong = TonedDoublePinyin::keymap(false);
  // Tries all 26 × 26 = 676 letter pairs, including codes that list nothing.
  for (char first = 'a'; first <= 'z'; ++first) {
    for (char second = 'a'; second <= 'z'; ++second) {
      const std::string code{first, second};
      EXPECT_EQ(listed((*expansion)->keymap, code), listed(zrlong, code)) << code;
    }
  }
  // The loop would also pass if both keymaps lacked this syllable, so it is looked up separately.
  const auto bj = listed((*expansion)->keymap, "bj");
  EXPECT_NE(std::find(bj.begin(), bj.end(), TonedSyllable{"bong", tone_bit(2)}), bj.end());

  // Goes through the schema's text form, so writing and reading it back must preserve the toned
  // rules.
  const auto decoder = DoublePinyinDecoder::from_schema("custom", schema.to_rime_schema());
  ASSERT_TRUE(decoder.has_value()) << decoder.error().message();
  // 702 = 26 + 26 × 26, the number of one-key and two-key codes over 26 keys.
  EXPECT_EQ(decoder->table_size(), 702u);
  EXPECT_FALSE(decoder->semicolon_key());
  ASSERT_NE(decoder->toned_keymap(), nullptr);
  EXPECT_EQ(decoder->table_entry("ng"), "ni");

  // One more rule that puts ";" on a key: the 27-key alphabet.
  std::vector<std::string> with_semicolon = schema.rules;
  // Appended last, so it sees spellings the template has already reduced to keys, and moves
  // whatever ended as "aj" to "a;".
  with_semicolon.push_back("xform/^aj$/a;/");
  const auto semicolon = tc::expand(with_semicolon);
  ASSERT_TRUE(semicolon.has_value());
  EXPECT_TRUE((*semicolon)->uses_semicolon);
  EXPECT_EQ(listed((*semicolon)->keymap, "a;"), (std::vector<TonedSyllable>{{"ai", tone_bit(5)}, {"an", tone_bit(4)}}));
  const DoublePinyinDecoder wide = DoublePinyinDecoder::toned("custom", TonedSource::custom(*semicolon));
  // With 27 keys the same sum is 27 + 27 × 27 = 756.
  EXPECT_EQ(wide.table_size(), 756u);
  EXPECT_TRUE(wide.semicolon_key());
  // Two syllables share this code; the table entry is the first one listed, without its tone.
  EXPECT_EQ(wide.table_entry("a;"), "ai");
}
