/*
 * Turns a tab-separated word list into ExtensionWord values and merges the fitting ones into a
 * pinyin table. Parsing stops at the first bad line, so a caller gets the complete list or an
 * error. The merge scans the table, derives the weight shift from words both sides know, then
 * builds the new rows in a separate vector. That order matters: the lookups hold views into the
 * table's rows, so appending has to wait until the last lookup. Folding the digest, extending the
 * description and re-sorting come last.
 */
#include "word_extension.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"

namespace vl_vlx_tool {
namespace {

// log2(p) = log10(p) · log2(10), so a log10 probability of -2 is about -6.64 in binary orders.
const double kLog2Of10 = std::log2(10.0);

std::vector<std::string_view> split(std::string_view text, char separator) {
  // Empty fields are kept, so n separators give n + 1 parts and empty text gives one empty part.
  // The parts are views into the argument's text.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The list spells ü as v; the table writes lüe and nüe as lue and nue.
std::string table_spelling(std::string_view syllable) {
  if (syllable == "lve") return "lue";
  if (syllable == "nve") return "nue";
  return std::string(syllable);
}

// Empty text passes with a count of 0, so the caller has to check the count too. On false the
// count is partial.
bool all_han(std::string_view text, std::size_t& count) {
  count = 0;
  for (char32_t c : vl_base::Scalars(text)) {
    if (!vl_engine::character_scope::is_han(c)) return false;
    ++count;
  }
  return true;
}

// Needs at least one value, since with none n / 2 - 1 wraps. {1, 2, 4, 10} gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::uint32_t to_weight(double value) {
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // The negated comparison sends NaN here as well, and out-of-range values have to leave before
  // llround.
  if (!(value < kMax)) return std::numeric_limits<std::uint32_t>::max();
  if (!(value > 0)) return 0;
  return static_cast<std::uint32_t>(std::llround(value));
}

}  // namespace

std::expected<std::vector<ExtensionWord>, std::string> parse_extension_words(std::string_view text) {
  std::vector<ExtensionWord> words;
  std::size_t line_number = 0;
  for (std::string_view line : split(text, '\n')) {
    ++line_number;
    // A final newline yields an empty last part, skipped here; blank lines still count in the line
    // numbers.
    if (line.empty()) continue;
    const auto fields = split(line, '\t');
    auto fail = [&](std::string_view why) {
      return std::unexpected(vl_base::fill("line {}: {}", line_number, why));
    };
    if (fields.size() != 3) return fail("expected word, syllables and probability separated by tabs");
    if (fields[0].empty() || !vl_base::is_valid_utf8(fields[0])) return fail("the word is empty or not UTF-8");
    ExtensionWord word;
    word.text = std::string(fields[0]);
    for (std::string_view syllable : split(fields[1], '\'')) {
      if (syllable.empty() || !std::all_of(syllable.begin(), syllable.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return fail("a syllable is empty or not lower-case letters");
      }
      word.syllables.push_back(table_spelling(syllable));
    }
    if (fields[2] != "-") {
      double value = 0;
      const auto* end = fields[2].data() + fields[2].size();
      const auto [ptr, ec] = std::from_chars(fields[2].data(), end, value);
      // from_chars stops at the first character it cannot use and accepts inf and nan, hence the
      // checks on ptr and isfinite. 0 passes: it means probability 1.
      if (ec != std::errc{} || ptr != end || !std::isfinite(value) || value > 0) {
        return fail("the probability is not a finite log10 value at most 0");
      }
      word.log10_probability = value;
    }
    words.push_back(std::move(word));
  }
  return words;
}

ExtensionReport extend_table(Table& table, const std::vector<ExtensionWord>& words, std::string_view list_name,
                             std::string_view list_digest_hex) {
  ExtensionReport report;
  std::unordered_set<std::string_view> syllables;
  std::unordered_map<std::string_view, std::uint32_t> heaviest;
  std::vector<std::uint32_t> word_weights;
  for (const TableRow& row : table.rows) {
    if (row.class_byte == kSingleCharacterClass) syllables.insert(row.code);
    auto [it, inserted] = heaviest.try_emplace(row.text, row.weight);
    if (!inserted) it->second = std::max(it->second, row.weight);
    if (row.class_byte == kWordClass) word_weights.push_back(row.weight);
  }

  // Calibration: each text both lists hold counts once, at its first
  // appearance in the list.
  std::vector<double> differences;
  std::unordered_set<std::string_view> seen;
  for (const ExtensionWord& word : words) {
    // A listing without a probability does not mark the text as seen, so a later one with a
    // probability still calibrates.
    if (!word.log10_probability || !seen.insert(word.text).second) continue;
    const auto it = heaviest.find(word.text);
    if (it == heaviest.end() || it->second == 0) continue;
    // A weight of 1024 and a log10 probability of -3 give 10 + 9.97 = 19.97.
    differences.push_back(std::log2(static_cast<double>(it->second)) - *word.log10_probability * kLog2Of10);
  }
  report.calibration_words = differences.size();
  report.shift = differences.empty() ? 0 : median(std::move(differences));
  if (!word_weights.empty()) {
    std::sort(word_weights.begin(), word_weights.end());
    // Nearest rank: the smallest weight with at least 10% of the weights at or below it.
    const std::size_t rank = (word_weights.size() + 9) / 10;
    // 25 weights give rank 3, the third smallest; a single weight gives rank 1.
    report.fallback_weight = word_weights[rank - 1];
  }

  std::vector<TableRow> added;
  for (const ExtensionWord& word : words) {
    std::size_t characters = 0;
    if (!all_han(word.text, characters) || characters < 2) continue;
    // Added words do not enter this map, so a word listed with two readings can be added under
    // both.
    if (heaviest.contains(word.text)) continue;
    if (word.syllables.size() != characters) continue;
    if (!std::all_of(word.syllables.begin(), word.syllables.end(),
                     [&](const std::string& s) { return syllables.contains(s); })) {
      continue;
    }
    TableRow row;
    row.text = word.text;
    for (const std::string& s : word.syllables) row.code += s;
    row.class_byte = kWordClass;
    if (word.log10_probability) {
      // Runs the calibration backwards: with shift 19.97, a log10 probability of -3 gives 2^(19.97
      // - 9.97) = 1024.
      row.weight = to_weight(std::exp2(*word.log10_probability * kLog2Of10 + report.shift));
    } else {
      row.weight = report.fallback_weight;
      ++report.added_unknown;
    }
    added.push_back(std::move(row));
    if (auto v_code = v_spelled_code(word.syllables)) {
      // The second row shares text, weight and class; the word still counts once in the report.
      TableRow v_row = added.back();
      v_row.code = std::move(*v_code);
      added.push_back(std::move(v_row));
    }
    ++report.added;
  }
  table.rows.insert(table.rows.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  fold_filter(table, "extend", {std::string(list_digest_hex)});
  table.description += vl_base::fill("（扩展：{} {} 词）", list_name, report.added);
  // The appended rows sit behind the sorted ones, so code order holds again only after this call.
  order_rows(table);
  return report;
}

}  // namespace vl_vlx_tool
