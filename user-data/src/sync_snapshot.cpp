// Reading a database's sync log as a snapshot, through the store's own
// connection or from a private copy of a database other connections write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "private_files.hpp"
#include "sqlite_util.hpp"
#include "velto/base/io.hpp"
#include "velto/base/text_format.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {

using detail::Result;
using detail::Statement;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxSourceBytes = 64ULL * 1024 * 1024;
constexpr int kStableReadAttempts = 3;
constexpr std::string_view kTooLarge = "共享个人库快照超过 64 MiB";
constexpr std::string_view kStillChanging = "共享个人库正在变化，请稍后重试";

// Names the snapshot directories of this process.
std::atomic<std::uint64_t> g_snapshot_serial{0};

// Database errors of a read name the store's database, whichever file the
// connection is open on.
UserDataError naming(UserDataError error, const fs::path& database) {
  if (error.kind == UserDataErrorKind::Database) error.path = database;
  return error;
}

// The components of a path as passed, without a trailing empty one.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out(path.begin(), path.end());
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// True when `inner` is `outer` or lies below it, by whole components.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto in = components(inner);
  auto out = components(outer);
  if (out.size() > in.size()) return false;
  return std::equal(out.begin(), out.end(), in.begin());
}

// A store's file is judged by its metadata alone: opening and closing a
// descriptor of it would drop every POSIX lock this process holds on it,
// those of the SQLite connections of its other sessions included, and their
// writers would then checkpoint and remove the log under live readers.
Result<void> check_source_size(const fs::path& path, bool optional) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (optional) return {};
    return std::unexpected(UserDataError::io(path, errno));
  }
  // Not a FIFO or device that an open would wait on.
  if (!S_ISREG(st.st_mode)) return std::unexpected(UserDataError::io(path, EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceBytes) {
    return std::unexpected(UserDataError::invalid_record(std::string(kTooLarge)));
  }
  return {};
}

// SQLite gave up waiting for the store's other connections (a writer that
// holds it exclusively, a recovery of its log): asked again, it reads.
UserDataError source_failure(UserDataError error) {
  if (detail::is_busy(error)) return UserDataError::invalid_record(std::string(kStillChanging));
  return error;
}

// The size of the database a read transaction of `source` sees, its log
// included: what a copy of it holds.
Result<std::uint64_t> database_bytes(const Connection& source) {
  auto bytes =
      detail::query_int64(source, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  if (!bytes) return std::unexpected(bytes.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*bytes, 0));
}

// Copies the database `source` sees, in its read transaction, into the new
// empty file `copy` through SQLite's backup, and returns a connection on
// the copy. The copy is private and thrown away, so it is written without a
// journal or syncs.
Result<Connection> copy_database(const Connection& source, const fs::path& copy) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection target(db, copy);
  if (rc != SQLITE_OK) return std::unexpected(detail::database_error(target, rc));
  if (auto r = detail::exec(target, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"); !r) {
    return std::unexpected(r.error());
  }
  sqlite3_backup* backup = sqlite3_backup_init(db, "main", source.handle(), "main");
  if (backup == nullptr) return std::unexpected(detail::database_error(target));
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  // The failure of a step is the copy's connection's to tell; it names the
  // store, whose reading failed.
  if (step != SQLITE_DONE) {
    return std::unexpected(source_failure(naming(detail::database_error(target, step), source.path())));
  }
  if (finish != SQLITE_OK) return std::unexpected(detail::database_error(target, finish));
  return target;
}

// What tells that a file changed while it was read without locks; none
// when it is not there.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> file_state(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileState{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// A log that holds frames holds commits the store's file may not have yet.
bool holds_frames(const std::optional<FileState>& log) { return log && log->size > 0; }

// How often a reader that takes no locks looks whether a writer's log was
// folded in.
constexpr auto kLogPoll = std::chrono::milliseconds(2);

