/*
 * Turns SQLite's C calls into objects that release what they hold and errors that carry the
 * database path. A Connection owns the handle and a small cache of prepared statements;
 * Statement::prepare borrows from that cache or compiles anew, and the Statement's destructor
 * gives a borrowed one back. The query helpers share one path: prepare, bind from index 1, step,
 * read columns. Statement and WriteTransaction keep a plain pointer to their Connection, so it
 * must outlive them and not be moved meanwhile.
 */
#include "sqlite_util.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>

namespace vl_user_data {

namespace {
// Texts kept per connection; ours are a few dozen fixed statements.
constexpr std::size_t kMaxCachedStatements = 64;

// SQLite's own handler sleeps up to 100 ms between tries, counted rather
// than timed. Writers that each hold the lock for a few milliseconds then
// take it straight back can keep one that sleeps that long out for its
// whole wait, and on a busy machine often do. Trying every millisecond or
// two, with a spread so that waiters do not try in step, catches the
// gaps; the wait itself is timed, so a machine that oversleeps does not
// stretch it.
thread_local std::chrono::steady_clock::time_point wait_started;

// SQLite passes 0 as `tries` on the first call for a lock, which starts the clock. Returning 0
// gives up with a busy error, nonzero tries again. With a budget of 250, a call after 249 ms still
// sleeps and one at 250 ms gives up.
int wait_briefly(void* budget, int tries) {
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) wait_started = now;
  // The pointer is never dereferenced: its value is the number of milliseconds itself.
  const auto limit = std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(budget));
  if (now - wait_started >= limit) return 0;
  thread_local std::minstd_rand spread(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::microseconds(1000 + spread() % 1000));
  return 1;
}

}  // namespace

Connection::Connection() noexcept = default;
Connection::Connection(sqlite3* db, std::filesystem::path path) noexcept : db_(db), path_(std::move(path)) {}
Connection::~Connection() { close(); }

// Statements are finalized first, since sqlite3_close_v2 keeps a handle with live statements open
// until they are gone. Nulling db_ makes a second close do nothing.
void Connection::close() noexcept {
  for (auto& cached : statements_) sqlite3_finalize(cached->stmt);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), path_(std::move(other.path_)), statements_(std::move(other.statements_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    path_ = std::move(other.path_);
    statements_ = std::move(other.statements_);
    other.db_ = nullptr;
  }
  return *this;
}

detail::CachedStatement* Connection::cached_statement(std::string_view sql) const {
  for (auto& cached : statements_) {
    if (cached->sql == sql) return cached.get();
  }
  return nullptr;
}

// Null once 64 texts are kept: nothing is evicted, and the caller then owns `stmt` itself. Entries
// are allocated one by one, so pointers to them survive growth of the list.
detail::CachedStatement* Connection::keep_statement(std::string_view sql, sqlite3_stmt* stmt) const {
  if (statements_.size() >= kMaxCachedStatements) return nullptr;
  statements_.push_back(std::make_unique<detail::CachedStatement>(detail::CachedStatement{std::string(sql), stmt}));
  return statements_.back().get();
}

