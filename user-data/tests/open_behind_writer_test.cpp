// Reading a store while another process holds a long write transaction on
// it (an import of a large backup): what only reads must not wait for the
// writer, and what must write still waits and then takes effect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "store_test_support.hpp"
#include "support/long_writer.hpp"
#include "support/sqlite_file_hook.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::LongWriter;
using testing_support::RawDb;
using namespace std::chrono_literals;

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

// Sessions of other processes each hold the write lock a moment and take it
// back soon after; a writer waiting beside them must get in at one of the
// gaps, however briefly it is open, rather than sleep through them all and
// fail. The other writer here holds the lock 600 ms at a time, then opens a
// gap of 80 ms right after one of the waiter's tries (which the waiter's
// process reports from SQLite's own call), so a waiter that lets 100 ms pass
// between tries never sees one.
TEST(OpenBehindWriter, AWaitingWriterGetsInAtTheOtherWritersGaps) {
  UserDataStore store(fresh_directory("gaps"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "first"}}));
  int tried[2];
  int go[2];
  ASSERT_EQ(::pipe2(tried, O_NONBLOCK), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::fflush(nullptr);
  const pid_t waiter = ::fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    ::close(tried[0]);
    ::close(go[1]);
    const int report = tried[1];
    testing_support::SqliteFileHooks hooks;
    hooks.file = store.path();
    hooks.on_shm_lock = [report](int offset, int n, int flags, int rc) {
      // Slot 0 of the index is the write lock.
      if (offset == 0 && n == 1 && (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE) && rc == SQLITE_BUSY) {
        const char byte = 1;
        static_cast<void>(::write(report, &byte, 1));
      }
    };
    if (!testing_support::hook_sqlite_file(std::move(hooks))) _exit(2);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) _exit(3);
    auto written = store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"b", "second"}});
    if (!written) std::fprintf(stderr, "waiter: %s\n", written.error().error.message().c_str());
    _exit(written ? 0 : 1);
  }
  ::close(tried[1]);
  ::close(go[0]);

  RawDb other(store.path());
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO user_entry VALUES ('c', 'held')");
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  auto drain = [&] {
    char bytes[256];
    while (::read(tried[0], bytes, sizeof bytes) > 0) {
    }
  };
  int status = 0;
  pid_t ended = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (int gaps = 0; (ended = ::waitpid(waiter, &status, WNOHANG)) == 0; ++gaps) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the waiter never ended, " << gaps << " gaps";
    // Held well past the waiter's first, short sleeps; then the gap opens at
    // its next try.
    std::this_thread::sleep_for(600ms);
    drain();
    pollfd next{tried[0], POLLIN, 0};
    if (::poll(&next, 1, 500) <= 0) continue;  // none: it has ended, or still sleeps
    other.exec("COMMIT");
    std::this_thread::sleep_for(80ms);
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT OR IGNORE INTO user_entry VALUES ('c', 'held')");
  }
  other.exec("COMMIT");
  ::close(tried[0]);
  ::close(go[1]);
  ASSERT_EQ(ended, waiter);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the waiting writer gave up";

  auto data = store.load();
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->user_entries.size(), 3u);
}

}  // namespace
}  // namespace vl_user_data
