#include "velto/user_data/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "private_files.hpp"
#include "schema.hpp"
#include "sqlite_util.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/sync_log.hpp"

namespace vl_user_data {

using detail::Result;
using detail::Statement;
using detail::WriteTransaction;

// A SHA-256 digest in hex has 64 characters, which fits the length and alphabet that
// is_safe_table_identity() asks for.
std::string table_fingerprint(std::string_view table_bytes) { return vl_base::sha256_hex(table_bytes); }

// The identity becomes a file name, so dots and slashes are refused: "../x" could otherwise lead
// out of the directory. Letters are compared as ASCII, whatever the locale. 128 characters pass;
// 129 or none do not.
bool is_safe_table_identity(std::string_view identity) noexcept {
  if (identity.empty() || identity.size() > 128) return false;
  for (char c : identity) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Neither checks the fingerprint nor touches the disk; connect() does both. A fingerprint "abc"
// gives "abc.db" inside `directory`.
UserDataStore::UserDataStore(const std::filesystem::path& directory, std::string_view fingerprint)
    : path_(directory / (std::string(fingerprint) + ".db")), table_fingerprint_(fingerprint) {}

namespace {

Result<std::uint32_t> checked_user_version(const Connection& connection) {
  auto version = detail::query_int64(connection, "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  // SQLite keeps user_version as a signed number, so it can be negative. Without this check the
  // cast below would turn -1 into 4294967295.
  if (*version < 0 || *version > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(UserDataError::database(
        connection.path(), vl_base::fill("user_version {} is out of range for an unsigned 32-bit number", *version)));
  }
  if (*version > kUserDataSchemaVersion) {
    return std::unexpected(UserDataError::unsupported_schema_version(static_cast<std::uint32_t>(*version)));
  }
  return static_cast<std::uint32_t>(*version);
}

// The caller must hold a write transaction. The tables, the version, the fingerprint and the sync
// identity are written by separate calls, and a file with the version but not the rest would be
// taken for a finished one on the next open.
Result<void> create_schema(const Connection& connection, std::string_view fingerprint) {
  std::string batch;
  for (const char* table :
       {schema::kMeta, schema::kCommonOverride, schema::kManualPromotion, schema::kSuppressedCandidate,
        schema::kUserEntry, schema::kCandidateFrequency, schema::kCandidateOrder, schema::kSyncEvent, schema::kSyncHead,
        schema::kSyncFrequencyComponent, schema::kSyncFrequencyComponentCandidateIndex}) {
    batch.append(table);
  }
  // user_version lives in the database header and is part of the transaction, so a rollback takes
  // it back along with the tables.
  batch.append("PRAGMA user_version = 4;");
  if (auto r = detail::exec(connection, batch.c_str()); !r) return r;
  if (auto r = detail::run_with_texts(connection, "INSERT INTO meta(key, value) VALUES ('table_fingerprint', ?1)",
                                      {fingerprint});
      !r) {
    return r;
  }
  return initialize_sync_identity(connection);
}

// A file copied or renamed to this table's name still holds the other table's fingerprint, and is
// refused here. In `stored`, the outer layer is a failed query and the inner one a missing row.
Result<void> check_fingerprint(const Connection& connection, std::string_view fingerprint) {
  auto stored = detail::query_optional_text(connection, "SELECT value FROM meta WHERE key = 'table_fingerprint'", {});
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(UserDataError::invalid_record("database is missing table_fingerprint metadata"));
  if (**stored != fingerprint) {
    return std::unexpected(UserDataError::table_mismatch(std::string(fingerprint), std::move(**stored)));
  }
  return {};
}

// Moves the schema up by one version; the caller holds the write transaction and has checked that
// the database is at `from`. Each case also sets the new version, so a step that was rolled back
// is tried again on the next open.
Result<void> migrate_step(const Connection& connection, std::uint32_t from, std::string_view fingerprint) {
  std::string batch;
  switch (from) {
    case 1:
      batch = std::string(schema::kUserEntry) + "PRAGMA user_version = 2;";
      return detail::exec(connection, batch.c_str());
    case 2:
      batch = std::string(schema::kCandidateFrequency) + schema::kCandidateOrder + "PRAGMA user_version = 3;";
      return detail::exec(connection, batch.c_str());
    // This step needs code as well as SQL, so the version is raised by a call of its own after the
    // rest has succeeded.
    case 3: {
      batch = std::string(schema::kSyncEvent) + schema::kSyncHead + schema::kSyncFrequencyComponent +
              schema::kSyncFrequencyComponentCandidateIndex;
      if (auto r = detail::exec(connection, batch.c_str()); !r) return r;
      if (auto r = initialize_sync_identity(connection); !r) return r;
      if (auto r = bootstrap_sync_baseline(connection, fingerprint); !r) return r;
      return detail::exec(connection, "PRAGMA user_version = 4;");
    }
    // A new schema version needs a case of its own above: here the step reports success without
    // changing anything, and initialize_schema() would count it as done.
    default:
      return {};
  }
}

// The checks that may refuse a file, by reading alone: a database of a newer
// schema or of another table is left byte for byte as it was.
Result<void> check_before_writing(const Connection& connection, std::string_view fingerprint) {
  auto version = checked_user_version(connection);
  if (!version) return std::unexpected(version.error());
  // Without a schema there is no meta table to read a fingerprint from.
  if (*version == 0) return {};
  return check_fingerprint(connection, fingerprint);
}

// Brings the database to schema 4. The version is read again under the write
// lock, so a creation or step that another process finished meanwhile is
// skipped rather than failing on an existing table.
Result<void> initialize_schema(const Connection& connection, std::string_view fingerprint) {
  // This first read takes no write lock, so opening an up-to-date database does not wait for
  // writers here.
  auto version = checked_user_version(connection);
  if (!version) return std::unexpected(version.error());
  if (*version == 0) {
    auto tx = WriteTransaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    version = checked_user_version(connection);
    if (!version) return std::unexpected(version.error());
    if (*version == 0) {
      // Returning early drops `tx`, which rolls back whatever part of the schema was written.
      if (auto r = create_schema(connection, fingerprint); !r) return r;
      return tx->commit();
    }
    // Another process created the schema before the lock was gained. This transaction wrote
    // nothing; the version just read goes on to the fingerprint check and the loop.
    if (auto r = tx->commit(); !r) return r;
  }
  if (auto r = check_fingerprint(connection, fingerprint); !r) return r;
  std::uint32_t current = *version;
  // One transaction for each step, so finished steps stay when a later one fails. From version 2,
  // the step to 3 is committed and then the step to 4. If another process has reached 4 meanwhile,
  // `current` takes that value and the loop ends.
  while (current < kUserDataSchemaVersion) {
    auto tx = WriteTransaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    auto now = checked_user_version(connection);
    if (!now) return std::unexpected(now.error());
    if (*now == current) {
      if (auto r = migrate_step(connection, current, fingerprint); !r) return r;
      ++current;
    } else {
      current = *now;
    }
    if (auto r = tx->commit(); !r) return r;
  }
  return {};
}

// A database already at the current version runs no migration step, so one that lacks the index
// gets it here. The look comes first, without the write lock, so that the usual open does not wait
// for a writer.
Result<void> ensure_candidate_index(const Connection& connection) {
  auto present = detail::query_optional_text(
      connection, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name = ?1",
      {"sync_frequency_component_candidate_idx"});
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  auto tx = WriteTransaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = detail::exec(connection, schema::kSyncFrequencyComponentCandidateIndex); !r) return r;
  return tx->commit();
}

// A fresh database whose schema (and the fingerprint naming its table) is
// written on `connection` alone, in one transaction.
Result<void> write_new_schema(const Connection& connection, std::string_view fingerprint) {
  auto tx = WriteTransaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = create_schema(connection, fingerprint); !r) return r;
  return tx->commit();
}

UserDataError io_error(const vl_base::IoError& error) { return UserDataError::io(error.path, error.error_number); }

// Creates the database at `path`, owner-only, when no file is there. It is
// made whole under a temporary name and only then named: whoever finds the
// file (another session's connection, or a private session copying its
// bytes) finds its tables. The schema is written without a journal (a
// failure discards the file) and without syncs, then the file is switched
// to WAL and closed, which leaves it one file, synced once before it is
// named. Of sessions creating it at once, the first to name its file wins
// and the others open that one.
Result<void> create_whole(const std::filesystem::path& path, std::string_view fingerprint) {
  // Shared with the other creators; the temporaries of one killed mid-way
  // go when no creation is under way. Without a turn (a directory that
  // cannot be locked, or one another holds beyond the turn's short wait) it
  // is made all the same.
  [[maybe_unused]] const auto turn = vl_base::SharedDirectoryWrite::begin(path.parent_path());
  auto temporary = vl_base::create_temporary_sibling(path, 0600);
  if (!temporary) return std::unexpected(io_error(temporary.error()));
  // The names SQLite may use beside the temporary. Discard is declared before the connection's
  // block, so on an early return the connection is closed before its files are unlinked. Unlinking
  // a name that does not exist fails and is ignored.
  const std::filesystem::path wal = temporary->string() + "-wal";
  struct Discard {
    std::vector<std::filesystem::path> files;
    ~Discard() {
      for (const auto& file : files) ::unlink(file.c_str());
    }
  } discard{{*temporary, wal, temporary->string() + "-shm"}};
  {
    sqlite3* db = nullptr;
    // SQLite takes an empty file for a new database, so SQLITE_OPEN_CREATE is not needed.
    const int rc = sqlite3_open_v2(temporary->c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Errors name the store, which is what the caller asked for.
    const Connection connection(db, path);
    if (rc != SQLITE_OK) return std::unexpected(detail::database_error(connection, rc));
    if (auto r = detail::exec(connection, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"); !r) return r;
    if (auto r = write_new_schema(connection, fingerprint); !r) return r;
    // Comes after the schema's transaction, since SQLite cannot switch to WAL within one. The mode
    // is recorded in the file, so later connections find it set.
    if (auto r = detail::exec(connection, "PRAGMA journal_mode = WAL;"); !r) return r;
  }
  // Closing the only connection folds the log into the file and removes it;
  // a log left behind holds part of the file.
  if (struct stat st {}; ::stat(wal.c_str(), &st) == 0) return std::unexpected(UserDataError::io(wal, EEXIST));
  // On disk before it is named.
  const int fd = ::open(temporary->c_str(), O_RDONLY | O_CLOEXEC);
  // fsync flushes the file, not just what was written through this descriptor, so a read-only one
  // also covers the pages SQLite wrote.
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  // Saved at once, because close() may overwrite errno.
  const int sync_errno = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) return std::unexpected(UserDataError::io(*temporary, sync_errno));
  auto published = vl_base::publish_new_file(*temporary, path);
  if (!published) return std::unexpected(io_error(published.error()));
  discard.files.clear();  // named, or removed because another was first
  return {};
}

}  // namespace

std::expected<Connection, UserDataError> UserDataStore::connect() const {
  // path_ was built from the fingerprint, so this comes before anything on disk is touched.
  if (!is_safe_table_identity(table_fingerprint_)) {
    return std::unexpected(UserDataError::invalid_record(
        vl_base::fill("table fingerprint is not a safe file name: {}", table_fingerprint_)));
  }
  if (path_.empty() || path_ == path_.root_path()) return std::unexpected(UserDataError::no_parent(path_));
  const std::filesystem::path parent = path_.parent_path();
  // Empty when the store's directory is empty: the path is then relative to the current directory
  // and there is nothing to create.
  if (!parent.empty()) {
    if (auto r = detail::create_private_directories(parent); !r) return std::unexpected(r.error());
  }
  // Created whole and owner-only before SQLite opens it here; its -wal and
  // -shm files take the same permissions.
  if (struct stat st {}; ::stat(path_.c_str(), &st) != 0) {
    // Only a missing file may be created. Any other failure, such as a directory that may not be
    // searched, is reported as it is.
    if (errno != ENOENT) return std::unexpected(UserDataError::io(path_, errno));
    if (auto r = create_whole(path_, table_fingerprint_); !r) return std::unexpected(r.error());
  } else {
    // A creator killed after another had named the store left its
    // temporary beside it, which no later creation would sweep: it goes
    // when no creation is under way. Never waited for: a directory held
    // by another is swept by a later open.
    static_cast<void>(vl_base::SharedDirectoryWrite::sweep_if_idle(parent));
  }

  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a file that vanished since the check is an error rather than an
  // empty database made by SQLite with permissions of its own.
  int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(db, path_);
  if (rc != SQLITE_OK) return std::unexpected(detail::database_error(connection, rc));
  // Set before the first query, so that reading the version can already wait for a lock.
  if (int brc = detail::wait_when_busy(db, detail::kWriterBusyTimeoutMs); brc != SQLITE_OK) {
    return std::unexpected(detail::database_error(connection, brc));
  }
  if (auto r = check_before_writing(connection, table_fingerprint_); !r) return std::unexpected(r.error());
  // Switching an older rollback-journal file to WAL needs an exclusive lock;
  // two connections upgrading at once get SQLITE_BUSY without the busy
  // handler (it would deadlock), so the wait is done here, within the same
  // 3-second budget.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (true) {
    auto r =
        detail::exec(connection, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
    if (r) break;
    if ((r.error().code & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(r.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (auto r = initialize_schema(connection, table_fingerprint_); !r) return std::unexpected(r.error());
  if (auto r = ensure_candidate_index(connection); !r) return std::unexpected(r.error());
  if (auto r = reconcile_automatic_order_resets(connection); !r) return std::unexpected(r.error());
  return connection;
}

std::expected<UserData, UserDataError> UserDataStore::load() const {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  // One read transaction: the six tables come from the same commit.
  if (auto r = detail::exec(*connection, "BEGIN"); !r) return std::unexpected(r.error());
  // BEGIN alone takes no lock: the first SELECT in here fixes the snapshot that the later ones
  // see.
  auto data = read_data(*connection, table_fingerprint_);
  if (!data) {
    // The result is dropped, since the failed read is the error the caller needs.
    detail::exec(*connection, "ROLLBACK");
    return data;
  }
  if (auto r = detail::exec(*connection, "COMMIT"); !r) return std::unexpected(r.error());
  return data;
}

// Stores the whole batch or nothing. Every operation is validated before the database is opened,
// so an invalid third one is reported with index 2 and nothing is written. Errors after that carry
// no index.
std::expected<void, PersistError> UserDataStore::persist_operations(
    std::span<const UserDataOperation> operations) const {
  if (operations.empty()) return {};
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (auto r = validate_operation(operations[i]); !r) return std::unexpected(PersistError{r.error(), i});
  }
  auto fail = [](UserDataError e) { return std::unexpected(PersistError{std::move(e), std::nullopt}); };
  auto connection = connect();
  if (!connection) return fail(connection.error());
  // Declared after `connection` and so destroyed before it: on an early return the rollback still
  // has an open handle.
  auto tx = WriteTransaction::begin(*connection);
  if (!tx) return fail(tx.error());
  // The order counts, as a later operation may replace what an earlier one wrote. The sync record
  // shares the transaction, so neither it nor the change is committed without the other.
  for (const auto& operation : operations) {
    if (auto r = apply_operation(*connection, operation); !r) return fail(r.error());
    if (auto r = record_local_sync(*connection, operation); !r) return fail(r.error());
  }
  if (auto r = tx->commit(); !r) return fail(r.error());
  return {};
}

// Writing and loading use separate connections and transactions, so the result may also hold what
// another process committed in between. An empty batch just loads.
std::expected<UserData, UserDataError> UserDataStore::apply_operations(
    std::span<const UserDataOperation> operations) const {
  if (!operations.empty()) {
    if (auto r = persist_operations(operations); !r) return std::unexpected(r.error().error);
  }
  return load();
}

// Numbers in meta are decimal text, which holds the full unsigned 64-bit range that SQLite's
// signed integers cannot. A missing key is a database error, and text that is not a number an
// invalid record.
std::expected<std::uint64_t, UserDataError> meta_u64(const Connection& connection, std::string_view key) {
  auto value = detail::query_optional_text(connection, "SELECT value FROM meta WHERE key = ?1", {key});
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(detail::no_rows_error(connection));
  auto parsed = detail::parse_u64(**value);
  if (!parsed) {
    return std::unexpected(UserDataError::invalid_record(vl_base::fill("invalid {} metadata value: {}", key, **value)));
  }
  return *parsed;
}

std::expected<void, UserDataError> set_meta_u64(const Connection& connection, std::string_view key,
                                                std::uint64_t value) {
  // The string made by std::to_string lives until this call returns, which is long enough for the
  // view of it in the list.
  return detail::run_with_texts(
      connection, "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, std::to_string(value)});
}

// The switch picks the SQL and its integers, and the code after it binds and runs them for the
// kinds that did not return early. SQL and optionals must agree: a ?3 without `third` would be
// bound to NULL. It opens no transaction, so that persist_operations() can group several calls in
// one.
std::expected<void, UserDataError> apply_operation(const Connection& connection, const UserDataOperation& operation) {
  const char* sql = nullptr;
  std::string_view code = operation.code();
  std::string_view word = operation.word();
  std::optional<std::int64_t> third;
  std::optional<std::int64_t> fourth;
  switch (operation.kind()) {
    case OperationKind::SetCommonOverride:
      sql =
          "INSERT INTO common_override(code, word, common) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(code, word) DO UPDATE SET common = excluded.common";
      third = operation.get_if<SetCommonOverride>()->common ? 1 : 0;
      break;
    case OperationKind::SetManualPromotion:
      // The conflict is on the code alone, so a code has one promoted word, and promoting a second
      // replaces the first.
      sql =
          "INSERT INTO manual_promotion(code, word) VALUES (?1, ?2) "
          "ON CONFLICT(code) DO UPDATE SET word = excluded.word";
      break;
    case OperationKind::SuppressCandidate:
      sql = "INSERT OR IGNORE INTO suppressed_candidate(code, word) VALUES (?1, ?2)";
      break;
    case OperationKind::AddUserEntry:
      sql = "INSERT OR IGNORE INTO user_entry(code, word) VALUES (?1, ?2)";
      break;
    case OperationKind::RemoveUserEntry: {
      // A removal can also stand for one of three resets. The row to delete is then in another
      // table, and for an order or a hidden candidate the word comes from the reset instead of the
      // operation.
      auto reset = automatic_order_reset(operation);
      if (!reset) {
        sql = "DELETE FROM user_entry WHERE code = ?1 AND word = ?2";
      } else if (const auto* order = std::get_if<ResetOrder>(&*reset)) {
        sql = "DELETE FROM candidate_order WHERE code = ?1 AND word = ?2";
        word = order->word;
      } else if (std::holds_alternative<ResetPromotion>(*reset)) {
        // Returns here because this SQL has no ?2: binding the word as below would fail with
        // SQLITE_RANGE.
        return detail::run_with_texts(connection, "DELETE FROM manual_promotion WHERE code = ?1", {code});
      } else {
        sql = "DELETE FROM suppressed_candidate WHERE code = ?1 AND word = ?2";
        word = std::get<RestoreHidden>(*reset).word;
      }
      break;
    }
    case OperationKind::RecordCandidateUse:
      // A first use stores a count of 1. Later ones add 1 up to 4294967295, the largest count
      // clamp_u32() gives back on reading. The time never goes back: a stored 500 stays when 300
      // comes in.
      sql =
          "INSERT INTO candidate_frequency(code, word, count, last_used_unix_seconds) VALUES (?1, ?2, 1, ?3) "
          "ON CONFLICT(code, word) DO UPDATE SET "
          "count = MIN(candidate_frequency.count + 1, 4294967295), "
          "last_used_unix_seconds = MAX(candidate_frequency.last_used_unix_seconds, "
          "excluded.last_used_unix_seconds)";
      third = static_cast<std::int64_t>(operation.get_if<RecordCandidateUse>()->used_at_unix_seconds);
      break;
    case OperationKind::MergeCandidateFrequency: {
      const auto* merge = operation.get_if<MergeCandidateFrequency>();
      // Takes the larger count, not the sum, so merging the same record twice changes nothing: a
      // stored 7 stays 7 when 5 comes in and becomes 9 when 9 does.
      sql =
          "INSERT INTO candidate_frequency(code, word, count, last_used_unix_seconds) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT(code, word) DO UPDATE SET "
          "count = MAX(candidate_frequency.count, excluded.count), "
          "last_used_unix_seconds = MAX(candidate_frequency.last_used_unix_seconds, "
          "excluded.last_used_unix_seconds)";
      third = std::int64_t{merge->count};
      fourth = static_cast<std::int64_t>(merge->last_used_unix_seconds);
      break;
    }
    case OperationKind::SetCandidateOrder:
      sql =
          "INSERT INTO candidate_order(code, word, position) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(code, word) DO UPDATE SET position = excluded.position";
      third = std::int64_t{operation.get_if<SetCandidateOrder>()->position};
      break;
  }
  // While the connection's cache has room, a batch compiles each SQL text once: the Statement is
  // given back on return, and the next operation of the kind takes it again.
  auto stmt = Statement::prepare(connection, sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind(1, code); !r) return r;
  if (auto r = stmt->bind(2, word); !r) return r;
  if (third) {
    if (auto r = stmt->bind(3, *third); !r) return r;
  }
  if (fourth) {
    if (auto r = stmt->bind(4, *fourth); !r) return r;
  }
  return stmt->run();
}

// Each query runs only if those before it succeeded, so `r` ends up with the first error and the
// partly filled data is dropped. The caller should hold a read transaction, as load() does;
// otherwise each query could see a different commit.
std::expected<UserData, UserDataError> read_data(const Connection& connection, std::string_view fingerprint) {
  UserData data;
  data.table_fingerprint = std::string(fingerprint);
  // Copies both texts, because their views end when collect_rows() steps to the next row.
  auto key = [](const Statement& s) { return CandidateKey{std::string(s.text(0)), std::string(s.text(1))}; };
  Result<void> r =
      detail::collect_rows(connection, "SELECT code, word, common FROM common_override ORDER BY code, word",
                           data.common_overrides, [](const Statement& s) {
                             return CommonOverride{std::string(s.text(0)), std::string(s.text(1)), s.int64(2) != 0};
                           });
  if (r)
    r = detail::collect_rows(connection, "SELECT code, word FROM manual_promotion ORDER BY code",
                             data.manual_promotions, key);
  if (r) {
    r = detail::collect_rows(connection, "SELECT code, word FROM suppressed_candidate ORDER BY code, word",
                             data.suppressed_candidates, key);
  }
  if (r)
    r = detail::collect_rows(connection, "SELECT code, word FROM user_entry ORDER BY code, word", data.user_entries,
                             key);
  if (r) {
    r = detail::collect_rows(
        connection, "SELECT code, word, count, last_used_unix_seconds FROM candidate_frequency ORDER BY code, word",
        data.candidate_frequencies, [](const Statement& s) {
          // Stored integers are signed 64-bit. A negative time becomes 0 here, where a plain cast
          // would turn -1 into 18446744073709551615.
          return CandidateFrequency{std::string(s.text(0)), std::string(s.text(1)), detail::clamp_u32(s.int64(2)),
                                    static_cast<std::uint64_t>(std::max<std::int64_t>(s.int64(3), 0))};
        });
  }
  if (r) {
    // Sorted by position within each code, with the word settling ties, so the result does not
    // depend on how the rows are stored.
    r = detail::collect_rows(
        connection, "SELECT code, word, position FROM candidate_order ORDER BY code, position, word",
        data.candidate_orders, [](const Statement& s) {
          return CandidateOrder{std::string(s.text(0)), std::string(s.text(1)), detail::clamp_u32(s.int64(2))};
        });
  }
  if (!r) return std::unexpected(r.error());
  return data;
}

}  // namespace vl_user_data
