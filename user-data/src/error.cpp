/*
 * Builds each kind of user-data error and turns it into one line of text. The static makers fill
 * only the fields their kind needs and leave the others at their defaults, and message() picks its
 * wording by kind, so it must read just the fields that kind's maker has set. Kinds that concern a
 * file go through with_path, which sets kind and path together. A new kind therefore needs both a
 * maker and a case in message().
 */
#include "velto/user_data/error.hpp"

#include <system_error>
#include <utility>

#include "velto/base/text_format.hpp"

namespace vl_user_data {

namespace {
UserDataError with_path(UserDataErrorKind kind, std::filesystem::path path) {
  UserDataError e;
  e.kind = kind;
  e.path = std::move(path);
  return e;
}
}  // namespace

UserDataError UserDataError::no_parent(std::filesystem::path path) {
  return with_path(UserDataErrorKind::NoParent, std::move(path));
}

// Takes an errno value: the generic category supplies the text, and the number itself is kept in
// code. With ENOENT, detail becomes the system's wording for a missing file. Callers that hold a
// std::error_code pass their own text to the other overload.
UserDataError UserDataError::io(std::filesystem::path path, int error_number) {
  return io(std::move(path), std::generic_category().message(error_number), error_number);
}

UserDataError UserDataError::io(std::filesystem::path path, std::string what, int error_number) {
  UserDataError e = with_path(UserDataErrorKind::Io, std::move(path));
  e.detail = std::move(what);
  e.code = error_number;
  return e;
}

// The code here is SQLite's, while io() stores a system error number in the same field, so code
// has a meaning only together with kind.
UserDataError UserDataError::database(std::filesystem::path path, std::string sqlite_message, int sqlite_code) {
  UserDataError e = with_path(UserDataErrorKind::Database, std::move(path));
  e.detail = std::move(sqlite_message);
  e.code = sqlite_code;
  return e;
}

UserDataError UserDataError::unsupported_schema_version(std::uint32_t version) {
  UserDataError e;
  e.kind = UserDataErrorKind::UnsupportedSchemaVersion;
  e.version = version;
  return e;
}

// Argument order matters, as both are plain strings: first the fingerprint of the data at hand,
// then the one that was offered. The import code passes them this way.
UserDataError UserDataError::table_mismatch(std::string expected, std::string actual) {
  UserDataError e;
  e.kind = UserDataErrorKind::TableMismatch;
  e.expected = std::move(expected);
  e.actual = std::move(actual);
  return e;
}

UserDataError UserDataError::backup_source_missing(std::filesystem::path path) {
  return with_path(UserDataErrorKind::BackupSourceMissing, std::move(path));
}

UserDataError UserDataError::backup_target_is_source(std::filesystem::path path) {
  return with_path(UserDataErrorKind::BackupTargetIsSource, std::move(path));
}

UserDataError UserDataError::backup_target_exists(std::filesystem::path path) {
  return with_path(UserDataErrorKind::BackupTargetExists, std::move(path));
}

UserDataError UserDataError::invalid_record(std::string detail) {
  UserDataError e;
  e.kind = UserDataErrorKind::InvalidRecord;
  e.detail = std::move(detail);
  return e;
}

// The numeric code is not part of the text; a caller that needs it reads the field.
std::string UserDataError::message() const {
  using vl_base::fill;
  switch (kind) {
    case UserDataErrorKind::NoParent:
      return fill("user-data path has no parent: {}", path.string());
    case UserDataErrorKind::Io:
      return fill("user-data I/O at {}: {}", path.string(), detail);
    case UserDataErrorKind::Database:
      return fill("user-data database error at {}: {}", path.string(), detail);
    case UserDataErrorKind::UnsupportedSchemaVersion:
      return fill("unsupported user-data schema version: {}", version);
    case UserDataErrorKind::TableMismatch:
      return fill("user-data belongs to a different table (expected {}, got {})", expected, actual);
    case UserDataErrorKind::BackupSourceMissing:
      return fill("user-data backup source does not exist: {}", path.string());
    case UserDataErrorKind::BackupTargetIsSource:
      return fill("user-data backup target must not be the source database: {}", path.string());
    case UserDataErrorKind::BackupTargetExists:
      return fill("user-data backup target already exists: {}", path.string());
    case UserDataErrorKind::InvalidRecord:
      return fill("invalid user-data record: {}", detail);
  }
  // Reached only if kind holds a value outside the cases above. Leaving out a default label lets a
  // compiler warn when a new kind has no case.
  return "user-data error";
}

}  // namespace vl_user_data
