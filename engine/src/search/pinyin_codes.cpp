// Codes for words the user did not type: pinyin codes from the characters'
// readings, and the full codes that phrase coining may combine.
#include <algorithm>
#include <unordered_map>

#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {
namespace {

// Partial codes kept after each character.
constexpr std::size_t kBeamWidth = 1024;
// The length floor for a group is the smaller of this and the full code's length: a full code of 2
// bytes admits codes from 2 bytes up, one of 5 bytes from 3 up.
constexpr std::size_t kShortestGroupCap = 3;

struct Partial {
  std::string code;
  std::uint64_t score = 0;
};

}  // namespace

// Extends each kept partial code by each preferred reading of the next character, adding up the
// weights. The result is ordered best total first, and one character without readings empties it
// altogether.
std::vector<std::string> Index::pinyin_code_candidates_for_word(std::string_view word) const {
  // One empty partial seeds the beam, so the first character is handled like the later ones and an
  // empty word yields a single empty code.
  std::vector<Partial> beam{Partial{}};
  std::unordered_map<std::string, std::uint64_t> next;
  for (char32_t c : vl_base::Scalars(word)) {
    const std::vector<IndexEntry> readings = preferred_single_codes(c);
    if (readings.empty()) return {};
    next.clear();
    for (const Partial& partial : beam) {
      for (const IndexEntry& reading : readings) {
        std::string code = partial.code;
        code.append(reading.code);
        const std::uint64_t score = partial.score + reading.weight;
        // Different readings can spell the same code, as "a" + "bc" and "ab" + "c" do; the higher
        // total is kept.
        auto [it, inserted] = next.try_emplace(std::move(code), score);
        if (!inserted && score > it->second) it->second = score;
      }
    }
    beam.clear();
    beam.reserve(next.size());
    for (auto& [code, score] : next) beam.push_back(Partial{code, score});
    std::sort(beam.begin(), beam.end(), [](const Partial& a, const Partial& b) {
      // The map yields its entries in no fixed order, so ties are settled by code to keep both the
      // cut below and the result repeatable.
      if (a.score != b.score) return a.score > b.score;
      return a.code < b.code;
    });
    if (beam.size() > kBeamWidth) beam.resize(kBeamWidth);
  }
  std::vector<std::string> out;
  out.reserve(beam.size());
  for (Partial& partial : beam) out.push_back(std::move(partial.code));
  return out;
}

// Prefers the code under which the index really holds the word, taking the heaviest such row. If
// no candidate has a row, the best scored one is returned, and nullopt means there were no
// candidates.
std::optional<std::string> Index::preferred_pinyin_code_for_word(std::string_view word) const {
  const std::vector<std::string> candidates = pinyin_code_candidates_for_word(word);
  std::optional<IndexEntry> best;
  for (const std::string& candidate : candidates) {
    const auto row = exact_word_entry(candidate, word);
    // The last of equally heavy rows wins.
    if (row && (!best || row->weight >= best->weight)) best = row;
  }
  if (best) return std::string(best->code);
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

std::vector<std::string_view> Index::coining_code_groups(std::string_view character) const {
  std::vector<std::string_view> out;
  const auto full = full_code.find(std::string(character));
  if (full == full_code.end()) return out;
  std::size_t pos = 0;
  const auto scalar = vl_base::next_scalar(character, pos);
  const auto& readings = single_reading_indexes();
  // Text that is not exactly one scalar, or has no reading rows, falls back to its full code as
  // the single group.
  const auto rows = (scalar && pos == character.size()) ? readings.find(*scalar) : readings.end();
  if (rows == readings.end()) {
    out.push_back(full->second);
    return out;
  }
  std::vector<std::string_view> codes;
  codes.reserve(rows->second.size());
  for (RowId row : rows->second) codes.push_back(entry(row).code);
  const std::size_t shortest = std::min(full->second.size(), kShortestGroupCap);
  for (std::string_view code : codes) {
    if (code.size() < shortest) continue;
    // A code that a longer one continues is dropped: of "abc" and "abcd" only "abcd" stays, while
    // "abd" is kept beside it.
    const bool extended = std::any_of(codes.begin(), codes.end(), [&](std::string_view other) {
      return other.size() > code.size() && other.starts_with(code);
    });
    if (!extended) out.push_back(code);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vl_engine::index
