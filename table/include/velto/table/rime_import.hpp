#pragma once
// Importing a Rime dictionary (.dict.yaml) as a shape table. The reader is
// line-oriented and knows a small part of the format: the header between
// "---" and "..." (name, sort, columns, the encoder's phrase rules and the
// phrase-code marker key) and then one tab-separated row per line. Bad rows
// are skipped and counted; too many fail the import.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/table/catalog.hpp"
#include "velto/table/import_error.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/text_import.hpp"

namespace vl_table::import {

// The encoder's rules: (word length, formula), exact lengths and open
// ranges (lower bound only), in file order.
struct RimeEncoder {
  std::vector<std::pair<std::uint64_t, std::string>> exact_rules;
  std::vector<std::pair<std::uint64_t, std::string>> open_rules;

  // "N=formula" for exact rules, then "N+=formula" for open ones, each by
  // N (stable), N below 2 dropped, at most 16.
  std::vector<std::string> into_declarations() &&;
};

struct RimeImport {
  ShapeTableMetadata metadata;
  mb::Table table;
  ShapeImportReport report;
};

inline constexpr std::size_t kMaxDeclarations = 16;
inline constexpr std::string_view kDefaultPhraseRuleLine = "p11+p21+p31+p32";
inline constexpr std::string_view kTableOnlyPhraseCodesMarker = "[velto-phrase-codes:table-only-v1]";

// Every white-space character removed: "ni hao" is the code "nihao".
std::string normalize_rime_code(std::string_view code);

std::expected<RimeImport, ImportError> import_rime_dictionary_with_report(std::string_view text);

}  // namespace vl_table::import
