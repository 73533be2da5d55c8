#pragma once
// Owned shape and pinyin tables for the shape tests, built from rows in the
// order given (row i of the list is row i of the index).
#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "velto/base/utf8.hpp"

namespace shape_fixture {

using index_fixture::Row;
inline const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

inline vl_engine::index::Index table(const std::vector<Row>& rows, const std::string& alphabet = kLetters) {
  return index_fixture::owned(alphabet, rows, "", /*skip_hints=*/true);
}

inline std::string u8(char32_t c) { return vl_base::to_utf8(c); }

}  // namespace shape_fixture
