#pragma once
// An auxiliary-code table as a pinyin session holds it: besides judging
// whether a character fits typed auxiliary letters (what query plans need),
// it tells the auxiliary codes of a short text for the reverse lookup.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto/engine/search/query_plan.hpp"
#include "velto/pinyin_learning/auxiliary_table.hpp"

namespace vl_engine::query {

class AuxiliaryCodeTable : public AuxiliaryMatcher {
 public:
  // The auxiliary codes of the text's characters, or none when the table
  // cannot answer.
  virtual std::optional<std::string> reverse_lookup_code(std::string_view text) const = 0;
};

// A parsed table of the pinyin schemes as the session holds it; null for
// null.
std::shared_ptr<const AuxiliaryCodeTable> auxiliary_code_table(
    std::shared_ptr<const vl_pinyin_learning::AuxiliaryTable> table);

}  // namespace vl_engine::query
