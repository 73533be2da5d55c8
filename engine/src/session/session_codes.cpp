// Codes the user did not type: the code of a new user entry, and the lookup
// code of a text (how to type it in the session's table).
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

// Longest text the reverse lookup answers, in characters.
constexpr std::size_t kMaxReverseLookupCharacters = 32;

// Sorts keys whose low halves ascend already as a whole-key sort would: a
// stable radix sort on the high halves, 11 bits a pass. A table's tens of
// thousands of pairs sort in a fraction of a comparison sort's time, which
// a shape session's open pays for its reverse-lookup codes.
void sort_by_high_half(std::vector<std::uint64_t>& keys) {
  constexpr unsigned kBits = 11;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  std::vector<std::uint64_t> moved(keys.size());
  for (unsigned shift = 32; shift < 64; shift += kBits) {
    std::array<std::size_t, kMask + 1> starts{};
    for (const std::uint64_t key : keys) ++starts[(key >> shift) & kMask];
    // A pass that would leave every key where it is.
    if (std::ranges::find(starts, keys.size()) != starts.end()) continue;
    std::size_t sum = 0;
    for (std::size_t& start : starts) sum += std::exchange(start, sum);
    for (const std::uint64_t key : keys) moved[starts[(key >> shift) & kMask]++] = key;
    keys.swap(moved);
  }
}

// Orders a table's (character, code) pairs by character, then shorter code
// first, then code bytes. Most pairs differ in character or length, so they
// are ordered as packed integers and only pairs equal in both compare texts.
void sort_character_codes(std::vector<Session::CharacterCode>& pairs) {
  const auto full = [](const Session::CharacterCode& a, const Session::CharacterCode& b) {
    if (a.character != b.character) return a.character < b.character;
    if (a.code.size() != b.code.size()) return a.code.size() < b.code.size();
    return a.code < b.code;
  };
  // character (21 bits) | code length (11 bits) | position (32 bits)
  constexpr std::size_t kLengthBits = 11;
  const bool packs = pairs.size() <= UINT32_MAX && std::ranges::all_of(pairs, [](const Session::CharacterCode& c) {
                       return c.character <= 0x10FFFF && c.code.size() < (std::size_t{1} << kLengthBits);
                     });
  if (!packs) {
    std::sort(pairs.begin(), pairs.end(), full);
    return;
  }
  std::vector<std::uint64_t> keys(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    keys[i] = (std::uint64_t{pairs[i].character} << (32 + kLengthBits)) |
              (std::uint64_t{pairs[i].code.size()} << 32) | i;
  }
  sort_by_high_half(keys);
  std::vector<Session::CharacterCode> sorted;
  sorted.reserve(pairs.size());
  for (const std::uint64_t key : keys) sorted.push_back(pairs[key & UINT32_MAX]);
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t end = i + 1;
    while (end < sorted.size() && (keys[end] >> 32) == (keys[i] >> 32)) ++end;
    if (end - i > 1) std::sort(sorted.begin() + i, sorted.begin() + end, full);
    i = end;
  }
  pairs = std::move(sorted);
}

}  // namespace

std::optional<std::string> Session::derive_user_entry_code(std::string_view word) const {
  if (!settings_.pinyin_user_entries) return coiner_.derive_user_entry_code(*index_, word);
  const std::vector<std::string> candidates = index_->pinyin_code_candidates_for_word(word);
  if (candidates.empty()) return std::nullopt;
  // The heaviest row holding the word under a candidate; the first of
  // equally heavy rows (candidate order, then index order) wins.
  std::optional<index::IndexEntry> best;
  auto consider = [&](const index::Index& index, const std::string& code) {
    const auto row = index.exact_word_entry(code, word);
    if (row && (!best || row->weight > best->weight)) best = row;
  };
  for (const std::string& code : candidates) {
    consider(*index_, code);
    for (const IndexPtr& standard : standard_pinyin_supplemental_indexes_) consider(*standard, code);
  }
  if (best) return std::string(best->code);
  return candidates.front();
}

