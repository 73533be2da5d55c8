#pragma once
// What the text-table importers share: decoding a text table's bytes, the
// imported row, turning rows into a Varive table (grouping by code, merging
// repeated texts, ordering by weight and scaling weights into flag bytes),
// and the report of skipped rows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/table/import_error.hpp"
#include "velto/table/mb.hpp"

namespace vl_table::import {

// Flag bytes of imported entries.
inline constexpr std::uint8_t kMarkedFlag = 254;
inline constexpr std::uint8_t kUnrankedFlag = 100;

// The text of a text table: UTF-16 behind its byte-order mark, otherwise
// UTF-8 with one leading byte-order mark dropped.
std::expected<std::string, ImportError> decode_text_table(std::string_view bytes);
// Strict UTF-16 of the bytes behind a byte-order mark.
std::expected<std::string, ImportError> decode_utf16(std::string_view bytes, bool little_endian);

// One accepted row of a text table.
struct RankedRow {
  std::string code;
  std::string text;
  std::uint64_t weight = 0;
  // A Bingling code written with a trailing "*"; its entry gets flag 254.
  bool marked = false;
  bool operator==(const RankedRow&) const = default;
};

struct SkippedImportEntry {
  std::size_t line = 0;
  // At most 48 characters, without TAB, LF or CR; "<缺少编码>" when empty.
  std::string code;
  std::string reason;
  bool operator==(const SkippedImportEntry&) const = default;
};

// The rows an import skipped: all counted, the first three kept.
struct ShapeImportReport {
  static constexpr std::size_t kMaxSamples = 3;

  std::uint64_t skipped = 0;
  std::vector<SkippedImportEntry> samples;

  void skip(std::size_t line, std::string_view code, std::string reason);
  // "第 {} 行编码 {}：{}" per sample, the code quoted, joined with "；".
  std::string display_summary() const;
  bool operator==(const ShapeImportReport&) const = default;
};

// The rows grouped by code in byte order, each (code, text) once (with
// ranking, the heaviest weight kept in the first row's place), each group
// heaviest first when ranking, and the weights scaled into flag bytes:
// 17 + weight * 236 / largest (0 for weight 0, 100 without ranking, 254
// for a marked row).
std::expected<mb::Table, ImportError> table_from_ranked_rows(std::string description, std::vector<RankedRow> rows,
                                                             std::string_view alphabet,
                                                             std::vector<std::string> phrase_rules,
                                                             bool rank_by_weight);

// Decimal digits with an optional leading "+" as an unsigned 64-bit value;
// nothing for anything else, overflow included.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept;

// The text's lines: split at LF, one CR before the LF removed; a last line
// without LF counts, a final LF starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// Trims spaces and tabs only.
std::string_view trim_spaces_and_tabs(std::string_view text) noexcept;

}  // namespace vl_table::import