namespace detail {

UserDataError database_error(const Connection& connection) {
  return UserDataError::database(connection.path(), sqlite3_errmsg(connection.handle()),
                                 sqlite3_extended_errcode(connection.handle()));
}

UserDataError database_error(const Connection& connection, int code) {
  const char* text = connection.handle() ? sqlite3_errmsg(connection.handle()) : sqlite3_errstr(code);
  return UserDataError::database(connection.path(), text, code);
}

UserDataError no_rows_error(const Connection& connection) {
  return UserDataError::database(connection.path(), "Query returned no rows", SQLITE_DONE);
}

Result<void> exec(const Connection& connection, const char* sql) {
  // `sql` may hold several statements. SQLite stops at the first failure, and outside a
  // transaction the earlier ones stay in effect.
  int rc = sqlite3_exec(connection.handle(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(database_error(connection, rc));
  return {};
}

// The last constructor argument decides ownership: with a cache entry the destructor hands the
// statement back, with null it finalizes it. A text whose entry is in use is compiled again and
// not cached.
Result<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  CachedStatement* cached = connection.cached_statement(sql);
  if (cached && !cached->in_use) {
    cached->in_use = true;
    return Statement(connection, cached->stmt, cached);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(database_error(connection, rc));
  }
  if (!cached) {
    if (CachedStatement* kept = connection.keep_statement(sql, stmt)) {
      kept->in_use = true;
      return Statement(connection, stmt, kept);
    }
  }
  return Statement(connection, stmt, nullptr);
}

// Resetting ends any read still open, and clearing the bindings keeps old values from the next
// user. A moved-from Statement has both pointers null and does nothing.
Statement::~Statement() {
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->in_use = false;
  } else if (stmt_) {
    sqlite3_finalize(stmt_);
  }
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so `text` may view a temporary.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(database_error(*connection_, rc));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(database_error(*connection_, rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(database_error(*connection_, rc));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

Result<void> Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return {};
}

// The view points into SQLite's memory and ends with the next step or reset, so callers copy it.
// NULL and empty text both give an empty view. The text is fetched before its length because
// fetching may convert the value.
std::string_view Statement::text(int column) const noexcept {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!data) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t Statement::int64(int column) const noexcept { return sqlite3_column_int64(stmt_, column); }

// To be asked before text() or int64(): SQLite leaves the type undefined once a column was
// converted.
bool Statement::is_null(int column) const noexcept { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<Connection> open_read_only(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes the handle before `rc` is looked at, because a failed open can still return one that
  // must be closed.
  Connection connection(db, file);
  if (rc != SQLITE_OK) return std::unexpected(database_error(connection, rc));
  if (const int brc = wait_when_busy(db, kReaderBusyTimeoutMs); brc != SQLITE_OK) {
    return std::unexpected(database_error(connection, brc));
  }
  return connection;
}

int wait_when_busy(sqlite3* db, int milliseconds) {
  if (milliseconds <= 0) return sqlite3_busy_handler(db, nullptr, nullptr);
  // The budget rides in the handler's pointer: nothing to keep alive beside the connection.
  return sqlite3_busy_handler(db, wait_briefly, reinterpret_cast<void*>(static_cast<std::intptr_t>(milliseconds)));
}

bool is_busy(const UserDataError& error) noexcept {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  const int primary = error.code & 0xff;
  return error.kind == UserDataErrorKind::Database && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

Result<WriteTransaction> WriteTransaction::begin(const Connection& connection) {
  if (auto r = exec(connection, "BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return WriteTransaction(connection);
}

Result<std::optional<WriteTransaction>> WriteTransaction::try_begin(const Connection& connection) {
  wait_when_busy(connection.handle(), 0);
  auto r = exec(connection, "BEGIN IMMEDIATE");
  // Put back before the result is looked at, so that success, busy and failure alike leave the
  // handler in place.
  wait_when_busy(connection.handle(), kWriterBusyTimeoutMs);
  if (r) return std::optional<WriteTransaction>(WriteTransaction(connection));
  if ((r.error().code & 0xff) == SQLITE_BUSY) return std::optional<WriteTransaction>();
  return std::unexpected(r.error());
}

WriteTransaction::~WriteTransaction() {
  // SQLite may have rolled back by itself after some errors. Autocommit is then on again and there
  // is nothing left to undo.
  if (connection_ && !sqlite3_get_autocommit(connection_->handle())) {
    sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Result<void> WriteTransaction::commit() {
  auto r = exec(*connection_, "COMMIT");
  // Kept on failure, so that the destructor still rolls back a transaction that a refused COMMIT
  // left open.
  if (r) connection_ = nullptr;
  return r;
}

Result<void> run_with_texts(const Connection& connection, std::string_view sql,
                            std::initializer_list<std::string_view> texts) {
  auto stmt = Statement::prepare(connection, sql);
  if (!stmt) return std::unexpected(stmt.error());
  int index = 1;
  for (auto text : texts) {
    if (auto r = stmt->bind(index++, text); !r) return r;
  }
  return stmt->run();
}

Result<std::int64_t> query_int64(const Connection& connection, std::string_view sql) {
  auto stmt = Statement::prepare(connection, sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(no_rows_error(connection));
  return stmt->int64(0);
}

Result<std::optional<std::string>> query_optional_text(const Connection& connection, std::string_view sql,
                                                       std::initializer_list<std::string_view> texts) {
  auto stmt = Statement::prepare(connection, sql);
  if (!stmt) return std::unexpected(stmt.error());
  int index = 1;
  for (auto text : texts) {
    if (auto r = stmt->bind(index++, text); !r) return std::unexpected(r.error());
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A row holding NULL counts as no value, just like no row.
  if (!*row || stmt->is_null(0)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(stmt->text(0)));
}

std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps. After 1844674407370955161 a digit 5 gives
    // exactly the maximum and passes, while a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint32_t clamp_u32(std::int64_t value) noexcept {
  if (value <= 0) return 0;
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace detail
}  // namespace vl_user_data
