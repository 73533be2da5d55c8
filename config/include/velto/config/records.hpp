/*
 * Holds a whole velto.toml as one tree of plain values, with Config at the root and a sub-record
 * for each table, in the shape the generic reader needs. read_record in record_reader.hpp starts
 * from a record's defaults(), looks up each key of the text in fields() and stores a value read by
 * the member's type, so a key left out keeps its initialiser. It checks one key at a time and does
 * not call validate(), which is a separate step for the caller. The loading, validation and
 * projection members are only declared here, over types this header leaves incomplete.
 */
#pragma once
// The records of velto.toml with their defaults. Every record is a plain
// value; its field list (`fields()`) gives its keys in declaration order and
// its member initialisers give the defaults, so each key, type and default is
// stated exactly once, here.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "velto/config/enums.hpp"
#include "velto/config/fields.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_config {

// Returned by the validation, loading and projection members below; defined
// in config_error.hpp, config_loading.hpp and runtime_config.hpp.
class ConfigError;
// Needed only as the error half of the result of Config::deserialize. A declaration may name an
// incomplete type inside std::expected, but a caller must include the real definition first,
// because the call instantiates the result.
class TomlReadError;
struct AdvancedSettings;
struct LenientConfig;
struct RuntimeConfig;

// Text maps keep their keys in ascending byte order (std::string compares its
// bytes as unsigned char): "Zeta" before "alpha", ASCII before anything else.
using TextMap = std::map<std::string, std::string>;

// The 30-entry Chinese punctuation map, keyed by ASCII character.
TextMap native_symbol_mapping();

// The 208-byte default quick-symbol dictionary (codes a to z).
std::string_view default_quick_symbol_dictionary() noexcept;

// ---------------------------------------------------------------- [profile]
struct ProfileConfig {
  using Self = ProfileConfig;
  // Becomes "struct ProfileConfig" in kRecordExpecting, the text an error gives as expected when
  // the value is neither a table, an array nor a date-time. It serves messages only; the key that
  // leads to this record comes from the fields() of its parent.
  static constexpr std::string_view record_name = "ProfileConfig";

  // The literal has non-ASCII characters and TOML text is UTF-8, so the compiler's literal
  // encoding must be UTF-8 too. Otherwise this default would differ in bytes from the same name
  // read from a file.
  std::string name = "Mivora输入法";
  // Reading takes 0 to 255, the range of the type. The record itself states no narrower range.
  std::uint8_t preset_mode = 1;
  std::string table = "bundled/wubi86-js60.mb";
  // An absent key leaves this path in place rather than nullopt, since reading starts from
  // defaults() and the optional reader yields a set value whenever the key is given. It has the
  // same default as pinyin_full_table, but the two are separate keys: giving one leaves the other
  // at the bundled path.
  std::optional<std::string> pinyin_table = "bundled/morla-full-pinyin.mrl";
  std::optional<std::string> pinyin_full_table = "bundled/morla-full-pinyin.mrl";
  std::optional<std::string> pinyin_double_table = "bundled/morla-double-natural.vlx";
  std::string skin = "default";

  // The empty braces run the member initialisers, so this is the starting value that read_record
  // overwrites key by key. Each call builds a fresh record, and changing the result affects no
  // other.
  static ProfileConfig defaults() { return {}; }
  // Order matters here: a record written as an array is read by position, so a key inserted in the
  // middle shifts the meaning of the later elements. A member missing from this list still
  // compiles, but its key is refused as an unknown field. A member type that read_value has no
  // branch for stops the build at its static_assert.
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(name),          VL_CONFIG_FIELD(preset_mode),
                      VL_CONFIG_FIELD(table),         VL_CONFIG_FIELD(pinyin_table),
                      VL_CONFIG_FIELD(pinyin_full_table), VL_CONFIG_FIELD(pinyin_double_table),
                      VL_CONFIG_FIELD(skin)};
  }
  // Compares the members themselves, not the field list, so a member left out of fields() would
  // still count here.
  friend bool operator==(const ProfileConfig&, const ProfileConfig&) = default;
};

// ------------------------------------------------- [candidates.auto_select]
struct AutoSelectConfig {
  using Self = AutoSelectConfig;
  static constexpr std::string_view record_name = "AutoSelectConfig";

  bool enabled = false;
  std::size_t minimum_code_length = 2;
  // Unset until the key is given, and there is no text value that means unset: leaving the key out
  // is the way to have no maximum. Reading does not compare it with minimum_code_length, as each
  // key is stored on its own.
  std::optional<std::size_t> maximum_code_length;
  bool wait_for_longer_code = true;

  static AutoSelectConfig defaults() { return {}; }
  // By position, the array [true, 3] gives enabled = true and minimum_code_length = 3, with the
  // last two keys at their defaults. [true, 3, 6] also sets the maximum to 6, and elements past
  // the fourth are not looked at.
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(enabled), VL_CONFIG_FIELD(minimum_code_length),
                      VL_CONFIG_FIELD(maximum_code_length), VL_CONFIG_FIELD(wait_for_longer_code)};
  }
  friend bool operator==(const AutoSelectConfig&, const AutoSelectConfig&) = default;
};

// ------------------------------------------------------------- [candidates]
struct CandidateConfig {
  using Self = CandidateConfig;
  static constexpr std::string_view record_name = "CandidateConfig";

