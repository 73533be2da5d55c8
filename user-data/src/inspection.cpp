// Read-only pages of a table's user entries for dictionary views.
#include <limits>

#include "sqlite_util.hpp"
#include "velto/base/unicode.hpp"
#include "velto/user_data/store.hpp"
#include "velto/user_data/sync_log.hpp"

namespace vl_user_data {

using detail::Statement;

namespace {

// One below the largest signed 64-bit value, because the query asks for one row more than the page
// and SQLite's LIMIT is a signed 64-bit integer.
constexpr std::uint64_t kMaxPageSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 1;
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

detail::Result<std::uint64_t> count_rows(const Connection& connection, const char* sql) {
  auto count = detail::query_int64(connection, sql);
  if (!count) return std::unexpected(count.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

}  // namespace

std::expected<UserDataInspection, UserDataError> UserDataStore::inspect_page(std::uint64_t page_size,
                                                                             std::uint64_t offset,
                                                                             std::string_view search) const {
  auto opened = detail::open_read_only(path_);
  if (!opened) return std::unexpected(opened.error());
  const Connection& connection = *opened;
  // Checked before any row is read, so entries of another table are never shown; this variant of
  // the check writes nothing and so works on a read-only connection.
  if (auto r = validate_read_only_fingerprint(connection, table_fingerprint_); !r) return std::unexpected(r.error());

  UserDataInspection page;
  // These totals cover whole tables and ignore the search text, so user_entry_count can exceed the
  // number of entries that paging through a search gives.
  for (auto [sql, target] : {std::pair{"SELECT COUNT(*) FROM user_entry", &page.user_entry_count},
                             std::pair{"SELECT COUNT(*) FROM candidate_frequency", &page.candidate_frequency_count},
                             std::pair{"SELECT COUNT(*) FROM candidate_order", &page.candidate_order_count}}) {
    auto count = count_rows(connection, sql);
    if (!count) return std::unexpected(count.error());
    *target = *count;
  }

  // A page size of 0 is raised to 1.
  const std::uint64_t size = std::min(std::max<std::uint64_t>(page_size, 1), kMaxPageSize);
  const std::string query(vl_base::trim_white_space(search));
  std::string lowered = query;
  // Lowers ASCII letters only, which matches SQLite's built-in lower() applied to the code in the
  // query. Other bytes, including those of UTF-8 sequences, stay as they are.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The word is matched against the trimmed text as typed, the code without regard to ASCII case:
  // "AB" finds code "xab", but not a word containing "ab". Empty text selects every row. The fixed
  // order keeps successive offsets from repeating or skipping rows while the data is unchanged.
  auto stmt = Statement::prepare(connection,
                                 "SELECT code, word FROM user_entry\n"
                                 "WHERE ?1 = '' OR instr(word, ?1) > 0 OR instr(lower(code), ?2) > 0\n"
                                 "ORDER BY code, word LIMIT ?3 OFFSET ?4");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind(1, query); !r) return std::unexpected(r.error());
  if (auto r = stmt->bind(2, lowered); !r) return std::unexpected(r.error());
  if (auto r = stmt->bind_u64(3, size + 1); !r) return std::unexpected(r.error());
  if (auto r = stmt->bind_u64(4, std::min(offset, kMaxOffset)); !r) return std::unexpected(r.error());
  auto read = detail::collect_rows(*stmt, page.entries, [](const Statement& s) {
    return CandidateKey{std::string(s.text(0)), std::string(s.text(1))};
  });
  if (!read) return std::unexpected(read.error());
  // The extra row only shows that more follow. For a page size of 50 the query asks for 51; if 51
  // arrive, the last is dropped and has_more is set, while exactly 50 means the end.
  if (page.entries.size() > size) {
    page.entries.resize(static_cast<std::size_t>(size));
    page.has_more = true;
  }
  return page;
}

}  // namespace vl_user_data
