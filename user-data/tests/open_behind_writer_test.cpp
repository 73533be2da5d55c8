// Reading a store while another process holds a long write transaction on
// it (an import of a large backup): what only reads must not wait for the
// writer, and what must write still waits and then takes effect.
#include <gtest/gtest.h>

#include <chrono>

#include "store_test_support.hpp"
#include "support/long_writer.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::LongWriter;
using testing_support::RawDb;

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