  // read_enum finds the index of the name in EnumInfo<E>::names and casts it to the enumeration.
  // The enumerators must therefore count up from 0 in the same order as the names, or a correct
  // text would select the wrong mode.
  PinyinCodeDisplay shape_code_display = PinyinCodeDisplay::both;
  bool shape_phrase_association_enabled = false;
  bool pinyin_phrase_association_enabled = false;
  // Separate from the page_size of the pinyin record, which also starts at 5; changing one does
  // not move the other.
  std::size_t page_size = 5;
  CandidateLayout layout = CandidateLayout::horizontal;
  CandidateWindowPosition window_position = CandidateWindowPosition::caret_follow;
  // Signed, so negative coordinates can be stored. The two coordinates are independent optionals:
  // a text may give x without y, and code that uses them has to test both.
  std::optional<std::int32_t> manual_position_x;
  std::optional<std::int32_t> manual_position_y;
  // A [candidates.auto_select] table is read over AutoSelectConfig::defaults() and then assigned
  // whole. An initialiser written here that differs from those defaults would be lost as soon as
  // the text gives even one key of the table, so change defaults in the nested record instead.
  AutoSelectConfig auto_select;
  bool show_duplicates = true;
  bool accurate_duplicate_check = true;
  ShapeSortOrder shape_candidate_order = ShapeSortOrder::fixed;
  bool show_prefix_hints = true;
  ShapeSortOrder shape_prefix_hint_order = ShapeSortOrder::fixed;
  std::size_t prefix_hint_limit = 8;
  bool shape_completion_candidates = true;
  bool smart_sentence_enabled = false;
  ShapeSentenceMode smart_sentence_mode = ShapeSentenceMode::full;
  SentenceModel smart_sentence_model = SentenceModel::standard;
  bool show_decomposition = false;
  bool phrase_on_full_code = false;
  bool single_word_only = false;
  bool new_code_commit = false;
  std::size_t first_candidate_commit_code_length = 0;
  bool punctuation_commit = false;
  bool thirty_key_mode = false;
  // By default one more than full_code_length, 5 against 4. Nothing in the record ties the two, so
  // changing the default of one does not carry over to the other.
  std::size_t punctuation_commit_from_code_length = 5;
  bool follow_table_code_length = true;
  std::size_t full_code_length = 4;
  bool follow_cursor = true;
  bool hide_window = false;
  bool show_on_top = true;
  std::string split_marker = ".";
  bool prompt_existing_phrase = false;
  bool auto_hide_phrases = false;
  // Held in eight bits, so reading refuses 256 and above.
  std::uint8_t auto_hide_threshold = 3;
  bool collision_check = false;

  static CandidateConfig defaults() { return {}; }
  // These 37 keys fit in the 64-bit mask with which read_record_with detects repeated keys, so
  // reading the record allocates nothing for that purpose. Past 64 keys it falls back to an extra
  // vector<bool>, and keys beyond the 64th could not be marked as required.
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(shape_code_display),
                      VL_CONFIG_FIELD(shape_phrase_association_enabled),
                      VL_CONFIG_FIELD(pinyin_phrase_association_enabled),
                      VL_CONFIG_FIELD(page_size),
                      VL_CONFIG_FIELD(layout),
                      VL_CONFIG_FIELD(window_position),
                      VL_CONFIG_FIELD(manual_position_x),
                      VL_CONFIG_FIELD(manual_position_y),
                      VL_CONFIG_FIELD(auto_select),
                      VL_CONFIG_FIELD(show_duplicates),
                      VL_CONFIG_FIELD(accurate_duplicate_check),
                      VL_CONFIG_FIELD(shape_candidate_order),
                      VL_CONFIG_FIELD(show_prefix_hints),
                      VL_CONFIG_FIELD(shape_prefix_hint_order),
                      VL_CONFIG_FIELD(prefix_hint_limit),
                      VL_CONFIG_FIELD(shape_completion_candidates),
                      VL_CONFIG_FIELD(smart_sentence_enabled),
                      VL_CONFIG_FIELD(smart_sentence_mode),
                      VL_CONFIG_FIELD(smart_sentence_model),
                      VL_CONFIG_FIELD(show_decomposition),
                      VL_CONFIG_FIELD(phrase_on_full_code),
                      VL_CONFIG_FIELD(single_word_only),
                      VL_CONFIG_FIELD(new_code_commit),
                      VL_CONFIG_FIELD(first_candidate_commit_code_length),
                      VL_CONFIG_FIELD(punctuation_commit),
                      VL_CONFIG_FIELD(thirty_key_mode),
                      VL_CONFIG_FIELD(punctuation_commit_from_code_length),
                      VL_CONFIG_FIELD(follow_table_code_length),
                      VL_CONFIG_FIELD(full_code_length),
                      VL_CONFIG_FIELD(follow_cursor),
                      VL_CONFIG_FIELD(hide_window),
                      VL_CONFIG_FIELD(show_on_top),
                      VL_CONFIG_FIELD(split_marker),
                      VL_CONFIG_FIELD(prompt_existing_phrase),
                      VL_CONFIG_FIELD(auto_hide_phrases),
                      VL_CONFIG_FIELD(auto_hide_threshold),
                      VL_CONFIG_FIELD(collision_check)};
  }
  friend bool operator==(const CandidateConfig&, const CandidateConfig&) = default;
};

// -------------------------------------------------------------- [selection]
struct SelectionConfig {
  using Self = SelectionConfig;
  static constexpr std::string_view record_name = "SelectionConfig";

  std::size_t space_candidate = 1;
  bool shift_selection = false;
  bool right_shift_selects_second = true;
  bool toggle_common_candidate = true;
  bool promote_candidate = true;
  // The same text as the default quick-symbol trigger. Config::quick_symbol_conflicts() is there
  // to name features that share a key with that trigger.
  std::string second_key = ";";
  std::string third_key = "'";
  std::string next_page_key = "=";
  std::string previous_page_key = "-";
  std::string delete_candidate_key = "Del";
  std::string quick_delete_first_key = "Ctrl+Del";
  // A list given in the text replaces this one through the usual reader; it is not appended. With
  // next_page_aliases = ["PageDown"] the default "Tab" is gone, and an empty list removes both
  // aliases.
  std::vector<std::string> next_page_aliases = {"PageDown", "Tab"};
  std::vector<std::string> previous_page_aliases = {"PageUp", "Shift+Tab"};
  std::string first_page_key = "Home";
  std::string last_page_key = "End";

