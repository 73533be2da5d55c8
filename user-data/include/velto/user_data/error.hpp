#pragma once
// The one error type of the user-data store, the statements that run inside
// its databases and the sync log that shares them.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vl_user_data {

enum class UserDataErrorKind {
  NoParent,
  Io,
  Database,
  UnsupportedSchemaVersion,
  TableMismatch,
  BackupSourceMissing,
  BackupTargetIsSource,
  BackupTargetExists,
  InvalidRecord,
};

struct UserDataError {
  UserDataErrorKind kind = UserDataErrorKind::InvalidRecord;
  // The file the error is about (NoParent, Io, Database, Backup*).
  std::filesystem::path path;
  // Io: the system's error text; Database: SQLite's message;
  // InvalidRecord: the detail message.
  std::string detail;
  // TableMismatch: the fingerprint the caller expected and the stored one.
  std::string expected;
  std::string actual;
  // UnsupportedSchemaVersion.
  std::uint32_t version = 0;
  // Io: errno; Database: the SQLite result code. 0 when not known.
  int code = 0;

  static UserDataError no_parent(std::filesystem::path path);
  static UserDataError io(std::filesystem::path path, int error_number);
  static UserDataError io(std::filesystem::path path, std::string what, int error_number = 0);
  static UserDataError database(std::filesystem::path path, std::string sqlite_message, int sqlite_code = 0);
  static UserDataError unsupported_schema_version(std::uint32_t version);
  static UserDataError table_mismatch(std::string expected, std::string actual);
  static UserDataError backup_source_missing(std::filesystem::path path);
  static UserDataError backup_target_is_source(std::filesystem::path path);
  static UserDataError backup_target_exists(std::filesystem::path path);
  static UserDataError invalid_record(std::string detail);

  // The English display text.
  std::string message() const;
};

}  // namespace vl_user_data
