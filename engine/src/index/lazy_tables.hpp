#pragma once
// The tables an Index builds on first use, each in a once-only cell.
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "velto/engine/index/index.hpp"

namespace vl_engine::index {

struct Index::Lazy {
  std::once_flag single_readings_once;
  std::unordered_map<char32_t, std::vector<RowId>> single_readings;
  std::once_flag association_once;
  vl_base::StoredArray<RowId> association_words;
  std::once_flag punctuation_once;
  std::vector<char32_t> punctuation_chars;
  std::once_flag long_phrase_once;
  search::PhraseStarts phrase_starts;
};

}  // namespace vl_engine::index
