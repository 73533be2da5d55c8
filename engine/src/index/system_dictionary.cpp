// System dictionary pages: browsing a table's rows by code prefix or by
// exact word, page by page, and the page's JSON form.
#include <algorithm>
#include <array>

#include "velto/base/json_reader.hpp"
#include "velto/base/json_writer.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {

namespace {

// More than 256 characters, or a C0/C1 control or U+007F among them
// (malformed bytes count as refused too).
bool acceptable_query(std::string_view query) noexcept {
  // Characters are counted as decoded scalars, not bytes, so a three-byte Chinese character counts
  // once. An empty text passes, and the caller treats it as a case of its own.
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < query.size()) {
    auto c = vl_base::next_scalar(query, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
    // The count is raised before the comparison, so a query of exactly kSystemDictionaryMaxQuery
    // characters still passes.
    if (++count > kSystemDictionaryMaxQuery) return false;
  }
  return true;
}

// Chooses between the two kinds of search below. The cast matters where char is signed: byte 0xE4
// would otherwise read as negative and pass for ASCII.
bool all_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ASCII text is looked up as a code prefix, other text as an exact word. The cursor is a position
// in code order for the first and a row number for the second, so a next_cursor only makes sense
// with the query that produced it.
std::expected<SystemDictionaryPage, std::string> Index::system_dictionary_page(std::string_view query,
                                                                               std::uint64_t cursor,
                                                                               std::uint64_t limit) const {
  const std::string_view trimmed = vl_base::trim_white_space(query);
  if (!acceptable_query(trimmed)) return std::unexpected(std::string(kSystemDictionaryQueryRefused));
  SystemDictionaryPage page;
  // An empty query is not an error: the flag tells the caller apart from a search that matched
  // nothing.
  if (trimmed.empty()) {
    page.query_required = true;
    return page;
  }
  // A limit of 0 becomes 1, so a page that carries a next_cursor holds at least one entry and
  // paging moves forward.
  const std::uint64_t page_size = std::clamp<std::uint64_t>(limit, 1, kSystemDictionaryMaxPage);
  const std::uint64_t rows = row_count();
  // Returns false once the page is full (the match's position recorded).
  auto offer = [&](std::uint64_t position, const IndexEntry& e) {
    // Fullness is tested when one more match turns up, so next_cursor is set only if there is
    // something left to show. With a page size of 2 and matches at 10, 11 and 12, the page holds
    // 10 and 11 and next_cursor is 12; without the match at 12 it stays empty.
    if (page.entries.size() == page_size) {
      page.next_cursor = position;
      return false;
    }
    // The page gets its own strings, so it doesn't depend on the texts of the entry it was made
    // from.
    page.entries.push_back({std::string(e.code), std::string(e.word), false});
    return true;
  };
  if (all_ascii(trimmed)) {
    std::string key(trimmed);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A cursor before the matching range is raised to its start; one beyond it fails the prefix
    // test at once and gives an empty page.
    for (std::uint64_t pos = std::max<std::uint64_t>(cursor, lower_bound(key)); pos < rows; ++pos) {
      // Positions follow code order, so codes sharing a prefix lie together and the first one
      // without it ends the search.
      if (!code_at(static_cast<std::size_t>(pos)).starts_with(key)) break;
      if (!offer(pos, entry(row_at(static_cast<std::size_t>(pos))))) break;
    }
  } else {
    // Rows aren't ordered by word, so this walks them one by one from the cursor until the page
    // overflows or the rows run out.
    for (std::uint64_t row = cursor; row < rows; ++row) {
      const IndexEntry e = entry(row);
      if (e.word != trimmed) continue;
      if (!offer(row, e)) break;
    }
  }
  return page;
}

// Appends to `out` without clearing it, so the page can be embedded in a larger JSON text.
void SystemDictionaryPage::serialize_into(std::string& out) const {
  out += "{\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"code\":";
    vl_base::append_json_string(out, entries[i].code);
    out += ",\"word\":";
    vl_base::append_json_string(out, entries[i].word);
    out += entries[i].hidden ? ",\"hidden\":true}" : ",\"hidden\":false}";
  }
  out += "],\"next_cursor\":";
  // Tests presence, not value: a cursor of 0 is written as a number, and only a missing one as
  // null.
  if (next_cursor) {
    vl_base::append_json_u64(out, *next_cursor);
  } else {
    out += "null";
  }
  out += query_required ? ",\"query_required\":true}" : ",\"query_required\":false}";
}

std::string SystemDictionaryPage::serialize() const {
  std::string out;
  serialize_into(out);
  return out;
}

std::expected<SystemDictionaryPage, std::string> SystemDictionaryPage::from_json(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kPageFields = {"entries", "next_cursor", "query_required"};
  static constexpr std::array<std::string_view, 3> kEntryFields = {"code", "word", "hidden"};
  // Bit 1 of the mask is the place of next_cursor in kPageFields. The field numbers tested in the
  // lambdas below follow the same arrays, so reordering the names means changing these too.
  const vl_base::JsonRecordShape page_shape{"struct SystemDictionaryPage", kPageFields, 0b010};
  const vl_base::JsonRecordShape entry_shape{"struct SystemDictionaryEntry", kEntryFields, 0};
  vl_base::JsonReader reader(text);
  SystemDictionaryPage page;
  auto read_entry = [&]() -> vl_base::JsonResult<void> {
    SystemDictionaryEntry entry;
    auto read_field = [&](std::size_t field) -> vl_base::JsonResult<void> {
      if (field == 2) {
        auto hidden = reader.read_bool();
        if (!hidden) return std::unexpected(std::move(hidden.error()));
        entry.hidden = *hidden;
        return {};
      }
      auto value = reader.read_string();
      if (!value) return std::unexpected(std::move(value.error()));
      (field == 0 ? entry.code : entry.word) = std::move(*value);
      return {};
    };
    auto read = reader.read_record(entry_shape, read_field);
    if (!read) return read;
    // Reached only after the whole record was read, so a half-read entry is not added.
    page.entries.push_back(std::move(entry));
    return {};
  };
  auto read_field = [&](std::size_t field) -> vl_base::JsonResult<void> {
    if (field == 0) return reader.read_array(read_entry);
    if (field == 1) {
      // The check for null looks at the raw text at the reader's position, so white space has to
      // be skipped first.
      reader.skip_white_space();
      if (reader.text().substr(reader.pos()).starts_with("null")) {
        for (int i = 0; i < 4; ++i) reader.advance();
        page.next_cursor.reset();
        return {};
      }
      auto cursor = reader.read_u64();
      if (!cursor) return std::unexpected(std::move(cursor.error()));
      page.next_cursor = *cursor;
      return {};
    }
    auto required = reader.read_bool();
    if (!required) return std::unexpected(std::move(required.error()));
    page.query_required = *required;
    return {};
  };
  auto read = reader.read_record(page_shape, read_field);
  // Text after the record is refused too. The end is checked only if the record was read, which
  // keeps the earlier error.
  if (read) read = reader.expect_end();
  if (!read) return std::unexpected(std::move(read.error().message));
  return page;
}

}  // namespace vl_engine::index
