// Reading the sections of velto.toml through the whole-file reader: the
// forms each section accepts, its messages, positions and key paths.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <type_traits>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/config/config_reader.hpp"
#include "velto/config/fields.hpp"
#include "velto/config/records.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_config {
namespace {

using Path = std::vector<std::string>;

std::string one_of(std::initializer_list<std::string_view> keys) {
  std::string out = "one of ";
  bool first = true;
  for (auto key : keys) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += key;
    out += '`';
  }
  return out;
}

const std::string kCandidateKeys = one_of(
    {"shape_code_display", "shape_phrase_association_enabled", "pinyin_phrase_association_enabled",
     "page_size", "layout", "window_position", "manual_position_x", "manual_position_y",
     "auto_select", "show_duplicates", "accurate_duplicate_check", "shape_candidate_order",
     "show_prefix_hints", "shape_prefix_hint_order", "prefix_hint_limit",
     "shape_completion_candidates", "smart_sentence_enabled", "smart_sentence_mode",
     "smart_sentence_model", "show_decomposition", "phrase_on_full_code", "single_word_only",
     "new_code_commit", "first_candidate_commit_code_length", "punctuation_commit",
     "thirty_key_mode", "punctuation_commit_from_code_length", "follow_table_code_length",
     "full_code_length", "follow_cursor", "hide_window", "show_on_top", "split_marker",
     "prompt_existing_phrase", "auto_hide_phrases", "auto_hide_threshold", "collision_check"});
const std::string kInputKeys = one_of(
    {"mode", "english_on_open", "auto_english_prefixes", "shift_letter_to_english",
     "enter_action", "switch_to_english_commits", "big5_output", "simplified_code_output",
     "simplified_code_mode", "record_input", "cn_en_key", "switch_input_mode_key"});
const std::string kUiKeys = one_of(
    {"show_info", "info_seconds", "force_cursor_follow", "beep_on_error", "wave_beep",
     "key_sound", "menu_sound", "show_speed", "retiming_span", "show_speed_span",
     "monitor_clipboard", "command_enabled", "legend", "full_view", "mouse_candidate_tips",
     "tooltip_font", "tooltip_chinese_size", "tooltip_symbol_size", "dictionary_file",
     "candidate_fallback_fonts_enabled", "candidate_fallback_fonts", "candidate_style",
     "custom_candidate_skins", "settings_page", "restart_required"});
const std::string kStyleKeys =
    "one of `font_family`, `font_size`, `number_style`, `background_image`, `background_color`, "
    "`border_color`, `code_color`, `candidate_color`, `number_color`, `highlight_text_color`, "
    "`highlight_background_color`, `hint_color`, `border_width`, `corner_radius`, "
    "`window_width`, `window_height`";
const std::string kLookupKeys =
    "one of `normal_only`, `character_scope`, `search_non_general_on_empty`, "
    "`temporary_rare_after_code`, `pinyin_switch_auto_return`, "
    "`pinyin_switch_auto_return_after`, `clear_on_error`, `error_clear_minimum_code_length`, "
    "`clear_on_no_candidate_code_length`, `free_wildcard_enabled`, `rare_or_pinyin_key`, "
    "`switch_set_key`, `switch_set_requires_control`, `query_code_key`, `tolerant_codes`";
const std::string kPhraseKeys = one_of(
    {"auto_learn", "auto_adjust", "allow_mouse_reorder", "persistent_frequency",
     "phrase_frequency", "frequency_promote_after", "auto_phrase_save_after", "repeat_input",
     "auto_insert_separator", "separator", "switch_phrase_state_key", "manual_add_word_key",
     "add_word_key", "alt_add_word_key", "delete_word_key"});
const std::string kAuxiliaryKeys = "one of `enabled`, `mode`, `table`, `trigger`, `custom_file`";
const std::string kSymbolKeys = one_of(
    {"smart", "chinese", "legacy_varive_key_mapping", "mapping", "full_width",
     "half_width_after_number", "half_width_full_space", "smart_delete_key",
     "double_symbol_key", "zero_replacement", "rmb_replacement"});
const std::string kShortcutKeys =
    "one of `switch_key`, `reverse_lookup_key`, `scheme_switcher_key`, `auxiliary_menu_key`, "
    "`shape_mode_menu_key`, `settings_key`, `vocabulary_key`, `quick_input_key`, "
    "`soft_keyboard_key`, `forbidden_quick_key`, `show_hide_status_key`, "
    "`show_hide_candidates_key`, `switch_library_key`, `insert_separator_key`, "
    "`switch_skin_key`, `simplified_code_key`, `full_half_key`, `punctuation_key`";
const std::string kLegacyKeys = "one of `source_format`, `source_path`, `raw_ini`";
const std::string kTableNames =
    "one of `natural`, `flypy`, `moqi`, `tiger_first_last`, `wubi_first_two`, `shouyou20`, "
    "`shouyou_plus`, `nightingale`, `hanxin`, `custom`";
const std::string kMarker = "$__toml_private_datetime";
const std::string kNoForm = "data did not match any variant of untagged enum Wire";
const std::string kLearnText =
    "phrases.auto_learn must be disabled, session, save_selected, or paged_selection";

std::string unknown(std::string_view key, const std::string& list) {
  return "unknown field `" + std::string(key) + "`, expected " + list;
}

// ------------------------------------------------------------ accepted

struct Accepted {
  const char* name;
  std::string toml;
  std::function<void(Config&)> expect;  // applied to the default record
};

void run(const std::vector<Accepted>& cases) {
  for (const Accepted& c : cases) {
    auto read = Config::deserialize(c.toml);
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().display();
    Config expected = Config::defaults();
    c.expect(expected);
    EXPECT_TRUE(*read == expected) << c.name;
  }
}

// ------------------------------------------------------------- refused

struct Refused {
  const char* name;
  std::string toml;
  std::string message;
  Path path;
  std::optional<std::string_view> at;  // the text the error's position covers
};

void run(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    auto read = Config::deserialize(c.toml);
    ASSERT_FALSE(read.has_value()) << c.name;
    const TomlReadError& error = read.error();
    EXPECT_EQ(error.message(), c.message) << c.name;
    EXPECT_EQ(error.key_path(), c.path) << c.name;
    if (c.at) {
      ASSERT_TRUE(error.position().has_value()) << c.name;
      const ByteSpan span = *error.position();
      ASSERT_LE(span.end, c.toml.size()) << c.name;
      EXPECT_EQ(std::string_view(c.toml).substr(span.start, span.end - span.start), *c.at)
          << c.name;
    }
  }
}

TEST(SectionReaders, EmptyFormsGiveTheDefaults) {
  for (const char* section : {"candidates", "selection", "input", "ui", "lookup", "phrases",
                              "pinyin", "symbols", "shortcuts", "legacy", "quick_symbols",
                              "candidates.auto_select", "ui.candidate_style", "pinyin.auxiliary"}) {
    for (const std::string& text : {"[" + std::string(section) + "]\n",
                                    std::string(section) + " = {}\n",
                                    std::string(section) + " = []\n"}) {
      auto read = Config::deserialize(text);
      ASSERT_TRUE(read.has_value()) << text << read.error().display();
      EXPECT_TRUE(*read == Config::defaults()) << text;
    }
  }
}