  static SelectionConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(space_candidate),
                      VL_CONFIG_FIELD(shift_selection),
                      VL_CONFIG_FIELD(right_shift_selects_second),
                      VL_CONFIG_FIELD(toggle_common_candidate),
                      VL_CONFIG_FIELD(promote_candidate),
                      VL_CONFIG_FIELD(second_key),
                      VL_CONFIG_FIELD(third_key),
                      VL_CONFIG_FIELD(next_page_key),
                      VL_CONFIG_FIELD(previous_page_key),
                      VL_CONFIG_FIELD(delete_candidate_key),
                      VL_CONFIG_FIELD(quick_delete_first_key),
                      VL_CONFIG_FIELD(next_page_aliases),
                      VL_CONFIG_FIELD(previous_page_aliases),
                      VL_CONFIG_FIELD(first_page_key),
                      VL_CONFIG_FIELD(last_page_key)};
  }
  // The alias lists compare element by element, so the same names in another order make two
  // records unequal.
  friend bool operator==(const SelectionConfig&, const SelectionConfig&) = default;
};

// ----------------------------------------------------------------- [lookup]
struct LookupConfig {
  using Self = LookupConfig;
  static constexpr std::string_view record_name = "LookupConfig";

  bool normal_only = true;
  CharacterScope character_scope = CharacterScope::all;
  bool search_non_general_on_empty = false;
  bool temporary_rare_after_code = true;
  bool pinyin_switch_auto_return = false;
  // Read and stored whether or not pinyin_switch_auto_return is on, so switching the flag off and
  // on again keeps the chosen count.
  std::uint32_t pinyin_switch_auto_return_after = 1;
  bool clear_on_error = false;
  std::size_t error_clear_minimum_code_length = 3;
  std::size_t clear_on_no_candidate_code_length = 0;
  bool free_wildcard_enabled = false;
  std::string rare_or_pinyin_key = "`";
  // Just the letter: the Control requirement is held in the flag below and not in the text, unlike
  // combined names such as "Ctrl+Del". Whoever shows or compares this shortcut has to take both
  // members together.
  std::string switch_set_key = "m";
  bool switch_set_requires_control = true;
  std::string query_code_key = "/";
  bool tolerant_codes = true;

  static LookupConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(normal_only),
                      VL_CONFIG_FIELD(character_scope),
                      VL_CONFIG_FIELD(search_non_general_on_empty),
                      VL_CONFIG_FIELD(temporary_rare_after_code),
                      VL_CONFIG_FIELD(pinyin_switch_auto_return),
                      VL_CONFIG_FIELD(pinyin_switch_auto_return_after),
                      VL_CONFIG_FIELD(clear_on_error),
                      VL_CONFIG_FIELD(error_clear_minimum_code_length),
                      VL_CONFIG_FIELD(clear_on_no_candidate_code_length),
                      VL_CONFIG_FIELD(free_wildcard_enabled),
                      VL_CONFIG_FIELD(rare_or_pinyin_key),
                      VL_CONFIG_FIELD(switch_set_key),
                      VL_CONFIG_FIELD(switch_set_requires_control),
                      VL_CONFIG_FIELD(query_code_key),
                      VL_CONFIG_FIELD(tolerant_codes)};
  }
  friend bool operator==(const LookupConfig&, const LookupConfig&) = default;
};

// ---------------------------------------------------------------- [phrases]
struct PhraseConfig {
  using Self = PhraseConfig;
  static constexpr std::string_view record_name = "PhraseConfig";

  // The pinyin record has its own auto_learn of the same enumeration, but with save_selected as
  // its default. The two must not be folded into one default.
  AutoPhraseMode auto_learn = AutoPhraseMode::disabled;
  bool auto_adjust = false;
  bool allow_mouse_reorder = false;
  bool persistent_frequency = true;
  bool phrase_frequency = false;
  // Also present in the pinyin record, with the same default of 2. They are distinct keys, so a
  // text that sets only [phrases] leaves the pinyin count at 2.
  std::uint32_t frequency_promote_after = 2;
  std::uint32_t auto_phrase_save_after = 2;
  bool repeat_input = false;
  bool auto_insert_separator = false;
  // The brackets are part of the stored value, which is three characters long: bracket, space,
  // bracket. Reading does not strip them.
  std::string separator = "[ ]";
  std::string switch_phrase_state_key = "Insert";
  // The last character is the key itself and the plus signs join the modifiers to it, so cutting
  // this text at "=" would lose the key.
  std::string manual_add_word_key = "Ctrl+Alt+=";
  // By default the same text as SelectionConfig::next_page_key, as delete_word_key is the same as
  // previous_page_key. The records hold only the texts; which meaning applies to a key press is
  // not decided here.
  std::string add_word_key = "=";
  std::string alt_add_word_key = "disable";
  std::string delete_word_key = "-";

