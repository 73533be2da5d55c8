#pragma once
// Small text tests shared by the shape sentence derivation and the mixed
// lexicon: the table's code alphabet as a set, one-character words, prefixes
// counted in characters, and dense numbers for characters. Codes are nearly
// always ASCII, so every helper walks bytes and decodes only past 0x7F.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
      const auto b = static_cast<unsigned char>(code[pos]);
      if (b < 0x80) {
        if (!ascii_[b]) return false;
        ++pos;
        continue;
      }
      auto c = vl_base::next_scalar(code, pos);
      if (!c || !others_.contains(*c)) return false;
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
  if (word.size() == 1) {
    const auto b = static_cast<unsigned char>(word[0]);
    return b < 0x80 ? std::optional<char32_t>(b) : std::nullopt;
  }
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

// Steps over one character of valid UTF-8 (one byte when malformed).
inline void skip_char(std::string_view text, std::size_t& pos) noexcept {
  if (static_cast<unsigned char>(text[pos]) < 0x80 || !vl_base::next_scalar(text, pos)) ++pos;
}

// The first n characters of a text (all of it when shorter).
inline std::string_view prefix_chars(std::string_view text, std::uint64_t n) noexcept {
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < n && pos < text.size(); ++i) skip_char(text, pos);
  return text.substr(0, pos);
}

// The number of characters of a text; malformed bytes count one each.
inline std::uint64_t char_count(std::string_view text) noexcept {
  std::uint64_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) skip_char(text, pos);
  return count;
}

// Dense numbers 0, 1, 2, … for the characters of one pass over a table, in
// order of first sight; one array access for characters below U+40000.
class CharNumbers {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr char32_t kDirectLimit = 0x40000;

  // The character's number, given on first sight.
  std::uint32_t number(char32_t c) {
    const auto next = static_cast<std::uint32_t>(chars_.size());
    if (c < kDirectLimit) {
      if (c >= direct_.size()) direct_.resize(std::max<std::size_t>(c + 1, direct_.size() * 2), kNone);
      if (direct_[c] == kNone) {
        direct_[c] = next;
        chars_.push_back(c);
      }
      return direct_[c];
    }
    auto [it, inserted] = sparse_.try_emplace(c, next);
    if (inserted) chars_.push_back(c);
    return it->second;
  }
  std::uint32_t find(char32_t c) const noexcept {
    if (c < kDirectLimit) return c < direct_.size() ? direct_[c] : kNone;
    auto it = sparse_.find(c);
    return it == sparse_.end() ? kNone : it->second;
  }
  std::size_t size() const noexcept { return chars_.size(); }
  char32_t character(std::uint32_t number) const noexcept { return chars_[number]; }

 private:
  std::vector<std::uint32_t> direct_;
  std::unordered_map<char32_t, std::uint32_t> sparse_;
  std::vector<char32_t> chars_;
};

}  // namespace vl_engine::shape_text