TEST(SectionReaders, KeysOutsideTheRecord) {
  run(std::vector<Refused>{
      {"candidates", "[candidates]\ncolour = 1\n", unknown("colour", kCandidateKeys),
       {"candidates"}, "colour"},
      {"first of two", "[candidates]\npage_size = 5\nfoo = 1\nbar = 2\n",
       unknown("foo", kCandidateKeys), {"candidates"}, "foo"},
      {"selection", "[selection]\npage_size = 5\n",
       "unknown field `page_size`, expected one of `space_candidate`, `shift_selection`, "
       "`right_shift_selects_second`, `toggle_common_candidate`, `promote_candidate`, "
       "`second_key`, `third_key`, `next_page_key`, `previous_page_key`, "
       "`delete_candidate_key`, `quick_delete_first_key`, `next_page_aliases`, "
       "`previous_page_aliases`, `first_page_key`, `last_page_key`",
       {"selection"}, "page_size"},
      {"input, letter case", "[input]\nMode = \"wubi\"\n", unknown("Mode", kInputKeys),
       {"input"}, "Mode"},
      {"ui", "[ui]\nskin = 1\n", unknown("skin", kUiKeys), {"ui"}, "skin"},
      {"candidate style", "[ui.candidate_style]\nborder = 1\n", unknown("border", kStyleKeys),
       {"ui", "candidate_style"}, "border"},
      {"style key in letter case", "ui.candidate_style = { Font_size = 3 }\n",
       unknown("Font_size", kStyleKeys), {"ui", "candidate_style"}, "Font_size"},
      {"style of a skin", "[ui.custom_candidate_skins.night]\nborder = 1\n",
       unknown("border", kStyleKeys), {"ui", "custom_candidate_skins", "night"}, "border"},
      {"lookup", "[lookup]\nnormalonly = true\n", unknown("normalonly", kLookupKeys),
       {"lookup"}, "normalonly"},
      {"phrases", "[phrases]\nAuto_Learn = 1\n", unknown("Auto_Learn", kPhraseKeys),
       {"phrases"}, "Auto_Learn"},
      {"pinyin", "[pinyin]\nkaomoji = true\n",
       "unknown field `kaomoji`, expected one of `auxiliary`, `page_size`, "
       "`double_pinyin_lexicon_abbreviations_enabled`, "
       "`double_pinyin_user_abbreviations_enabled`, `persistent_frequency`, "
       "`frequency_promote_after`, `auto_learn`, `auto_phrase_save_after`, "
       "`allow_mouse_reorder`, `double_pinyin_display_pinyin`, `code_display`, "
       "`syllable_separator_enabled`, `syllable_separator`, `grammar_enabled`, "
       "`neural_rerank_enabled`, `supplemental_lexicons_enabled`, `latest_lexicon_enabled`, "
       "`supplemental_lexicons_postposed`, `supplemental_lexicons_postpose_pages`, "
       "`supplemental_lexicons`, `emoji_candidates_enabled`, `kaomoji_candidates_enabled`",
       {"pinyin"}, "kaomoji"},
      {"pinyin auxiliary", "[pinyin.auxiliary]\nEnabled = true\n",
       unknown("Enabled", kAuxiliaryKeys), {"pinyin", "auxiliary"}, "Enabled"},
      {"auxiliary as dotted key", "[pinyin]\nauxiliary.enable = true\n",
       unknown("enable", kAuxiliaryKeys), {"pinyin", "auxiliary"}, "enable"},
      {"symbols", "[symbols]\nchinese_punctuation = true\n",
       unknown("chinese_punctuation", kSymbolKeys), {"symbols"}, "chinese_punctuation"},
      {"shortcuts", "[shortcuts]\nSwitch_Key = \"a\"\n", unknown("Switch_Key", kShortcutKeys),
       {"shortcuts"}, "Switch_Key"},
      {"legacy", "[legacy]\nRaw_Ini = {}\n", unknown("Raw_Ini", kLegacyKeys), {"legacy"},
       "Raw_Ini"},
      {"quick symbols", "[quick_symbols]\nEnabled = true\n",
       "unknown field `Enabled`, expected one of `enabled`, `trigger`, `dictionary`",
       {"quick_symbols"}, "Enabled"},
  });
}

TEST(SectionReaders, SectionsOfTheWrongKind) {
  run(std::vector<Refused>{
      {"candidates integer", "candidates = 1\n",
       "invalid type: integer `1`, expected struct CandidateConfig", {"candidates"}, "1"},
      {"selection string", "selection = \"x\"\n",
       "invalid type: string \"x\", expected struct SelectionConfig", {"selection"}, "\"x\""},
      {"input boolean", "input = true\n", "invalid type: boolean `true`, expected struct InputConfig",
       {"input"}, "true"},
      {"ui float", "ui = 1.5\n", "invalid type: floating point `1.5`, expected struct UiConfig",
       {"ui"}, "1.5"},
      {"lookup integer", "lookup = 3\n", "invalid type: integer `3`, expected struct LookupConfig",
       {"lookup"}, "3"},
      {"lookup float", "lookup = 3.0\n",
       "invalid type: floating point `3.0`, expected struct LookupConfig", {"lookup"}, "3.0"},
      {"pinyin string", "pinyin = \"on\"\n",
       "invalid type: string \"on\", expected struct PinyinLearningConfig", {"pinyin"}, "\"on\""},
      {"auxiliary boolean", "pinyin.auxiliary = true\n",
       "invalid type: boolean `true`, expected struct PinyinAuxiliaryConfig",
       {"pinyin", "auxiliary"}, "true"},
      {"symbols boolean", "symbols = false\n",
       "invalid type: boolean `false`, expected struct SymbolConfig", {"symbols"}, "false"},
      {"shortcuts string", "shortcuts = \"Ctrl+1\"\n",
       "invalid type: string \"Ctrl+1\", expected struct ShortcutConfig", {"shortcuts"},
       "\"Ctrl+1\""},
      {"quick symbols string", "quick_symbols = \"on\"\n",
       "invalid type: string \"on\", expected struct QuickSymbolsConfig", {"quick_symbols"},
       "\"on\""},
      {"style integer", "ui.candidate_style = 3\n",
       "invalid type: integer `3`, expected struct CandidateStyleConfig",
       {"ui", "candidate_style"}, "3"},
      // A date-time stands for a table with one entry under the marker.
      {"candidates date", "candidates = 1979-05-27\n", unknown(kMarker, kCandidateKeys),
       {"candidates"}, "1979-05-27"},
      {"style date", "ui.candidate_style = 1979-05-27\n", unknown(kMarker, kStyleKeys),
       {"ui", "candidate_style"}, "1979-05-27"},
      {"phrases date", "phrases = 1979-05-27T07:32:00Z\n", unknown(kMarker, kPhraseKeys),
       {"phrases"}, "1979-05-27T07:32:00Z"},
      {"auxiliary time", "pinyin.auxiliary = 07:32:00\n", unknown(kMarker, kAuxiliaryKeys),
       {"pinyin", "auxiliary"}, "07:32:00"},
      {"symbols date", "symbols = 1979-05-27\n", unknown(kMarker, kSymbolKeys), {"symbols"},
       "1979-05-27"},
      {"shortcuts date", "shortcuts = 1979-05-27\n", unknown(kMarker, kShortcutKeys),
       {"shortcuts"}, "1979-05-27"},
      {"legacy date", "legacy = 1979-05-27\n", unknown(kMarker, kLegacyKeys), {"legacy"},
       "1979-05-27"},
  });
}

