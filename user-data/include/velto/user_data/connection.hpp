#pragma once
// An open SQLite connection on one user-data database. Move-only; closed when
// dropped. Used by one thread at a time and never shared.
#include <filesystem>

struct sqlite3;

namespace vl_user_data {

class Connection {
 public:
  Connection() = default;
  Connection(sqlite3* db, std::filesystem::path path) noexcept : db_(db), path_(std::move(path)) {}
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  // The database file; named in every Database error.
  const std::filesystem::path& path() const noexcept { return path_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace vl_user_data
