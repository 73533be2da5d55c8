/*
 * Checks how a user-facing Config is turned into the flat RuntimeConfig that a session runs on,
 * once for shape input through runtime() and once for pinyin input through
 * pinyin_runtime_with_english_on_open(). The tests edit a local Config, project it and compare the
 * result, either field by field or as a whole struct against an expected copy. Several are tables
 * of rows, where a mutate function applies the edit to a fresh Config so that no row sees
 * another's changes. The last two tests cover rules next to the projection: which supplemental
 * lexicons are enabled, and which settings clash with the quick symbol trigger.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velto/config/runtime_config.hpp"

namespace vl_config {
namespace {

using Mutate = std::function<void(Config&)>;

// Two settings feed one number. A non-zero clear_on_no_candidate_code_length is taken as it is;
// otherwise clear_on_error yields 3, but only while temporary_rare_after_code is off. In the
// remaining cases the result is 0.
TEST(RuntimeProjection, ClearCodeLength) {
  struct Case {
    const char* name;
    Mutate mutate;
    // Expected clear_code_length of the shape projection. The pinyin side needs no column because
    // the loop expects 0 there for every row.
    std::size_t shape;
  };
  const std::vector<Case> cases = {
      {"defaults", [](Config&) {}, 0},
      {"explicit length wins over clear_on_error",
       [](Config& c) {
         c.lookup.clear_on_no_candidate_code_length = 4;
         c.lookup.clear_on_error = false;
       },
       4},
      {"explicit length with clear_on_error",
       [](Config& c) {
         // With these two flags alone the result would be 3, as the last row shows. Expecting 4
         // proves that the explicit length takes precedence over the derived one, which the
         // previous row cannot show because clear_on_error is off there.
         c.lookup.clear_on_no_candidate_code_length = 4;
         c.lookup.clear_on_error = true;
         c.lookup.temporary_rare_after_code = false;
       },
       4},
      {"clear_on_error blocked by temporary rare", [](Config& c) { c.lookup.clear_on_error = true; }, 0},
      {"clear_on_error",
       [](Config& c) {
         c.lookup.clear_on_error = true;
         // Needed for a non-zero result: the row above leaves temporary_rare_after_code at its
         // default, which is on, and gets 0 from the same clear_on_error setting.
         c.lookup.temporary_rare_after_code = false;
       },
       3},
  };
  for (const Case& test : cases) {
    Config config;
    test.mutate(config);
    EXPECT_EQ(config.runtime().clear_code_length, test.shape) << test.name;
    EXPECT_EQ(config.pinyin_runtime_with_english_on_open(false).clear_code_length, 0u) << test.name;
  }
}

// One Config holds different values for the shape and pinyin variants of a setting, so a
// projection that reads the wrong section returns a visibly wrong number or mode. The shape column
// is checked first, then the pinyin column from the same Config.
TEST(RuntimeProjection, ShapeAndPinyinColumns) {
  Config config;
  config.candidates.page_size = 9;
  // Chosen to lie between the two page sizes: 7 fits the shape page of 9 but not the pinyin page
  // of 5, so the shape projection keeps 7 and the pinyin projection lowers it to 5.
  config.selection.space_candidate = 7;
  config.pinyin.page_size = 5;
  config.candidates.first_candidate_commit_code_length = 4;
  config.candidates.punctuation_commit_from_code_length = 3;
  config.candidates.auto_select.enabled = true;
  config.candidates.auto_select.maximum_code_length = 6;
  config.candidates.shape_phrase_association_enabled = true;
  config.candidates.pinyin_phrase_association_enabled = false;
  config.candidates.shape_candidate_order = ShapeSortOrder::frequency;
  config.candidates.thirty_key_mode = true;
  config.candidates.single_word_only = true;
  config.lookup.character_scope = CharacterScope::general_standard;
  // The runtime field has the opposite sense: normal_only = false becomes include_rare_characters
  // = true, in both projections.
  config.lookup.normal_only = false;
  config.lookup.free_wildcard_enabled = true;
  config.phrases.auto_learn = AutoPhraseMode::session;
  config.phrases.auto_adjust = true;
  // Turned on although the shape projection must ignore it. If it were left off, the false
  // expected below could not tell an ignored setting from a copied one.
  config.phrases.persistent_frequency = true;
  config.phrases.frequency_promote_after = 7;
  config.pinyin.frequency_promote_after = 9;
  config.pinyin.persistent_frequency = true;
  config.input.english_on_open = true;

  const RuntimeConfig shape = config.runtime();
  EXPECT_EQ(shape.page_size, 9u);
  EXPECT_EQ(shape.space_candidate, 7u);
  EXPECT_EQ(shape.first_candidate_commit_code_length, 4u);
  EXPECT_EQ(shape.punctuation_commit_from_code_length, 3u);
  EXPECT_TRUE(shape.auto_select.enabled);
  EXPECT_EQ(shape.auto_select.maximum_code_length, std::optional<std::size_t>(6));
  EXPECT_TRUE(shape.phrase_association);
  EXPECT_EQ(shape.shape_candidate_order, ShapeSortOrder::frequency);
  EXPECT_TRUE(shape.thirty_key_mode);
  EXPECT_EQ(shape.character_scope, CharacterScope::general_standard);
  EXPECT_TRUE(shape.include_rare_characters);
  // The boolean free_wildcard_enabled becomes an optional character: '*' when it is on, and no
  // value in the pinyin projection even though the same setting is on.
  EXPECT_EQ(shape.wildcard, std::optional<char32_t>(U'*'));
  EXPECT_EQ(shape.auto_learn, AutoPhraseMode::session);
  EXPECT_TRUE(shape.auto_adjust);
  EXPECT_FALSE(shape.persistent_frequency);  // never for shape sessions
  EXPECT_EQ(shape.frequency_promote_after, 7u);
  EXPECT_FALSE(shape.pinyin_mode);
  EXPECT_FALSE(shape.lexicon_abbreviations);
  EXPECT_TRUE(shape.english_on_open);
  // The argument replaces input.english_on_open, which is true here, whereas plain runtime() above
  // reports the stored setting.
  EXPECT_FALSE(config.runtime_with_english_on_open(false).english_on_open);

  const RuntimeConfig pinyin = config.pinyin_runtime_with_english_on_open(false);
  EXPECT_EQ(pinyin.page_size, 5u);
  EXPECT_EQ(pinyin.space_candidate, 5u);
  // Shape-only behaviour is switched off for pinyin whatever the user set: the commit lengths 4
  // and 3 become 0, automatic selection and thirty-key mode become false, and the candidate order
  // returns to fixed.
  EXPECT_EQ(pinyin.first_candidate_commit_code_length, 0u);
  EXPECT_EQ(pinyin.punctuation_commit_from_code_length, 0u);
  EXPECT_FALSE(pinyin.auto_select.enabled);
  // Only the enabled flag of auto_select is forced off. The limit of 6 is still carried over, so
  // code that reads the limit must look at enabled first.
  EXPECT_EQ(pinyin.auto_select.maximum_code_length, std::optional<std::size_t>(6));
  EXPECT_FALSE(pinyin.phrase_association);
  EXPECT_EQ(pinyin.shape_candidate_order, ShapeSortOrder::fixed);
  EXPECT_FALSE(pinyin.thirty_key_mode);
  EXPECT_TRUE(pinyin.single_word_only);  // carried over
  // The general_standard scope set above applies to shape lookup alone; pinyin candidates are
  // drawn from all characters.
  EXPECT_EQ(pinyin.character_scope, CharacterScope::all);
  EXPECT_TRUE(pinyin.include_rare_characters);
  EXPECT_EQ(pinyin.wildcard, std::nullopt);
  // pinyin.auto_learn was not touched, so this is its default. Getting session here would mean
  // that phrases.auto_learn had leaked into the pinyin side.
  EXPECT_EQ(pinyin.auto_learn, AutoPhraseMode::save_selected);
  EXPECT_FALSE(pinyin.auto_adjust);
  EXPECT_TRUE(pinyin.persistent_frequency);
  EXPECT_EQ(pinyin.frequency_promote_after, 9u);
  EXPECT_TRUE(pinyin.pinyin_mode);
  EXPECT_FALSE(pinyin.english_on_open);
  EXPECT_EQ(pinyin.key_bindings, shape.key_bindings);
  EXPECT_EQ(pinyin.punctuation, shape.punctuation);
}

// Each row changes settings away from their defaults and says which fields
// of each projection follow; every other field must stay as the defaults
// project it, so a field fed from the wrong setting fails here.
TEST(RuntimeProjection, EachSettingReachesItsFieldsAndNoOthers) {
  using Expect = std::function<void(RuntimeConfig&)>;
  // One row per setting or group of settings. mutate edits the Config, while shape and pinyin
  // apply the matching edits to a copy of that projection's default result. A new runtime field
  // needs a row here, or a mistake in its source goes unnoticed by this test.
  struct Case {
    const char* name;
    Mutate mutate;
    Expect shape;
    Expect pinyin;
  };
  // Used where a projection must ignore the setting. The expected struct then stays equal to the
  // defaults, so any leak into that projection fails the row.
  const Expect unchanged = [](RuntimeConfig&) {};
  // Flipping guarantees a value different from the default without the row knowing what the
  // default is. The same flip on the expected struct also covers inverted fields: changing
  // normal_only must toggle include_rare_characters.
  const auto flip = [](bool& flag) { flag = !flag; };
  // Numbers, texts and enum values must differ from their defaults, or the row would pass even if
  // the setting were never read. They must also avoid side effects: for instance, a pinyin page
  // size of 3 must not fall below the default space_candidate, or that field would be lowered too
  // and the row would fail. The free wildcard row writes '*' directly, which relies on the setting
  // being off by default.
  const std::vector<Case> cases = {
      {"candidates.page_size", [](Config& c) { c.candidates.page_size = 7; },
       [](RuntimeConfig& r) { r.page_size = 7; }, unchanged},
      {"pinyin.page_size", [](Config& c) { c.pinyin.page_size = 3; }, unchanged,
       [](RuntimeConfig& r) { r.page_size = 3; }},
      {"selection.space_candidate", [](Config& c) { c.selection.space_candidate = 4; },
       [](RuntimeConfig& r) { r.space_candidate = 4; }, [](RuntimeConfig& r) { r.space_candidate = 4; }},
      {"candidates.prefix_hint_limit", [](Config& c) { c.candidates.prefix_hint_limit = 12; },
       [](RuntimeConfig& r) { r.prefix_hint_limit = 12; }, [](RuntimeConfig& r) { r.prefix_hint_limit = 12; }},
      {"candidates.full_code_length", [](Config& c) { c.candidates.full_code_length = 6; },
       [](RuntimeConfig& r) { r.full_code_length = 6; }, [](RuntimeConfig& r) { r.full_code_length = 6; }},
      {"candidates.first_candidate_commit_code_length",
       [](Config& c) { c.candidates.first_candidate_commit_code_length = 5; },
       [](RuntimeConfig& r) { r.first_candidate_commit_code_length = 5; }, unchanged},
      {"candidates.punctuation_commit_from_code_length",
       [](Config& c) { c.candidates.punctuation_commit_from_code_length = 3; },
       [](RuntimeConfig& r) { r.punctuation_commit_from_code_length = 3; }, unchanged},
      {"candidates.auto_select.enabled", [&](Config& c) { flip(c.candidates.auto_select.enabled); },
       [&](RuntimeConfig& r) { flip(r.auto_select.enabled); }, unchanged},
      {"candidates.auto_select.wait_for_longer_code",
       [&](Config& c) { flip(c.candidates.auto_select.wait_for_longer_code); },
       [&](RuntimeConfig& r) { flip(r.auto_select.wait_for_longer_code); },
       [&](RuntimeConfig& r) { flip(r.auto_select.wait_for_longer_code); }},
      {"candidates.shape_phrase_association_enabled",
       [&](Config& c) { flip(c.candidates.shape_phrase_association_enabled); },
       [&](RuntimeConfig& r) { flip(r.phrase_association); }, unchanged},
      {"candidates.pinyin_phrase_association_enabled",
       [&](Config& c) { flip(c.candidates.pinyin_phrase_association_enabled); }, unchanged,
       [&](RuntimeConfig& r) { flip(r.phrase_association); }},
      {"candidates.show_prefix_hints", [&](Config& c) { flip(c.candidates.show_prefix_hints); },
       [&](RuntimeConfig& r) { flip(r.show_prefix_hints); }, unchanged},
      {"candidates.shape_completion_candidates", [&](Config& c) { flip(c.candidates.shape_completion_candidates); },
       [&](RuntimeConfig& r) { flip(r.shape_completion_candidates); }, unchanged},
      {"candidates.phrase_on_full_code", [&](Config& c) { flip(c.candidates.phrase_on_full_code); },
       [&](RuntimeConfig& r) { flip(r.phrase_on_full_code); }, [&](RuntimeConfig& r) { flip(r.phrase_on_full_code); }},
      {"candidates.single_word_only", [&](Config& c) { flip(c.candidates.single_word_only); },
       [&](RuntimeConfig& r) { flip(r.single_word_only); }, [&](RuntimeConfig& r) { flip(r.single_word_only); }},
      {"candidates.new_code_commit", [&](Config& c) { flip(c.candidates.new_code_commit); },
       [&](RuntimeConfig& r) { flip(r.new_code_commit); }, unchanged},
      {"candidates.punctuation_commit", [&](Config& c) { flip(c.candidates.punctuation_commit); },
       [&](RuntimeConfig& r) { flip(r.punctuation_commit); }, [&](RuntimeConfig& r) { flip(r.punctuation_commit); }},
      {"candidates.thirty_key_mode", [&](Config& c) { flip(c.candidates.thirty_key_mode); },
       [&](RuntimeConfig& r) { flip(r.thirty_key_mode); }, unchanged},
      {"candidates.shape_candidate_order",
       [](Config& c) { c.candidates.shape_candidate_order = ShapeSortOrder::single_first; },
       [](RuntimeConfig& r) { r.shape_candidate_order = ShapeSortOrder::single_first; }, unchanged},
      {"candidates.shape_prefix_hint_order",
       [](Config& c) { c.candidates.shape_prefix_hint_order = ShapeSortOrder::frequency; },
       [](RuntimeConfig& r) { r.shape_prefix_hint_order = ShapeSortOrder::frequency; }, unchanged},

      {"lookup.normal_only", [&](Config& c) { flip(c.lookup.normal_only); },
       [&](RuntimeConfig& r) { flip(r.include_rare_characters); },
       [&](RuntimeConfig& r) { flip(r.include_rare_characters); }},
      {"lookup.search_non_general_on_empty", [&](Config& c) { flip(c.lookup.search_non_general_on_empty); },
       [&](RuntimeConfig& r) { flip(r.search_non_general_on_empty); }, unchanged},
      {"lookup.character_scope", [](Config& c) { c.lookup.character_scope = CharacterScope::gb18030; },
       [](RuntimeConfig& r) { r.character_scope = CharacterScope::gb18030; }, unchanged},
      {"lookup.temporary_rare_after_code", [&](Config& c) { flip(c.lookup.temporary_rare_after_code); },
       [&](RuntimeConfig& r) { flip(r.temporary_rare_after_code); },
       [&](RuntimeConfig& r) { flip(r.temporary_rare_after_code); }},
      {"lookup.pinyin_switch_auto_return", [&](Config& c) { flip(c.lookup.pinyin_switch_auto_return); },
       [&](RuntimeConfig& r) { flip(r.pinyin_switch_auto_return); },
       [&](RuntimeConfig& r) { flip(r.pinyin_switch_auto_return); }},
      {"lookup.pinyin_switch_auto_return_after", [](Config& c) { c.lookup.pinyin_switch_auto_return_after = 7; },
       [](RuntimeConfig& r) { r.pinyin_switch_auto_return_after = 7; },
       [](RuntimeConfig& r) { r.pinyin_switch_auto_return_after = 7; }},
      {"lookup.tolerant_codes", [&](Config& c) { flip(c.lookup.tolerant_codes); },
       [&](RuntimeConfig& r) { flip(r.tolerant_codes); }, unchanged},
      {"lookup.switch_set_requires_control", [&](Config& c) { flip(c.lookup.switch_set_requires_control); },
       [&](RuntimeConfig& r) { flip(r.switch_set_requires_control); },
       [&](RuntimeConfig& r) { flip(r.switch_set_requires_control); }},
      {"lookup.clear_on_no_candidate_code_length", [](Config& c) { c.lookup.clear_on_no_candidate_code_length = 5; },
       [](RuntimeConfig& r) { r.clear_code_length = 5; }, unchanged},
      {"lookup.free_wildcard_enabled", [&](Config& c) { flip(c.lookup.free_wildcard_enabled); },
       [](RuntimeConfig& r) { r.wildcard = U'*'; }, unchanged},

      {"phrases.auto_learn", [](Config& c) { c.phrases.auto_learn = AutoPhraseMode::paged_selection; },
       [](RuntimeConfig& r) { r.auto_learn = AutoPhraseMode::paged_selection; }, unchanged},
      {"pinyin.auto_learn", [](Config& c) { c.pinyin.auto_learn = AutoPhraseMode::session; }, unchanged,
       [](RuntimeConfig& r) { r.auto_learn = AutoPhraseMode::session; }},
      {"phrases.auto_adjust", [&](Config& c) { flip(c.phrases.auto_adjust); },
       [&](RuntimeConfig& r) { flip(r.auto_adjust); }, unchanged},
      {"phrases.persistent_frequency is not read", [&](Config& c) { flip(c.phrases.persistent_frequency); },
       unchanged, unchanged},
      {"pinyin.persistent_frequency", [&](Config& c) { flip(c.pinyin.persistent_frequency); }, unchanged,
       [&](RuntimeConfig& r) { flip(r.persistent_frequency); }},
      {"phrases.phrase_frequency", [&](Config& c) { flip(c.phrases.phrase_frequency); },
       [&](RuntimeConfig& r) { flip(r.phrase_frequency); }, unchanged},
      {"phrases.frequency_promote_after", [](Config& c) { c.phrases.frequency_promote_after = 11; },
       [](RuntimeConfig& r) { r.frequency_promote_after = 11; }, unchanged},
      {"pinyin.frequency_promote_after", [](Config& c) { c.pinyin.frequency_promote_after = 12; }, unchanged,
       [](RuntimeConfig& r) { r.frequency_promote_after = 12; }},
      {"phrases.auto_phrase_save_after", [](Config& c) { c.phrases.auto_phrase_save_after = 13; },
       [](RuntimeConfig& r) { r.auto_phrase_save_after = 13; }, unchanged},
      {"pinyin.auto_phrase_save_after", [](Config& c) { c.pinyin.auto_phrase_save_after = 14; }, unchanged,
       [](RuntimeConfig& r) { r.auto_phrase_save_after = 14; }},
      {"phrases.repeat_input", [&](Config& c) { flip(c.phrases.repeat_input); },
       [&](RuntimeConfig& r) { flip(r.repeat_input); }, [&](RuntimeConfig& r) { flip(r.repeat_input); }},

      {"input.english_on_open (the pinyin projection takes its argument)",
       [&](Config& c) { flip(c.input.english_on_open); }, [&](RuntimeConfig& r) { flip(r.english_on_open); },
       unchanged},
      {"input.enter_action", [](Config& c) { c.input.enter_action = EnterAction::clear_composition; },
       [](RuntimeConfig& r) { r.enter_action = EnterAction::clear_composition; },
       [](RuntimeConfig& r) { r.enter_action = EnterAction::clear_composition; }},
      {"input.switch_to_english_commits", [&](Config& c) { flip(c.input.switch_to_english_commits); },
       [&](RuntimeConfig& r) { flip(r.switch_to_english_commits); },
       [&](RuntimeConfig& r) { flip(r.switch_to_english_commits); }},
      {"input.auto_english_prefixes", [](Config& c) { c.input.auto_english_prefixes = {"http", "www."}; },
       [](RuntimeConfig& r) { r.auto_english_prefixes = {"http", "www."}; },
       [](RuntimeConfig& r) { r.auto_english_prefixes = {"http", "www."}; }},
      {"symbols.smart", [&](Config& c) { flip(c.symbols.smart); }, [&](RuntimeConfig& r) { flip(r.symbols_smart); },
       [&](RuntimeConfig& r) { flip(r.symbols_smart); }},
      {"symbols.chinese", [&](Config& c) { flip(c.symbols.chinese); },
       [&](RuntimeConfig& r) { flip(r.symbols_chinese); }, [&](RuntimeConfig& r) { flip(r.symbols_chinese); }},
      {"symbols.full_width", [&](Config& c) { flip(c.symbols.full_width); },
       [&](RuntimeConfig& r) { flip(r.symbols_full_width); }, [&](RuntimeConfig& r) { flip(r.symbols_full_width); }},
      {"symbols.half_width_full_space", [&](Config& c) { flip(c.symbols.half_width_full_space); },
       [&](RuntimeConfig& r) { flip(r.half_width_full_space); },
       [&](RuntimeConfig& r) { flip(r.half_width_full_space); }},
      {"symbols.half_width_after_number", [](Config& c) { c.symbols.half_width_after_number = ".,:"; },
       [](RuntimeConfig& r) { r.half_width_after_number = ".,:"; },
       [](RuntimeConfig& r) { r.half_width_after_number = ".,:"; }},
      {"selection.shift_selection", [&](Config& c) { flip(c.selection.shift_selection); },
       [&](RuntimeConfig& r) { flip(r.shift_selection); }, [&](RuntimeConfig& r) { flip(r.shift_selection); }},
      {"selection.right_shift_selects_second", [&](Config& c) { flip(c.selection.right_shift_selects_second); },
       [&](RuntimeConfig& r) { flip(r.right_shift_selects_second); },
       [&](RuntimeConfig& r) { flip(r.right_shift_selects_second); }},
      {"selection.toggle_common_candidate", [&](Config& c) { flip(c.selection.toggle_common_candidate); },
       [&](RuntimeConfig& r) { flip(r.toggle_common_candidate); },
       [&](RuntimeConfig& r) { flip(r.toggle_common_candidate); }},
      {"selection.promote_candidate", [&](Config& c) { flip(c.selection.promote_candidate); },
       [&](RuntimeConfig& r) { flip(r.promote_candidate); }, [&](RuntimeConfig& r) { flip(r.promote_candidate); }},
      {"quick_symbols",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         c.quick_symbols.trigger = "/";
       },
       [](RuntimeConfig& r) {
         // The quick symbol settings are a nested struct that both projections take over, so the
         // two expected edits repeat both assignments.
         r.quick_symbols.enabled = true;
         r.quick_symbols.trigger = "/";
       },
       [](RuntimeConfig& r) {
         r.quick_symbols.enabled = true;
         r.quick_symbols.trigger = "/";
       }},
  };
  const Config defaults;
  const RuntimeConfig shape_defaults = defaults.runtime();
  // The argument must be the same false that the loop passes later. Otherwise english_on_open
  // could differ between baseline and result and fail rows that have nothing to do with it.
  const RuntimeConfig pinyin_defaults = defaults.pinyin_runtime_with_english_on_open(false);
  for (const Case& test : cases) {
    Config config;
    test.mutate(config);
    // Start from a copy, since the row's edit would otherwise alter the baseline used by the rows
    // after it.
    RuntimeConfig shape = shape_defaults;
    test.shape(shape);
    // Comparing whole structs is what catches a setting that reaches a field it should not. A
    // failure prints only the row name, not the differing field, so look for the cause among the
    // settings that the row changes.
    EXPECT_TRUE(config.runtime() == shape) << test.name;
    RuntimeConfig pinyin = pinyin_defaults;
    test.pinyin(pinyin);
    EXPECT_TRUE(config.pinyin_runtime_with_english_on_open(false) == pinyin) << test.name;
  }
}

// Every key text comes from its own setting: distinct texts in all the
// sources must land in their own fields.
TEST(RuntimeProjection, EveryKeyBindingFromItsOwnSetting) {
  Config config;
  // The position in this list decides the text a setting receives, and the expected struct below
  // depends on it: the ninth entry, rare_or_pinyin_key, has index 8 and gets "k8". Inserting a
  // setting in the middle shifts every later number.
  std::vector<std::string*> sources = {
      &config.selection.second_key,         &config.selection.third_key,
      &config.selection.next_page_key,      &config.selection.previous_page_key,
      &config.selection.first_page_key,     &config.selection.last_page_key,
      &config.selection.delete_candidate_key, &config.selection.quick_delete_first_key,
      &config.lookup.rare_or_pinyin_key,    &config.shortcuts.switch_key,
      &config.input.cn_en_key,              &config.symbols.smart_delete_key,
      &config.phrases.delete_word_key,      &config.symbols.double_symbol_key,
      &config.lookup.switch_set_key,        &config.phrases.manual_add_word_key,
      &config.phrases.add_word_key,         &config.phrases.alt_add_word_key,
      &config.shortcuts.full_half_key,      &config.shortcuts.punctuation_key,
  };
  // Writes through the pointers into config itself. The texts are not real key names, so the test
  // also relies on the projection copying key texts without checking or rewriting them.
  for (std::size_t i = 0; i < sources.size(); ++i) *sources[i] = "k" + std::to_string(i);
  config.selection.next_page_aliases = {"n1", "n2"};
  config.selection.previous_page_aliases = {"p1"};
  // The two alias lists sit between previous_page_key and first_page_key but take no number, so
  // the count goes from k3 straight to k4. Designated initializers must follow the declaration
  // order of the struct's fields.
  const RuntimeKeyBindings expected{
      .second_key = "k0",
      .third_key = "k1",
      .next_page_key = "k2",
      .previous_page_key = "k3",
      .next_page_aliases = {"n1", "n2"},
      .previous_page_aliases = {"p1"},
      .first_page_key = "k4",
      .last_page_key = "k5",
      .delete_candidate_key = "k6",
      .quick_delete_first_key = "k7",
      .rare_or_pinyin_key = "k8",
      .switch_key = "k9",
      .cn_en_key = "k10",
      .smart_delete_key = "k11",
      .delete_word_key = "k12",
      .double_symbol_key = "k13",
      .switch_set_key = "k14",
      .manual_add_word_key = "k15",
      .add_word_key = "k16",
      .alt_add_word_key = "k17",
      .full_half_key = "k18",
      .punctuation_key = "k19",
  };
  EXPECT_TRUE(config.runtime().key_bindings == expected);
  EXPECT_TRUE(config.pinyin_runtime_with_english_on_open(false).key_bindings == expected);
}

// The advanced settings are free text that is parsed during projection. Changing the text and
// calling runtime() again gives the new result, so nothing from the first parse is kept.
TEST(RuntimeProjection, AdvancedSettingsText) {
  Config config;
  config.advanced.text =
      "[shape.lead_key_commit]\nenabled = true\nkeys = \"ai\"\n\n"
      "[quick_datetime]\ndate = [\"{年}-{两位月}-{两位日}\"]\ntime = [\"{时}:{分}\"]\n";
  const RuntimeConfig shape = config.runtime();
  EXPECT_TRUE(shape.lead_key_commit.enabled);
  EXPECT_EQ(shape.lead_key_commit.keys, "ai");
  // The templates arrive with their placeholders still in braces; projecting the settings does not
  // fill in a date or time.
  EXPECT_EQ(shape.quick_datetime.date, std::vector<std::string>{"{年}-{两位月}-{两位日}"});
  EXPECT_EQ(shape.quick_datetime.time, std::vector<std::string>{"{时}:{分}"});

  const RuntimeConfig pinyin = config.pinyin_runtime_with_english_on_open(false);
  // As with automatic selection, pinyin turns the feature off but keeps its data: enabled goes
  // from true to false while keys stays "ai". The date and time templates are shared unchanged.
  EXPECT_FALSE(pinyin.lead_key_commit.enabled);
  EXPECT_EQ(pinyin.lead_key_commit.keys, "ai");
  EXPECT_EQ(pinyin.quick_datetime, shape.quick_datetime);

  // A faulty part falls back to its defaults without touching the others.
  config.advanced.text = "[shape.lead_key_commit]\nenabled = true\nkeys = \"A1\"\n\n"
                         "[quick_datetime]\ntime = [\"{时}\"]\n";
  const RuntimeConfig faulty = config.runtime();
  // The keys value "A1" is rejected, and the comparison with a default-constructed struct shows
  // that the section is accepted or dropped as a unit. The time template from the other section
  // survives.
  EXPECT_EQ(faulty.lead_key_commit, LeadKeyCommit{});
  EXPECT_EQ(faulty.quick_datetime.time, std::vector<std::string>{"{时}"});
}

// Sets some keys and leaves the rest alone, so it checks the copying and also pins the default key
// texts. Changing a default in Config means changing the matching expectation here.
TEST(RuntimeProjection, KeyBindingsCopiedFromTheirSections) {
  Config config;
  config.selection.second_key = "Shift+;";
  // Assigning replaces the whole default alias list, so "]" is expected alone. The untouched
  // previous-page list still holds its two default entries.
  config.selection.next_page_aliases = {"]"};
  config.lookup.rare_or_pinyin_key = "z";
  config.shortcuts.switch_key = "Ctrl+Space";
  config.input.cn_en_key = "Ctrl";
  config.symbols.double_symbol_key = "'";
  config.phrases.delete_word_key = "Ctrl+-";
  config.shortcuts.punctuation_key = "Ctrl+,";
  const RuntimeKeyBindings keys = config.runtime().key_bindings;
  EXPECT_EQ(keys.second_key, "Shift+;");
  // This default is the same apostrophe that was given to double_symbol_key. Both fields keep it:
  // the projection copies keys and does not resolve duplicates between them.
  EXPECT_EQ(keys.third_key, "'");
  EXPECT_EQ(keys.next_page_aliases, std::vector<std::string>{"]"});
  EXPECT_EQ(keys.previous_page_aliases, (std::vector<std::string>{"PageUp", "Shift+Tab"}));
  EXPECT_EQ(keys.delete_candidate_key, "Del");
  EXPECT_EQ(keys.rare_or_pinyin_key, "z");
  EXPECT_EQ(keys.switch_key, "Ctrl+Space");
  EXPECT_EQ(keys.cn_en_key, "Ctrl");
  EXPECT_EQ(keys.smart_delete_key, "Backspace");
  EXPECT_EQ(keys.double_symbol_key, "'");
  EXPECT_EQ(keys.delete_word_key, "Ctrl+-");
  EXPECT_EQ(keys.switch_set_key, "m");
  EXPECT_EQ(keys.manual_add_word_key, "Ctrl+Alt+=");
  EXPECT_EQ(keys.add_word_key, "=");
  // The text "disable" is passed on literally, not turned into an empty string, so whoever reads
  // the bindings has to recognise it.
  EXPECT_EQ(keys.alt_add_word_key, "disable");
  EXPECT_EQ(keys.full_half_key, "Shift+Space");
  EXPECT_EQ(keys.punctuation_key, "Ctrl+,");
}

// The setting maps strings to strings, while the runtime map is keyed by a single char32_t. User
// entries are laid over the built-in ones, and the legacy switch decides whether "@" and "&" take
// part.
TEST(RuntimeProjection, PunctuationMap) {
  Config config;
  // Set even though the legacy switch is still off, to show that a user entry does not bring "@"
  // back by itself. It takes effect only in the second half of the test.
  config.symbols.mapping["@"] = "＠";
  config.symbols.mapping["·"] = "•";
  RuntimeConfig plain = config.runtime();
  EXPECT_FALSE(plain.punctuation.contains(U'@'));
  EXPECT_FALSE(plain.punctuation.contains(U'&'));
  EXPECT_EQ(plain.punctuation.at(U'.'), "。");
  // This character is not among the built-in entries, so user entries can add keys as well as
  // replace values.
  EXPECT_EQ(plain.punctuation.at(U'·'), "•");
  EXPECT_EQ(plain.punctuation.size(), 29u);  // 30 built-in, minus "@" and "&", plus "·"

  config.symbols.legacy_varive_key_mapping = true;
  RuntimeConfig legacy = config.runtime();
  // With the switch on, "@" gives the user's text, so the custom entry wins over any built-in one,
  // while "&", which the user did not set, gives its built-in dash.
  EXPECT_EQ(legacy.punctuation.at(U'@'), "＠");
  EXPECT_EQ(legacy.punctuation.at(U'&'), "—");
}

// Abbreviations are always on with a full pinyin table. With a double pinyin table they follow
// their two switches, so the projection must first decide which kind of table is in use.
TEST(RuntimeProjection, Abbreviations) {
  struct Case {
    // The table in use, or no value when none is configured; the last row expects that to count as
    // full pinyin even though a double table is set.
    std::optional<std::string> table;
    std::optional<std::string> double_table;
    bool switches_on;
    bool expected;
  };
  // A table is taken as double pinyin from its name, as with "DOUBLE-flypy" in upper case or the
  // Chinese name, or because it is the same path as pinyin_double_table, as with custom.vlx, whose
  // name gives no hint. The second and third rows differ only in the switches and show that these
  // then decide the result.
  const std::vector<Case> cases = {
      {"bundled/morla-full-pinyin.mrl", "bundled/morla-double-natural.vlx", false, true},
      {"bundled/morla-double-natural.vlx", "bundled/morla-double-natural.vlx", false, false},
      {"bundled/morla-double-natural.vlx", "bundled/morla-double-natural.vlx", true, true},
      {"mine/DOUBLE-flypy.vlx", std::nullopt, false, false},
      {"mine/小鹤双拼.vlx", std::nullopt, false, false},
      {"mine/custom.vlx", "mine/custom.vlx", false, false},
      {std::nullopt, "bundled/morla-double-natural.vlx", false, true},
  };
  for (const Case& test : cases) {
    Config config;
    config.profile.pinyin_table = test.table;
    config.profile.pinyin_double_table = test.double_table;
    // Both switches get the same value, so this loop could not notice if they were swapped. The
    // mixed case after it covers that.
    config.pinyin.double_pinyin_lexicon_abbreviations_enabled = test.switches_on;
    config.pinyin.double_pinyin_user_abbreviations_enabled = test.switches_on;
    const RuntimeConfig r = config.pinyin_runtime_with_english_on_open(false);
    EXPECT_EQ(r.lexicon_abbreviations, test.expected) << test.table.value_or("(none)");
    EXPECT_EQ(r.user_abbreviations, test.expected) << test.table.value_or("(none)");
  }
  Config mixed;
  // pinyin_double_table is left unset, and only the lexicon switch is turned on. The two results
  // must therefore differ, which shows that each field follows its own switch.
  mixed.profile.pinyin_table = "bundled/morla-double-natural.vlx";
  mixed.pinyin.double_pinyin_lexicon_abbreviations_enabled = true;
  const RuntimeConfig r = mixed.pinyin_runtime_with_english_on_open(false);
  EXPECT_TRUE(r.lexicon_abbreviations);
  EXPECT_FALSE(r.user_abbreviations);
}

TEST(RuntimeProjection, SupplementalLexicons) {
  using D = SupplementalQueryDomain;
  using List = std::vector<std::pair<std::string, D>>;
  // Untouched defaults already enable the emoji and latest lexicons, both in the StandardPinyin
  // domain.
  PinyinLearningConfig pinyin;
  EXPECT_EQ(enabled_supplemental_lexicons(pinyin),
            (List{{"supplemental/morla-emoji.mb", D::StandardPinyin},
                  {"supplemental/morla-latest-source.mb", D::StandardPinyin}}));

  pinyin.supplemental_lexicons_enabled = true;
  pinyin.kaomoji_candidates_enabled = true;
  pinyin.latest_lexicon_enabled = false;
  // The list is out of order on purpose and repeats the emoji path that is already enabled by
  // default. The result is sorted by path and holds that path once. The third entry has the same
  // file name in another directory and case, and it stays separate because duplicates are judged
  // by the exact path.
  pinyin.supplemental_lexicons = {"zz/words.mb", "supplemental/morla-emoji.mb", "extra\\Morla-Emoji.MB"};
  EXPECT_EQ(enabled_supplemental_lexicons(pinyin),
            (List{{"extra\\Morla-Emoji.MB", D::StandardPinyin},
                  {"supplemental/morla-emoji.mb", D::StandardPinyin},
                  {"supplemental/morla-kaomoji.mb", D::StandardPinyin},
                  {"zz/words.mb", D::Supplemental}}));

  // The domain depends on the file name: case is ignored, and both slash and backslash count as
  // separators.
  EXPECT_EQ(supplemental_query_domain("extra\\Morla-Emoji.MB"), D::StandardPinyin);
  // A separator is required directly before the known name. A bare file name does not match, and
  // neither does "xmorla-kaomoji.mb" below, which merely ends with a known name.
  EXPECT_EQ(supplemental_query_domain("morla-emoji.mb"), D::Supplemental);
  EXPECT_EQ(supplemental_query_domain("a/morla-latest-source.mb"), D::StandardPinyin);
  EXPECT_EQ(supplemental_query_domain("a/xmorla-kaomoji.mb"), D::Supplemental);
  EXPECT_EQ(supplemental_query_domain("bundled/morla-english-it.mb"), D::Supplemental);
}

// quick_symbol_conflicts() returns the display names of the functions whose key equals the quick
// symbol trigger. With quick symbols disabled the list is empty even for a trigger that would
// clash, as the first row shows.
TEST(RuntimeProjection, QuickSymbolConflicts) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Mutate mutate;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"disabled", [](Config& c) { c.quick_symbols.trigger = "'"; }, {}},
      {"defaults", [](Config& c) { c.quick_symbols.enabled = true; }, {}},
      {"switch key",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         // The trigger is not changed here, so the clash is with its default ";". The spaces show
         // that key texts are trimmed before they are compared.
         c.shortcuts.switch_key = " ; ";
       },
       {"临时英文"}},
      {"apostrophe",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         // The apostrophe is also the default third_key, yet only the pinyin syllable separator is
         // reported. The candidate selection key is not treated as a conflict.
         c.quick_symbols.trigger = "'";
       },
       {"拼音音节分隔符"}},
      {"several in table order",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         c.quick_symbols.trigger = "/";
         // The word-adding key is set before the first-page key, but the expected list has them
         // the other way round: names come out in the fixed order of the conflict table, not in
         // the order of the edits.
         c.phrases.manual_add_word_key = "/";
         c.selection.first_page_key = "/";
         c.pinyin.auxiliary.enabled = true;
       },
       {"首页", "剪贴板造词", "双拼辅助码"}},
      {"direct auxiliary does not collide",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         c.quick_symbols.trigger = "/";
         c.pinyin.auxiliary.enabled = true;
         // Same trigger and auxiliary switch as in the row above. Only the mode differs, and in
         // direct mode the auxiliary code does not claim "/".
         c.pinyin.auxiliary.mode = PinyinAuxiliaryMode::direct;
       },
       {}},
      {"wildcard",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         c.quick_symbols.trigger = "*";
         // The wildcard is a conflict only while it is enabled, so this switch is needed for the
         // row to report anything.
         c.lookup.free_wildcard_enabled = true;
       },
       {"形码通配符"}},
      {"legacy mapping",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         c.quick_symbols.trigger = "&";
         c.symbols.legacy_varive_key_mapping = true;
       },
       {"Varive旧式标点映射"}},
      {"rare key backquote",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         // No other key is changed, so this clash comes from the default settings alone.
         c.quick_symbols.trigger = "`";
       },
       {"临时拼音／生僻字"}},
  };
  for (const Case& test : cases) {
    Config config;
    test.mutate(config);
    // Compares the full list, so order, exact text and the absence of additional names all count.
    EXPECT_EQ(config.quick_symbol_conflicts(), test.expected) << test.name;
  }
}

}  // namespace
}  // namespace vl_config
