/*
 * Flattens the sectioned configuration into one RuntimeConfig value, first for shape input and
 * then, by overriding fields of that result, for pinyin input. Separate functions report which
 * keys collide with the quick symbol trigger and work out which supplemental lexicons are enabled
 * and how each is queried. Nothing is kept between calls: results come from the Config or the
 * arguments alone.
 */
#include "velto/config/runtime_config.hpp"

#include "velto/config/advanced.hpp"

#include <algorithm>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_config {
namespace {

// An explicit no-candidate length wins. With that at 0, clear_on_error true and a minimum of 4 the
// result is 4, but turning on temporary_rare_after_code makes it 0, as does leaving clear_on_error
// off.
std::size_t clear_code_length(const LookupConfig& lookup) {
  if (lookup.clear_on_no_candidate_code_length != 0) return lookup.clear_on_no_candidate_code_length;
  if (lookup.clear_on_error && !lookup.temporary_rare_after_code) return lookup.error_clear_minimum_code_length;
  return 0;
}

// "@" and "&" are punctuation keys only under the legacy key mapping.
std::map<char32_t, std::string> punctuation_map(const SymbolConfig& symbols) {
  std::map<char32_t, std::string> out;
  for (const auto& [key, output] : symbols.mapping) {
    if (!symbols.legacy_varive_key_mapping && (key == "@" || key == "&")) continue;
    std::size_t pos = 0;
    // Validation guarantees one character per key; anything else is skipped.
    const auto c = vl_base::next_scalar(key, pos);
    // Decoding moves pos past the first character, so a pos short of the size means more text
    // follows: "ab" stops at 1 of 2 and is dropped.
    if (c && pos == key.size()) out.emplace(*c, output);
  }
  return out;
}

// Gathers keys from several config sections, copying them as written with no trimming. Designated
// initializers must follow the member order of RuntimeKeyBindings, so a new key has to be slotted
// in at its declared position.
RuntimeKeyBindings key_bindings(const Config& config) {
  const SelectionConfig& s = config.selection;
  return RuntimeKeyBindings{
      .second_key = s.second_key,
      .third_key = s.third_key,
      .next_page_key = s.next_page_key,
      .previous_page_key = s.previous_page_key,
      .next_page_aliases = s.next_page_aliases,
      .previous_page_aliases = s.previous_page_aliases,
      .first_page_key = s.first_page_key,
      .last_page_key = s.last_page_key,
      .delete_candidate_key = s.delete_candidate_key,
      .quick_delete_first_key = s.quick_delete_first_key,
      .rare_or_pinyin_key = config.lookup.rare_or_pinyin_key,
      .switch_key = config.shortcuts.switch_key,
      .cn_en_key = config.input.cn_en_key,
      .smart_delete_key = config.symbols.smart_delete_key,
      .delete_word_key = config.phrases.delete_word_key,
      .double_symbol_key = config.symbols.double_symbol_key,
      .switch_set_key = config.lookup.switch_set_key,
      .manual_add_word_key = config.phrases.manual_add_word_key,
      .add_word_key = config.phrases.add_word_key,
      .alt_add_word_key = config.phrases.alt_add_word_key,
      .full_half_key = config.shortcuts.full_half_key,
      .punctuation_key = config.shortcuts.punctuation_key,
  };
}

// Double-pinyin tables take their abbreviation switches from [pinyin]; full
// pinyin always abbreviates.
bool uses_double_pinyin_switches(const ProfileConfig& profile) {
  if (!profile.pinyin_table) return false;
  const std::string& table = *profile.pinyin_table;
  // An exact match with the profile's double-pinyin table settles it whatever the name looks like;
  // the name search below is the fallback for other tables.
  if (profile.pinyin_double_table && *profile.pinyin_double_table == table) return true;
  std::string lowered = table;
  for (char& c : lowered) {
    // Only ASCII capitals change, so "MyDouble" becomes "mydouble" while the bytes of UTF-8
    // Chinese names stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lowered.find("double") != std::string::npos || table.find("双拼") != std::string::npos;
}

// White space is trimmed from the key alone, so a key of " ; " matches the trigger ";", whereas
// the trigger is compared exactly as configured.
bool key_is(std::string_view key, std::string_view trigger) { return vl_base::trim_white_space(key) == trigger; }

}  // namespace

RuntimeConfig Config::runtime() const { return runtime_with_english_on_open(input.english_on_open); }

// Builds the shape-input settings, with the caller choosing the opening language state instead of
// the stored input.english_on_open. The pinyin variant starts from this result, so a field added
// here also reaches pinyin sessions unless it is overridden there.
RuntimeConfig Config::runtime_with_english_on_open(bool english_on_open) const {
  const CandidateConfig& c = candidates;
  RuntimeConfig r;
  r.page_size = c.page_size;
  r.prefix_hint_limit = c.prefix_hint_limit;
  r.space_candidate = selection.space_candidate;
  r.full_code_length = c.full_code_length;
  r.first_candidate_commit_code_length = c.first_candidate_commit_code_length;
  r.punctuation_commit_from_code_length = c.punctuation_commit_from_code_length;
  r.auto_select = c.auto_select;
  r.phrase_association = c.shape_phrase_association_enabled;
  r.show_prefix_hints = c.show_prefix_hints;
  r.shape_completion_candidates = c.shape_completion_candidates;
  r.phrase_on_full_code = c.phrase_on_full_code;
  r.single_word_only = c.single_word_only;
  r.new_code_commit = c.new_code_commit;
  r.punctuation_commit = c.punctuation_commit;
  r.thirty_key_mode = c.thirty_key_mode;
  r.shape_candidate_order = c.shape_candidate_order;
  r.shape_prefix_hint_order = c.shape_prefix_hint_order;

  // The flag is inverted: normal_only set to true gives false here. The pinyin variant leaves this
  // field alone, so normal_only still applies there even though its character scope is widened to
  // all.
  r.include_rare_characters = !lookup.normal_only;
  r.search_non_general_on_empty = lookup.search_non_general_on_empty;
  r.character_scope = lookup.character_scope;
  r.temporary_rare_after_code = lookup.temporary_rare_after_code;
  r.pinyin_switch_auto_return = lookup.pinyin_switch_auto_return;
  r.pinyin_switch_auto_return_after = lookup.pinyin_switch_auto_return_after;
  r.tolerant_codes = lookup.tolerant_codes;
  r.switch_set_requires_control = lookup.switch_set_requires_control;
  r.clear_code_length = clear_code_length(lookup);
  if (lookup.free_wildcard_enabled) r.wildcard = U'*';

  r.auto_learn = phrases.auto_learn;
  r.auto_adjust = phrases.auto_adjust;
  r.persistent_frequency = false;  // shape sessions never keep frequencies across sessions
  r.phrase_frequency = phrases.phrase_frequency;
  r.frequency_promote_after = phrases.frequency_promote_after;
  r.auto_phrase_save_after = phrases.auto_phrase_save_after;
  r.repeat_input = phrases.repeat_input;
  r.pinyin_mode = false;
  r.lexicon_abbreviations = false;
  r.user_abbreviations = false;

  r.english_on_open = english_on_open;
  r.enter_action = input.enter_action;
  r.switch_to_english_commits = input.switch_to_english_commits;
  r.auto_english_prefixes = input.auto_english_prefixes;
  r.symbols_smart = symbols.smart;
  r.symbols_chinese = symbols.chinese;
  r.symbols_full_width = symbols.full_width;
  r.half_width_full_space = symbols.half_width_full_space;
  r.half_width_after_number = symbols.half_width_after_number;
  r.punctuation = punctuation_map(symbols);
  r.shift_selection = selection.shift_selection;
  r.right_shift_selects_second = selection.right_shift_selects_second;
  r.toggle_common_candidate = selection.toggle_common_candidate;
  r.promote_candidate = selection.promote_candidate;
  r.quick_symbols = quick_symbols;
  r.key_bindings = key_bindings(*this);
  r.trigger_code = std::nullopt;

  // A faulty advanced settings text never stops a session: each faulty part
  // falls back to its defaults.
  AdvancedSettings advanced_parts = advanced.settings();
  // The parts are moved out of a local AdvancedSettings object, so the const Config is left
  // unchanged.
  r.lead_key_commit = std::move(advanced_parts.lead_key_commit);
  r.quick_datetime = std::move(advanced_parts.quick_datetime);
  return r;
}

// Overrides must come after the shape settings are built, or they would be overwritten. Whatever
// is not reassigned, such as key bindings, punctuation, quick symbols and the Enter action, stays
// the same as for shape input.
RuntimeConfig Config::pinyin_runtime_with_english_on_open(bool english_on_open) const {
  RuntimeConfig r = runtime_with_english_on_open(english_on_open);
  r.page_size = pinyin.page_size;
  // Keeps the space key's candidate within the pinyin page: a setting of 5 with a page size of 3
  // becomes 3. The shape value is passed on without this limit.
  r.space_candidate = std::min(selection.space_candidate, pinyin.page_size);
  r.first_candidate_commit_code_length = 0;
  r.punctuation_commit_from_code_length = 0;
  // Clears just the switch; the other auto_select values carry over from the shape settings.
  r.auto_select.enabled = false;
  r.phrase_association = candidates.pinyin_phrase_association_enabled;
  r.show_prefix_hints = false;
  r.shape_completion_candidates = false;
  r.new_code_commit = false;
  r.thirty_key_mode = false;
  r.shape_candidate_order = ShapeSortOrder::fixed;
  r.shape_prefix_hint_order = ShapeSortOrder::fixed;

  r.search_non_general_on_empty = false;
  r.character_scope = CharacterScope::all;
  r.tolerant_codes = false;
  r.clear_code_length = 0;
  r.wildcard = std::nullopt;

  r.auto_learn = pinyin.auto_learn;
  r.auto_adjust = false;
  r.persistent_frequency = pinyin.persistent_frequency;
  r.phrase_frequency = false;
  r.frequency_promote_after = pinyin.frequency_promote_after;
  r.auto_phrase_save_after = pinyin.auto_phrase_save_after;
  r.pinyin_mode = true;
  const bool double_pinyin = uses_double_pinyin_switches(profile);
  // A double-pinyin table with its lexicon switch off gets false here, while a full-pinyin table
  // gets true whatever that switch says.
  r.lexicon_abbreviations = double_pinyin ? pinyin.double_pinyin_lexicon_abbreviations_enabled : true;
  r.user_abbreviations = double_pinyin ? pinyin.double_pinyin_user_abbreviations_enabled : true;

  // Lead key commit is turned off for pinyin, but quick_datetime from the same advanced settings
  // remains in effect.
  r.lead_key_commit.enabled = false;
  return r;
}

// Returns display names for the functions that share the quick symbol trigger, or an empty list
// when quick symbols are disabled. One trigger can yield several names, in the order of the
// checks, and the configuration itself is not altered.
std::vector<std::string> Config::quick_symbol_conflicts() const {
  std::vector<std::string> names;
  if (!quick_symbols.enabled) return names;
  const std::string_view t = quick_symbols.trigger;
  // The pointers refer to strings inside this Config and are used just within the call, so no key
  // is copied. A new shortcut that could clash needs a row here to be reported.
  const std::pair<const std::string*, std::string_view> keys[] = {
      {&selection.first_page_key, "首页"},
      {&selection.last_page_key, "末页"},
      {&selection.delete_candidate_key, "候选删词键"},
      {&selection.quick_delete_first_key, "快速删除首选"},
      {&lookup.rare_or_pinyin_key, "临时拼音／生僻字"},
      {&shortcuts.switch_key, "临时英文"},
      {&shortcuts.scheme_switcher_key, "方案选择"},
      {&shortcuts.settings_key, "打开设置"},
      {&shortcuts.vocabulary_key, "词库管理"},
      {&shortcuts.full_half_key, "全角／半角"},
      {&shortcuts.punctuation_key, "中英文标点"},
      {&input.cn_en_key, "中英文切换"},
      {&phrases.manual_add_word_key, "剪贴板造词"},
  };
  for (const auto& [key, name] : keys) {
    if (key_is(*key, t)) names.emplace_back(name);
  }
  const PinyinAuxiliaryConfig& aux = pinyin.auxiliary;
  // The auxiliary trigger counts only in indirect mode, and it is compared exactly, without the
  // trimming that key_is applies to the table above.
  if (aux.enabled && aux.mode == PinyinAuxiliaryMode::indirect && aux.trigger == t) names.emplace_back("双拼辅助码");
  if (t == "'") names.emplace_back("拼音音节分隔符");
  // Mirrors the runtime settings, where the wildcard becomes '*' only if free_wildcard_enabled is
  // set. The next check likewise follows punctuation_map, which drops "@" and "&" unless the
  // legacy mapping is on.
  if (t == "*" && lookup.free_wildcard_enabled) names.emplace_back("形码通配符");
  if ((t == "@" || t == "&") && symbols.legacy_varive_key_mapping) names.emplace_back("Varive旧式标点映射");
  return names;
}

// Classifies a lexicon by file name, ignoring ASCII case and slash direction:
// "D:\Data\Morla-Emoji.mb" is compared as "d:/data/morla-emoji.mb" and gives StandardPinyin. The
// slash in each suffix demands a whole file name after a directory, so "x/my-morla-emoji.mb" gives
// Supplemental.
SupplementalQueryDomain supplemental_query_domain(std::string_view path) {
  std::string normal(path);
  for (char& c : normal) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (std::string_view name : {"/morla-latest-source.mb", "/morla-emoji.mb", "/morla-kaomoji.mb"}) {
    if (normal.ends_with(name)) return SupplementalQueryDomain::StandardPinyin;
  }
  return SupplementalQueryDomain::Supplemental;
}

std::vector<std::pair<std::string, SupplementalQueryDomain>> enabled_supplemental_lexicons(
    const PinyinLearningConfig& pinyin) {
  // Keyed by path, so a repeated path yields one entry and the result comes out sorted by path,
  // not in configured order. Paths are compared as written: a backslash and a forward slash
  // spelling of one file remain two entries.
  std::map<std::string, SupplementalQueryDomain> chosen;
  if (pinyin.supplemental_lexicons_enabled) {
    for (const std::string& path : pinyin.supplemental_lexicons) {
      chosen.insert_or_assign(path, supplemental_query_domain(path));
    }
  }
  // The bundled lexicons have their own switches and are added even when
  // supplemental_lexicons_enabled is false.
  const std::pair<bool, std::string_view> bundled[] = {
      {pinyin.latest_lexicon_enabled, "supplemental/morla-latest-source.mb"},
      {pinyin.emoji_candidates_enabled, "supplemental/morla-emoji.mb"},
      {pinyin.kaomoji_candidates_enabled, "supplemental/morla-kaomoji.mb"},
  };
  for (const auto& [enabled, path] : bundled) {
    // Runs after the configured paths, so a bundled path that was also listed there keeps a single
    // entry with the StandardPinyin domain.
    if (enabled) chosen.insert_or_assign(std::string(path), SupplementalQueryDomain::StandardPinyin);
  }
  return {chosen.begin(), chosen.end()};
}

}  // namespace vl_config
