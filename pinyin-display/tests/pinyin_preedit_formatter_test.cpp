#include "velto/pinyin_display/pinyin_preedit_formatter.hpp"

#include <gtest/gtest.h>

#include "velto/pinyin_display/full_pinyin_syllables.hpp"

using vl_pinyin_display::format_full_pinyin;
using vl_pinyin_display::PinyinPreeditFormatter;
using vl_pinyin_learning::PinyinLearningMapper;

namespace {

struct Case {
  std::string_view typed;
  std::string_view shown;
};

PinyinPreeditFormatter make(std::string_view table, bool display, bool separator_enabled, std::string_view separator,
                            std::optional<PinyinLearningMapper> mapper, std::optional<char32_t> trigger) {
  auto formatter =
      PinyinPreeditFormatter::for_selected_table_with_mapper(table, display, separator_enabled, separator, mapper);
  EXPECT_TRUE(formatter.has_value()) << table;
  return std::move(*formatter).with_auxiliary_trigger(trigger);
}

void expect_all(const PinyinPreeditFormatter& formatter, std::initializer_list<Case> cases, std::string_view what) {
  for (const Case& c : cases) EXPECT_EQ(formatter.format(c.typed), c.shown) << what << ": " << c.typed;
}

}  // namespace

TEST(PinyinPreeditFormatter, NaturalKeysShowAsFullPinyin) {
  // The template's rules (a mapper without decoder is dropped) and the
  // natural mapper's decoder give the same text here.
  const PinyinPreeditFormatter by_rules = make("morla-double-natural.vlx", true, true, " ",
                                               PinyinLearningMapper::for_scheme("morla-full-pinyin.vlx"), U'/');
  const PinyinPreeditFormatter by_mapper = make("morla-double-natural.vlx", true, true, " ", std::nullopt, U'/');
  for (const auto* formatter : {&by_rules, &by_mapper}) {
    expect_all(*formatter,
               {
                   {"nihk", "ni hao"},
                   {"nihkmg", "ni hao meng"},
                   {"nih", "ni h"},  // a last key alone
                   {"你好nihk", "你好 ni hao"},
                   {"你好", "你好"},
                   {"", ""},
                   {"nihk/ab", "ni hao/ab"},
                   {"nihk/abc", "ni hao/ab c"},  // at most two auxiliary letters
                   {"nihk/", "ni hao/"},
                   {"ni/a", "ni/a"},
                   {"n/a", "n/a"},                // a trigger after a single key
                   {"nihk/ab/cd", "nihk/ab/cd"},  // a second trigger
                   {"ni'hk/ab", "ni hao/ab"},     // the separator replaces the apostrophe
                   {"nihk/a'", "ni hao/a'"},      // …but not a last one
                   {"ni2k/a", "ni2k/a"},          // a digit where a key should start
                   {"你nihk/ab", "你 ni hao/ab"},
                   {"ni你/ab", "ni你/ab"},        // the tail holds a Chinese character and the trigger
               },
               formatter == &by_rules ? "rules" : "mapper");
  }
  const PinyinPreeditFormatter no_separator =
      make("morla-double-natural.vlx", true, false, " ", std::nullopt, U'/');
  EXPECT_EQ(no_separator.format("ni'hk/ab"), "ni'hao/ab");
  EXPECT_EQ(no_separator.format("nihk"), "nihao");
}

TEST(PinyinPreeditFormatter, PairsAreShownAsTypedWithoutDisplayPinyin) {
  const PinyinPreeditFormatter natural = make("morla-double-natural.vlx", false, true, " ", std::nullopt, U'/');
  expect_all(natural, {{"nihk", "ni hk"}, {"nihk/ab", "ni hk/ab"}, {"ni'hk", "ni hk"}, {"ni'", "ni'"}}, "display off");
  EXPECT_FALSE(natural.display_pinyin());
  // A name with "double" or 双拼 is double pinyin even without a layout.
  for (std::string_view table : {"my-double.vlx", "我的双拼.vlx"}) {
    const PinyinPreeditFormatter pairs = make(table, true, true, " ", std::nullopt, std::nullopt);
    EXPECT_TRUE(pairs.double_pinyin()) << table;
    EXPECT_EQ(pairs.format("nihk"), "ni hk") << table;
  }
  // An apostrophe after a pair is a syllable separator; anywhere else the
  // pair path pairs it with its neighbours.
  const PinyinPreeditFormatter by_rules = make("morla-double-natural.vlx", true, true, " ",
                                               PinyinLearningMapper::for_scheme("morla-full-pinyin.vlx"), U'/');
  EXPECT_EQ(by_rules.format("ni'hk"), "ni hao");
  EXPECT_EQ(by_rules.format("ni'hk'"), "ni hao'");
  EXPECT_EQ(by_rules.format("n'ihk"), "n' chang k");  // not after a pair: paired as a key
  const PinyinPreeditFormatter joined = make("morla-double-natural.vlx", true, false, " ",
                                             PinyinLearningMapper::for_scheme("morla-full-pinyin.vlx"), U'/');
  EXPECT_EQ(joined.format("ni'hk"), "ni'hao");
}

