#pragma once
// What the router, the composition and the engine session receive of the
// configuration: a plain record projected once per session opening, owning
// all its texts. Two projections exist, one for shape-code tables and one for
// pinyin tables (`Config::runtime*` and `Config::pinyin_runtime_with_english_on_open`).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/config/enums.hpp"
#include "velto/config/quick_datetime.hpp"
#include "velto/config/records.hpp"

namespace vl_config {

// The key texts the router matches, copied unparsed.
struct RuntimeKeyBindings {
  std::string second_key;
  std::string third_key;
  std::string next_page_key;
  std::string previous_page_key;
  std::vector<std::string> next_page_aliases;
  std::vector<std::string> previous_page_aliases;
  std::string first_page_key;
  std::string last_page_key;
  std::string delete_candidate_key;
  std::string quick_delete_first_key;
  std::string rare_or_pinyin_key;
  std::string switch_key;
  std::string cn_en_key;
  std::string smart_delete_key;
  std::string delete_word_key;
  std::string double_symbol_key;
  std::string switch_set_key;
  std::string manual_add_word_key;
  std::string add_word_key;
  std::string alt_add_word_key;
  std::string full_half_key;
  std::string punctuation_key;

  friend bool operator==(const RuntimeKeyBindings&, const RuntimeKeyBindings&) = default;
};

struct RuntimeConfig {
  // Candidates and paging.
  std::size_t page_size = 0;
  std::size_t prefix_hint_limit = 0;
  std::size_t space_candidate = 0;
  std::size_t full_code_length = 0;
  std::size_t first_candidate_commit_code_length = 0;
  std::size_t punctuation_commit_from_code_length = 0;
  AutoSelectConfig auto_select;
  bool phrase_association = false;
  bool show_prefix_hints = false;
  bool shape_completion_candidates = false;
  bool phrase_on_full_code = false;
  bool single_word_only = false;
  bool new_code_commit = false;
  bool punctuation_commit = false;
  bool thirty_key_mode = false;
  ShapeSortOrder shape_candidate_order = ShapeSortOrder::fixed;
  ShapeSortOrder shape_prefix_hint_order = ShapeSortOrder::fixed;

  // Lookup.
  bool include_rare_characters = false;
  bool search_non_general_on_empty = false;
  CharacterScope character_scope = CharacterScope::all;
  bool temporary_rare_after_code = false;
  bool pinyin_switch_auto_return = false;
  std::uint32_t pinyin_switch_auto_return_after = 0;
  bool tolerant_codes = false;
  bool switch_set_requires_control = false;
  std::size_t clear_code_length = 0;
  std::optional<char32_t> wildcard;

  // Learning and phrases.
  AutoPhraseMode auto_learn = AutoPhraseMode::disabled;
  bool auto_adjust = false;
  bool persistent_frequency = false;
  bool phrase_frequency = false;
  std::uint32_t frequency_promote_after = 0;
  std::uint32_t auto_phrase_save_after = 0;
  bool repeat_input = false;
  bool pinyin_mode = false;
  bool lexicon_abbreviations = false;
  bool user_abbreviations = false;

  // Input and symbols.
  bool english_on_open = false;
  EnterAction enter_action = EnterAction::commit_code;
  bool switch_to_english_commits = false;
  std::vector<std::string> auto_english_prefixes;
  bool symbols_smart = false;
  bool symbols_chinese = false;
  bool symbols_full_width = false;
  bool half_width_full_space = false;
  std::string half_width_after_number;
  std::map<char32_t, std::string> punctuation;
  bool shift_selection = false;
  bool right_shift_selects_second = false;
  bool toggle_common_candidate = false;
  bool promote_candidate = false;
  QuickSymbolsConfig quick_symbols;
  RuntimeKeyBindings key_bindings;
  std::optional<std::string> trigger_code;

  // Advanced settings.
  LeadKeyCommit lead_key_commit;
  QuickDateTime quick_datetime;

  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

enum class SupplementalQueryDomain : std::uint8_t {
  Supplemental,    // searched as a separate source
  StandardPinyin,  // keyed by standard pinyin, searched after the main index
};

// The supplemental lexicons a pinyin session loads, paths relative to the
// tables directory, in byte order of the paths.
std::vector<std::pair<std::string, SupplementalQueryDomain>> enabled_supplemental_lexicons(
    const PinyinLearningConfig& pinyin);

SupplementalQueryDomain supplemental_query_domain(std::string_view path);

}  // namespace vl_config