TEST(CandidatesReader, Forms) {
  std::string forty = "candidates = [\"both\", false, false, 5, \"horizontal\", \"caret_follow\", "
                      "0, 0, false, true, true, \"fixed\", true, \"fixed\", 8, true, false, "
                      "\"full\", \"standard\", false, false, false, false, 0, false, false, 5, "
                      "true, 4, true, false, true, \".\", false, false, 3, true, \"x\", 1, {}]\n";
  run(std::vector<Accepted>{
      {"one key", "[candidates]\npage_size = 7\n", [](Config& c) { c.candidates.page_size = 7; }},
      {"array by position", "candidates = [\"input_area\", true]\n",
       [](Config& c) {
         c.candidates.shape_code_display = PinyinCodeDisplay::input_area;
         c.candidates.shape_phrase_association_enabled = true;
       }},
      {"40 elements, 3 ignored", forty,
       [](Config& c) {
         c.candidates.manual_position_x = 0;
         c.candidates.manual_position_y = 0;
         c.candidates.collision_check = true;
       }},
      {"array of tables: first table is the code display", "[[candidates]]\ninput_area = {}\n",
       [](Config& c) { c.candidates.shape_code_display = PinyinCodeDisplay::input_area; }},
      {"negative window position", "[candidates]\nmanual_position_x = -5\n",
       [](Config& c) { c.candidates.manual_position_x = -5; }},
      {"i32 limits", "[candidates]\nmanual_position_x = -2147483648\nmanual_position_y = 2147483647\n",
       [](Config& c) {
         c.candidates.manual_position_x = -2147483648;
         c.candidates.manual_position_y = 2147483647;
       }},
      {"u8 top", "[candidates]\nauto_hide_threshold = 255\n",
       [](Config& c) { c.candidates.auto_hide_threshold = 255; }},
      {"odd meanings pass", "[candidates]\npage_size = 0\nfull_code_length = 99\nsplit_marker = \"\"\n",
       [](Config& c) {
         c.candidates.page_size = 0;
         c.candidates.full_code_length = 99;
         c.candidates.split_marker = "";
       }},
      {"enumerations", "[candidates]\nlayout = \"vertical\"\nwindow_position = \"mouse_drag_position\"\n"
                       "shape_candidate_order = \"single_first\"\nshape_prefix_hint_order = { frequency = {} }\n"
                       "smart_sentence_mode = \"two_code\"\nsmart_sentence_model = \"advanced\"\n",
       [](Config& c) {
         c.candidates.layout = CandidateLayout::vertical;
         c.candidates.window_position = CandidateWindowPosition::mouse_drag_position;
         c.candidates.shape_candidate_order = ShapeSortOrder::single_first;
         c.candidates.shape_prefix_hint_order = ShapeSortOrder::frequency;
         c.candidates.smart_sentence_mode = ShapeSentenceMode::two_code;
         c.candidates.smart_sentence_model = SentenceModel::advanced;
       }},
  });
  run(std::vector<Refused>{
      {"text in the page_size place", "candidates = [\"both\", false, false, \"x\"]\n",
       "invalid type: string \"x\", expected usize", {"candidates"}, "\"x\""},
      {"i32 overflow", "[candidates]\nmanual_position_y = 2147483648\n",
       "invalid value: integer `2147483648`, expected i32", {"candidates", "manual_position_y"},
       "2147483648"},
      {"u8 overflow", "[candidates]\nauto_hide_threshold = 256\n",
       "invalid value: integer `256`, expected u8", {"candidates", "auto_hide_threshold"}, "256"},
      {"u8 negative", "[candidates]\nauto_hide_threshold = -1\n",
       "invalid value: integer `-1`, expected u8", {"candidates", "auto_hide_threshold"}, "-1"},
      {"code display name", "[candidates]\nshape_code_display = \"Both\"\n",
       "unknown variant `Both`, expected one of `input_area`, `candidate_window`, `both`",
       {"candidates", "shape_code_display"}, "\"Both\""},
  });
}

TEST(AutoSelectReader, BooleanTableAndShortArray) {
  run(std::vector<Accepted>{
      {"true", "[candidates]\nauto_select = true\n",
       [](Config& c) { c.candidates.auto_select.enabled = true; }},
      {"false", "[candidates]\nauto_select = false\n", [](Config&) {}},
      {"inline table", "[candidates]\nauto_select = { enabled = true, maximum_code_length = 4 }\n",
       [](Config& c) {
         c.candidates.auto_select.enabled = true;
         c.candidates.auto_select.maximum_code_length = 4;
       }},
      {"section", "[candidates.auto_select]\nwait_for_longer_code = false\nminimum_code_length = 3\n",
       [](Config& c) {
         c.candidates.auto_select.wait_for_longer_code = false;
         c.candidates.auto_select.minimum_code_length = 3;
       }},
      {"array of two", "[candidates]\nauto_select = [true, 3]\n",
       [](Config& c) {
         c.candidates.auto_select.enabled = true;
         c.candidates.auto_select.minimum_code_length = 3;
       }},
      {"array of four", "[candidates]\nauto_select = [false, 1, 6, false]\n",
       [](Config& c) {
         c.candidates.auto_select.minimum_code_length = 1;
         c.candidates.auto_select.maximum_code_length = 6;
         c.candidates.auto_select.wait_for_longer_code = false;
       }},
      {"lengths not related here", "[candidates.auto_select]\nminimum_code_length = 5\nmaximum_code_length = 2\n",
       [](Config& c) {
         c.candidates.auto_select.minimum_code_length = 5;
         c.candidates.auto_select.maximum_code_length = 2;
       }},
  });
  const Path path{"candidates", "auto_select"};
  run(std::vector<Refused>{
      {"five elements", "[candidates]\nauto_select = [true, 1, 2, true, 5]\n", kNoForm, path,
       "[true, 1, 2, true, 5]"},
      {"fifth key", "[candidates]\nauto_select = { enabled = true, extra = 1 }\n", kNoForm, path,
       "{ enabled = true, extra = 1 }"},
      {"integer switch", "[candidates]\nauto_select = { enabled = 1 }\n", kNoForm, path,
       "{ enabled = 1 }"},
      {"letter case", "[candidates.auto_select]\nEnabled = true\n", kNoForm, path, std::nullopt},
      {"negative length", "[candidates]\nauto_select = { minimum_code_length = -1 }\n", kNoForm,
       path, "{ minimum_code_length = -1 }"},
      {"string true", "[candidates]\nauto_select = \"true\"\n", kNoForm, path, "\"true\""},
      {"integer", "[candidates]\nauto_select = 2\n", kNoForm, path, "2"},
      {"date-time", "[candidates]\nauto_select = 1979-05-27\n", kNoForm, path, "1979-05-27"},
      {"third element not an integer", "[candidates]\nauto_select = [true, 1, true]\n", kNoForm,
       path, "[true, 1, true]"},
      // No key for an array place; the message without a position of its
      // own takes the whole array's.
      {"array form of candidates", "candidates = [\"both\", false, false, 5, \"horizontal\", "
                                   "\"caret_follow\", 0, 0, 7]\n",
       kNoForm, {"candidates"},
       "[\"both\", false, false, 5, \"horizontal\", \"caret_follow\", 0, 0, 7]"},
  });
}

