// Main codes, other codes and the exact-prefix set of a shape table's
// characters.
#include <algorithm>

#include "shape/code_text.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_engine::shape_sentence {

using shape_text::AlphabetSet;
using shape_text::prefix_chars;
using shape_text::qualifies;
using shape_text::single_character;

// Maps each single character to the first n characters of its longest qualifying code. With n = 2,
// rows "gg" and "ggtt" leave "ggtt" as the longest, which is cut to "gg".
MainCodes shape_prefix_map(const index::Index& table, std::uint64_t n) {
  const AlphabetSet alphabet(table);
  MainCodes out;
  if (alphabet.empty()) return out;
  // The longest qualifying code so far; an equally long later code never
  // replaces it.
  shape_text::CharNumbers numbers;
  std::vector<std::string_view> longest;
  const std::size_t rows = table.row_count();
  for (std::size_t i = 0; i < rows; ++i) {
    const auto e = table.entry(i);
    const auto c = single_character(e.word);
    if (!c || !qualifies(e.code, alphabet)) continue;
    const std::uint32_t k = numbers.number(*c);
    // Numbers run in order of first appearance, so a number equal to the size means a new
    // character.
    if (k == longest.size()) {
      longest.push_back(e.code);
    } else if (e.code.size() > longest[k].size()) {
      longest[k] = e.code;
    }
  }
  out.reserve(longest.size());
  for (std::uint32_t k = 0; k < longest.size(); ++k) {
    std::string_view cut = prefix_chars(longest[k], n);
    if (!cut.empty()) out.emplace(numbers.character(k), std::string(cut));
  }
  return out;
}

// Lists the further n-character prefixes of each character, ordered by the longest code behind
// each. main has to be cut with the same n, or its own prefix would not be recognised and would be
// listed again.
OtherCodes shape_prefix_alternatives(const index::Index& table, std::uint64_t n, const MainCodes& main) {
  const AlphabetSet alphabet(table);
  OtherCodes out;
  if (alphabet.empty()) return out;
  // prefix, character count of its longest source code
  std::unordered_map<char32_t, std::vector<std::pair<std::string_view, std::uint64_t>>> working;
  const std::size_t rows = table.row_count();
  for (std::size_t i = 0; i < rows; ++i) {
    const auto e = table.entry(i);
    const auto c = single_character(e.word);
    if (!c || !qualifies(e.code, alphabet)) continue;
    const std::uint64_t length = shape_text::char_count(e.code);
    if (length < n) continue;
    const std::string_view p = prefix_chars(e.code, n);
    if (auto m = main.find(*c); m != main.end() && m->second == p) continue;
    auto& list = working[*c];
    auto same = std::find_if(list.begin(), list.end(), [&](const auto& pair) { return pair.first == p; });
    if (same != list.end()) {
      // A repeated prefix keeps its place and only raises its length: "wqa" then "wqiy" with n = 2
      // leaves one "wq" with length 4.
      same->second = std::max(same->second, length);
    } else {
      list.emplace_back(p, length);
    }
  }
  out.reserve(working.size());
  for (auto& [c, list] : working) {
    // Stable, so prefixes with equally long source codes stay in table order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> codes;
    codes.reserve(list.size());
    for (const auto& pair : list) codes.emplace_back(pair.first);
    out.emplace(c, std::move(codes));
  }
  return out;
}

// Collects the characters that have a row whose whole code equals their main code. If main holds
// "gg" cut from "ggtt", the character enters only when a row "gg" exists too.
std::unordered_set<char32_t> shape_exact_prefix_characters(const index::Index& table, const MainCodes& main) {
  std::unordered_set<char32_t> out;
  if (main.empty()) return out;
  const std::size_t rows = table.row_count();
  for (std::size_t i = 0; i < rows; ++i) {
    const auto e = table.entry(i);
    const auto c = single_character(e.word);
    if (!c) continue;
    if (auto m = main.find(*c); m != main.end() && m->second == e.code) out.insert(*c);
  }
  return out;
}

// Packs the map into sorted characters and one run of code bytes. Codes "gg" and "a" give the
// bytes "gga" and the bounds 0, 2, 3, so code i lies between bounds i and i + 1.
MainCodeMap MainCodeMap::from(const MainCodes& main) {
  std::vector<char32_t> characters;
  characters.reserve(main.size());
  for (const auto& [c, code] : main) characters.push_back(c);
  // The hash map has no useful order, and the binary search in find needs ascending characters.
  std::sort(characters.begin(), characters.end());
  std::vector<char> bytes;
  std::vector<std::uint32_t> bounds{0};
  bounds.reserve(characters.size() + 1);
  for (char32_t c : characters) {
    const std::string& code = main.at(c);
    bytes.insert(bytes.end(), code.begin(), code.end());
    bounds.push_back(static_cast<std::uint32_t>(bytes.size()));
  }
  return MainCodeMap(std::move(characters), std::move(bytes), std::move(bounds));
}

std::optional<std::string_view> MainCodeMap::find(char32_t c) const noexcept {
  const auto it = std::lower_bound(characters_.begin(), characters_.end(), c);
  // lower_bound stops at the first character not below c, which may be a larger one, so equality
  // is checked as well.
  if (it == characters_.end() || *it != c) return std::nullopt;
  return code(static_cast<std::size_t>(it - characters_.begin()));
}

}  // namespace vl_engine::shape_sentence
