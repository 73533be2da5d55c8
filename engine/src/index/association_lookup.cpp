// Associations: the words that continue a committed text.
#include <algorithm>

#include "ranked_list.hpp"

namespace vl_engine::index {

// Words sharing a prefix are neighbours in the word-ordered positions, so a binary search finds
// the first word not less than text and the scan stops at the first one that lacks the prefix. The
// text itself is skipped, as it continues nothing.
std::vector<IndexEntry> Index::association_entries(std::string_view text, std::uint64_t limit) const {
  if (limit == 0) return {};
  const auto words = association_word_positions();
  auto it = std::partition_point(words.begin(), words.end(), [&](RowId row) { return entry(row).word < text; });
  std::vector<IndexEntry> found;
  for (; it != words.end(); ++it) {
    const IndexEntry e = entry(*it);
    if (!e.word.starts_with(text)) break;
    if (e.word.size() > text.size()) found.push_back(e);
  }
  // Words are distinct, so this order is total.
  auto better = [](const IndexEntry& a, const IndexEntry& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.word.size() != b.word.size()) return a.word.size() < b.word.size();
    return a.word < b.word;
  };
  // Picks out the best entries before sorting, so only those get sorted: with 500 found and a
  // limit of 20, the sort handles 20.
  if (found.size() > limit) {
    std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(limit), found.end(), better);
    found.resize(static_cast<std::size_t>(limit));
  }
  std::sort(found.begin(), found.end(), better);
  return found;
}

}  // namespace vl_engine::index