std::optional<std::string> Session::derive_user_entry_code_with_input(
    std::string_view word, std::span<const shape_input_evidence::ShapeInputEvidence> evidence) const {
  if (settings_.pinyin_user_entries) return derive_user_entry_code(word);
  return coiner_.derive_user_entry_code_with_input(*index_, word, evidence);
}

std::optional<std::string> Session::reverse_lookup_code(std::string_view text) const {
  const std::string_view trimmed = vl_base::trim_white_space(text);
  const std::size_t length = vl_base::scalar_count(trimmed);
  if (length == 0 || length > kMaxReverseLookupCharacters) return std::nullopt;
  if (pinyin_auxiliary_) return pinyin_auxiliary_->table->reverse_lookup_code(trimmed);
  if (length > 1) return derive_user_entry_code(trimmed);
  std::size_t pos = 0;
  const auto character = vl_base::next_scalar(trimmed, pos);
  if (!character) return std::nullopt;
  const auto codes = shape_codes_for_character(*character);
  if (codes.empty()) return std::nullopt;
  std::string joined;
  for (const CharacterCode& code : codes) {
    if (!joined.empty()) joined += '/';
    joined += code.code;
  }
  return joined;
}

std::span<const Session::CharacterCode> Session::shape_codes_for_character(char32_t character) const {
  if (!shape_codes_by_character_) {
    // One flat sorted table of views into the index: a list per character
    // in a map cost a shape session's open tens of thousands of allocations.
    // Kept only once whole: a row that fails its check throws midway.
    std::vector<CharacterCode> pairs;
    // Only one-character rows give a character's codes. An index with its
    // derived tables lists them all; one built for exact queries lists none,
    // and then every row is looked at.
    const auto& singles = index_->singles;
    const std::size_t rows = singles.empty() ? index_->row_count() : singles.size();
    pairs.reserve(rows);
    // Whether the table allows each ASCII code letter, asked once each.
    std::array<signed char, 128> ascii_allowed;
    ascii_allowed.fill(-1);
    const auto allowed = [&](char32_t code_char) {
      if (code_char >= 128) return index_->allows_code_char(code_char);
      signed char& known = ascii_allowed[code_char];
      if (known < 0) known = index_->allows_code_char(code_char) ? 1 : 0;
      return known == 1;
    };
    for (std::size_t i = 0; i < rows; ++i) {
      const index::IndexEntry e = index_->entry(singles.empty() ? i : singles[i]);
      if (e.code.empty() || e.code.front() < 'a' || e.code.front() > 'z' || e.word.empty()) continue;
      std::size_t pos = 0;
      const auto c = vl_base::next_scalar(e.word, pos);
      if (!c || pos != e.word.size()) continue;
      bool in_alphabet = true;
      for (std::size_t i = 0; i < e.code.size() && in_alphabet;) {
        const auto byte = static_cast<unsigned char>(e.code[i]);
        if (byte < 0x80) {
          in_alphabet = allowed(byte);
          ++i;
          continue;
        }
        // A byte that is not UTF-8 reads as U+FFFD, as everywhere else.
        std::size_t next = i;
        const auto code_char = vl_base::next_scalar(e.code, next);
        in_alphabet = allowed(code_char ? *code_char : U'\uFFFD');
        i = code_char ? next : i + 1;
      }
      if (in_alphabet) pairs.push_back({*c, e.code});
    }
    // Shortest codes first, then in code order; each code once.
    sort_character_codes(pairs);
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const CharacterCode& a, const CharacterCode& b) {
                              return a.character == b.character && a.code == b.code;
                            }),
                pairs.end());
    shape_codes_by_character_ = std::move(pairs);
  }
  const auto by_character = [](const CharacterCode& a, const CharacterCode& b) { return a.character < b.character; };
  const auto [first, last] = std::equal_range(shape_codes_by_character_->begin(), shape_codes_by_character_->end(),
                                              CharacterCode{character, {}}, by_character);
  return {first, last};
}

}  // namespace vl_engine::session
