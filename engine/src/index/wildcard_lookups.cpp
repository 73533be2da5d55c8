// Wildcard patterns: one ASCII character stands for any one code byte.
#include "ranked_list.hpp"

namespace vl_engine::index {
namespace {

// `code` must be at least as long as `pattern`, which both callers check first, as code[i] is read
// unchecked. Bytes of `code` past the pattern are ignored.
bool matches_pattern(std::string_view code, std::string_view pattern, char wildcard) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != wildcard && code[i] != pattern[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<IndexEntry> Index::wildcard_candidates(std::string_view pattern, char32_t wildcard_char,
                                                   bool all_characters, std::uint64_t limit) const {
  // With both known to be ASCII, the cast below loses nothing and one byte is one character.
  if (limit == 0 || !is_ascii(pattern) || wildcard_char >= 0x80) return {};
  const char w = static_cast<char>(wildcard_char);
  const std::size_t at = pattern.find(w);
  // Without a wildcard this is the plain lookup, and `limit` is not applied.
  if (at == std::string_view::npos) return candidates(pattern, all_characters);
  // A leading wildcard leaves no fixed prefix to narrow the rows by, so it finds nothing.
  if (at == 0) return {};
  std::vector<IndexEntry> out;
  // For "a?c" with wildcard "?", only rows under "a" are visited.
  for (RowId row : prefixed_indexes(pattern.substr(0, at))) {
    const IndexEntry e = entry(row);
    if (e.code.size() != pattern.size() || !passes(e, all_characters) || !matches_pattern(e.code, pattern, w)) {
      continue;
    }
    out.push_back(e);
    if (out.size() >= limit) break;
  }
  return out;
}

bool Index::wildcard_has_longer_code(std::string_view pattern, char32_t wildcard_char, bool all_characters) const {
  if (wildcard_char >= 0x80) return false;
  const char w = static_cast<char>(wildcard_char);
  const std::size_t at = pattern.find(w);
  if (at == std::string_view::npos || at == 0) return false;
  for (RowId row : prefixed_indexes(pattern.substr(0, at))) {
    const IndexEntry e = entry(row);
    // Strictly longer: the pattern has to match the beginning of the code, and one such row
    // settles the answer.
    if (e.code.size() > pattern.size() && passes(e, all_characters) && matches_pattern(e.code, pattern, w)) {
      return true;
    }
  }
  return false;
}

}  // namespace vl_engine::index