TEST(SelectionReader, Forms) {
  run(std::vector<Accepted>{
      {"one key", "[selection]\nspace_candidate = 3\n", [](Config& c) { c.selection.space_candidate = 3; }},
      {"empty alias list", "[selection]\nnext_page_aliases = []\n",
       [](Config& c) { c.selection.next_page_aliases.clear(); }},
      {"array", "selection = [2, true]\n",
       [](Config& c) {
         c.selection.space_candidate = 2;
         c.selection.shift_selection = true;
       }},
      {"odd meanings", "[selection]\nspace_candidate = 0\nsecond_key = \"\"\n",
       [](Config& c) {
         c.selection.space_candidate = 0;
         c.selection.second_key = "";
       }},
  });
  run(std::vector<Refused>{
      {"negative", "[selection]\nspace_candidate = -1\n", "invalid value: integer `-1`, expected usize",
       {"selection", "space_candidate"}, "-1"},
      {"fraction", "[selection]\nspace_candidate = 1.5\n",
       "invalid type: floating point `1.5`, expected usize", {"selection", "space_candidate"}, "1.5"},
      {"array of tables", "[[selection]]\nspace_candidate = 1\n",
       "invalid type: map, expected usize", {"selection"}, std::nullopt},
      {"integer key text", "[selection]\nsecond_key = 1\n", "invalid type: integer `1`, expected a string",
       {"selection", "second_key"}, "1"},
      {"text for a list", "[selection]\nnext_page_aliases = \"Tab\"\n",
       "invalid type: string \"Tab\", expected a sequence", {"selection", "next_page_aliases"}, "\"Tab\""},
  });
}

TEST(InputReader, Forms) {
  run(std::vector<Accepted>{
      {"mode only", "input = [\"pinyin\"]\n", [](Config& c) { c.input.mode = InputMode::pinyin; }},
      {"two elements", "input = [\"english\", true]\n",
       [](Config& c) {
         c.input.mode = InputMode::english;
         c.input.english_on_open = true;
       }},
      {"past the 12th ignored",
       "input = [\"wubi\", false, [], false, \"clear_composition\", true, false, false, 0, false, "
       "\"Shift\", \"\\\\\", 1.5, {}]\n",
       [](Config& c) { c.input.enter_action = EnterAction::clear_composition; }},
      {"edges", "[input]\nsimplified_code_mode = 255\ncn_en_key = \"\"\nauto_english_prefixes = [\"a\", \"a\"]\n",
       [](Config& c) {
         c.input.simplified_code_mode = 255;
         c.input.cn_en_key = "";
         c.input.auto_english_prefixes = {"a", "a"};
       }},
  });
  run(std::vector<Refused>{
      {"u8 overflow", "[input]\nsimplified_code_mode = 256\n", "invalid value: integer `256`, expected u8",
       {"input", "simplified_code_mode"}, "256"},
      {"text for a list", "[input]\nauto_english_prefixes = \"http\"\n",
       "invalid type: string \"http\", expected a sequence", {"input", "auto_english_prefixes"},
       "\"http\""},
      {"integer for a text", "[input]\ncn_en_key = 1\n", "invalid type: integer `1`, expected a string",
       {"input", "cn_en_key"}, "1"},
      {"array of tables: key as variant", "[[input]]\nmode = \"pinyin\"\n",
       "unknown variant `mode`, expected one of `wubi`, `wubi_pinyin`, `pinyin`, `english`",
       {"input"}, "mode"},
      {"array of tables: two lines", "[[input]]\nmode = \"pinyin\"\nrecord_input = true\n",
       "wanted exactly 1 element, more than 1 element", {"input"}, std::nullopt},
  });
}

TEST(UiReader, FormsAndSkins) {
  run(std::vector<Accepted>{
      {"array", "ui = [false]\n", [](Config& c) { c.ui.show_info = false; }},
      {"array of two", "ui = [true, 9]\n", [](Config& c) { c.ui.info_seconds = 9; }},
      {"integer tops", "[ui]\ninfo_seconds = 255\nretiming_span = 65535\n",
       [](Config& c) {
         c.ui.info_seconds = 255;
         c.ui.retiming_span = 65535;
       }},
      {"style key alone", "[ui.candidate_style]\nfont_size = 30\n",
       [](Config& c) { c.ui.candidate_style.font_size = 30; }},
      {"skins by name bytes", "[ui.custom_candidate_skins.night]\nfont_size = 1\n"
                              "[ui.custom_candidate_skins.day]\n",
       [](Config& c) {
         c.ui.custom_candidate_skins["day"] = CandidateStyleConfig::defaults();
         c.ui.custom_candidate_skins["night"].font_size = 1;
       }},
      {"quoted and empty names", "[ui.custom_candidate_skins]\n\"a b.c\" = { number_style = \"roman\" }\n\"\" = []\n",
       [](Config& c) {
         c.ui.custom_candidate_skins["a b.c"].number_style = CandidateNumberStyle::roman;
         c.ui.custom_candidate_skins[""] = CandidateStyleConfig::defaults();
       }},
      {"empty skin table", "[ui]\ncustom_candidate_skins = {}\n", [](Config&) {}},
      {"style as array", "ui.candidate_style = [\"Noto\", 18]\n",
       [](Config& c) {
         c.ui.candidate_style.font_family = "Noto";
         c.ui.candidate_style.font_size = 18;
       }},
      {"style of 17 elements",
       "ui.candidate_style = [\"f\", 1, \"none\", \"\", \"#000000\", \"#000000\", \"#000000\", "
       "\"#000000\", \"#000000\", \"#000000\", \"#000000\", \"#000000\", 0, 1, 2, 3, \"surplus\"]\n",
       [](Config& c) {
         CandidateStyleConfig& s = c.ui.candidate_style;
         s.font_family = "f";
         s.font_size = 1;
         s.number_style = CandidateNumberStyle::none;
         s.background_color = s.border_color = s.code_color = s.candidate_color = "#000000";
         s.number_color = s.highlight_text_color = s.highlight_background_color = "#000000";
         s.hint_color = "#000000";
         s.border_width = 0;
         s.corner_radius = 1;
         s.window_width = 2;
         s.window_height = 3;
       }},
      {"colour not checked here", "ui.candidate_style = { background_color = \"blue\" }\n",
       [](Config& c) { c.ui.candidate_style.background_color = "blue"; }},
  });
  run(std::vector<Refused>{
      {"u8", "[ui]\ninfo_seconds = 256\n", "invalid value: integer `256`, expected u8",
       {"ui", "info_seconds"}, "256"},
      {"u16", "[ui]\nretiming_span = 70000\n", "invalid value: integer `70000`, expected u16",
       {"ui", "retiming_span"}, "70000"},
      {"u8 negative", "[ui]\nsettings_page = -1\n", "invalid value: integer `-1`, expected u8",
       {"ui", "settings_page"}, "-1"},
      {"text for a list", "[ui]\ncandidate_fallback_fonts = \"Noto\"\n",
       "invalid type: string \"Noto\", expected a sequence", {"ui", "candidate_fallback_fonts"},
       "\"Noto\""},
      {"skins as array of tables", "[[ui.custom_candidate_skins]]\nfont_size = 1\n",
       "invalid type: sequence, expected a map", {"ui", "custom_candidate_skins"}, std::nullopt},
      {"skins as string", "[ui]\ncustom_candidate_skins = \"dark\"\n",
       "invalid type: string \"dark\", expected a map", {"ui", "custom_candidate_skins"}, "\"dark\""},
      {"skins as date", "[ui]\ncustom_candidate_skins = 1979-05-27\n",
       "invalid type: string \"1979-05-27\", expected struct CandidateStyleConfig",
       {"ui", "custom_candidate_skins"}, "1979-05-27"},
      {"skin value", "[ui.custom_candidate_skins.night]\nfont_size = 70000\n",
       "invalid value: integer `70000`, expected u16",
       {"ui", "custom_candidate_skins", "night", "font_size"}, "70000"},
  });
}