// Whether this process may write `path`, by its effective ids.
bool may_write(const fs::path& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// The store opened read-only through SQLite. Where it is read as it lies
// (the `immutable` form of its name), SQLite takes no lock and opens no
// -wal or -shm file.
Result<Connection> open_source(const fs::path& path, bool as_it_lies) {
  if (!as_it_lies) return detail::open_read_only(path);
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.append({'%', kHex[c >> 4], kHex[c & 15]});
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(db, path);
  if (rc != SQLITE_OK) return std::unexpected(detail::database_error(connection, rc));
  return connection;
}

// The directory of one read-only export, removed with everything in it
// however the export ends.
class OwnedSnapshot {
 public:
  explicit OwnedSnapshot(fs::path dir) : dir_(std::move(dir)) {}
  ~OwnedSnapshot() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  OwnedSnapshot(const OwnedSnapshot&) = delete;
  OwnedSnapshot& operator=(const OwnedSnapshot&) = delete;
  const fs::path& dir() const noexcept { return dir_; }

 private:
  fs::path dir_;
};

// A private copy of a store: its directory, removed when the copy is
// dropped, and a connection on it, closed first.
struct StoreCopy {
  std::unique_ptr<OwnedSnapshot> owned;
  Connection connection;
};

// Copies the store at `path` into a fresh snapshot directory under
// `scratch`, through SQLite alone, as its other connections expect: one
// read transaction, held only while it is copied.
Result<StoreCopy> copy_store(const fs::path& path, const fs::path& scratch, bool as_it_lies) {
  auto source = open_source(path, as_it_lies);
  if (!source) return std::unexpected(source.error());
  if (auto r = detail::exec(*source, "BEGIN"); !r) return std::unexpected(source_failure(r.error()));
  auto bytes = database_bytes(*source);
  if (!bytes) return std::unexpected(source_failure(bytes.error()));
  if (*bytes > kMaxSourceBytes) return std::unexpected(UserDataError::invalid_record(std::string(kTooLarge)));

  if (auto r = detail::create_private_directories(scratch); !r) return std::unexpected(r.error());
  const fs::path dir =
      scratch / vl_base::fill("snapshot-{}-{}", static_cast<long>(::getpid()), g_snapshot_serial.fetch_add(1));
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(UserDataError::io(dir, errno));
  StoreCopy out{std::make_unique<OwnedSnapshot>(dir), {}};
  // Created owner-only before SQLite writes it; SQLite keeps the mode.
  const fs::path copy_path = dir / "snapshot.db";
  if (auto r = detail::write_private_file(copy_path, {}); !r) return std::unexpected(r.error());
  auto copy = copy_database(*source, copy_path);
  if (!copy) return std::unexpected(copy.error());
  out.connection = std::move(*copy);
  return out;
}

}  // namespace

std::expected<UserDataSyncSnapshot, UserDataError> UserDataStore::read_sync_snapshot(
    const Connection& connection) const {
  UserDataSyncSnapshot snapshot;
  snapshot.schema_version = kUserDataSchemaVersion;
  snapshot.table_fingerprint = table_fingerprint_;
  {
    auto stmt = Statement::prepare(connection,
                                   "SELECT origin_id, counter, logical_clock, event_unix_seconds, operation_json "
                                   "FROM sync_event ORDER BY logical_clock, origin_id, counter");
    if (!stmt) return std::unexpected(naming(stmt.error(), path_));
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(naming(row.error(), path_));
      if (!*row) break;
      auto operation = deserialize_operation(stmt->text(4));
      if (!operation) {
        return std::unexpected(UserDataError::database(
            path_, vl_base::fill("conversion failure of column 4 (operation_json): {}", operation.error().message)));
      }
      snapshot.events.push_back(SyncEvent{std::string(stmt->text(0)), static_cast<std::uint64_t>(stmt->int64(1)),
                                          static_cast<std::uint64_t>(stmt->int64(2)),
                                          static_cast<std::uint64_t>(stmt->int64(3)), std::move(*operation)});
    }
  }
  auto stmt = Statement::prepare(connection,
                                 "SELECT origin_id, code, word, count, last_used_unix_seconds "
                                 "FROM sync_frequency_component ORDER BY origin_id, code, word");
  if (!stmt) return std::unexpected(naming(stmt.error(), path_));
  auto read = detail::collect_rows(*stmt, snapshot.frequency_components, [](const Statement& s) {
    // Writers cap counts at the 32-bit maximum; a larger stored value reads
    // as that maximum rather than wrapping.
    return SyncFrequencyComponent{std::string(s.text(0)), std::string(s.text(1)), std::string(s.text(2)),
                                  detail::clamp_u32(s.int64(3)), static_cast<std::uint64_t>(s.int64(4))};
  });
  if (!read) return std::unexpected(naming(read.error(), path_));
  return snapshot;
}