  static PhraseConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(auto_learn),
                      VL_CONFIG_FIELD(auto_adjust),
                      VL_CONFIG_FIELD(allow_mouse_reorder),
                      VL_CONFIG_FIELD(persistent_frequency),
                      VL_CONFIG_FIELD(phrase_frequency),
                      VL_CONFIG_FIELD(frequency_promote_after),
                      VL_CONFIG_FIELD(auto_phrase_save_after),
                      VL_CONFIG_FIELD(repeat_input),
                      VL_CONFIG_FIELD(auto_insert_separator),
                      VL_CONFIG_FIELD(separator),
                      VL_CONFIG_FIELD(switch_phrase_state_key),
                      VL_CONFIG_FIELD(manual_add_word_key),
                      VL_CONFIG_FIELD(add_word_key),
                      VL_CONFIG_FIELD(alt_add_word_key),
                      VL_CONFIG_FIELD(delete_word_key)};
  }
  friend bool operator==(const PhraseConfig&, const PhraseConfig&) = default;
};

// ------------------------------------------------------- [pinyin.auxiliary]
struct PinyinAuxiliaryConfig {
  using Self = PinyinAuxiliaryConfig;
  static constexpr std::string_view record_name = "PinyinAuxiliaryConfig";

  bool enabled = false;
  PinyinAuxiliaryMode mode = PinyinAuxiliaryMode::indirect;
  PinyinAuxiliaryTable table = PinyinAuxiliaryTable::natural;
  // The same default as LookupConfig::query_code_key. The two live in different tables and are
  // read without being compared.
  std::string trigger = "/";
  // Stored independently of `table`, so a path given here is kept even while one of the other
  // tables is chosen.
  std::string custom_file;

  // Acts on the values already stored and is const, so it reports a failing rule and repairs
  // nothing. Include the header with ConfigError's definition before calling it; the type is
  // incomplete here.
  std::expected<void, ConfigError> validate() const;  // validation.hpp
  static PinyinAuxiliaryConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(enabled), VL_CONFIG_FIELD(mode), VL_CONFIG_FIELD(table),
                      VL_CONFIG_FIELD(trigger), VL_CONFIG_FIELD(custom_file)};
  }
  friend bool operator==(const PinyinAuxiliaryConfig&, const PinyinAuxiliaryConfig&) = default;
};

// ----------------------------------------------------------------- [pinyin]
struct PinyinLearningConfig {
  using Self = PinyinLearningConfig;
  static constexpr std::string_view record_name = "PinyinLearningConfig";

  // Read as [pinyin.auxiliary], over its own defaults. As an error passes up from there, each
  // level adds its key, so a wrong kind in `mode` is reported with the keys mode, auxiliary and
  // pinyin.
  PinyinAuxiliaryConfig auxiliary;
  std::size_t page_size = 5;
  bool double_pinyin_lexicon_abbreviations_enabled = false;
  bool double_pinyin_user_abbreviations_enabled = false;
  bool persistent_frequency = true;
  std::uint32_t frequency_promote_after = 2;
  AutoPhraseMode auto_learn = AutoPhraseMode::save_selected;
  std::uint32_t auto_phrase_save_after = 2;
  bool allow_mouse_reorder = false;
  bool double_pinyin_display_pinyin = false;
  PinyinCodeDisplay code_display = PinyinCodeDisplay::both;
  bool syllable_separator_enabled = false;
  std::string syllable_separator = " ";
  bool grammar_enabled = true;
  bool neural_rerank_enabled = true;
  bool supplemental_lexicons_enabled = false;
  bool latest_lexicon_enabled = true;
  bool supplemental_lexicons_postposed = true;
  // Reading does not look at supplemental_lexicons_postposed, so the page count is kept while that
  // flag is off.
  std::size_t supplemental_lexicons_postpose_pages = 9;
  // The list holds an entry although supplemental_lexicons_enabled starts as false: the flag and
  // the list are separate, and turning the flag on needs no further key. A list in the text
  // replaces this entry, so a user who wants to keep it has to repeat it.
  std::vector<std::string> supplemental_lexicons = {"bundled/morla-english-it.mb"};
  bool emoji_candidates_enabled = true;
  bool kaomoji_candidates_enabled = false;

  static PinyinLearningConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(auxiliary),
                      VL_CONFIG_FIELD(page_size),
                      VL_CONFIG_FIELD(double_pinyin_lexicon_abbreviations_enabled),
                      VL_CONFIG_FIELD(double_pinyin_user_abbreviations_enabled),
                      VL_CONFIG_FIELD(persistent_frequency),
                      VL_CONFIG_FIELD(frequency_promote_after),
                      VL_CONFIG_FIELD(auto_learn),
                      VL_CONFIG_FIELD(auto_phrase_save_after),
                      VL_CONFIG_FIELD(allow_mouse_reorder),
                      VL_CONFIG_FIELD(double_pinyin_display_pinyin),
                      VL_CONFIG_FIELD(code_display),
                      VL_CONFIG_FIELD(syllable_separator_enabled),
                      VL_CONFIG_FIELD(syllable_separator),
                      VL_CONFIG_FIELD(grammar_enabled),
                      VL_CONFIG_FIELD(neural_rerank_enabled),
                      VL_CONFIG_FIELD(supplemental_lexicons_enabled),
                      VL_CONFIG_FIELD(latest_lexicon_enabled),
                      VL_CONFIG_FIELD(supplemental_lexicons_postposed),
                      VL_CONFIG_FIELD(supplemental_lexicons_postpose_pages),
                      VL_CONFIG_FIELD(supplemental_lexicons),
                      VL_CONFIG_FIELD(emoji_candidates_enabled),
                      VL_CONFIG_FIELD(kaomoji_candidates_enabled)};
  }
  friend bool operator==(const PinyinLearningConfig&, const PinyinLearningConfig&) = default;
};

// ------------------------------------------------------------------ [input]
struct InputConfig {
  using Self = InputConfig;
  static constexpr std::string_view record_name = "InputConfig";