TEST(CandidateStyleReader, ValueErrors) {
  const Path style{"ui", "candidate_style"};
  run(std::vector<Refused>{
      {"u16 overflow", "[ui.candidate_style]\nfont_size = 70000\n",
       "invalid value: integer `70000`, expected u16", {"ui", "candidate_style", "font_size"}, "70000"},
      {"u16 negative", "[ui.candidate_style]\nfont_size = -1\n",
       "invalid value: integer `-1`, expected u16", {"ui", "candidate_style", "font_size"}, "-1"},
      {"u8 overflow", "[ui.candidate_style]\nborder_width = 256\n",
       "invalid value: integer `256`, expected u8", {"ui", "candidate_style", "border_width"}, "256"},
      {"integer for text", "[ui.candidate_style]\nfont_family = 12\n",
       "invalid type: integer `12`, expected a string", {"ui", "candidate_style", "font_family"}, "12"},
      {"number style", "[ui.candidate_style]\nnumber_style = \"Roman\"\n",
       "unknown variant `Roman`, expected one of `none`, `arabic`, `circled_arabic`, `roman`, "
       "`chinese`, `parenthesized_chinese`",
       {"ui", "candidate_style", "number_style"}, "\"Roman\""},
      {"array element", "ui.candidate_style = [\"f\", \"big\"]\n",
       "invalid type: string \"big\", expected u16", style, "\"big\""},
  });
}

TEST(LookupReader, Forms) {
  run(std::vector<Accepted>{
      {"u32 zero", "[lookup]\npinyin_switch_auto_return_after = 0\nclear_on_no_candidate_code_length = 7\n",
       [](Config& c) {
         c.lookup.pinyin_switch_auto_return_after = 0;
         c.lookup.clear_on_no_candidate_code_length = 7;
       }},
      {"empty key text", "[lookup]\nswitch_set_key = \"\"\n", [](Config& c) { c.lookup.switch_set_key = ""; }},
      {"scope by name", "[lookup]\ncharacter_scope = \"general_standard\"\n",
       [](Config& c) { c.lookup.character_scope = CharacterScope::general_standard; }},
      {"scope as table", "[lookup]\ncharacter_scope = { gb18030 = {} }\n",
       [](Config& c) { c.lookup.character_scope = CharacterScope::gb18030; }},
      {"scope with empty array", "[lookup]\ncharacter_scope = { all = [] }\n", [](Config&) {}},
      {"array of one", "lookup = [false]\n", [](Config& c) { c.lookup.normal_only = false; }},
  });
  const std::string scopes = "one of `all`, `gb18030`, `general_standard`";
  run(std::vector<Refused>{
      {"u32 overflow", "[lookup]\npinyin_switch_auto_return_after = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32",
       {"lookup", "pinyin_switch_auto_return_after"}, "4294967296"},
      {"usize negative", "[lookup]\nerror_clear_minimum_code_length = -1\n",
       "invalid value: integer `-1`, expected usize", {"lookup", "error_clear_minimum_code_length"}, "-1"},
      {"integer for boolean", "[lookup]\nclear_on_error = 1\n",
       "invalid type: integer `1`, expected a boolean", {"lookup", "clear_on_error"}, "1"},
      {"integer for text", "[lookup]\nquery_code_key = 5\n",
       "invalid type: integer `5`, expected a string", {"lookup", "query_code_key"}, "5"},
      {"scope name case", "[lookup]\ncharacter_scope = \"GB18030\"\n",
       "unknown variant `GB18030`, expected " + scopes, {"lookup", "character_scope"}, "\"GB18030\""},
      {"scope number", "[lookup]\ncharacter_scope = 2\n", "wanted string or table",
       {"lookup", "character_scope"}, "2"},
      {"scope entry not empty", "[lookup]\ncharacter_scope = { gb18030 = 1 }\n",
       "expected table, found integer", {"lookup", "character_scope"}, "1"},
      {"scope empty table", "[lookup]\ncharacter_scope = {}\n",
       "wanted exactly 1 element, found 0 elements", {"lookup", "character_scope"}, "{}"},
      {"array reaches the scope", "lookup = [false, true]\n", "wanted string or table", {"lookup"},
       "true"},
      {"array of tables", "[[lookup]]\nnormal_only = true\n", "invalid type: map, expected a boolean",
       {"lookup"}, std::nullopt},
  });
}

