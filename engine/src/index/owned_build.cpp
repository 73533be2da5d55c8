// Construction from owned rows.
#include <algorithm>
#include <numeric>
#include <span>

#include "lazy_tables.hpp"
#include "ranked_list.hpp"
#include "velto/base/stored_layout.hpp"
#include "velto/base/utf8.hpp"

namespace vl_engine::index {
// Filters what may enter the full-code map, for both the mapped and the owned build. Only views
// are appended, so the rows behind e must stay in place until longest_full_codes has copied them.
void Index::add_full_code(FullCodeRows& codes, const IndexEntry& e) const {
  if (!is_single_character_word(e.word) || e.class_byte == kClassHidden) return;
  // An empty code has no first scalar to compare, so it passes this test and is recorded.
  if (wildcard && !e.code.empty()) {
    std::size_t pos = 0;
    if (vl_base::next_scalar(e.code, pos) == wildcard) return;
  }
  codes.emplace_back(e.word, e.code);
}

namespace {

// A full-code list's rows in byte order of their characters, ties in row
// order, each with its character's scalar (0 for none). A character is one
// scalar, so its byte order is the order of its scalar: plain integers are
// sorted and compared instead of strings, which matters for tables of tens
// of thousands of characters built on every session start.
std::vector<std::uint64_t> in_character_order(std::span<const std::pair<std::string_view, std::string_view>> codes) {
  // The list position has to fit the low 32 bits of each sort key.
  if (codes.size() > 0xffffffffu) throw InvariantFailure("单字全码过多");
  std::vector<std::uint64_t> keys;
  keys.reserve(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string_view text = codes[i].first;
    std::uint64_t key = 0;
    if (!text.empty()) {
      std::size_t pos = 0;
      const auto scalar = vl_base::next_scalar(text, pos);
      if (!scalar || pos != text.size()) throw InvariantFailure("单字全码只记单个字符");
      // Adding one keeps 0 free for empty text, so even the scalar 0 gets a key of its own.
      key = std::uint64_t{*scalar} + 1;
    }
    // Character in the high half, list position in the low half. U+4E00 at position 2 gives 0x4E01
    // above and 2 below, that is 0x4E0100000002. No two keys are equal, so an unstable sort still
    // leaves rows of one character in list order.
    keys.push_back(key << 32 | i);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

vl_base::TextMap Index::longest_full_codes(FullCodeRows codes) {
  // A sort rather than a hash map: no text is copied until the map is laid
  // out, and the map wants its keys in byte order anyway.
  const std::vector<std::uint64_t> order = in_character_order(codes);
  // The cast drops the character half and leaves the position in codes.
  const auto row = [&](std::size_t i) { return static_cast<std::uint32_t>(order[i]); };
  std::vector<char> bytes;
  // Keys and values alternate in one byte run, and each append adds its end. A three-byte
  // character with the code "abcd" gives the bounds 0, 3, 7.
  std::vector<std::uint32_t> bounds{0};
  const auto append = [&](std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bounds.push_back(static_cast<std::uint32_t>(bytes.size()));
  };
  for (std::size_t i = 0; i < order.size();) {
    std::size_t best = row(i);
    std::size_t end = i + 1;
    // The high halves are compared, so the run covers exactly the rows of one character.
    for (; end < order.size() && order[end] >> 32 == order[i] >> 32; ++end) {
      // Only a strictly longer code takes over, so the earliest row wins among equals: "ab",
      // "abcd", "wxyz" gives "abcd". Length is in bytes.
      if (codes[row(end)].second.size() > codes[best].second.size()) best = row(end);
    }
    append(codes[best].first);
    append(codes[best].second);
    i = end;
  }
  return vl_base::TextMap(std::move(bytes), std::move(bounds));
}

Index Index::build(vl_table::mb::Table table) {
  const std::size_t rows = table.entries.size();
  // The weights are all zero but must match the entries one for one, or build_owned throws. The
  // count is taken beforehand because table is moved in this call.
  return build_owned_inner(std::move(table), std::vector<std::uint32_t>(rows, 0), false);
}

// Only owned and stored rows can be handed out this way; an index over any other storage gives
// nullopt.
std::optional<Index::OwnedTables> Index::owned_tables() const {
  if (const auto* owned = std::get_if<OwnedStorage>(&storage_)) {
    return OwnedTables{owned->sorted_rows, full_code, prefix_hints};
  }
  if (const auto* stored = std::get_if<StoredRows>(&storage_)) {
    return OwnedTables{std::vector<RowId>(stored->sorted_rows.begin(), stored->sorted_rows.end()), full_code,
                       prefix_hints};
  }
  return std::nullopt;
}

IndexEntry Index::stored_entry(std::uint64_t row) const {
  if (const auto* stored = std::get_if<StoredRows>(&storage_)) {
    // StoredRows::at does no check of its own, so the row is tested here before it is used as an
    // offset.
    if (row >= stored->class_bytes.size()) throw InvariantFailure("索引行号越界");
    return stored->at(row);
  }
  return entry(row);
}

// Needs row below the number of class bytes, since it also reads bounds[row + 1]. With bounds 0,
// 2, 5, row 1 is the three bytes from offset 2. The views point into the stored bytes, and the
// weight is always 0.
IndexEntry Index::StoredRows::at(std::uint64_t row) const noexcept {
  const auto text = [&](const vl_base::StoredArray<char>& bytes, const vl_base::StoredArray<std::uint32_t>& bounds) {
    return std::string_view(bytes.data() + bounds[row], bounds[row + 1] - bounds[row]);
  };
  return IndexEntry{text(code_bytes, code_bounds), text(text_bytes, text_bounds), 0, class_bytes[row]};
}

namespace {

// An empty list passes, so a table without singles or hints is accepted.
bool all_below(std::span<const RowId> rows, std::size_t n) noexcept {
  return std::all_of(rows.begin(), rows.end(), [n](RowId row) { return row < n; });
}

}  // namespace

std::expected<Index, std::string> Index::from_stored_tables(StoredTables tables) {
  const auto refuse = [](const char* why) { return std::unexpected(std::string("stored tables ") + why); };
  const StoredRows& rows = tables.rows;
  const std::size_t n = rows.class_bytes.size();
  // Each bounds array needs one more element than there are rows, because a row's end is the next
  // row's start. This comes before the UTF-8 test, which cuts the bytes at those bounds.
  if (n > 0xffffffffu || rows.sorted_rows.size() != n ||
      !vl_base::sound_bounds(rows.code_bounds, n + 1, rows.code_bytes.size()) ||
      !vl_base::sound_bounds(rows.text_bounds, n + 1, rows.text_bytes.size())) {
    return refuse("do not fit the rows");
  }
  if (!vl_base::utf8_between_bounds(std::string_view(rows.code_bytes.data(), rows.code_bytes.size()), rows.code_bounds) ||
      !vl_base::utf8_between_bounds(std::string_view(rows.text_bytes.data(), rows.text_bytes.size()),
                                    rows.text_bounds)) {
    return refuse("rows are not UTF-8");
  }
  // These lists are used as row numbers later, so one beyond the last row refuses the whole set
  // before an Index is made.
  if (!all_below(rows.sorted_rows, n) || !all_below(tables.singles, n)) return refuse("name rows out of bounds");
  for (const auto& [key, hinted] : tables.prefix_hints) {
    if (!all_below(hinted, n)) return refuse("hint out of bounds");
  }
  Index index;
  index.read_description(tables.description);
  index.read_alphabet(tables.alphabet);
  index.singles = std::move(tables.singles);
  index.full_code = std::move(tables.full_code);
  if (tables.phrase_rule) index.phrase_rule = std::string(*tables.phrase_rule);
  index.prefix_hints = std::move(tables.prefix_hints);
  index.trusted_records_ = true;
  // rows refers to tables.rows, so it must not be read after this move.
  index.storage_ = std::move(tables.rows);
  if (is_full_pinyin_description(tables.description)) index.attach_pinyin_search_tables();
  return index;
}

Index Index::build_owned_inner(vl_table::mb::Table table, std::vector<std::uint32_t> weights,
                               bool skip_prefix_hints) {
  // The flag is turned round here: true means no hints. from_ling_z_table passes true because it
  // renumbers the rows and collects the hints itself afterwards. Full codes are built in either
  // case.
  return build_owned(std::move(table), std::move(weights), !skip_prefix_hints, true);
}

// An empty order means the rows already stand in code order; otherwise order must hold no more
// numbers than there are rows, each a valid row.
std::vector<RowId> Index::single_answer_rows(std::span<const AnswerRow> rows, std::span<const RowId> order) {
  // Every row written, only the single ones kept: no branch per row.
  std::vector<RowId> singles(rows.size());
  std::size_t kept = 0;
  if (order.empty()) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
      singles[kept] = static_cast<RowId>(row);
      // The slot moves on only after a single row, so any other is overwritten by the next. Flags
      // 1, 0, 1 write 0, then 1, then 2 over the 1, and leave 0, 2.
      kept += rows[row].single ? 1 : 0;
    }
  } else {
    for (const RowId row : order) {
      singles[kept] = row;
      kept += rows[row].single ? 1 : 0;
    }
  }
  singles.resize(kept);
  return singles;
}

Index Index::build_query_answer(std::string_view description, std::string_view alphabet_text,
                                std::vector<AnswerRow> rows, std::shared_ptr<const void> keep,
                                bool in_code_order, const CodeLengths& longest_codes) {
  Index index;
  index.read_description(description);
  index.read_alphabet(alphabet_text);
  AnswerStorage storage;
  storage.keep = std::move(keep);
  // Read from the vector, moved into the storage last.
  const std::size_t n = rows.size();
  bool in_order = true;
  // in_code_order is the caller's word that the rows are sorted, and it skips the comparison
  // altogether. Equal codes count as in order. The alphabet must have been read by now, as
  // code_less compares by it.
  for (std::size_t r = 1; r < n && in_order && !in_code_order; ++r) {
    in_order = !index.code_less(rows[r].code, rows[r - 1].code);
  }
  // For rows already in order sorted_rows stays empty, which single_answer_rows reads as row
  // order.
  if (!in_order) {
    storage.sorted_rows.resize(n);
    std::iota(storage.sorted_rows.begin(), storage.sorted_rows.end(), RowId{0});
    std::stable_sort(storage.sorted_rows.begin(), storage.sorted_rows.end(),
                     [&](RowId a, RowId b) { return index.code_less(rows[a].code, rows[b].code); });
  }
  // Has to run before rows is moved on the next line.
  index.singles = single_answer_rows(rows, storage.sorted_rows);
  storage.rows = std::move(rows);
  index.longest_codes_ = longest_codes;
  index.storage_ = std::move(storage);
  if (is_full_pinyin_description(description)) index.attach_pinyin_search_tables();
  return index;
}

Index Index::view_query_answer(std::string_view description, std::string_view alphabet_text,
                               SharedAnswerRows shared, std::shared_ptr<const void> keep,
                               const CodeLengths& longest_codes) {
  const std::size_t n = shared.rows.size();
  // Adjustments and term keys run parallel to the rows, one each, while singles picks out some of
  // the rows and so can never be longer.
  if (shared.adjustments.size() != n || shared.term_keys.size() != n || shared.singles.size() > n) {
    throw InvariantFailure("共享的查询行与其调整数不符");
  }
  Index index;
  index.read_description(description);
  index.read_alphabet(alphabet_text);
  // sorted_rows is left empty and nothing here compares codes, so the shared rows must arrive in
  // code order, with singles already worked out.
  AnswerStorage storage;
  storage.rows = vl_base::StoredArray<AnswerRow>(shared.rows, shared.rows_keep);
  storage.keep = std::move(keep);
  index.singles = vl_base::StoredArray<RowId>(shared.singles, shared.rows_keep);
  index.sentence_adjustments = vl_base::StoredArray<std::int64_t>(shared.adjustments, shared.rows_keep);
  index.term_keys = vl_base::StoredArray<RowId>(shared.term_keys, shared.rows_keep);
  index.longest_codes_ = longest_codes;
  index.storage_ = std::move(storage);
  if (is_full_pinyin_description(description)) index.attach_pinyin_search_tables();
  return index;
}

Index Index::build_owned(vl_table::mb::Table table, std::vector<std::uint32_t> weights, bool prefix_hints,
                         bool full_codes) {
  if (weights.size() != table.entries.size()) throw InvariantFailure("Morla词频模型必须与码表条目逐项对应");
  Index index;
  index.read_description(table.description);
  index.read_alphabet(table.alphabet);
  OwnedStorage storage;
  // Only the entries and weights leave table; its description and phrase rules are still read
  // further down.
  storage.rows = std::move(table.entries);
  storage.weights = std::move(weights);
  const std::size_t n = storage.rows.size();
  if (full_codes) {
    FullCodeRows codes;
    for (std::size_t r = 0; r < n; ++r) {
      const auto& row = storage.rows[r];
      index.add_full_code(codes, IndexEntry{row.code, row.text, storage.weights[r], row.flag});
    }
    // The codes are views into storage.rows, so the map is laid out while those rows are still in
    // place.
    index.full_code = longest_full_codes(std::move(codes));
  }
  storage.sorted_rows.resize(n);
  // Unlike in build_query_answer, the row numbers are written out even when no sort is needed.
  std::iota(storage.sorted_rows.begin(), storage.sorted_rows.end(), RowId{0});
  bool in_order = true;
  for (std::size_t r = 1; r < n && in_order; ++r) {
    in_order = !index.code_less(storage.rows[r].code, storage.rows[r - 1].code);
  }
  if (!in_order) {
    const auto& rows = storage.rows;
    // Stable, so rows sharing a code keep the order the table gave them.
    std::stable_sort(storage.sorted_rows.begin(), storage.sorted_rows.end(),
                     [&](RowId a, RowId b) { return index.code_less(rows[a].code, rows[b].code); });
  }
  // Walking sorted_rows puts singles in code order rather than table order.
  for (RowId row : storage.sorted_rows) {
    if (is_single_character_word(storage.rows[row].text)) index.singles.push_back(row);
  }
  if (!table.phrase_rules.empty()) index.phrase_rule = table.phrase_rules.front();
  // Must come before collect_prefix_hint_indexes, which reads the rows through row_count and
  // entry.
  index.storage_ = std::move(storage);
  if (is_full_pinyin_description(table.description)) index.attach_pinyin_search_tables();
  if (prefix_hints) index.collect_prefix_hint_indexes();
  return index;
}

}  // namespace vl_engine::index
