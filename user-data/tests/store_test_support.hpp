#pragma once
// Helpers for store tests: a fresh directory per test and plain SQLite access
// to inspect or prepare database files behind the store's back.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vl_user_data::testing_support {

// Directories made by this test process, removed when it exits normally.
inline std::vector<std::filesystem::path>& made_directories() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

inline void remove_made_directories() {
  for (const auto& dir : made_directories()) {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
  }
}

inline std::filesystem::path fresh_directory(const std::string& name) {
  static std::atomic<int> serial{0};
  // The list is built before the handler is registered, so it outlives it.
  static const bool cleanup_registered = (made_directories(), std::atexit(remove_made_directories), true);
  (void)cleanup_registered;
  const char* base = std::getenv("VELTO_TEST_TMP");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  auto dir = root / ("user-data-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  made_directories().push_back(dir);
  return dir;
}

// A raw connection for the test's own statements.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    sqlite3_free(error);
  }

  // Every row as one text line, columns separated by '|'; NULL as "<null>".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) line.push_back('|');
        const auto* text = sqlite3_column_text(stmt, i);
        line += text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, i)) : "<null>";
      }
      out.push_back(std::move(line));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<none>" : r.front();
  }

  // All user, meta and sync rows, for before/after comparisons.
  std::vector<std::string> dump() {
    std::vector<std::string> out;
    for (const auto& table : rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
      for (auto& row : rows("SELECT * FROM " + table + " ORDER BY rowid")) out.push_back(table + ": " + row);
    }
    out.push_back("user_version: " + one("PRAGMA user_version"));
    return out;
  }

  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace vl_user_data::testing_support
