#pragma once
// An auxiliary-code table as a pinyin session holds it: besides judging
// whether a character fits typed auxiliary letters (what query plans need),
// it tells the auxiliary codes of a short text for the reverse lookup.
#include <optional>
#include <string>
#include <string_view>

#include "velto/engine/search/query_plan.hpp"

namespace vl_engine::query {

class AuxiliaryCodeTable : public AuxiliaryMatcher {
 public:
  // The auxiliary codes of the text's characters, or none when the table
  // cannot answer.
  virtual std::optional<std::string> reverse_lookup_code(std::string_view text) const = 0;
};

}  // namespace vl_engine::query