std::expected<UserDataSyncSnapshot, UserDataError> UserDataStore::export_sync_snapshot() const {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  return read_sync_snapshot(*connection);
}

std::expected<UserDataSyncSnapshot, UserDataError> UserDataStore::export_sync_snapshot_read_only(
    const std::filesystem::path& scratch) const {
  const fs::path source_dir = path_.parent_path();
  if (source_dir.empty()) return std::unexpected(UserDataError::no_parent(path_));
  if (lies_within(scratch, source_dir) || lies_within(path_, scratch)) {
    return std::unexpected(UserDataError::backup_target_is_source(scratch));
  }
  const fs::path wal = source_dir / (path_.filename().string() + "-wal");
  if (auto r = check_source_size(path_, false); !r) return std::unexpected(r.error());
  if (auto r = check_source_size(wal, true); !r) return std::unexpected(r.error());
  // SQLite's readers of a WAL database share a log and an index file beside
  // it, which the first connection makes, owned by whoever runs it. Where
  // this process may not write the store, it must make neither: its owner
  // could not write them and would write nothing more (nor can they be made
  // in a folder this process may not write). There the store is read as it
  // lies, without locks, once no writer's commits wait in a log beside it,
  // and taken once the file held still while it was copied: what a writer
  // commits meanwhile stays in its log until it is folded into the file.
  const bool as_it_lies = !may_write(source_dir) || !may_write(path_);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(detail::kReaderBusyTimeoutMs);
  for (int attempt = 0; attempt < kStableReadAttempts; ++attempt) {
    std::optional<FileState> before;
    if (as_it_lies) {
      // A writer's commits stay in its log until its connection closes and
      // folds them into the file: waited for as SQLite's busy wait would.
      while (holds_frames(file_state(wal))) {
        if (std::chrono::steady_clock::now() >= give_up) {
          return std::unexpected(UserDataError::invalid_record(std::string(kStillChanging)));
        }
        std::this_thread::sleep_for(kLogPoll);
      }
      before = file_state(path_);
    }
    auto copy = copy_store(path_, scratch, as_it_lies);
    // A file changed while it was read may also have been read torn, which
    // SQLite can take for damage: asked again.
    if (as_it_lies && file_state(path_) != before) continue;
    if (!copy) return std::unexpected(copy.error());

    const Connection& connection = copy->connection;
    if (auto r = detail::exec(connection, "BEGIN"); !r) return std::unexpected(naming(r.error(), path_));
    auto snapshot = [&]() -> std::expected<UserDataSyncSnapshot, UserDataError> {
      if (auto r = validate_read_only_fingerprint(connection, table_fingerprint_); !r) {
        return std::unexpected(r.error());
      }
      return read_sync_snapshot(connection);
    }();
    detail::exec(connection, "ROLLBACK");
    return snapshot;
  }
  return std::unexpected(UserDataError::invalid_record(std::string(kStillChanging)));
}

}  // namespace vl_user_data
