// Reading a database's sync log as a snapshot, through the store's own
// connection or from a private copy of a database another process writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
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

constexpr std::uint64_t kMaxSourceFileBytes = 64ULL * 1024 * 1024;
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

// The database file and its log are read as plain bytes. The connections of
// a WAL database coordinate through its -shm file, which is never opened
// here.
Result<std::string> read_source_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(UserDataError::io(path, errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceFileBytes) {
    return std::unexpected(UserDataError::invalid_record(std::string(kTooLarge)));
  }
  auto bytes = vl_base::read_file(path, kMaxSourceFileBytes);
  if (!bytes) {
    if (bytes.error().op == vl_base::IoOp::TooLarge) {
      return std::unexpected(UserDataError::invalid_record(std::string(kTooLarge)));
    }
    return std::unexpected(UserDataError::io(path, bytes.error().error_number));
  }
  return std::move(*bytes);
}

struct SourceBytes {
  std::string database;
  std::optional<std::string> wal;
};

// The log vanished after its metadata was read: a checkpoint of a writer
// removed it, a change like any other.
bool vanished(const UserDataError& error, const fs::path& wal) {
  return error.kind == UserDataErrorKind::Io && error.code == ENOENT && error.path == wal;
}

// None when the log vanished while it was read.
Result<std::optional<SourceBytes>> read_source(const fs::path& database, const fs::path& wal) {
  SourceBytes out;
  auto db = read_source_file(database);
  if (!db) return std::unexpected(db.error());
  out.database = std::move(*db);
  // A log whose metadata cannot be read counts as absent.
  struct stat st {};
  if (::stat(wal.c_str(), &st) == 0) {
    auto log = read_source_file(wal);
    if (!log) {
      if (vanished(log.error(), wal)) return std::nullopt;
      return std::unexpected(log.error());
    }
    out.wal = std::move(*log);
  }
  return out;
}

// Whether the file still holds exactly `expected`. Read in chunks, so that
// the second read of an attempt keeps no second copy.
Result<bool> source_file_matches(const fs::path& path, std::string_view expected) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(UserDataError::io(path, errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceFileBytes) {
    return std::unexpected(UserDataError::invalid_record(std::string(kTooLarge)));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(UserDataError::io(path, errno));
  std::vector<char> chunk(64 * 1024);
  std::size_t offset = 0;
  Result<bool> same = true;
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      same = std::unexpected(UserDataError::io(path, errno));
      break;
    }
    if (n == 0) {
      same = offset == expected.size();
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    if (got > expected.size() - offset || std::memcmp(chunk.data(), expected.data() + offset, got) != 0) {
      same = false;
      break;
    }
    offset += got;
  }
  ::close(fd);
  return same;
}

Result<bool> source_matches(const fs::path& database, const fs::path& wal, const SourceBytes& first) {
  auto same = source_file_matches(database, first.database);
  if (!same || !*same) return same;
  struct stat st {};
  const bool has_wal = ::stat(wal.c_str(), &st) == 0;
  if (has_wal != first.wal.has_value()) return false;
  if (!has_wal) return true;
  auto log_same = source_file_matches(wal, *first.wal);
  if (!log_same && vanished(log_same.error(), wal)) return false;
  return log_same;
}

// The files of a database that may be written while they are read: two
// reads that agree, in at most three attempts.
Result<SourceBytes> read_stable_source(const fs::path& database, const fs::path& wal) {
  for (int attempt = 0; attempt < kStableReadAttempts; ++attempt) {
    auto first = read_source(database, wal);
    if (!first) return std::unexpected(first.error());
    if (!*first) continue;
    auto same = source_matches(database, wal, **first);
    if (!same) return std::unexpected(same.error());
    if (*same) return std::move(**first);
  }
  return std::unexpected(UserDataError::invalid_record(std::string(kStillChanging)));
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
  const fs::path wal_path = path_.parent_path() / (path_.filename().string() + "-wal");
  auto source = read_stable_source(path_, wal_path);
  if (!source) return std::unexpected(source.error());

  if (auto r = detail::create_private_directories(scratch); !r) return std::unexpected(r.error());
  const fs::path dir =
      scratch / vl_base::fill("snapshot-{}-{}", static_cast<long>(::getpid()), g_snapshot_serial.fetch_add(1));
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(UserDataError::io(dir, errno));
  const OwnedSnapshot owned(dir);

  const fs::path copy = dir / "snapshot.db";
  if (auto r = detail::write_private_file(copy, source->database); !r) return std::unexpected(r.error());
  if (source->wal) {
    if (auto r = detail::write_private_file(dir / "snapshot.db-wal", *source->wal); !r) {
      return std::unexpected(r.error());
    }
  }
  source.value() = {};  // the copy is on disk; drop the bytes before reading it

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const Connection connection(db, copy);
  if (rc != SQLITE_OK) return std::unexpected(detail::database_error(connection, rc));
  if (int brc = sqlite3_busy_timeout(db, 250); brc != SQLITE_OK) {
    return std::unexpected(naming(detail::database_error(connection, brc), path_));
  }
  if (auto r = detail::exec(connection, "BEGIN"); !r) return std::unexpected(naming(r.error(), path_));
  auto snapshot = [&]() -> std::expected<UserDataSyncSnapshot, UserDataError> {
    if (auto r = validate_read_only_fingerprint(connection, table_fingerprint_); !r) return std::unexpected(r.error());
    return read_sync_snapshot(connection);
  }();
  detail::exec(connection, "ROLLBACK");
  return snapshot;
}

}  // namespace vl_user_data