  InputMode mode = InputMode::wubi;
  bool english_on_open = false;
  // Empty unless the text gives entries. The reader accepts an explicit empty list too, and both
  // cases produce the same value.
  std::vector<std::string> auto_english_prefixes;
  bool shift_letter_to_english = false;
  EnterAction enter_action = EnterAction::commit_code;
  bool switch_to_english_commits = true;
  bool big5_output = false;
  bool simplified_code_output = false;
  std::uint8_t simplified_code_mode = 0;
  bool record_input = false;
  std::string cn_en_key = "Shift";
  // One backslash once compiled. In velto.toml a basic string needs the same escape, "\\", while a
  // literal string in single quotes holds it as it is.
  std::string switch_input_mode_key = "\\";

  static InputConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(mode),
                      VL_CONFIG_FIELD(english_on_open),
                      VL_CONFIG_FIELD(auto_english_prefixes),
                      VL_CONFIG_FIELD(shift_letter_to_english),
                      VL_CONFIG_FIELD(enter_action),
                      VL_CONFIG_FIELD(switch_to_english_commits),
                      VL_CONFIG_FIELD(big5_output),
                      VL_CONFIG_FIELD(simplified_code_output),
                      VL_CONFIG_FIELD(simplified_code_mode),
                      VL_CONFIG_FIELD(record_input),
                      VL_CONFIG_FIELD(cn_en_key),
                      VL_CONFIG_FIELD(switch_input_mode_key)};
  }
  friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

// ---------------------------------------------------------------- [symbols]
struct SymbolConfig {
  using Self = SymbolConfig;
  static constexpr std::string_view record_name = "SymbolConfig";

  bool smart = true;
  bool chinese = true;
  bool legacy_varive_key_mapping = false;
  // Built by a call each time a SymbolConfig is default-constructed, so each new Config makes its
  // own 30 entries. The usual table reader returns a new map that is then assigned: a mapping
  // table with two entries leaves two entries, not 30 with two changed.
  TextMap mapping = native_symbol_mapping();
  bool full_width = false;
  std::string half_width_after_number = ".";
  bool half_width_full_space = false;
  std::string smart_delete_key = "Backspace";
  // "disable" is ordinary text in a string member, not an unset value.
  // Config::disable_reserved_system_shortcuts() writes this same word in place of "del", so the
  // spelling must stay the same in both places.
  std::string double_symbol_key = "disable";
  // The brackets belong to the value. In UTF-8 the circle takes three bytes, so this text is five
  // bytes long but three characters.
  std::string zero_replacement = "[○]";
  std::string rmb_replacement = "[圆]";

  static SymbolConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(smart),
                      VL_CONFIG_FIELD(chinese),
                      VL_CONFIG_FIELD(legacy_varive_key_mapping),
                      VL_CONFIG_FIELD(mapping),
                      VL_CONFIG_FIELD(full_width),
                      VL_CONFIG_FIELD(half_width_after_number),
                      VL_CONFIG_FIELD(half_width_full_space),
                      VL_CONFIG_FIELD(smart_delete_key),
                      VL_CONFIG_FIELD(double_symbol_key),
                      VL_CONFIG_FIELD(zero_replacement),
                      VL_CONFIG_FIELD(rmb_replacement)};
  }
  // Maps compare by their sorted entries, so the order in which a file lists the mapping keys
  // makes no difference.
  friend bool operator==(const SymbolConfig&, const SymbolConfig&) = default;
};

// ---------------------------------------------------------- [quick_symbols]
struct QuickSymbolsConfig {
  using Self = QuickSymbolsConfig;
  static constexpr std::string_view record_name = "QuickSymbolsConfig";

  bool enabled = false;
  // Equal to the default SelectionConfig::second_key. Quick symbols start disabled, so the shared
  // key matters once a user enables them without changing either text.
  std::string trigger = ";";
  // Copied into an owned string, so an edited dictionary does not touch the built-in text. The
  // explicit conversion is required because std::string does not convert implicitly from a
  // string_view. Reading stores the raw text without parsing it; a malformed line shows up only
  // where parse_quick_symbols is run on it.
  std::string dictionary = std::string(default_quick_symbol_dictionary());

  // Needed because the type-driven reader accepts any string as trigger and dictionary. The same
  // rule about including ConfigError's definition applies here.
  std::expected<void, ConfigError> validate() const;  // validation.hpp
  static QuickSymbolsConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(enabled), VL_CONFIG_FIELD(trigger),
                      VL_CONFIG_FIELD(dictionary)};
  }
  friend bool operator==(const QuickSymbolsConfig&, const QuickSymbolsConfig&) = default;
};

// -------------------------------------------------------------- [shortcuts]
struct ShortcutConfig {
  using Self = ShortcutConfig;
  static constexpr std::string_view record_name = "ShortcutConfig";

  // Switched-off shortcuts are spelled out with this word. Leaving a key out of the text does not
  // switch it off: it restores the default of this record, which for most of the members below is
  // a real key.
  std::string switch_key = "disable";
  std::string reverse_lookup_key = "Alt+Z";
  std::string scheme_switcher_key = "Ctrl+~";
  std::string auxiliary_menu_key = "Ctrl+1";
  std::string shape_mode_menu_key = "Ctrl+2";
  std::string settings_key = "Ctrl+/";
  std::string vocabulary_key = "Ctrl+Shift+/";
  std::string quick_input_key = "disable";
  std::string soft_keyboard_key = "Esc";
  bool forbidden_quick_key = false;
  // A leftwards arrow character, not a key name. Where the literal encoding is UTF-8 it is the
  // three bytes E2 86 90, so code that expects one byte per key would misread it.
  std::string show_hide_status_key = "\u2190";
  // The rightwards arrow, E2 86 92 in UTF-8; it differs from the status key in the last byte only.
  std::string show_hide_candidates_key = "\u2192";
  std::string switch_library_key = "disable";
  std::string insert_separator_key = "disable";
  std::string switch_skin_key = "disable";
  std::string simplified_code_key = "j";
  std::string full_half_key = "Shift+Space";
  std::string punctuation_key = "Ctrl+.";

