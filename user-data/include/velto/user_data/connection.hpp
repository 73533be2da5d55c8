#pragma once
// An open SQLite connection on one user-data database. Move-only; closed when
// dropped. Used by one thread at a time and never shared.
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vl_user_data {

namespace detail {
struct CachedStatement;
}

class Connection {
 public:
  Connection() noexcept;
  Connection(sqlite3* db, std::filesystem::path path) noexcept;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  // The database file; named in every Database error.
  const std::filesystem::path& path() const noexcept { return path_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }

  // Statements prepared on this connection are kept for reuse (see
  // detail::Statement): routines that run once per row of a large batch or
  // merge prepare each text once per connection.
  detail::CachedStatement* cached_statement(std::string_view sql) const;
  // Takes `stmt` into the cache under `sql`; null (and not taken) when the
  // cache is full.
  detail::CachedStatement* keep_statement(std::string_view sql, sqlite3_stmt* stmt) const;

 private:
  void close() noexcept;
  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  mutable std::vector<std::unique_ptr<detail::CachedStatement>> statements_;
};

}  // namespace vl_user_data
