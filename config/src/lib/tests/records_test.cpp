#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/records.hpp"

namespace vl_config {
namespace {

template <ConfigRecord R>
std::vector<std::string_view> keys_of() {
  auto keys = field_keys<R>();
  return {keys.begin(), keys.end()};
}

TEST(ConfigRecords, NativeSymbolMapping) {
  const TextMap map = native_symbol_mapping();
  ASSERT_EQ(map.size(), 30u);
  EXPECT_EQ(map.at("\\"), "、");
  EXPECT_EQ(map.at("/"), "、");
  EXPECT_EQ(map.at("&"), "—");
  EXPECT_EQ(map.at("_"), "—");
  EXPECT_EQ(map.at("^"), "…");
  EXPECT_EQ(map.at("@"), "·");
  EXPECT_FALSE(map.contains("\""));
  EXPECT_FALSE(map.contains("'"));
  int identity = 0;
  for (const auto& [key, out] : map) {
    EXPECT_EQ(key.size(), 1u) << key;
    EXPECT_GE(static_cast<unsigned char>(key[0]), 0x21);
    EXPECT_LE(static_cast<unsigned char>(key[0]), 0x7E);
    if (key == out) ++identity;
  }
  EXPECT_EQ(identity, 10);
  EXPECT_EQ(SymbolConfig::defaults().mapping, map);
}

TEST(ConfigRecords, DefaultQuickSymbolDictionary) {
  const std::string_view text = default_quick_symbol_dictionary();
  EXPECT_EQ(text.size(), 208u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("---\nname: special_symbols\ncolumns:\n  - code\n  - text\n...\n"));
  // Entry lines: each letter once, in order; n and s are two characters.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 32u);
  for (int i = 0; i < 26; ++i) {
    const std::string& line = lines[6 + i];
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ(line[0], static_cast<char>('a' + i));
    EXPECT_EQ(line[1], '\t');
  }
  EXPECT_EQ(lines[6 + ('n' - 'a')], "n\t——");
  EXPECT_EQ(lines[6 + ('s' - 'a')], "s\t……");
  EXPECT_EQ(QuickSymbolsConfig::defaults().dictionary, text);
}

TEST(ConfigRecords, DefaultsThatAreNotTheFirstEnumValue) {
  const Config config = Config::defaults();
  EXPECT_EQ(config.schema_version, 1u);
  EXPECT_EQ(config.input.enter_action, EnterAction::commit_code);
  EXPECT_EQ(config.candidates.shape_code_display, PinyinCodeDisplay::both);
  EXPECT_EQ(config.pinyin.code_display, PinyinCodeDisplay::both);
  EXPECT_EQ(config.candidates.smart_sentence_mode, ShapeSentenceMode::full);
  EXPECT_EQ(config.pinyin.auto_learn, AutoPhraseMode::save_selected);
  EXPECT_EQ(config.phrases.auto_learn, AutoPhraseMode::disabled);
  EXPECT_EQ(config.ui.candidate_style.number_style, CandidateNumberStyle::arabic);
  EXPECT_EQ(config.pinyin.supplemental_lexicons_postpose_pages, 9u);
  EXPECT_EQ(config.pinyin.syllable_separator, " ");
  EXPECT_EQ(config.pinyin.auxiliary.custom_file, "");
  EXPECT_EQ(config.input.switch_input_mode_key, "\\");
}

TEST(ConfigRecords, OptionalsAndNestedDefaults) {
  const Config config = Config::defaults();
  EXPECT_FALSE(config.candidates.manual_position_x);
  EXPECT_FALSE(config.candidates.manual_position_y);
  EXPECT_FALSE(config.candidates.auto_select.maximum_code_length);
  EXPECT_EQ(config.profile.pinyin_table, "bundled/morla-full-pinyin.mrl");
  EXPECT_EQ(config.profile.pinyin_full_table, "bundled/morla-full-pinyin.mrl");
  EXPECT_EQ(config.profile.pinyin_double_table, "bundled/morla-double-natural.vlx");
  EXPECT_FALSE(config.legacy.source_format);
  EXPECT_FALSE(config.legacy.source_path);
  EXPECT_TRUE(config.legacy.raw_ini.empty());
  EXPECT_EQ(config.ui.candidate_style, CandidateStyleConfig::defaults());
  EXPECT_TRUE(config.ui.custom_candidate_skins.empty());
  EXPECT_EQ(config.candidates, CandidateConfig::defaults());
  EXPECT_EQ(config.candidates.auto_select, AutoSelectConfig::defaults());
  EXPECT_EQ(config.pinyin.auxiliary, PinyinAuxiliaryConfig::defaults());
}

TEST(ConfigRecords, ShortcutsThatAreDisabled) {
  const ShortcutConfig shortcuts = ShortcutConfig::defaults();
  std::vector<std::string_view> disabled;
  for_each_field<ShortcutConfig>([&](const auto& fd) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(fd)>::value_type, std::string>) {
      if (fd.of(shortcuts) == "disable") disabled.push_back(fd.key);
    }
  });
  EXPECT_EQ(disabled, (std::vector<std::string_view>{"switch_key", "quick_input_key",
                                                     "switch_library_key", "insert_separator_key",
                                                     "switch_skin_key"}));
  EXPECT_EQ(shortcuts.show_hide_status_key, "\u2190");
  EXPECT_EQ(shortcuts.show_hide_candidates_key, "\u2192");
}