  static ShortcutConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(switch_key),
                      VL_CONFIG_FIELD(reverse_lookup_key),
                      VL_CONFIG_FIELD(scheme_switcher_key),
                      VL_CONFIG_FIELD(auxiliary_menu_key),
                      VL_CONFIG_FIELD(shape_mode_menu_key),
                      VL_CONFIG_FIELD(settings_key),
                      VL_CONFIG_FIELD(vocabulary_key),
                      VL_CONFIG_FIELD(quick_input_key),
                      VL_CONFIG_FIELD(soft_keyboard_key),
                      VL_CONFIG_FIELD(forbidden_quick_key),
                      VL_CONFIG_FIELD(show_hide_status_key),
                      VL_CONFIG_FIELD(show_hide_candidates_key),
                      VL_CONFIG_FIELD(switch_library_key),
                      VL_CONFIG_FIELD(insert_separator_key),
                      VL_CONFIG_FIELD(switch_skin_key),
                      VL_CONFIG_FIELD(simplified_code_key),
                      VL_CONFIG_FIELD(full_half_key),
                      VL_CONFIG_FIELD(punctuation_key)};
  }
  friend bool operator==(const ShortcutConfig&, const ShortcutConfig&) = default;
};

// ------------------------------------------------------------- [status_bar]
struct StatusBarConfig {
  using Self = StatusBarConfig;
  static constexpr std::string_view record_name = "StatusBarConfig";

  StatusBarClickAction click_action = StatusBarClickAction::toggle_chinese_english;

  static StatusBarConfig defaults() { return {}; }
  // The trailing elements of the reader's loop need a tuple even for one key. Class template
  // argument deduction gives a one-element tuple here because the field descriptor is not itself a
  // tuple.
  static constexpr auto fields() { return std::tuple{VL_CONFIG_FIELD(click_action)}; }
  friend bool operator==(const StatusBarConfig&, const StatusBarConfig&) = default;
};

// ------------------------------------ [ui.candidate_style] and custom skins
struct CandidateStyleConfig {
  using Self = CandidateStyleConfig;
  static constexpr std::string_view record_name = "CandidateStyleConfig";

  std::string font_family = "Microsoft YaHei UI";
  std::uint16_t font_size = 22;
  CandidateNumberStyle number_style = CandidateNumberStyle::arabic;
  std::string background_image;
  // Colours are plain strings to the reader, which checks only that the value is a string. A text
  // such as "red" is therefore stored as it stands, and code that turns these into colours has to
  // deal with other forms.
  std::string background_color = "#FBFBFB";
  std::string border_color = "#D8D8D8";
  std::string code_color = "#707070";
  std::string candidate_color = "#202020";
  std::string number_color = "#909090";
  std::string highlight_text_color = "#FFFFFF";
  std::string highlight_background_color = "#0A67E2";
  std::string hint_color = "#909090";
  // Border and corner sizes are eight bits wide, up to 255, while the font and window sizes are
  // sixteen bits, up to 65535. Widening a member changes what the reader accepts, since the reader
  // is chosen by type.
  std::uint8_t border_width = 2;
  std::uint8_t corner_radius = 0;
  std::uint16_t window_width = 0;
  std::uint16_t window_height = 0;

  // Also the base of each custom skin that the type-driven reader builds, so a changed default
  // here shows in saved skins that leave the key out.
  static CandidateStyleConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(font_family),
                      VL_CONFIG_FIELD(font_size),
                      VL_CONFIG_FIELD(number_style),
                      VL_CONFIG_FIELD(background_image),
                      VL_CONFIG_FIELD(background_color),
                      VL_CONFIG_FIELD(border_color),
                      VL_CONFIG_FIELD(code_color),
                      VL_CONFIG_FIELD(candidate_color),
                      VL_CONFIG_FIELD(number_color),
                      VL_CONFIG_FIELD(highlight_text_color),
                      VL_CONFIG_FIELD(highlight_background_color),
                      VL_CONFIG_FIELD(hint_color),
                      VL_CONFIG_FIELD(border_width),
                      VL_CONFIG_FIELD(corner_radius),
                      VL_CONFIG_FIELD(window_width),
                      VL_CONFIG_FIELD(window_height)};
  }
  friend bool operator==(const CandidateStyleConfig&, const CandidateStyleConfig&) = default;
};

// Named skins, ordered by name bytes like every map of the file.
using CandidateSkinMap = std::map<std::string, CandidateStyleConfig>;

// --------------------------------------------------------------------- [ui]
struct UiConfig {
  using Self = UiConfig;
  static constexpr std::string_view record_name = "UiConfig";

