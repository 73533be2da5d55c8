#pragma once
// Small text tests shared by the shape sentence derivation and the mixed
// lexicon: the table's code alphabet as a set, one-character words, and
// prefixes counted in characters.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::shape_text {

// The characters of a table's code alphabet.
class AlphabetSet {
 public:
  explicit AlphabetSet(const index::Index& table) {
    for (char32_t c : table.alphabet) {
      if (c < 0x80) {
        ascii_[c] = true;
      } else {
        others_.insert(c);
      }
      empty_ = false;
    }
  }
  bool empty() const noexcept { return empty_; }
  bool contains(char32_t c) const noexcept { return c < 0x80 ? ascii_[c] : others_.contains(c); }

  // Every character of the code is in the set (false for malformed UTF-8).
  bool holds_all(std::string_view code) const noexcept {
    std::size_t pos = 0;
    while (pos < code.size()) {
      auto c = vl_base::next_scalar(code, pos);
      if (!c || !contains(*c)) return false;
    }
    return true;
  }

 private:
  std::array<bool, 0x80> ascii_{};
  std::unordered_set<char32_t> others_;
  bool empty_ = true;
};

// The character of a one-character word; none for any other word.
inline std::optional<char32_t> single_character(std::string_view word) noexcept {
  std::size_t pos = 0;
  auto c = vl_base::next_scalar(word, pos);
  if (!c || pos != word.size()) return std::nullopt;
  return c;
}

constexpr bool is_lower_ascii(char c) noexcept { return c >= 'a' && c <= 'z'; }

// A non-empty code led by a-z whose characters all belong to the alphabet.
inline bool qualifies(std::string_view code, const AlphabetSet& alphabet) noexcept {
  return !code.empty() && is_lower_ascii(code.front()) && !alphabet.empty() && alphabet.holds_all(code);
}

// The first n characters of a valid UTF-8 text (all of it when shorter).
inline std::string_view prefix_chars(std::string_view text, std::uint64_t n) noexcept {
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < n && pos < text.size(); ++i) {
    if (!vl_base::next_scalar(text, pos)) return text;
  }
  return text.substr(0, pos);
}

}  // namespace vl_engine::shape_text
