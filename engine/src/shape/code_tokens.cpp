// Code fragments of the mixed trie's full codes, and how fully an input
// types a word.
#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed {
namespace {

bool is_ascii(std::string_view code) noexcept {
  return std::all_of(code.begin(), code.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

void add_once(std::vector<char32_t>& list, char32_t c) {
  if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
}

void sort_lists(CodeTokens& tokens) {
  for (auto& [fragment, characters] : tokens) std::sort(characters.begin(), characters.end());
}

// The fragment lengths of a code: min(|code|, 2) up to |code|.
constexpr std::size_t shortest_fragment(std::size_t length) noexcept { return std::min<std::size_t>(length, 2); }

}  // namespace

CodeTokens code_tokens(const FullCodes& full) {
  CodeTokens out;
  for (const auto& [c, codes] : full) {
    for (const std::string& code : codes) {
      if (!is_ascii(code)) continue;
      for (std::size_t l = shortest_fragment(code.size()); l <= code.size() && l > 0; ++l) {
        add_once(out[code.substr(0, l)], c);
      }
    }
  }
  sort_lists(out);
  return out;
}

CodeTokens complete_code_tokens(const FullCodes& full) {
  CodeTokens out;
  for (const auto& [c, codes] : full) {
    for (const std::string& code : codes) {
      if (is_ascii(code)) add_once(out[code], c);
    }
  }
  sort_lists(out);
  return out;
}

PartialLists partial_lists(const CodeTokens& tokens) {
  PartialLists out;
  for (const auto& [fragment, characters] : tokens) {
    if (fragment.size() == 2) out[static_cast<std::uint8_t>(fragment[0])].push_back(fragment);
  }
  for (auto& [first, list] : out) std::sort(list.begin(), list.end());
  return out;
}

PartialCosts partial_costs(const PartialLists& partial, const CodeTokens& tokens) {
  PartialCosts out;
  for (const auto& [first, list] : partial) {
    std::size_t sum = 0;
    for (const std::string& fragment : list) {
      if (auto it = tokens.find(fragment); it != tokens.end()) sum += it->second.size();
    }
    out[first] = sum;
  }
  return out;
}

std::size_t longest_code(const FullCodes& full) {
  std::size_t longest = 0;
  bool any = false;
  for (const auto& [c, codes] : full) {
    for (const std::string& code : codes) {
      longest = std::max(longest, code.size());
      any = true;
    }
  }
  return any ? longest : 4;
}

std::optional<std::uint64_t> full_count(std::string_view input, std::string_view word, const FullCodes& full) {
  const std::size_t n = input.size();
  std::vector<std::optional<std::uint64_t>> counts(n + 1);
  counts[0] = 0;
  if (!word.empty() && full.empty()) return std::nullopt;
  std::vector<std::optional<std::uint64_t>> next(n + 1);
  for (char32_t c : vl_base::Scalars(word)) {
    auto codes = full.find(c);
    if (codes == full.end()) return std::nullopt;
    std::fill(next.begin(), next.end(), std::nullopt);
    for (std::size_t p = 0; p < n; ++p) {
      if (!counts[p]) continue;
      const std::string_view rest = input.substr(p);
      for (const std::string& code : codes->second) {
        for (std::size_t l = shortest_fragment(code.size()); l <= code.size() && l > 0; ++l) {
          if (!rest.starts_with(std::string_view(code).substr(0, l))) break;
          const std::uint64_t gain = (l == code.size() || l == std::min<std::size_t>(code.size(), 4)) ? 1 : 0;
          auto& slot = next[p + l];
          slot = std::max(slot.value_or(0), *counts[p] + gain);
        }
      }
    }
    counts.swap(next);
  }
  return counts[n];
}

}  // namespace vl_engine::shape_mixed