TEST(LearningModeReader, EveryForm) {
  struct Mode {
    const char* value;
    AutoPhraseMode mode;
  };
  for (const Mode& m : {Mode{"true", AutoPhraseMode::session}, Mode{"false", AutoPhraseMode::disabled},
                        Mode{"0", AutoPhraseMode::disabled}, Mode{"1", AutoPhraseMode::session},
                        Mode{"2", AutoPhraseMode::save_selected},
                        Mode{"\" Paged_Selection \"", AutoPhraseMode::paged_selection},
                        Mode{"\"\u3000Paged_Selection\u3000\"", AutoPhraseMode::paged_selection},
                        Mode{"\"SESSION\"", AutoPhraseMode::session},
                        Mode{"\"\\tdisabled\\n\"", AutoPhraseMode::disabled}}) {
    for (const char* section : {"phrases", "pinyin"}) {
      const std::string text = "[" + std::string(section) + "]\nauto_learn = " + m.value + "\n";
      auto read = Config::deserialize(text);
      ASSERT_TRUE(read.has_value()) << text << read.error().display();
      EXPECT_EQ(section[0] == 'p' && section[1] == 'h' ? read->phrases.auto_learn : read->pinyin.auto_learn,
                m.mode)
          << text;
    }
  }
  const Path phrases{"phrases", "auto_learn"};
  run(std::vector<Refused>{
      {"3", "[phrases]\nauto_learn = 3\n", "phrases.auto_learn numeric value must be 0, 1, or 2, got 3",
       phrases, "3"},
      {"255", "[phrases]\nauto_learn = 255\n",
       "phrases.auto_learn numeric value must be 0, 1, or 2, got 255", phrases, "255"},
      {"256", "[phrases]\nauto_learn = 256\n", kNoForm, phrases, "256"},
      {"-1", "[phrases]\nauto_learn = -1\n", kNoForm, phrases, "-1"},
      {"float", "[phrases]\nauto_learn = 1.0\n", kNoForm, phrases, "1.0"},
      {"table form", "[phrases]\nauto_learn = { session = {} }\n", kNoForm, phrases, "{ session = {} }"},
      {"date", "[phrases]\nauto_learn = 1979-05-27\n", kNoForm, phrases, "1979-05-27"},
      {"full-width letters", "[phrases]\nauto_learn = \"ＳＥＳＳＩＯＮ\"\n", kLearnText, phrases,
       "\"ＳＥＳＳＩＯＮ\""},
      {"hyphen", "[phrases]\nauto_learn = \"save-selected\"\n", kLearnText, phrases, "\"save-selected\""},
      {"digit string", "[phrases]\nauto_learn = \"1\"\n", kLearnText, phrases, "\"1\""},
      {"word true", "[phrases]\nauto_learn = \"true\"\n", kLearnText, phrases, "\"true\""},
      {"empty", "[phrases]\nauto_learn = \"\"\n", kLearnText, phrases, "\"\""},
      {"pinyin names phrases", "[pinyin]\nauto_learn = 7\n",
       "phrases.auto_learn numeric value must be 0, 1, or 2, got 7", {"pinyin", "auto_learn"}, "7"},
      {"array form takes the array's position", "phrases = [9]\n",
       "phrases.auto_learn numeric value must be 0, 1, or 2, got 9", {"phrases"}, "[9]"},
      {"array form of pinyin", "pinyin = [{}, 5, false, false, true, 2, \"x\"]\n", kLearnText,
       {"pinyin"}, "[{}, 5, false, false, true, 2, \"x\"]"},
  });
}

TEST(PhrasesReader, Forms) {
  run(std::vector<Accepted>{
      {"zero counts, texts as written",
       "[phrases]\nfrequency_promote_after = 0\nauto_phrase_save_after = 0\nseparator = \"\"\nadd_word_key = \" = \"\n",
       [](Config& c) {
         c.phrases.frequency_promote_after = 0;
         c.phrases.auto_phrase_save_after = 0;
         c.phrases.separator = "";
         c.phrases.add_word_key = " = ";
       }},
      {"array", "phrases = [2, true, false]\n",
       [](Config& c) {
         c.phrases.auto_learn = AutoPhraseMode::save_selected;
         c.phrases.auto_adjust = true;
       }},
  });
  run(std::vector<Refused>{
      {"u32 negative", "[phrases]\nfrequency_promote_after = -1\n",
       "invalid value: integer `-1`, expected u32", {"phrases", "frequency_promote_after"}, "-1"},
      {"u32 overflow", "[phrases]\nfrequency_promote_after = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32", {"phrases", "frequency_promote_after"},
       "4294967296"},
  });
}

TEST(PinyinReader, Forms) {
  run(std::vector<Accepted>{
      {"page size only", "[pinyin]\npage_size = 7\n", [](Config& c) { c.pinyin.page_size = 7; }},
      {"odd values pass", "[pinyin]\npage_size = 0\nsyllable_separator = \"\"\n",
       [](Config& c) {
         c.pinyin.page_size = 0;
         c.pinyin.syllable_separator = "";
       }},
      {"empty lexicon list", "[pinyin]\nsupplemental_lexicons = []\n",
       [](Config& c) { c.pinyin.supplemental_lexicons.clear(); }},
      {"code display as table", "[pinyin]\ncode_display = { candidate_window = {} }\n",
       [](Config& c) { c.pinyin.code_display = PinyinCodeDisplay::candidate_window; }},
      {"array", "pinyin = [{}, 7]\n", [](Config& c) { c.pinyin.page_size = 7; }},
      {"array of tables: auxiliary first", "[[pinyin]]\nenabled = true\n",
       [](Config& c) { c.pinyin.auxiliary.enabled = true; }},
  });
  run(std::vector<Refused>{
      {"usize negative", "[pinyin]\npage_size = -1\n", "invalid value: integer `-1`, expected usize",
       {"pinyin", "page_size"}, "-1"},
      {"u32 overflow", "[pinyin]\nfrequency_promote_after = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32", {"pinyin", "frequency_promote_after"},
       "4294967296"},
      {"float page size", "[pinyin]\npage_size = 5.0\n", "invalid type: floating point `5.0`, expected usize",
       {"pinyin", "page_size"}, "5.0"},
      {"lexicon element", "[pinyin]\nsupplemental_lexicons = [\"a.mb\", 3]\n",
       "invalid type: integer `3`, expected a string", {"pinyin", "supplemental_lexicons"}, "3"},
      {"display case", "[pinyin]\ncode_display = \"Both\"\n",
       "unknown variant `Both`, expected one of `input_area`, `candidate_window`, `both`",
       {"pinyin", "code_display"}, "\"Both\""},
      {"display hyphen", "[pinyin]\ncode_display = \"input-area\"\n",
       "unknown variant `input-area`, expected one of `input_area`, `candidate_window`, `both`",
       {"pinyin", "code_display"}, "\"input-area\""},
      {"display empty table", "[pinyin]\ncode_display = {}\n",
       "wanted exactly 1 element, found 0 elements", {"pinyin", "code_display"}, "{}"},
      {"display number", "[pinyin]\ncode_display = 2\n", "wanted string or table",
       {"pinyin", "code_display"}, "2"},
      {"auxiliary value", "[pinyin.auxiliary]\nenabled = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean", {"pinyin", "auxiliary", "enabled"}, "\"yes\""},
  });
}

