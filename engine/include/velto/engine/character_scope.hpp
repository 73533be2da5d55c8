#pragma once
// Character classes behind the configurable character scope of shape tables:
// Han ideographs, the wider set of scope ideographs, the GB 18030 ideograph
// ranges and the Table of General Standard Chinese Characters (2013).
//
// Only texts of exactly one character are ever judged; longer texts pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vl_engine::character_scope {

// Values of `lookup.character_scope`.
inline constexpr std::uint8_t kScopeAll = 0;
inline constexpr std::uint8_t kScopeGb18030 = 1;
inline constexpr std::uint8_t kScopeGeneralStandard = 2;

// 64-bit words of the general-standard bitmap: one bit per code point up to
// U+10FFFF.
inline constexpr std::size_t kBitmapWords = 0x4400;

// CJK Unified Ideographs with Extensions A to J and the two compatibility
// blocks; the unassigned gaps between those ranges are not Han.
constexpr bool is_han(char32_t c) noexcept {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2EE5F) || (c >= 0x2F800 && c <= 0x2FA1F) ||
         (c >= 0x30000 && c <= 0x3347F);
}

// Han plus radicals, strokes, Yi, Tangut, Khitan and Nushu: everything a
// scope may hide.
constexpr bool is_scope_ideograph(char32_t c) noexcept {
  return is_han(c) || (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x31C0 && c <= 0x31EF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0x16FE0 && c <= 0x18DFF) || (c >= 0x1B170 && c <= 0x1B2FF);
}

// The ideograph ranges of GB 18030 (scope 1): Han without Extension I's
// tail from U+2EBF0 and without Extensions G onwards.
constexpr bool is_gb18030_ideograph(char32_t c) noexcept {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2EBEF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The embedded list of the 8105 general-standard characters, one per line in
// the table's order (levels 1, 2 and 3).
std::string_view general_standard_text() noexcept;

// The 125 characters outside the general-standard set that
// `contains_uncommon_han` still treats as common, in their fixed order.
std::u32string_view extra_common_characters() noexcept;

// The process-wide bitmap of the general-standard set, built on first use
// (thread-safe) and never changed afterwards. kBitmapWords words.
std::span<const std::uint64_t> general_standard_bitmap() noexcept;

// Membership in the general-standard set. Does not check that `c` is an
// ideograph.
bool is_general_standard_han(char32_t c) noexcept;

// Exactly one character, a scope ideograph outside the general-standard set.
bool is_single_non_general_han(std::string_view text) noexcept;

// Some scope ideograph of the text is neither general-standard nor one of the
// extra common characters.
bool contains_uncommon_han(std::string_view text) noexcept;

// Whether a shape candidate's text may be shown under `scope` (0 all,
// 1 gb18030, 2 general_standard; any other value behaves as 2).
bool shape_candidate_matches_scope(std::string_view text, std::uint8_t scope) noexcept;

// The composition's last step over a candidate list (any type with a `text`
// member holding UTF-8). With scope 0 the list is returned untouched. When
// nothing passes and `search_non_general_on_empty` is set for a non-empty
// code, the rare single characters of the list stand in for it.
template <typename Candidate>
std::vector<Candidate> filter_candidates(std::vector<Candidate> candidates, std::uint8_t scope,
                                         bool search_non_general_on_empty, std::string_view code) {
  if (scope == kScopeAll) return candidates;
  // Filtered in place: this runs after every key, so nothing is copied.
  const auto passes = [scope](const Candidate& c) { return shape_candidate_matches_scope(c.text, scope); };
  const bool any_passes = std::any_of(candidates.begin(), candidates.end(), passes);
  if (any_passes || !search_non_general_on_empty || code.empty()) {
    std::erase_if(candidates, [&](const Candidate& c) { return !passes(c); });
  } else {
    std::erase_if(candidates, [](const Candidate& c) { return !is_single_non_general_han(c.text); });
  }
  return candidates;
}

}  // namespace vl_engine::character_scope
