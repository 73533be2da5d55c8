// Reading a store while another process holds a long write transaction on
// it (an import of a large backup): what only reads must not wait for the
// writer, and what must write still waits and then takes effect.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "store_test_support.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::RawDb;

// A child process that holds the write lock of `path` with an uncommitted
// row, from construction until release(), then commits it.
class LongWriter {
 public:
  LongWriter(const std::filesystem::path& path, const std::string& statement) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(go_) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go_[1]);
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(2);
      sqlite3_busy_timeout(db, 5000);
      if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
      if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(4);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) _exit(5);
      char got = 0;
      // The parent's release, or its end.
      static_cast<void>(::read(go_[0], &got, 1));
      _exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 6);
    }
    ::close(ready[1]);
    ::close(go_[0]);
    char got = 0;
    EXPECT_EQ(::read(ready[0], &got, 1), 1) << "the writer did not start";
    ::close(ready[0]);
  }
  ~LongWriter() { release(); }

  // Lets the writer commit and end; its exit status (0: committed).
  int release() {
    if (pid_ <= 0) return status_;
    const char byte = 1;
    static_cast<void>(::write(go_[1], &byte, 1));
    ::close(go_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  int status_ = -1;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Loading (what a session does at open) and inspecting (the dictionary
// tool's counts) read what was committed before the writer began, at once,
// however many events earlier writes logged.
TEST(OpenBehindWriter, ReadingNeitherWaitsNorSeesTheUncommittedRows) {
  UserDataStore store(fresh_directory("behind-writer"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "first"}}));
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"b", "second"}}));

  LongWriter writer(store.path(), "INSERT INTO user_entry VALUES ('c', 'uncommitted')");
  for (int round = 0; round < 2; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto data = store.load();
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(data->user_entries.size(), 2u);
    auto counts = store.inspect(10);
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(counts->user_entry_count, 2u);
    // Well below the writers' 3-second wait, which a locked open would use up.
    EXPECT_LT(seconds_since(start), 1.5) << "round " << round;
  }
  EXPECT_EQ(writer.release(), 0);

  auto after = store.load();
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->user_entries.size(), 3u);
  // The opens behind the writer left the watermark; the first free one moves it.
  RawDb db(store.path());
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'override_reset_reconciled_rowid_v2'"),
            db.one("SELECT MAX(rowid) FROM sync_event"));
}

// A logged reset that is not yet applied must be applied before the tables
// are read, so that open waits for the writer, as every writer does, and
// then applies it.
TEST(OpenBehindWriter, AResetToReplayStillWaitsForTheWriteLock) {
  UserDataStore store(fresh_directory("reset-behind-writer"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{SetCandidateOrder{"k", "w", 2}}));
  {
    RawDb db(store.path());
    db.exec("INSERT INTO sync_event VALUES ('other', 1, 99, 0, '" +
            serialize_operation(reset_order_operation("k", "w")) + "')");
  }
  LongWriter writer(store.path(), "INSERT INTO user_entry VALUES ('c', 'uncommitted')");
  const auto start = std::chrono::steady_clock::now();
  auto locked = store.load();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, UserDataErrorKind::Database) << locked.error().message();
  EXPECT_GE(seconds_since(start), 2.5);
  EXPECT_EQ(writer.release(), 0);

  auto data = store.load();
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->candidate_order("k", "w"), std::nullopt);
}

}  // namespace
}  // namespace vl_user_data