TEST(PinyinAuxiliaryReader, Forms) {
  run(std::vector<Accepted>{
      {"inline table", "[pinyin]\nauxiliary = { enabled = true, mode = \"direct\" }\n",
       [](Config& c) {
         c.pinyin.auxiliary.enabled = true;
         c.pinyin.auxiliary.mode = PinyinAuxiliaryMode::direct;
       }},
      {"hanxin", "[pinyin.auxiliary]\ntable = \"hanxin\"\n",
       [](Config& c) { c.pinyin.auxiliary.table = PinyinAuxiliaryTable::hanxin; }},
      {"custom without file", "[pinyin.auxiliary]\ntable = \"custom\"\n",
       [](Config& c) { c.pinyin.auxiliary.table = PinyinAuxiliaryTable::custom; }},
      {"mode as table", "[pinyin.auxiliary]\nmode = { direct = {} }\n",
       [](Config& c) { c.pinyin.auxiliary.mode = PinyinAuxiliaryMode::direct; }},
      {"triggers as written", "[pinyin.auxiliary]\ntrigger = \"//\"\n",
       [](Config& c) { c.pinyin.auxiliary.trigger = "//"; }},
      {"array", "pinyin.auxiliary = [true, \"direct\"]\n",
       [](Config& c) {
         c.pinyin.auxiliary.enabled = true;
         c.pinyin.auxiliary.mode = PinyinAuxiliaryMode::direct;
       }},
      {"array of six", "pinyin.auxiliary = [true, \"direct\", \"flypy\", \";\", \"\", 7]\n",
       [](Config& c) {
         c.pinyin.auxiliary.enabled = true;
         c.pinyin.auxiliary.mode = PinyinAuxiliaryMode::direct;
         c.pinyin.auxiliary.table = PinyinAuxiliaryTable::flypy;
         c.pinyin.auxiliary.trigger = ";";
       }},
  });
  const Path mode{"pinyin", "auxiliary", "mode"};
  run(std::vector<Refused>{
      {"mode case", "[pinyin.auxiliary]\nmode = \"Direct\"\n",
       "unknown variant `Direct`, expected `indirect` or `direct`", mode, "\"Direct\""},
      {"mode leading space", "[pinyin.auxiliary]\nmode = \" direct\"\n",
       "unknown variant ` direct`, expected `indirect` or `direct`", mode, "\" direct\""},
      {"mode integer", "[pinyin.auxiliary]\nmode = 1\n", "wanted string or table", mode, "1"},
      {"mode boolean", "[pinyin.auxiliary]\nmode = true\n", "wanted string or table", mode, "true"},
      {"mode two entries", "[pinyin.auxiliary]\nmode = { direct = {}, indirect = {} }\n",
       "wanted exactly 1 element, more than 1 element", mode, "{ direct = {}, indirect = {} }"},
      {"mode entry value", "[pinyin.auxiliary]\nmode = { direct = 1 }\n", "expected table, found integer",
       mode, "1"},
      {"table name", "[pinyin.auxiliary]\ntable = \"shouyou\"\n",
       "unknown variant `shouyou`, expected " + kTableNames, {"pinyin", "auxiliary", "table"},
       "\"shouyou\""},
  });
}

TEST(SymbolsReader, MappingMergesOverTheBuiltInMap) {
  run(std::vector<Accepted>{
      {"one replaced", "[symbols.mapping]\n\".\" = \"．\"\n",
       [](Config& c) { c.symbols.mapping["."] = "．"; }},
      {"two added, byte order", "[symbols.mapping]\na = \"x\"\nA = \"y\"\n",
       [](Config& c) {
         c.symbols.mapping["a"] = "x";
         c.symbols.mapping["A"] = "y";
       }},
      {"empty key and long texts", "[symbols]\nmapping = { \"\" = \"e\", ab = \"cd\" }\n",
       [](Config& c) {
         c.symbols.mapping[""] = "e";
         c.symbols.mapping["ab"] = "cd";
       }},
      {"del kept", "[symbols]\ndouble_symbol_key = \"Del\"\n",
       [](Config& c) { c.symbols.double_symbol_key = "Del"; }},
      {"mapping as date", "[symbols]\nmapping = 1979-05-27\n",
       [](Config& c) { c.symbols.mapping[kMarker] = "1979-05-27"; }},
      {"array", "symbols = [false]\n", [](Config& c) { c.symbols.smart = false; }},
      {"array with a mapping", "symbols = [true, true, false, { \"!\" = \"!\" }, true]\n",
       [](Config& c) {
         c.symbols.mapping["!"] = "!";
         c.symbols.full_width = true;
       }},
  });
  auto read = Config::deserialize("[symbols.mapping]\na = \"x\"\nA = \"y\"\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->symbols.mapping.size(), 32u);
  EXPECT_LT(read->symbols.mapping.find("A")->first, read->symbols.mapping.find("a")->first);

  run(std::vector<Refused>{
      {"output not text", "[symbols.mapping]\n\".\" = 1\n", "invalid type: integer `1`, expected a string",
       {"symbols", "mapping", "."}, "1"},
      {"mapping string", "[symbols]\nmapping = \"x\"\n", "invalid type: string \"x\", expected a map",
       {"symbols", "mapping"}, "\"x\""},
      {"mapping array", "[symbols]\nmapping = []\n", "invalid type: sequence, expected a map",
       {"symbols", "mapping"}, "[]"},
  });
}

TEST(ShortcutsReader, Forms) {
  run(std::vector<Accepted>{
      {"one key", "[shortcuts]\nsettings_key = \"Ctrl+9\"\n",
       [](Config& c) { c.shortcuts.settings_key = "Ctrl+9"; }},
      {"texts as written", "[shortcuts]\nswitch_key = \"\"\nsoft_keyboard_key = \" Esc \"\n"
                           "settings_key = \"F1\"\nvocabulary_key = \"F1\"\n",
       [](Config& c) {
         c.shortcuts.switch_key = "";
         c.shortcuts.soft_keyboard_key = " Esc ";
         c.shortcuts.settings_key = "F1";
         c.shortcuts.vocabulary_key = "F1";
       }},
      {"array of nine texts and a switch",
       "shortcuts = [\"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\", \"9\", true]\n",
       [](Config& c) {
         ShortcutConfig& s = c.shortcuts;
         s.switch_key = "1";
         s.reverse_lookup_key = "2";
         s.scheme_switcher_key = "3";
         s.auxiliary_menu_key = "4";
         s.shape_mode_menu_key = "5";
         s.settings_key = "6";
         s.vocabulary_key = "7";
         s.quick_input_key = "8";
         s.soft_keyboard_key = "9";
         s.forbidden_quick_key = true;
       }},
  });
  run(std::vector<Refused>{
      {"integer switch", "[shortcuts]\nforbidden_quick_key = 1\n",
       "invalid type: integer `1`, expected a boolean", {"shortcuts", "forbidden_quick_key"}, "1"},
      {"string switch", "[shortcuts]\nforbidden_quick_key = \"true\"\n",
       "invalid type: string \"true\", expected a boolean", {"shortcuts", "forbidden_quick_key"}, "\"true\""},
      {"integer key", "[shortcuts]\npunctuation_key = 46\n",
       "invalid type: integer `46`, expected a string", {"shortcuts", "punctuation_key"}, "46"},
      {"tenth element text",
       "shortcuts = [\"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\", \"9\", \"x\"]\n",
       "invalid type: string \"x\", expected a boolean", {"shortcuts"}, "\"x\""},
  });
}

TEST(LegacyReader, Forms) {
  run(std::vector<Accepted>{
      {"empty format is present", "[legacy]\nsource_format = \"\"\n",
       [](Config& c) { c.legacy.source_format = ""; }},
      {"raw ini by key bytes", "[legacy.raw_ini]\nb = \"2\"\na = \"1\"\nZeta = \"z\"\nalpha = \"x\"\n",
       [](Config& c) { c.legacy.raw_ini = {{"Zeta", "z"}, {"a", "1"}, {"alpha", "x"}, {"b", "2"}}; }},
      {"quoted dotted key", "[legacy.raw_ini]\n\"Section.Key\" = \"v\"\n",
       [](Config& c) { c.legacy.raw_ini["Section.Key"] = "v"; }},
      {"raw ini as date", "[legacy]\nraw_ini = 1979-05-27\n",
       [](Config& c) { c.legacy.raw_ini[kMarker] = "1979-05-27"; }},
      {"array of two", "legacy = [\"ini\", \"/old.ini\"]\n",
       [](Config& c) {
         c.legacy.source_format = "ini";
         c.legacy.source_path = "/old.ini";
       }},
  });
  auto ordered = Config::deserialize("[legacy.raw_ini]\nb = \"2\"\na = \"1\"\nZeta = \"z\"\n");
  ASSERT_TRUE(ordered.has_value());
  std::vector<std::string> keys;
  for (const auto& entry : ordered->legacy.raw_ini) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "a", "b"}));

  run(std::vector<Refused>{
      {"integer path", "[legacy]\nsource_path = 0\n", "invalid type: integer `0`, expected a string",
       {"legacy", "source_path"}, "0"},
      {"bare dotted key", "[legacy.raw_ini]\nSection.Key = \"v\"\n",
       "invalid type: map, expected a string", {"legacy", "raw_ini", "Section"}, std::nullopt},
      {"integer value", "[legacy.raw_ini]\nk = 3\n", "invalid type: integer `3`, expected a string",
       {"legacy", "raw_ini", "k"}, "3"},
      {"raw ini string", "[legacy]\nraw_ini = \"x\"\n", "invalid type: string \"x\", expected a map",
       {"legacy", "raw_ini"}, "\"x\""},
      {"raw ini array", "[legacy]\nraw_ini = []\n", "invalid type: sequence, expected a map",
       {"legacy", "raw_ini"}, "[]"},
      {"third element", "legacy = [\"a\", \"b\", \"c\"]\n", "invalid type: string \"c\", expected a map",
       {"legacy"}, "\"c\""},
  });
}

