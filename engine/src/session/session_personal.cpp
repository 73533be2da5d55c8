// Views of the user entries that retrieval reads by first letter many times
// per key: the personal pinyin entries, the shape sentence personal entries
// and the shape personal words. Rebuilt whole whenever the user entries, or
// what the views are derived from, change.
#include <algorithm>
#include <unordered_set>

#include "velto/base/utf8.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_engine::session {
namespace {

constexpr std::size_t kPinyinWordMin = 2;
constexpr std::size_t kPinyinWordMax = 6;
constexpr std::size_t kShapeWordMin = 2;
constexpr std::size_t kShapeWordMax = 32;
// Letters per character of a shape sentence code.
constexpr std::size_t kSentenceCodeWidth = 2;

bool is_lower_ascii_code(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

void Session::rebuild_personal_abbreviation_entries() {
  changed();
  clear_direct_input_cache();
  direct_personal_order_.reset();
  drop_sentence_cache();
  drop_shape_query_cache();

  shape_personal_words_.clear();
  shape_personal_entries_.clear();
  if (shape_sentence_index_) {
    const bool self_segmenting = self_segmenting_table();
    std::unordered_set<std::string_view> seen;
    for (const vl_user_data::CandidateKey& entry : user_data_.user_entries) {
      // Only the first entry of a word is ever considered.
      if (!seen.insert(entry.word).second) continue;
      const std::size_t length = vl_base::scalar_count(entry.word);
      if (length < kShapeWordMin || length > kShapeWordMax) continue;
      if (self_segmenting) {
        shape_personal_words_.emplace_back(entry.word, kShapePersonalWordWeight);
        continue;
      }
      std::optional<std::string> code = coiner_.sentence_prefixes(*index_, entry.word, entry.code, kSentenceCodeWidth);
      if (!code) {
        std::string pieces;
        bool complete = true;
        for (char32_t c : vl_base::Scalars(entry.word)) {
          const auto piece = shape_prefix_map_.find(c);
          if (!piece) {
            complete = false;
            break;
          }
          pieces += *piece;
        }
        if (complete) code = std::move(pieces);
      }
      if (!code || code->empty()) continue;
      const auto first = static_cast<std::uint8_t>(code->front());
      shape_personal_entries_[first].push_back(index::PersonalPinyinEntry{std::move(*code), entry.word});
      shape_personal_words_.emplace_back(entry.word, kShapePersonalWordWeight);
    }
  }

  personal_pinyin_entries_.clear();
  if (settings_.pinyin_user_entries) {
    for (const vl_user_data::CandidateKey& entry : user_data_.user_entries) {
      const std::size_t length = vl_base::scalar_count(entry.word);
      if (!is_lower_ascii_code(entry.code) || length < kPinyinWordMin || length > kPinyinWordMax) continue;
      const auto first = static_cast<std::uint8_t>(entry.code.front());
      personal_pinyin_entries_[first].push_back(index::PersonalPinyinEntry{entry.code, entry.word});
    }
  }
}

std::span<const index::PersonalPinyinEntry> Session::personal_pinyin_entries_for(std::string_view code) const {
  if (code.empty()) return {};
  const auto it = personal_pinyin_entries_.find(static_cast<std::uint8_t>(code.front()));
  if (it == personal_pinyin_entries_.end()) return {};
  return it->second;
}

}  // namespace vl_engine::session