TEST(PinyinPreeditFormatter, FullPinyinIsCutIntoSyllables) {
  const PinyinPreeditFormatter apostrophe = make("morla-full-pinyin.vlx", false, true, "'", std::nullopt, U'/');
  EXPECT_FALSE(apostrophe.double_pinyin());
  expect_all(apostrophe, {{"nihao", "ni'hao"}, {"xian", "xian"}, {"xi'an", "xi'an"}, {"你nihao", "你 ni'hao"},
                          {"nihao/ab", "nihao/ab"}},
             "separator '");
  const PinyinPreeditFormatter space = make("morla-full-pinyin.vlx", true, true, " ", std::nullopt, std::nullopt);
  expect_all(space,
             {{"nih", "ni h"}, {"shangxq", "shangxq"}, {"Ni", "Ni"}, {"a'", "a"}, {"zhuangl", "zhuang l"},
              {"fangan", "fang an"}, {"zhongguoren", "zhong guo ren"}, {"'ni''hao'", "ni hao"}},
             "separator space");
}

TEST(PinyinPreeditFormatter, BuildsOnlyWhenSomethingIsShownDifferently) {
  EXPECT_FALSE(PinyinPreeditFormatter::for_selected_table_with_mapper("morla-double-natural.vlx", false, false, " ",
                                                                      std::nullopt));
  EXPECT_FALSE(PinyinPreeditFormatter::for_selected_table_with_mapper("morla-full-pinyin.vlx", true, false, " ",
                                                                      std::nullopt));
  // Without a mapper, pyjj gets its decoder from the table name; its pairs
  // are shown through the mapper's canonical code.
  const auto pyjj =
      PinyinPreeditFormatter::for_selected_table_with_mapper("MORLA-DOUBLE-PYJJ.VLX", true, false, " ", std::nullopt);
  ASSERT_TRUE(pyjj.has_value());
  EXPECT_EQ(pyjj->format("blvb"), "binzhua");
  // The trigger is "/" or ",", nothing else; ";" codes take the pair path.
  const PinyinPreeditFormatter mspy = make("morla-double-mspy.vlx", true, true, " ", std::nullopt, U';');
  EXPECT_FALSE(mspy.auxiliary_trigger().has_value());
  EXPECT_EQ(mspy.format("b;"), "bing");
  const PinyinPreeditFormatter comma = make("morla-double-natural.vlx", true, true, " ", std::nullopt, U',');
  EXPECT_EQ(comma.format("nihk,ab"), "ni hao,ab");
}

TEST(FullPinyinSyllables, FourHundredTwelveUpToSixLetters) {
  EXPECT_EQ(vl_pinyin_display::full_pinyin_syllables::size(), 412u);
  for (std::string_view s : {"a", "zhuang", "lve", "nv", "biang", "zuo"}) {
    EXPECT_TRUE(vl_pinyin_display::full_pinyin_syllables::contains(s)) << s;
  }
  for (std::string_view s : {"", "v", "lü", "zhuangg", "ng"}) {
    EXPECT_FALSE(vl_pinyin_display::full_pinyin_syllables::contains(s)) << s;
  }
  EXPECT_TRUE(vl_pinyin_display::full_pinyin_syllables::has_prefix("zhua"));
  EXPECT_FALSE(vl_pinyin_display::full_pinyin_syllables::has_prefix("v"));  // ü is written v only after l and n
  EXPECT_EQ(format_full_pinyin("nihao", ""), "nihao");
}
