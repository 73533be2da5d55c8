/*
 * Ties each enumeration to a table of its spellings, so that a value becomes text and text becomes
 * a value by position alone. The macro writes one EnumInfo specialisation per enumeration, the
 * ConfigEnum concept admits just the types that have one, and the constexpr templates at the end
 * convert through that table. Value and spelling are linked by index only, so an enumerator and
 * its string must be added, removed or moved together.
 */
#pragma once
// The enumerations of velto.toml. Each is stored in the file as the name of
// its value; the names below are in declaration order, so a value's index is
// its position in `EnumInfo<E>::names`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vl_config {

// Has no definition in its general form, so an enumeration without a specialisation fails
// ConfigEnum and the conversions below do not accept it.
template <class E>
struct EnumInfo;  // name (for "enum <name>" texts) and value names

// Like the enumerations below, it gives no enumerator an explicit value, so values run from 0
// without gaps; the casts between value and index rely on that.
enum class InputMode : std::uint8_t { wubi, wubi_pinyin, pinyin, english };
enum class EnterAction : std::uint8_t { clear_composition, commit_code };
enum class StatusBarClickAction : std::uint8_t { toggle_chinese_english, open_function_menu };
enum class CandidateNumberStyle : std::uint8_t {
  none,
  arabic,
  circled_arabic,
  roman,
  chinese,
  parenthesized_chinese,
};
enum class PinyinCodeDisplay : std::uint8_t { input_area, candidate_window, both };
enum class CandidateLayout : std::uint8_t { horizontal, vertical };
enum class CandidateWindowPosition : std::uint8_t {
  caret_follow,
  status_bar_follow,
  mouse_follow,
  mouse_drag_position,
};
enum class ShapeSortOrder : std::uint8_t { fixed, single_first, frequency };
enum class ShapeSentenceMode : std::uint8_t { two_code, full };
enum class SentenceModel : std::uint8_t { standard, advanced };
enum class CharacterScope : std::uint8_t { all, gb18030, general_standard };
enum class AutoPhraseMode : std::uint8_t { disabled, session, save_selected, paged_selection };
enum class PinyinAuxiliaryMode : std::uint8_t { indirect, direct };
enum class PinyinAuxiliaryTable : std::uint8_t {
  natural,
  flypy,
  moqi,
  tiger_first_last,
  wubi_first_two,
  shouyou20,
  shouyou_plus,
  nightingale,
  hanxin,
  custom,
};

// The array takes its length from the strings passed, and that length is the bound the conversions
// check. #E copies the argument as spelled, so a qualified name would put its qualifier into
// `name`.
#define VL_CONFIG_ENUM_INFO(E, ...)                                                  \
  template <>                                                                        \
  struct EnumInfo<E> {                                                               \
    static constexpr std::string_view name = #E;                                     \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});    \
  };

VL_CONFIG_ENUM_INFO(InputMode, "wubi", "wubi_pinyin", "pinyin", "english")
VL_CONFIG_ENUM_INFO(EnterAction, "clear_composition", "commit_code")
VL_CONFIG_ENUM_INFO(StatusBarClickAction, "toggle_chinese_english", "open_function_menu")
VL_CONFIG_ENUM_INFO(CandidateNumberStyle, "none", "arabic", "circled_arabic", "roman", "chinese",
                    "parenthesized_chinese")
VL_CONFIG_ENUM_INFO(PinyinCodeDisplay, "input_area", "candidate_window", "both")
VL_CONFIG_ENUM_INFO(CandidateLayout, "horizontal", "vertical")
VL_CONFIG_ENUM_INFO(CandidateWindowPosition, "caret_follow", "status_bar_follow", "mouse_follow",
                    "mouse_drag_position")
VL_CONFIG_ENUM_INFO(ShapeSortOrder, "fixed", "single_first", "frequency")
VL_CONFIG_ENUM_INFO(ShapeSentenceMode, "two_code", "full")
VL_CONFIG_ENUM_INFO(SentenceModel, "standard", "advanced")
VL_CONFIG_ENUM_INFO(CharacterScope, "all", "gb18030", "general_standard")
VL_CONFIG_ENUM_INFO(AutoPhraseMode, "disabled", "session", "save_selected", "paged_selection")
VL_CONFIG_ENUM_INFO(PinyinAuxiliaryMode, "indirect", "direct")
VL_CONFIG_ENUM_INFO(PinyinAuxiliaryTable, "natural", "flypy", "moqi", "tiger_first_last",
                    "wubi_first_two", "shouyou20", "shouyou_plus", "nightingale", "hanxin",
                    "custom")

#undef VL_CONFIG_ENUM_INFO

template <class E>
concept ConfigEnum = std::is_enum_v<E> && requires {
  EnumInfo<E>::name;
  EnumInfo<E>::names;
};

// The stored name of a value.
template <ConfigEnum E>
constexpr std::string_view enum_name(E value) noexcept {
  // A value outside the table, such as static_cast<InputMode>(9) against 4 names, yields an empty
  // view instead of reading past the array.
  const auto index = static_cast<std::size_t>(value);
  return index < EnumInfo<E>::names.size() ? EnumInfo<E>::names[index] : std::string_view{};
}

// The value with exactly this name (byte for byte), if any.
template <ConfigEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) noexcept {
  // For EnterAction, "commit_code" matches at i = 1 and gives the value 1; "Commit_code" matches
  // nothing.
  for (std::size_t i = 0; i < EnumInfo<E>::names.size(); ++i) {
    if (EnumInfo<E>::names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The value at an index of the declaration order, if any.
template <ConfigEnum E>
constexpr std::optional<E> enum_from_index(std::uint64_t index) noexcept {
  // The bound is tested on the full 64-bit index, before the cast narrows it to 8 bits; otherwise
  // 256 would wrap to 0 and pass as the first value.
  if (index >= EnumInfo<E>::names.size()) return std::nullopt;
  return static_cast<E>(index);
}

}  // namespace vl_config