  bool show_info = true;
  std::uint8_t info_seconds = 5;
  bool force_cursor_follow = false;
  bool beep_on_error = false;
  bool wave_beep = false;
  bool key_sound = false;
  bool menu_sound = false;
  bool show_speed = false;
  std::uint16_t retiming_span = 15;
  std::uint16_t show_speed_span = 30;
  bool monitor_clipboard = true;
  bool command_enabled = true;
  bool legend = false;
  bool full_view = false;
  bool mouse_candidate_tips = true;
  // Non-ASCII, so it depends on a UTF-8 literal encoding in the same way as the profile name.
  std::string tooltip_font = "宋体";
  std::uint8_t tooltip_chinese_size = 16;
  std::uint8_t tooltip_symbol_size = 16;
  std::string dictionary_file = "Varive汉语词典.db";
  bool candidate_fallback_fonts_enabled = false;
  std::vector<std::string> candidate_fallback_fonts;
  // The style held directly in [ui], apart from the named skins below: reading a skin does not
  // consult it.
  CandidateStyleConfig candidate_style;
  // Each entry is read over CandidateStyleConfig::defaults(). A skin that gives only font_size =
  // 18 thus has the default colours, even when candidate_style in the same file sets others. The
  // skin name is the map key and is not repeated inside the style.
  CandidateSkinMap custom_candidate_skins;
  std::uint8_t settings_page = 0;
  // Part of fields(), and so a key of the file like the rest: a true value that has been written
  // is read back as true until something resets it.
  bool restart_required = false;

  static UiConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(show_info),
                      VL_CONFIG_FIELD(info_seconds),
                      VL_CONFIG_FIELD(force_cursor_follow),
                      VL_CONFIG_FIELD(beep_on_error),
                      VL_CONFIG_FIELD(wave_beep),
                      VL_CONFIG_FIELD(key_sound),
                      VL_CONFIG_FIELD(menu_sound),
                      VL_CONFIG_FIELD(show_speed),
                      VL_CONFIG_FIELD(retiming_span),
                      VL_CONFIG_FIELD(show_speed_span),
                      VL_CONFIG_FIELD(monitor_clipboard),
                      VL_CONFIG_FIELD(command_enabled),
                      VL_CONFIG_FIELD(legend),
                      VL_CONFIG_FIELD(full_view),
                      VL_CONFIG_FIELD(mouse_candidate_tips),
                      VL_CONFIG_FIELD(tooltip_font),
                      VL_CONFIG_FIELD(tooltip_chinese_size),
                      VL_CONFIG_FIELD(tooltip_symbol_size),
                      VL_CONFIG_FIELD(dictionary_file),
                      VL_CONFIG_FIELD(candidate_fallback_fonts_enabled),
                      VL_CONFIG_FIELD(candidate_fallback_fonts),
                      VL_CONFIG_FIELD(candidate_style),
                      VL_CONFIG_FIELD(custom_candidate_skins),
                      VL_CONFIG_FIELD(settings_page),
                      VL_CONFIG_FIELD(restart_required)};
  }
  friend bool operator==(const UiConfig&, const UiConfig&) = default;
};

// ---------------------------------------------------------- [soft_keyboard]
struct SoftKeyboardConfig {
  using Self = SoftKeyboardConfig;
  static constexpr std::string_view record_name = "SoftKeyboardConfig";

  std::uint8_t default_id = 4;
  bool shift_opens = true;
  // Starts empty, and an absent key and an explicit empty string give the same value, so the two
  // cannot be told apart after reading.
  std::string user_symbols;
  std::string user_symbols_shift;

  static SoftKeyboardConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(default_id), VL_CONFIG_FIELD(shift_opens),
                      VL_CONFIG_FIELD(user_symbols), VL_CONFIG_FIELD(user_symbols_shift)};
  }
  friend bool operator==(const SoftKeyboardConfig&, const SoftKeyboardConfig&) = default;
};

// ---------------------------------------------------------------- [history]
struct HistoryConfig {
  using Self = HistoryConfig;
  static constexpr std::string_view record_name = "HistoryConfig";

  bool enabled = false;

  static HistoryConfig defaults() { return {}; }
  // A one-key record can be written as an array as well: history = [true] sets `enabled`, and
  // history = [] leaves the default.
  static constexpr auto fields() { return std::tuple{VL_CONFIG_FIELD(enabled)}; }
  friend bool operator==(const HistoryConfig&, const HistoryConfig&) = default;
};

// ---------------------------------------------------------------- [updates]
struct UpdateConfig {
  using Self = UpdateConfig;
  static constexpr std::string_view record_name = "UpdateConfig";

  // On by default, so a file without an [updates] table reads as true; turning it off takes an
  // explicit false.
  bool automatic = true;

  static UpdateConfig defaults() { return {}; }
  static constexpr auto fields() { return std::tuple{VL_CONFIG_FIELD(automatic)}; }
  friend bool operator==(const UpdateConfig&, const UpdateConfig&) = default;
};

// --------------------------------------------------------------- [advanced]
// `text` is the advanced settings text, itself a TOML document.
struct AdvancedConfig {
  using Self = AdvancedConfig;
  static constexpr std::string_view record_name = "AdvancedConfig";

  // To the reader of velto.toml this is one string, so broken TOML inside it does not stop the
  // outer file from being read. Its content is interpreted when settings() is called.
  std::string text;

  static AdvancedConfig defaults() { return {}; }
  static constexpr auto fields() { return std::tuple{VL_CONFIG_FIELD(text)}; }
  // advanced.hpp: the lenient reading of `text`; never fails.
  AdvancedSettings settings() const;
  friend bool operator==(const AdvancedConfig&, const AdvancedConfig&) = default;
};

// Lead-key commit settings, a table of the advanced settings text.
struct LeadKeyCommit {
  using Self = LeadKeyCommit;
  static constexpr std::string_view record_name = "LeadKeyCommit";

  bool enabled = false;
  // A set of single characters, not one key name. With `enabled` on, a code "ab" starts with the
  // lead key a and applies, while "ba" does not.
  std::string keys = "aiouv";
  bool wait_for_longer_code = true;

