#pragma once
// The shipped shape table: a Rime shape dictionary (Debian's rime-data-wubi)
// turned into a Varive .mb table by the system's own importer and writer, the
// way a user's import would turn it, with the dictionary's phrase-coding rules
// carried in the table's header so that words the user makes get codes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/table/mb.hpp"

namespace vl_mb_tool {

// The header the writer copies its first bytes from: the magic, five zero
// bytes and nothing else. The shipped table has no older table to take them
// from, and the reader never looks at them.
std::string blank_template();

// The one header rule (native form, "p11+p21+p31+p32") that, with the
// engine's built-in two- and four-or-more-character rules, codes every word
// length as the declarations ("2=AaAbBaBb", "4+=AaBaCaZa", ...) do; the
// importer's default line when there are none. The error says which length
// the header cannot carry.
std::expected<std::string, std::string> header_phrase_rule(std::span<const std::string> declarations);

struct ShapeTable {
  // The complete .mb image.
  std::string image;
  vl_table::mb::Table table;
  // Rows of the dictionary the importer skipped, and its summary of them.
  std::uint64_t skipped = 0;
  std::string skipped_summary;
};

// The bytes of a Rime .dict.yaml file in, the table out. The same bytes
// always give the same image.
std::expected<ShapeTable, std::string> shape_table_from_rime(std::string_view dictionary_bytes);

}  // namespace vl_mb_tool
