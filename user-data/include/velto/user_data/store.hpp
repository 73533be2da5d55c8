#pragma once
// The per-table user-data database (SQLite, schema version 4): one file named
// after the table's fingerprint in a user-data directory. The handle keeps no
// connection; every call opens its own and closes it before returning.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/user_data/connection.hpp"
#include "velto/user_data/error.hpp"
#include "velto/user_data/model.hpp"
#include "velto/user_data/operation.hpp"
#include "velto/user_data/sync_snapshot.hpp"

namespace vl_user_data {

inline constexpr std::uint32_t kUserDataSchemaVersion = 4;

// SHA-256 of the table's bytes as 64 lowercase hexadecimal digits.
std::string table_fingerprint(std::string_view table_bytes);

// True for 1 to 128 characters from [A-Za-z0-9_-]: the only identities that
// may name a database file, so that the file stays inside its directory.
bool is_safe_table_identity(std::string_view identity) noexcept;

// A persist that did not happen. An invalid operation (refused before the
// database is opened) names its index so that the caller can drop it; only a
// Database error is worth retrying later.
struct PersistError {
  UserDataError error;
  std::optional<std::size_t> invalid_operation;
  std::string message() const { return error.message(); }
};

// An import applied by UserDataStore::merge_non_conflicting, and the data
// read back after it.
struct UserDataImportResult {
  UserDataImportPreview preview;
  UserData data;
};

// One page of user entries with the sizes of three tables.
struct UserDataInspection {
  std::vector<CandidateKey> entries;  // by code, then word
  // Whole tables, whatever the search.
  std::uint64_t user_entry_count = 0;
  std::uint64_t candidate_frequency_count = 0;
  std::uint64_t candidate_order_count = 0;
  // At least one further matching entry follows the page.
  bool has_more = false;
  bool operator==(const UserDataInspection&) const = default;
};

class UserDataStore {
 public:
  // `directory`/<fingerprint>.db. Touches no file and cannot fail.
  UserDataStore(const std::filesystem::path& directory, std::string_view fingerprint);

  const std::filesystem::path& path() const noexcept { return path_; }
  const std::string& fingerprint() const noexcept { return table_fingerprint_; }

  // Opens the database read-write, creating or migrating it to schema 4,
  // checking that it belongs to this table and replaying reset markers.
  std::expected<Connection, UserDataError> connect() const;

  std::expected<UserData, UserDataError> load() const;

  // Writes the batch in one transaction, logging each operation for sync.
  // All or nothing; an empty batch opens nothing.
  std::expected<void, PersistError> persist_operations(std::span<const UserDataOperation> operations) const;

  // persist_operations, then load.
  std::expected<UserData, UserDataError> apply_operations(std::span<const UserDataOperation> operations) const;

  // Cancels every manual position and promotion through logged reset
  // markers; returns how many were written.
  std::expected<std::uint64_t, UserDataError> restore_automatic_order() const;

  // Applies what `incoming` (data of this table) adds without contradicting
  // a stored decision: one transaction holding the write lock from the read
  // of the stored data to the commit, each operation logged for sync.
  // Another table's data fails before the database is opened.
  std::expected<UserDataImportResult, UserDataError> merge_non_conflicting(const UserData& incoming) const;

  // A page of user entries whose word contains `search` or whose code
  // contains it ignoring ASCII case (white space around it trimmed; empty:
  // all), after `offset` of them; at least one per page. Opens the existing
  // database read-only with a short busy timeout: never creates, migrates or
  // writes, and never waits behind a writer.
  std::expected<UserDataInspection, UserDataError> inspect_page(std::uint64_t page_size, std::uint64_t offset,
                                                                std::string_view search) const;
  std::expected<UserDataInspection, UserDataError> inspect(std::uint64_t page_size) const {
    return inspect_page(page_size, 0, {});
  }

  // The whole sync log of a schema-4 database open on `connection` (which
  // may be inside a transaction), labelled with this store's fingerprint.
  // Database errors name this store's database.
  std::expected<UserDataSyncSnapshot, UserDataError> read_sync_snapshot(const Connection& connection) const;

  // Opens the database as connect() does and reads its log.
  std::expected<UserDataSyncSnapshot, UserDataError> export_sync_snapshot() const;

  // Reads the log of a database that other connections (of this process or
  // another) may be writing, without creating, migrating or writing it: a
  // read-only connection copies it in one read transaction, through SQLite's
  // backup, into a fresh private directory under `scratch`, where it is read
  // and then removed. The file and its -wal are each at most 64 MiB, and so
  // is the database they hold; a store SQLite keeps busy beyond the reader's
  // timeout is refused as still changing. A store this process may not
  // write, or in a directory it may not write, is read without locks and
  // without making anything beside it, once no writer's log holds commits
  // (waited for up to the reader's timeout), and refused as still changing
  // when it does not hold still while it is copied, three times. No
  // descriptor of the store's files is opened outside SQLite, which would
  // drop the locks of this process's other connections.
  std::expected<UserDataSyncSnapshot, UserDataError> export_sync_snapshot_read_only(
      const std::filesystem::path& scratch) const;

  // Takes another database's events and use counters of this table: an event
  // sets its property when it beats the property's head (clock, then origin
  // bytes); counters keep the larger value per origin and the candidate's
  // count becomes their sum. One transaction; the snapshot is checked whole
  // before the database is opened. Merging the same snapshot again changes
  // nothing.
  std::expected<SyncMergeReport, UserDataError> merge_sync_snapshot(const UserDataSyncSnapshot& snapshot) const;

 private:
  std::filesystem::path path_;
  std::string table_fingerprint_;
};

// restore_automatic_order on every "<identity>.db" of a directory, in listing
// order; the saturating total. A missing directory gives 0.
std::expected<std::uint64_t, UserDataError> restore_automatic_order_in_directory(
    const std::filesystem::path& directory);

// Numeric meta entries (decimal text).
std::expected<std::uint64_t, UserDataError> meta_u64(const Connection& connection, std::string_view key);
std::expected<void, UserDataError> set_meta_u64(const Connection& connection, std::string_view key,
                                                std::uint64_t value);

// Applies one operation to the user tables with one statement, inside the
// caller's transaction. Writes no sync event.
std::expected<void, UserDataError> apply_operation(const Connection& connection, const UserDataOperation& operation);

// Reads the six user tables in the model's order. Run inside a transaction
// for a consistent picture.
std::expected<UserData, UserDataError> read_data(const Connection& connection, std::string_view fingerprint);

// Replays reset markers logged since the last pass that are newer than their
// property's head. Run by connect().
std::expected<void, UserDataError> reconcile_automatic_order_resets(const Connection& connection);

}  // namespace vl_user_data
