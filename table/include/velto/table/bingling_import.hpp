#pragma once
// Importing a Bingling text table: a "[CODETABLEHEADER]" section of
// key=value lines (name, code characters, code length, wildcard, special
// prefix, phrase rules) and a "[CODETABLE]" section of tab-separated rows
// (code, text, weight). Unusable rows are passed over; a code character
// outside a-z and "/" fails the import.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velto/table/catalog.hpp"
#include "velto/table/import_error.hpp"
#include "velto/table/mb.hpp"

namespace vl_table::import {

struct BinglingImport {
  mb::Table table;
  ShapeTableMetadata metadata;
};

// The header keys (ASCII lower case) and their trimmed values.
using BinglingHeader = std::map<std::string, std::string>;

// The phrase-coding declarations of the pa<N> (exact) and pe<N> (open) keys,
// N of 2 or more, by N (stable), at most 16.
std::vector<std::string> bingling_phrase_rules(const BinglingHeader& header);

// With white space and "+" removed: non-empty groups of three, each one of
// R r W w, a digit 1-9, a digit 0-9.
bool looks_like_bingling_phrase_rule(std::string_view rule);

std::expected<BinglingImport, ImportError> import_bingling_with_metadata(std::string_view text);

}  // namespace vl_table::import
