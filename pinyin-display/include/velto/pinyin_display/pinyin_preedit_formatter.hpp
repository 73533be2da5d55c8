#pragma once
// The text shown in the preedit while the user types pinyin: double-pinyin
// key pairs decoded to full pinyin ("nihk" → "ni hao", an auxiliary code
// after the trigger kept: "nihk/ab" → "ni hao/ab"), full pinyin cut into
// syllables ("zhongguo" → "zhong guo"), and anything it cannot handle as
// typed. Built once per session, read-only afterwards.
#include <optional>
#include <string>
#include <string_view>

#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

namespace vl_pinyin_display {

class PinyinPreeditFormatter {
 public:
  // Nothing when the code is to be shown as typed: with display pinyin and
  // separators both off, or when key pairs cannot be decoded and
  // separators are off. Without a mapper the one the table name selects
  // is used; a mapper without a decoder is dropped.
  static std::optional<PinyinPreeditFormatter> for_selected_table_with_mapper(
      std::string_view table_name, bool display_pinyin, bool separator_enabled, std::string_view separator,
      std::optional<vl_pinyin_learning::PinyinLearningMapper> mapper);

  // Keeps "/" or "," as the auxiliary-code trigger; any other character
  // (";" included) means none.
  PinyinPreeditFormatter with_auxiliary_trigger(std::optional<char32_t> trigger) &&;

  std::string format(std::string_view text) const;

  bool double_pinyin() const noexcept { return double_pinyin_; }
  bool display_pinyin() const noexcept { return display_pinyin_; }
  const std::string& separator() const noexcept { return separator_; }
  std::optional<char32_t> auxiliary_trigger() const noexcept { return auxiliary_trigger_; }

 private:
  PinyinPreeditFormatter() = default;
  std::string shown(std::string_view keys) const;
  std::string pair_path(std::string_view tail) const;
  std::string trigger_path(std::string_view tail) const;

  // The template's rules with every one- and two-key string decoded; only
  // when there is a template and no mapper decodes.
  std::optional<vl_pinyin_learning::DoublePinyinDecoder> rules_;
  std::string separator_;
  std::optional<vl_pinyin_learning::PinyinLearningMapper> mapper_;
  std::optional<char32_t> auxiliary_trigger_;
  bool double_pinyin_ = false;
  bool display_pinyin_ = false;
};

// Cuts lower-case full pinyin into the fewest syllables, longer ones first
// where counts tie, and joins them with the separator ("xian" stays one
// syllable, "fangan" is "fang an"). A last piece may be the beginning of a
// syllable ("nih" → "ni h"); apostrophes split the text and are replaced by
// the separator. Text that is not lower-case letters, or that cannot be
// cut, comes back unchanged.
std::string format_full_pinyin(std::string_view text, std::string_view separator);

}  // namespace vl_pinyin_display