TEST(QuickSymbolsReader, Forms) {
  run(std::vector<Accepted>{
      {"array", "quick_symbols = [true, \"/\"]\n",
       [](Config& c) {
         c.quick_symbols.enabled = true;
         c.quick_symbols.trigger = "/";
       }},
      {"surplus ignored", "quick_symbols = [false, \";\", \"a\\tb\\n\", 1]\n",
       [](Config& c) { c.quick_symbols.dictionary = "a\tb\n"; }},
      {"literal string dictionary", "[quick_symbols]\ndictionary = '''\nx\ty\n'''\n",
       [](Config& c) { c.quick_symbols.dictionary = "x\ty\n"; }},
  });
  run(std::vector<Refused>{
      {"integer trigger", "[quick_symbols]\ntrigger = 1\n", "invalid type: integer `1`, expected a string",
       {"quick_symbols", "trigger"}, "1"},
      {"string switch", "[quick_symbols]\nenabled = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean", {"quick_symbols", "enabled"}, "\"yes\""},
      {"date", "quick_symbols = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected one of `enabled`, `trigger`, `dictionary`",
       {"quick_symbols"}, "1979-05-27"},
  });
}

// Gives every field of a record a value other than its default, so that a
// round trip through the file shows each key being written and read.
template <class T>
void change(T& value);

template <class T>
void change_value(T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    value = !value;
  } else if constexpr (std::is_integral_v<T>) {
    value = static_cast<T>(value + 3);
  } else if constexpr (std::is_same_v<T, std::string>) {
    value += "\u5B57\"\\\t";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    value.push_back("extra");
    value.push_back("");
  } else if constexpr (ConfigEnum<T>) {
    value = static_cast<T>((static_cast<std::size_t>(value) + 1) % EnumInfo<T>::names.size());
  } else if constexpr (ConfigRecord<T>) {
    change(value);
  } else if constexpr (std::is_same_v<T, TextMap>) {
    value["Zeta key"] = "z";
    value["\u952E"] = "\u503C";
  } else if constexpr (std::is_same_v<T, CandidateSkinMap>) {
    CandidateStyleConfig style;
    change(style);
    value["night"] = style;
    value["a.b c"] = CandidateStyleConfig::defaults();
  } else {
    static_assert(!sizeof(T), "no change for this field type");
  }
}

template <class T>
void change(T& record) {
  for_each_field<T>([&](const auto& fd) {
    auto& value = fd.of(record);
    using V = std::remove_cvref_t<decltype(value)>;
    if constexpr (requires { typename V::value_type; value.has_value(); }) {
      if (!value) value.emplace();
      change_value(*value);
    } else {
      change_value(value);
    }
  });
}

// Every field of `changed` differs from the default, recursively.
template <class T>
void expect_all_changed(const T& changed, const T& original, const std::string& where) {
  for_each_field<T>([&](const auto& fd) {
    using V = std::remove_cvref_t<decltype(fd.of(changed))>;
    if constexpr (ConfigRecord<V>) {
      expect_all_changed(fd.of(changed), fd.of(original), where + std::string(fd.key) + ".");
    } else {
      EXPECT_FALSE(fd.of(changed) == fd.of(original)) << where << fd.key;
    }
  });
}

TEST(ConfigRoundTrip, EveryFieldChangedSurvivesTheWrittenFile) {
  Config config = Config::defaults();
  change(config);
  config.schema_version = 1;  // the one value the file is meant to carry
  config.quick_symbols.dictionary = "a\t\u2192\n";
  expect_all_changed(config.profile, Config::defaults().profile, "profile.");
  expect_all_changed(config.candidates, Config::defaults().candidates, "candidates.");
  expect_all_changed(config.ui, Config::defaults().ui, "ui.");
  expect_all_changed(config.legacy, Config::defaults().legacy, "legacy.");
  EXPECT_FALSE(config.pinyin == Config::defaults().pinyin);

  auto tree = config.serialize();
  ASSERT_TRUE(tree.has_value());
  const std::string text = write_toml(*tree);
  auto read = Config::deserialize(text);
  ASSERT_TRUE(read.has_value()) << read.error().display() << "\n" << text;
  EXPECT_TRUE(*read == config) << text;
}

TEST(ConfigRoundTrip, WrittenGoldenFilesReadBack) {
  for (const char* name : {"default-config.toml", "all-optionals-config.toml"}) {
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/config/src/lib/tests/data/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto read = Config::deserialize(text.str());
    ASSERT_TRUE(read.has_value()) << name << ": " << read.error().display();
    auto tree = read->serialize();
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(write_toml(*tree), text.str()) << name;
  }
}

}  // namespace
}  // namespace vl_config
