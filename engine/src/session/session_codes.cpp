// Codes the user did not type: the code of a new user entry, and the lookup
// code of a text (how to type it in the session's table).
#include <algorithm>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

// Longest text the reverse lookup answers, in characters.
constexpr std::size_t kMaxReverseLookupCharacters = 32;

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
  const auto& codes = shape_codes_for_character(*character);
  if (codes.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& code : codes) {
    if (!joined.empty()) joined += '/';
    joined += code;
  }
  return joined;
}

const std::vector<std::string>& Session::shape_codes_for_character(char32_t character) const {
  if (!shape_codes_by_character_) {
    auto& map = shape_codes_by_character_.emplace();
    const std::size_t rows = index_->row_count();
    for (std::size_t r = 0; r < rows; ++r) {
      const index::IndexEntry e = index_->entry(r);
      std::size_t pos = 0;
      const auto c = vl_base::next_scalar(e.word, pos);
      if (!c || pos != e.word.size() || e.code.empty() || e.code.front() < 'a' || e.code.front() > 'z') continue;
      bool in_alphabet = true;
      for (char32_t code_char : vl_base::Scalars(e.code)) {
        if (!index_->allows_code_char(code_char)) {
          in_alphabet = false;
          break;
        }
      }
      if (!in_alphabet) continue;
      auto& codes = map[*c];
      if (std::find(codes.begin(), codes.end(), e.code) == codes.end()) codes.emplace_back(e.code);
    }
    for (auto& [c, codes] : map) {
      std::stable_sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
      });
    }
  }
  static const std::vector<std::string> kNone;
  const auto it = shape_codes_by_character_->find(character);
  return it == shape_codes_by_character_->end() ? kNone : it->second;
}

}  // namespace vl_engine::session
