#pragma once
// Thin helpers over the SQLite C interface: prepared statements with bound
// parameters only, and immediate write transactions that roll back unless
// committed. Every failure becomes a Database error naming the file.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/user_data/connection.hpp"
#include "velto/user_data/error.hpp"

namespace vl_user_data::detail {

template <typename T>
using Result = std::expected<T, UserDataError>;

UserDataError database_error(const Connection& connection);
UserDataError database_error(const Connection& connection, int code);
UserDataError no_rows_error(const Connection& connection);

// Runs SQL without parameters (schema batches, pragmas, transaction control).
Result<void> exec(const Connection& connection, const char* sql);

// One prepared text kept by its connection; `in_use` while a Statement holds
// it, so that a routine calling another that runs the same text gets a
// statement of its own.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// A prepared statement. Taken from the connection's cache when its text was
// prepared before and is free; given back reset and unbound when dropped.
class Statement {
 public:
  static Result<Statement> prepare(const Connection& connection, std::string_view sql);
  Statement(Statement&& other) noexcept
      : connection_(other.connection_), stmt_(other.stmt_), cached_(other.cached_) {
    other.stmt_ = nullptr;
    other.cached_ = nullptr;
  }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind_u64(int index, std::uint64_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  // True while a row is available.
  Result<bool> step();
  // Steps to completion, refusing nothing: for statements without results.
  Result<void> run();
  Result<void> reset();

  std::string_view text(int column) const noexcept;
  std::int64_t int64(int column) const noexcept;
  bool is_null(int column) const noexcept;

 private:
  Statement(const Connection& connection, sqlite3_stmt* stmt, CachedStatement* cached)
      : connection_(&connection), stmt_(stmt), cached_(cached) {}
  const Connection* connection_;
  sqlite3_stmt* stmt_;
  CachedStatement* cached_;
};

// How long a writer of a read-write connection waits for a busy database.
inline constexpr int kWriterBusyTimeoutMs = 3000;
// How long a read-only connection waits.
inline constexpr int kReaderBusyTimeoutMs = 250;

// Makes `db` wait up to `milliseconds` (none: 0) for another connection's
// lock, trying every millisecond or two; SQLite's code.
int wait_when_busy(sqlite3* db, int milliseconds);

// Opens the existing database `file` read-only, with the reader's busy
// timeout: it is never created, migrated or written. Errors name `file`.
Result<Connection> open_read_only(const std::filesystem::path& file);

// Whether SQLite gave up waiting for another connection of the database.
bool is_busy(const UserDataError& error) noexcept;

// BEGIN IMMEDIATE on construction through begin(); ROLLBACK on destruction
// unless committed (its own error is dropped).
class WriteTransaction {
 public:
  static Result<WriteTransaction> begin(const Connection& connection);
  // As begin, without waiting: none while another connection holds the
  // write lock. The connection's busy timeout is kWriterBusyTimeoutMs again
  // afterwards.
  static Result<std::optional<WriteTransaction>> try_begin(const Connection& connection);
  WriteTransaction(WriteTransaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction();
  Result<void> commit();

 private:
  explicit WriteTransaction(const Connection& connection) : connection_(&connection) {}
  const Connection* connection_;
};

// Executes a statement whose parameters are all texts.
Result<void> run_with_texts(const Connection& connection, std::string_view sql,
                            std::initializer_list<std::string_view> texts);

// The first column of the first row of a statement without parameters as
// an integer; no row is the "no rows" error.
Result<std::int64_t> query_int64(const Connection& connection, std::string_view sql);

// The first column of the first row as text; none when there is no row.
Result<std::optional<std::string>> query_optional_text(const Connection& connection, std::string_view sql,
                                                       std::initializer_list<std::string_view> texts);

// Steps a prepared statement to its end, converting every row.
template <typename Row, typename Convert>
Result<void> collect_rows(Statement& stmt, std::vector<Row>& out, Convert convert) {
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    out.push_back(convert(stmt));
  }
}

template <typename Row, typename Convert>
Result<void> collect_rows(const Connection& connection, std::string_view sql, std::vector<Row>& out, Convert convert) {
  auto stmt = Statement::prepare(connection, sql);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows(*stmt, out, convert);
}

// Unsigned 64-bit decimal: optional leading '+', then digits only.
std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept;

// Stored integers narrowed to 32 bits, clamped rather than truncated.
std::uint32_t clamp_u32(std::int64_t value) noexcept;

}  // namespace vl_user_data::detail
