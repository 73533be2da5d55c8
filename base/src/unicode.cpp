/*
 * Classifies and transforms UTF-8 text with the help of sorted lookup tables. The text functions
 * decode one scalar at a time with next_scalar and differ in how they treat bytes that do not
 * decode: lowering copies them, the control check counts them as a hit, the bidi check steps over
 * them and trimming stops at them. is_display_name combines the checks with a length limit.
 */
#include "velto/base/unicode.hpp"

#include <algorithm>
#include <iterator>

#include "velto/base/utf8.hpp"
#include "unicode_tables.inc"

namespace vl_base {

namespace {

template <std::size_t N>
bool in_ranges(const tables::Range (&ranges)[N], char32_t c) noexcept {
  // Finds the first range that starts after c, so just the range before it can contain c. This
  // needs the table sorted, with no overlaps.
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t v, const tables::Range& r) { return v < r.first; });
  if (it == std::begin(ranges)) return false;
  --it;
  return c >= it->first && c <= it->last;
}

}  // namespace

bool is_white_space(char32_t c) noexcept { return in_ranges(tables::kWhiteSpace, c); }

bool is_alphanumeric(char32_t c) noexcept { return in_ranges(tables::kAlphanumeric, c); }

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  const auto* end = std::end(tables::kLower);
  const auto* it = std::lower_bound(std::begin(tables::kLower), end, c,
                                    [](const tables::LowerEntry& e, char32_t v) { return e.code < v; });
  if (it == end || it->code != c) {
    append_utf8(out, c);
    return;
  }
  // One scalar may lower to several, so the entry carries a count.
  for (unsigned i = 0; i < it->count; ++i) append_utf8(out, it->lower[i]);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto c = next_scalar(text, pos);
    if (!c) {
      out.push_back(text[start]);
      pos = start + 1;
      continue;
    }
    append_lower(out, *c);
  }
  return out;
}

bool has_control_character(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = next_scalar(text, pos);
    if (!c || is_control(*c)) return true;
  }
  return false;
}

bool has_bidi_control(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = next_scalar(text, pos);
    if (!c) {
      ++pos;
    } else if (is_bidi_control(*c)) {
      return true;
    }
  }
  return false;
}

bool is_display_name(std::string_view name) noexcept {
  const std::string_view trimmed = trim_white_space(name);
  // The limit of 80 counts scalars after trimming, while the bidi check covers the untrimmed name.
  return !trimmed.empty() && scalar_count(trimmed) <= 80 && !has_control_character(trimmed) &&
         !has_bidi_control(name);
}

// The result is a view into `text` and lives no longer than its bytes.
std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t p = begin;
    auto c = next_scalar(text, p);
    if (!c || !is_white_space(*c)) break;
    begin = p;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the previous scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    auto c = next_scalar(text, p);
    // p != end means the bytes before `end` are not exactly one scalar, for example after a stray
    // continuation byte, so trimming stops there.
    if (!c || p != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vl_base
