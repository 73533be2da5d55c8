#pragma once
// A stand-in for the engine's index with the two members
// PinyinLearningMapper::for_table reads: the row count and a row's code and
// word.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fake_index {

struct Row {
  std::string_view code;
  std::string_view word;
};

struct FakeIndex {
  std::vector<Row> rows;
  std::size_t row_count() const { return rows.size(); }
  Row entry(std::uint64_t row) const { return rows.at(row); }
};

}  // namespace fake_index
