#include "velto/engine/character_scope.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_engine::character_scope {

namespace detail {
// Generated at build time from the Unihan database (kTGH, 2013 table).
extern const char kGeneralStandardText[];
extern const std::size_t kGeneralStandardTextSize;
// The same characters as code points, in the same order.
extern const char32_t kGeneralStandardCodePoints[];
extern const std::size_t kGeneralStandardCount;
}  // namespace detail

namespace {

// Mostly radicals and components, plus some traditional and variant forms.
constexpr std::u32string_view kExtraCommon =
    U"磺硷矽丌丨丿乇丶匚刂冂亻佧氽勹亠冫冖讠诶谘卩阝阢廴凵厶垅坶堀艹茇菸廾扌拚挢捱揲揞揎摺擗甙咭哜囗囝後彡犭猓猸"
    U"夂饣馀庀忄丬氵沲渖宀辶彐弪屮嬲纟缍缋缏巛楱榀榘軎攴搿攵肜朊膣膪臁欷飚熳灬礻憝肀泶砩砦礤钅钶钸镙镟疒痖窆衤"
    U"疋虍蚵螓蟓蠛箝簦舡舨糸麴醣跫謦鲶鳆鳋髟齄";
static_assert(kExtraCommon.size() == 125);

// Sorted once at compile time so the rare lookup is a binary search.
constexpr auto kExtraCommonSorted = [] {
  std::array<char32_t, kExtraCommon.size()> sorted{};
  std::copy(kExtraCommon.begin(), kExtraCommon.end(), sorted.begin());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}();

bool is_extra_common(char32_t c) noexcept {
  return std::binary_search(kExtraCommonSorted.begin(), kExtraCommonSorted.end(), c);
}

using Bitmap = std::array<std::uint64_t, kBitmapWords>;

// From the code points rather than the text: decoding the text and
// skipping its line breaks was some 2 M instructions, most of a process's
// first key.
void fill_bitmap(Bitmap& words) {
  for (std::size_t i = 0; i < detail::kGeneralStandardCount; ++i) {
    const char32_t c = detail::kGeneralStandardCodePoints[i];
    const std::size_t word = c / 64;
    if (word < words.size()) words[word] |= std::uint64_t{1} << (c % 64);
  }
}

const Bitmap& bitmap() noexcept {
  // Zero in static storage, so only the pages that get bits are ever
  // touched (a few of its 136 KiB); concurrent first users wait for one fill.
  static constinit Bitmap words{};
  static const bool filled = (fill_bitmap(words), true);
  (void)filled;
  return words;
}

bool in_bitmap(const Bitmap& words, char32_t c) noexcept {
  const std::size_t word = c >> 6;
  return word < words.size() && ((words[word] >> (c & 63)) & 1) != 0;
}

// The only character of a one-character text; none for empty texts, longer
// texts and malformed bytes.
std::optional<char32_t> single_character(std::string_view text) noexcept {
  std::size_t pos = 0;
  auto c = vl_base::next_scalar(text, pos);
  if (!c || pos != text.size()) return std::nullopt;
  return c;
}

}  // namespace

std::string_view general_standard_text() noexcept {
  return {detail::kGeneralStandardText, detail::kGeneralStandardTextSize};
}

std::u32string_view extra_common_characters() noexcept { return kExtraCommon; }

std::span<const std::uint64_t> general_standard_bitmap() noexcept { return bitmap(); }

bool is_general_standard_han(char32_t c) noexcept { return in_bitmap(bitmap(), c); }

bool is_single_non_general_han(std::string_view text) noexcept {
  auto c = single_character(text);
  return c && is_scope_ideograph(*c) && !is_general_standard_han(*c);
}

bool contains_uncommon_han(std::string_view text) noexcept {
  // Asked of every candidate on every key, and a long sentence's characters
  // are most of what a key reads: the bitmap is looked up once, and a
  // three-byte character whose bit is set is passed over without decoding
  // it first (no set bit is an overlong form or a surrogate).
  const Bitmap& words = bitmap();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Up to here a three-byte form fits before the end.
  const std::size_t three_fit = n >= 3 ? n - 2 : 0;
  std::size_t pos = 0;
  while (pos < n) {
    const unsigned b0 = s[pos];
    if ((b0 & 0xF0) == 0xE0 && pos < three_fit) {
      const unsigned b1 = s[pos + 1];
      const unsigned b2 = s[pos + 2];
      if (((b1 ^ 0x80) | (b2 ^ 0x80)) < 0x40 && ((words[((b0 & 0x0F) << 6) | (b1 & 0x3F)] >> (b2 & 0x3F)) & 1) != 0) {
        pos += 3;
        continue;
      }
    } else if (b0 < 0x80) {
      ++pos;
      continue;
    }
    // Everything else as the scalars read: a malformed byte is U+FFFD,
    // never an ideograph, and stepped over alone.
    char32_t c = 0;
    const std::size_t length = vl_base::detail::scalar_at(s, n, pos, c);
    if (length == 0) {
      ++pos;
      continue;
    }
    if (!in_bitmap(words, c) && is_scope_ideograph(c) && !is_extra_common(c)) return true;
    pos += length;
  }
  return false;
}

bool shape_candidate_matches_scope(std::string_view text, std::uint8_t scope) noexcept {
  // Empty texts, longer texts and non-ideographs always pass.
  auto c = single_character(text);
  if (!c || !is_scope_ideograph(*c)) return true;
  switch (scope) {
    case kScopeAll:
      return true;
    case kScopeGb18030:
      return is_gb18030_ideograph(*c);
    default:
      return is_general_standard_han(*c);
  }
}

}  // namespace vl_engine::character_scope
