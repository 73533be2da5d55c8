#pragma once
// What a pinyin session asks of its layout while the user types: the query
// code and syllable plan of the typed keys, how many keys a stretch of
// decoded pinyin used, which extra characters are keys, and the toned
// keymap. The pinyin learning mapper answers; this wrapper turns its
// decoded keys into the session's query plan.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto/engine/search/query_plan.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

namespace vl_engine::query {

class QueryCodeAdapter {
 public:
  explicit QueryCodeAdapter(std::shared_ptr<const vl_pinyin_learning::PinyinLearningMapper> mapper);

  // The canonical full-pinyin code of the keys, the code the index is
  // searched with.
  std::string query_code(std::string_view keys) const;
  // Double pinyin: the decoded syllables with their ends (kept only when
  // they are strictly increasing) and `lone_initial` for an odd key count.
  // Full pinyin: a plain plan of the canonical code.
  PinyinQueryPlan query_plan(std::string_view keys) const;
  bool allows_raw_code_char(char32_t c) const;
  // The number of syllable ends of the plan, when it has them.
  std::optional<std::size_t> query_syllable_count(std::string_view keys) const;
  // Typed bytes that produce `decoded_length` bytes of the query.
  std::size_t raw_consumed_len(std::string_view keys, std::size_t decoded_length) const;
  const vl_pinyin_learning::TonedKeymap* toned_keymap() const;

  const vl_pinyin_learning::PinyinLearningMapper& mapper() const noexcept { return *mapper_; }

 private:
  std::shared_ptr<const vl_pinyin_learning::PinyinLearningMapper> mapper_;
};

}  // namespace vl_engine::query
