/*
 * Turns a parsed dictionary into an ordered table without duplicates, and that table into an index
 * image. table_from_rime reads, classifies, digests and orders the rows; filters may then remove
 * rows, each folding its option into the source digest, before compile_table hands everything to
 * the compiler. verify_file works from the other end, opening a finished file and reporting what
 * it holds.
 */
#include "vlx_build.hpp"

#include <algorithm>

#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_vlx_tool {

// The version appears only together with a name: "abc" and "1.0" add "（Rime 词典 abc 1.0）", while a
// version alone adds nothing.
std::string pinyin_description(const RimeDict& dict) {
  std::string out = "Morla全拼";
  if (!dict.name.empty()) {
    out += "（Rime 词典 " + dict.name;
    if (!dict.version.empty()) out += " " + dict.version;
    out += "）";
  }
  return out;
}

// Works on separate syllables because the joined code is ambiguous: "nu" + "er" also contains
// "nue" but must stay as it is. "nue" + "dai" gives "nvedai"; nullopt means no syllable changed,
// so the caller adds no second row.
std::optional<std::string> v_spelled_code(std::span<const std::string> syllables) {
  std::string code;
  bool spelled = false;
  for (const std::string& syllable : syllables) {
    if (syllable == "nue" || syllable == "lue") {
      code += syllable.front();
      code += "ve";
      spelled = true;
    } else {
      code += syllable;
    }
  }
  if (!spelled) return std::nullopt;
  return code;
}

std::vector<TableRow> classify_rows(const RimeDict& dict) {
  std::vector<TableRow> rows;
  rows.reserve(dict.rows.size());
  for (const auto& r : dict.rows) {
    const auto cls = vl_base::scalar_count(r.text) == 1 ? kSingleCharacterClass : kWordClass;
    rows.push_back(TableRow{r.code, r.text, r.weight, cls});
    // The extra row repeats text, weight and class under the second spelling, so the word can be
    // found by either code.
    if (auto v_code = v_spelled_code(r.syllables)) rows.push_back(TableRow{std::move(*v_code), r.text, r.weight, cls});
  }
  return rows;
}

void order_rows(Table& table) {
  auto ranks = vl_index_cache::alphabet_rank(table.alphabet);
  if (!ranks) return;  // compile_table reports the alphabet error
  auto& rows = table.rows;
  // The sort is stable, so rows of equal code and weight keep their earlier order, which for a new
  // table is that of the dictionary.
  std::stable_sort(rows.begin(), rows.end(), [&](const TableRow& a, const TableRow& b) {
    const auto order = vl_index_cache::compare_codes(a.code, b.code, *ranks);
    if (order != std::strong_ordering::equal) return order == std::strong_ordering::less;
    return a.weight > b.weight;
  });
  // Within one code the heaviest row of a text comes first: drop the rest.
  std::vector<TableRow> kept;
  kept.reserve(rows.size());
  for (auto& row : rows) {
    bool duplicate = false;
    // Sorting has put the rows of one code together, so the backward scan can stop at the first
    // kept row with another code. If a text has weights 5 and 3 under one code, the 5 is already
    // kept and the 3 is dropped.
    for (std::size_t i = kept.size(); i-- > 0 && kept[i].code == row.code;) {
      if (kept[i].text == row.text) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      ++table.duplicates_dropped;
      continue;
    }
    kept.push_back(std::move(row));
  }
  rows = std::move(kept);
}

// Sorting and removing repeats makes the digest independent of how the values were listed: "b a a"
// and "a b" give the same result. The hash starts from the current digest, so the order in which
// different filters run does matter.
void fold_filter(Table& table, std::string_view option, const std::vector<std::string>& values) {
  std::vector<std::string> set = values;
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  vl_base::Sha256 hash;
  hash.update(std::span<const std::uint8_t>(table.source_digest));
  // Command-line values hold no NUL, so NUL ends each piece unambiguously.
  hash.update(option);
  // The explicit length is needed, because a string_view made from the bare literal would stop at
  // the NUL and be empty.
  hash.update(std::string_view("\0", 1));
  for (const auto& value : set) {
    hash.update(value);
    hash.update(std::string_view("\0", 1));
  }
  table.source_digest = hash.finish();
}

void keep_prefixes(Table& table, const std::vector<std::string>& prefixes) {
  fold_filter(table, "prefix", prefixes);
  // With no prefixes, none_of is true for every row and the table would be emptied, so callers
  // must pass at least one.
  std::erase_if(table.rows, [&](const TableRow& row) {
    return std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return row.code.starts_with(p); });
  });
}

std::expected<Table, std::string> table_from_rime(const std::filesystem::path& dict_path) {
  auto bytes = vl_base::read_file(dict_path, 512ull << 20);
  if (!bytes) return std::unexpected(bytes.error().message());  // names the file
  auto dict = parse_rime_dict(*bytes, kPinyinAlphabet);
  if (!dict) return std::unexpected(vl_base::fill("{}: {}", dict_path.string(), dict.error()));
  Table table;
  table.description = pinyin_description(*dict);
  table.rows = classify_rows(*dict);
  // Taken over the raw file bytes, so even an edit that changes no row, such as one in a comment,
  // gives another digest. Later filters build on this value.
  table.source_digest = vl_index_cache::digest(*bytes);
  order_rows(table);
  return table;
}

// Passes the rows on in the order they have and does not sort, so order_rows must have run after
// the last change to codes or weights.
vl_index_cache::Result<std::string> compile_table(const Table& table) {
  std::vector<vl_index_cache::ClassedRow> rows;
  rows.reserve(table.rows.size());
  for (const auto& r : table.rows) rows.push_back({r.code, r.text, r.weight, r.class_byte});
  return vl_index_cache::compile_classed_entries(table.alphabet, table.description, table.phrase_rule, rows,
                                                 table.source_digest, table.model_digest);
}

std::expected<VerifySummary, std::string> verify_file(const std::filesystem::path& path) {
  auto mapped = vl_index_cache::MappedIndex::open(path, std::nullopt, std::nullopt);
  if (!mapped) {
    // An I/O failure's text already names the file; a content error does not.
    const auto& error = mapped.error();
    if (error.kind == vl_index_cache::ErrorKind::Io) return std::unexpected(error.message());
    return std::unexpected(vl_base::fill("{}: {}", path.string(), error.message()));
  }
  // The alphabet and description are copied into strings because the mapping is local and ends
  // with this function.
  return VerifySummary{mapped->count(), std::string(mapped->alphabet()), std::string(mapped->description())};
}

}  // namespace vl_vlx_tool
