#pragma once
// Personal words as plain text: TSV and CSV (read and written) and Rime
// dictionary text (read only). Pure functions over whole texts; messages,
// skip reasons and header lines are the user's and are Chinese.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_user_data::lexicon_text {

// The numbers are those of the C interface.
enum class LexiconTextFormat : std::uint8_t { Tsv = 0, Csv = 1, Rime = 2 };

// Rows from `parse` have a code of 1 to 64 characters from [A-Za-z0-9;'/-]
// and a word of 1 to 64 characters without control characters.
struct LexiconTextRow {
  std::string code;
  std::string word;
  std::optional<std::uint32_t> count;
  bool operator==(const LexiconTextRow&) const = default;
};

struct SkippedRow {
  // One of the fixed reason texts.
  std::string_view reason;
  // 1-based physical line, comments and blank lines included.
  std::uint64_t line = 0;
  bool operator==(const SkippedRow&) const = default;
};

struct TextImportReport {
  std::vector<SkippedRow> skipped;  // in line order
  std::uint64_t rows_read = 0;
  // "读到 N 条词。", or with the count of skipped lines and the first three.
  std::string summary() const;
};

struct ParsedLexiconText {
  std::vector<LexiconTextRow> rows;  // in input order
  TextImportReport report;
};

// Imports and exports both stop at this many rows.
inline constexpr std::size_t kMaxLexiconTextRows = 1'000'000;

// By the file name's extension (ASCII case ignored), else by the first lines
// of the text; none when undecided.
std::optional<LexiconTextFormat> detect_format(std::string_view file_name, std::string_view text);

// Rows of the text; a line that is not an entry is skipped with its reason.
// Fails only above the row limit or when no row at all was read.
std::expected<ParsedLexiconText, std::string> parse(std::string_view text, LexiconTextFormat format);

// The 14 comment lines of an export (without their "#").
std::vector<std::string> header_lines(std::string_view scheme, std::string_view family, std::uint64_t count,
                                      LexiconTextFormat format);

// The file text: header comments, for CSV a column line, then the rows in
// the given order. Rime text and more than the row limit are refused.
std::expected<std::string, std::string> render(std::span<const LexiconTextRow> rows,
                                               std::span<const std::string> header_lines, LexiconTextFormat format);

// One CSV field: quoted, with inner quotes doubled, when it holds a comma,
// a double quote, CR or LF.
std::string csv_field(std::string_view text);

}  // namespace vl_user_data::lexicon_text
