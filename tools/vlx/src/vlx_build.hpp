#pragma once
// The compile pipeline of velto-vlx, one step per function so that other
// data tools can replace a step (for example rescale the weights) and reuse
// the rest.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rime_dict.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_vlx_tool {

inline constexpr std::string_view kPinyinAlphabet = "abcdefghijklmnopqrstuvwxyz";
// Row classes: single-character readings fall under the character scope.
inline constexpr std::uint8_t kSingleCharacterClass = 16;
inline constexpr std::uint8_t kWordClass = 100;

struct TableRow {
  std::string code;
  std::string text;
  std::uint32_t weight = 0;
  std::uint8_t class_byte = kWordClass;
};

struct Table {
  std::string alphabet{kPinyinAlphabet};
  std::string description;
  std::string phrase_rule;
  std::vector<TableRow> rows;
  // The dictionary file's SHA-256, with every filter applied folded in.
  vl_index_cache::Digest source_digest{};
  // Identity of what re-scaled the weights; none while they are the source's.
  std::optional<vl_index_cache::Digest> model_digest;
  std::size_t duplicates_dropped = 0;
};

// "Morla全拼" plus where the rows came from; the marker makes the index
// treat the table as full pinyin.
std::string pinyin_description(const RimeDict& dict);

// Typing v for ü: the code of `syllables` with every nüe and lüe (written
// nue and lue) spelled nve and lve, or none when they hold neither. Rows
// built from syllables get it as a second code beside their own.
std::optional<std::string> v_spelled_code(std::span<const std::string> syllables);

// Rows of a Rime dictionary with classes: one-character texts get class 16,
// longer ones class 100. A row with nüe or lüe comes twice, the second time
// under its v-spelled code.
std::vector<TableRow> classify_rows(const RimeDict& dict);

// Code order of the alphabet, heaviest first within a code, then input order;
// a repeated (code, text) keeps only its heaviest row.
void order_rows(Table& table);

// Folds a row filter into the source digest: a table cut from a dictionary
// is not that dictionary, and what is derived from one must not pass for the
// other. The values count as a set (order and repeats do not matter).
void fold_filter(Table& table, std::string_view option, const std::vector<std::string>& values);

// Keeps the rows whose code starts with one of the prefixes (fixture slices);
// folded into the source digest as "prefix".
void keep_prefixes(Table& table, const std::vector<std::string>& prefixes);

// The whole pipeline up to the table: read, classify, order. The error text
// names the file once.
std::expected<Table, std::string> table_from_rime(const std::filesystem::path& dict_path);

vl_index_cache::Result<std::string> compile_table(const Table& table);

// Summary printed by `verify`: rows, alphabet, description.
struct VerifySummary {
  std::uint32_t rows = 0;
  std::string alphabet;
  std::string description;
};
// The error text names the file once.
std::expected<VerifySummary, std::string> verify_file(const std::filesystem::path& path);

}  // namespace vl_vlx_tool
