/*
 * Turns typed keys into the code or the syllable plan that a search works from, asking one shared
 * mapper. The constructor refuses a null mapper, which is why the methods use it unchecked. A plan
 * carries syllable ends when the keys decode, and is otherwise just the mapper's plain code.
 */
#include "velto/engine/search/query_code_adapter.hpp"

#include "velto/engine/index/index.hpp"

namespace vl_engine::query {

QueryCodeAdapter::QueryCodeAdapter(std::shared_ptr<const vl_pinyin_learning::PinyinLearningMapper> mapper)
    : mapper_(std::move(mapper)) {
  if (!mapper_) throw index::InvariantFailure("查询码适配器必须有拼音映射");
}

std::string QueryCodeAdapter::query_code(std::string_view keys) const { return mapper_->query_code(keys); }

PinyinQueryPlan QueryCodeAdapter::query_plan(std::string_view keys) const {
  auto decoded = mapper_->decode(keys);
  if (!decoded) return PinyinQueryPlan::plain(mapper_->query_code(keys));
  return PinyinQueryPlan::fixed_syllables(std::move(decoded->text), std::move(decoded->syllable_ends),
                                          decoded->lone_initial);
}

bool QueryCodeAdapter::allows_raw_code_char(char32_t c) const { return mapper_->allows_raw_code_char(c); }

// Needs a decoder and a plan that kept its ends. Since fixed_syllables discards inconsistent ends,
// even keys that decode can give nullopt.
std::optional<std::size_t> QueryCodeAdapter::query_syllable_count(std::string_view keys) const {
  if (!mapper_->decoder()) return std::nullopt;
  const PinyinQueryPlan plan = query_plan(keys);
  if (!plan.syllable_ends) return std::nullopt;
  return plan.syllable_ends->size();
}

std::size_t QueryCodeAdapter::raw_consumed_len(std::string_view keys, std::size_t decoded_length) const {
  return mapper_->raw_consumed_len(keys, decoded_length);
}

const vl_pinyin_learning::TonedKeymap* QueryCodeAdapter::toned_keymap() const { return mapper_->toned_keymap(); }

}  // namespace vl_engine::query