// The declaration order is what readers list in "unknown field" messages and
// what the array form of a record follows.
TEST(ConfigRecords, KeyOrder) {
  EXPECT_EQ(keys_of<Config>(),
            (std::vector<std::string_view>{"schema_version", "profile", "candidates", "selection",
                                           "lookup", "phrases", "pinyin", "input", "symbols",
                                           "quick_symbols", "shortcuts", "status_bar", "ui",
                                           "soft_keyboard", "history", "updates", "advanced",
                                           "legacy"}));
  EXPECT_EQ(keys_of<ProfileConfig>(),
            (std::vector<std::string_view>{"name", "preset_mode", "table", "pinyin_table",
                                           "pinyin_full_table", "pinyin_double_table", "skin"}));
  EXPECT_EQ(keys_of<AutoSelectConfig>(),
            (std::vector<std::string_view>{"enabled", "minimum_code_length",
                                           "maximum_code_length", "wait_for_longer_code"}));
  EXPECT_EQ(keys_of<SoftKeyboardConfig>(),
            (std::vector<std::string_view>{"default_id", "shift_opens", "user_symbols",
                                           "user_symbols_shift"}));
  EXPECT_EQ(keys_of<LegacyConfig>(),
            (std::vector<std::string_view>{"source_format", "source_path", "raw_ini"}));
  struct Count {
    std::string_view record;
    std::size_t fields;
    std::size_t expected;
  };
  for (const Count& c : {Count{"CandidateConfig", field_count<CandidateConfig>, 37},
                         Count{"SelectionConfig", field_count<SelectionConfig>, 15},
                         Count{"LookupConfig", field_count<LookupConfig>, 15},
                         Count{"PhraseConfig", field_count<PhraseConfig>, 15},
                         Count{"PinyinLearningConfig", field_count<PinyinLearningConfig>, 22},
                         Count{"PinyinAuxiliaryConfig", field_count<PinyinAuxiliaryConfig>, 5},
                         Count{"InputConfig", field_count<InputConfig>, 12},
                         Count{"SymbolConfig", field_count<SymbolConfig>, 11},
                         Count{"ShortcutConfig", field_count<ShortcutConfig>, 18},
                         Count{"UiConfig", field_count<UiConfig>, 25},
                         Count{"CandidateStyleConfig", field_count<CandidateStyleConfig>, 16}}) {
    EXPECT_EQ(c.fields, c.expected) << c.record;
  }
}

TEST(ConfigEnums, NamesRoundTripAndRefuseNearMisses) {
  EXPECT_EQ(enum_name(InputMode::wubi_pinyin), "wubi_pinyin");
  EXPECT_EQ(enum_name(CandidateNumberStyle::parenthesized_chinese), "parenthesized_chinese");
  EXPECT_EQ(enum_from_name<PinyinAuxiliaryTable>("tiger_first_last"),
            PinyinAuxiliaryTable::tiger_first_last);
  EXPECT_EQ(enum_from_name<PinyinAuxiliaryTable>("custom"), PinyinAuxiliaryTable::custom);
  EXPECT_EQ(EnumInfo<PinyinAuxiliaryTable>::names.size(), 10u);
  for (std::string_view miss : {"Wubi", "wubi ", "", "pinyin_wubi"}) {
    EXPECT_FALSE(enum_from_name<InputMode>(miss)) << miss;
  }
  EXPECT_EQ(enum_from_index<AutoPhraseMode>(3), AutoPhraseMode::paged_selection);
  EXPECT_FALSE(enum_from_index<AutoPhraseMode>(4));
}

}  // namespace
}  // namespace vl_config