  static LeadKeyCommit defaults() { return {}; }
  // The same form as the records of the file, so the generic reader can fill it although Config
  // has no member of this type. Missing keys keep the defaults above.
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(enabled), VL_CONFIG_FIELD(keys),
                      VL_CONFIG_FIELD(wait_for_longer_code)};
  }
  // Whether lead-key commit is on and the code's first character is a lead key.
  bool applies_to(std::string_view code) const noexcept;
  friend bool operator==(const LeadKeyCommit&, const LeadKeyCommit&) = default;
};

// ----------------------------------------------------------------- [legacy]
struct LegacyConfig {
  using Self = LegacyConfig;
  static constexpr std::string_view record_name = "LegacyConfig";

  // Both source members stay unset for a configuration whose text does not give them, which
  // differs from a given empty string.
  std::optional<std::string> source_format;
  std::optional<std::string> source_path;
  // Any keys are accepted here, unlike in the records, where an unlisted key ends the read with an
  // error. The map starts empty.
  TextMap raw_ini;

  static LegacyConfig defaults() { return {}; }
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(source_format), VL_CONFIG_FIELD(source_path),
                      VL_CONFIG_FIELD(raw_ini)};
  }
  friend bool operator==(const LegacyConfig&, const LegacyConfig&) = default;
};

// The one failure of converting a configuration into a document tree: TOML
// integers are signed 64-bit.
enum class ConfigWriteError : std::uint8_t { integer_out_of_range };
// Of the integer types used by these records, only a 64-bit std::size_t can go past the signed
// limit: 9223372036854775807 still fits and one more does not. The largest std::uint32_t,
// 4294967295, fits easily. A new member of type std::size_t therefore brings another way for
// serialize() to fail.
std::string_view message(ConfigWriteError error) noexcept;

// ------------------------------------------------------------ velto.toml
struct Config {
  using Self = Config;
  static constexpr std::string_view record_name = "Config";

  // Through read_record a text without this key counts as version 1, because no key is marked as
  // required there. Raising the default would thus also change what such older texts are taken to
  // be.
  std::uint32_t schema_version = 1;
  ProfileConfig profile;
  // Sub-records are held by value, so copying a Config copies the whole tree and the copy shares
  // nothing with the original.
  CandidateConfig candidates;
  SelectionConfig selection;
  LookupConfig lookup;
  PhraseConfig phrases;
  PinyinLearningConfig pinyin;
  InputConfig input;
  SymbolConfig symbols;
  QuickSymbolsConfig quick_symbols;
  ShortcutConfig shortcuts;
  StatusBarConfig status_bar;
  UiConfig ui;
  SoftKeyboardConfig soft_keyboard;
  HistoryConfig history;
  UpdateConfig updates;
  AdvancedConfig advanced;
  LegacyConfig legacy;

  // An empty velto.toml read through read_record gives exactly this value. It builds all strings,
  // lists and maps of the tree anew, so keep the result rather than calling it repeatedly.
  static Config defaults() { return {}; }
  // A new table needs its member above and its entry here. With the entry missing, a file that
  // contains the table is refused because of an unknown key.
  static constexpr auto fields() {
    return std::tuple{VL_CONFIG_FIELD(schema_version), VL_CONFIG_FIELD(profile),
                      VL_CONFIG_FIELD(candidates),     VL_CONFIG_FIELD(selection),
                      VL_CONFIG_FIELD(lookup),         VL_CONFIG_FIELD(phrases),
                      VL_CONFIG_FIELD(pinyin),         VL_CONFIG_FIELD(input),
                      VL_CONFIG_FIELD(symbols),        VL_CONFIG_FIELD(quick_symbols),
                      VL_CONFIG_FIELD(shortcuts),      VL_CONFIG_FIELD(status_bar),
                      VL_CONFIG_FIELD(ui),             VL_CONFIG_FIELD(soft_keyboard),
                      VL_CONFIG_FIELD(history),        VL_CONFIG_FIELD(updates),
                      VL_CONFIG_FIELD(advanced),       VL_CONFIG_FIELD(legacy)};
  }

  // The document tree of this configuration: one table per record, unset
  // optional keys absent, every other key present. Changes nothing.
  std::expected<TomlTable, ConfigWriteError> serialize() const;

  // config_reader.hpp: reads a velto.toml text exactly, refusing unknown keys.
  static std::expected<Config, TomlReadError> deserialize(std::string_view text);
  // validation.hpp: the first failing rule, as ConfigError::Kind::Invalid.
  std::expected<void, ConfigError> validate() const;
  // config_loading.hpp: strict and lenient loads of a velto.toml text.
  static std::expected<Config, ConfigError> from_toml(std::string_view text);
  // Lenient but still fallible, as the result can hold a ConfigError. Success gives a
  // LenientConfig rather than a Config, so the two loads are not interchangeable at the call site.
  static std::expected<LenientConfig, ConfigError> from_toml_lenient(std::string_view text);
  // A "del" double-symbol key (any ASCII case) becomes "disable".
  void disable_reserved_system_shortcuts();
  // runtime_config.hpp: the shape and pinyin projections.
  RuntimeConfig runtime() const;
  // The argument is separate from input.english_on_open, and as a const member this cannot change
  // the stored setting. The projection is returned by value.
  RuntimeConfig runtime_with_english_on_open(bool english_on_open) const;
  // The pinyin counterpart with the same argument. The plain runtime() takes no such argument, so
  // a caller that wants to pass the English state for pinyin has to come here.
  RuntimeConfig pinyin_runtime_with_english_on_open(bool english_on_open) const;
  // Names of the features whose key collides with the quick-symbol trigger.
  std::vector<std::string> quick_symbol_conflicts() const;

  // A deep comparison of the whole tree, including texts, lists and skins. Any record added as a
  // member needs its own operator==, or this defaulted one becomes deleted and comparisons of
  // Config stop compiling.
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace vl_config
