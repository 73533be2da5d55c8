/*
 * Exercises two sides of resetting manual ordering: restoring the automatic order in one store or
 * a whole directory, and replaying reset events that already sit in the sync log. The restore
 * tests write through the store and then inspect its tables with raw SQL. The replay tests go the
 * other way: a first connect() creates the tables, raw SQL plants events, heads and a watermark,
 * and a further connect() or load() has to bring the tables in line. Rows planted before that
 * first connect would have no tables to go into.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "store_test_support.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::RawDb;

TEST(RestoreAutomaticOrder, NothingToRestore) {
  UserDataStore store(fresh_directory("none"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{SuppressCandidate{"a", "b"}}));
  // The fallback 99 tells a failed call apart from a successful one that restored nothing.
  EXPECT_EQ(store.restore_automatic_order().value_or(99), 0u);
  EXPECT_EQ(RawDb(store.path()).one("SELECT COUNT(*) FROM sync_event"), "1");
}

// The five operations take counters 1 to 5, so the filter `counter > 5` below leaves just what the
// restore logged. Two positions and one promotion make three resets, with counters 6 to 8.
TEST(RestoreAutomaticOrder, PositionsThenPromotionsEachLogged) {
  UserDataStore store(fresh_directory("restore"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{
      SetCandidateOrder{"a", "y", 0}, SetCandidateOrder{"a", "x", 3}, SetManualPromotion{"a", "p"},
      SuppressCandidate{"a", "h"}, SetCommonOverride{"a", "c", true}}));
  auto count = store.restore_automatic_order();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 3u);
  RawDb db(store.path());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM candidate_order"), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM manual_promotion"), "0");
  // Suppressions and common overrides are not part of the ordering and have to survive the
  // restore.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM suppressed_candidate"), "1");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM common_override"), "1");
  // A reset is logged as a RemoveUserEntry whose word starts with the control character U+001F.
  // Word x comes before y although y was persisted first and has the smaller position, and the
  // promotion follows the positions.
  EXPECT_EQ(db.rows("SELECT counter, operation_json FROM sync_event WHERE counter > 5 ORDER BY counter"),
            (std::vector<std::string>{R"(6|{"RemoveUserEntry":{"code":"a","word":"\u001fvelto:reset-order:x"}})",
                                      R"(7|{"RemoveUserEntry":{"code":"a","word":"\u001fvelto:reset-order:y"}})",
                                      R"(8|{"RemoveUserEntry":{"code":"a","word":"\u001fvelto:reset-promotion"}})"}));
  // Each reset also moves the head of its property to its own clock, which is what later decides
  // whether an older event may still change that property.
  EXPECT_EQ(db.rows("SELECT property_key, logical_clock FROM sync_head WHERE logical_clock > 5 ORDER BY logical_clock"),
            (std::vector<std::string>{R"(["candidate_order","a","x"]|6)", R"(["candidate_order","a","y"]|7)",
                                      R"(["promotion","a"]|8)"}));
}

TEST(RestoreAutomaticOrder, DirectoryWalkPicksOnlyTableDatabases) {
  auto dir = fresh_directory("walk");
  // A missing directory counts as nothing to restore, not as an error.
  EXPECT_EQ(restore_automatic_order_in_directory(dir / "missing").value_or(99), 0u);

  UserDataStore a(dir, "a");
  ASSERT_TRUE(a.persist_operations(std::vector<UserDataOperation>{SetCandidateOrder{"k", "w", 1}}));
  UserDataStore b(dir / "elsewhere", "b");
  ASSERT_TRUE(b.persist_operations(std::vector<UserDataOperation>{SetCandidateOrder{"k", "w", 1}}));
  // The copy holds a position of its own and would raise the total to 2 if the upper-case
  // extension were accepted. The original in `elsewhere` would do the same if the walk went into
  // subdirectories.
  std::filesystem::copy_file(b.path(), dir / "b.DB");
  std::ofstream(dir / "notes.txt") << "not a database";
  std::ofstream(dir / "a.db-wal") << "";
  // Not a database in spite of its extension: opening it would fail the walk, so the success below
  // shows that it was passed over. The directory named c.db tests the same for an entry that is no
  // file.
  std::ofstream(dir / "odd.name.db") << "not a database either";
  std::filesystem::create_directory(dir / "c.db");
  auto total = restore_automatic_order_in_directory(dir);
  ASSERT_TRUE(total) << total.error().message();
  EXPECT_EQ(*total, 1u);
  EXPECT_EQ(RawDb(a.path()).one("SELECT COUNT(*) FROM candidate_order"), "0");
  EXPECT_EQ(RawDb(dir / "b.DB").one("SELECT COUNT(*) FROM candidate_order"), "1");
}

TEST(RestoreAutomaticOrder, DirectoryErrorsOtherThanMissingAreReported) {
  auto dir = fresh_directory("walk-errors");
  std::ofstream(dir / "plain") << "x";
  auto not_a_directory = restore_automatic_order_in_directory(dir / "plain");
  ASSERT_FALSE(not_a_directory);
  EXPECT_EQ(not_a_directory.error().kind, UserDataErrorKind::Io);
  // Going through a plain file fails with "not a directory" rather than "not found", so it must
  // not pass for a missing directory.
  auto below_a_file = restore_automatic_order_in_directory(dir / "plain" / "inner");
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().kind, UserDataErrorKind::Io);

  UserDataStore mismatched(dir / "m", "x");
  ASSERT_TRUE(mismatched.connect());
  // The walk takes the expected table from the file name, so y.db holding the data of table x is a
  // mismatch, and it is reported instead of skipped.
  std::filesystem::rename(mismatched.path(), dir / "m" / "y.db");
  auto mismatch = restore_automatic_order_in_directory(dir / "m");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, UserDataErrorKind::TableMismatch);
}

// A remote reset event sitting in the log, replayed against its head.
struct ReplayCase {
  const char* name;
  // Clock and origin of the head planted before the replay. A case without a head must have
  // `applied` true, because the expectation for a refused event reads the head's values.
  std::optional<std::pair<std::uint64_t, std::string>> head;
  std::uint64_t event_clock;
  std::string event_origin;
  bool applied;
};

// Events are ordered by clock first and by origin as text on a tie, and must be strictly greater
// than the head to apply. Against head (5, "a"), the event (5, "ab") wins because a longer text
// sorts after its prefix, while (5, "a") is the head itself and changes nothing.
TEST(ReconcileResets, NewerEventsThanTheHeadAreApplied) {
  const ReplayCase cases[] = {
      {"no head", std::nullopt, 1, "a", true},
      {"greater clock", std::pair<std::uint64_t, std::string>{5, "z"}, 6, "a", true},
      {"smaller clock", std::pair<std::uint64_t, std::string>{5, "a"}, 4, "z", false},
      {"equal to head", std::pair<std::uint64_t, std::string>{5, "a"}, 5, "a", false},
      {"equal clock, greater origin", std::pair<std::uint64_t, std::string>{5, "a"}, 5, "b", true},
      {"equal clock, longer origin", std::pair<std::uint64_t, std::string>{5, "a"}, 5, "ab", true},
      {"equal clock, prefix origin", std::pair<std::uint64_t, std::string>{5, "ab"}, 5, "a", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    UserDataStore store(fresh_directory("replay" + std::to_string(n++)), "t");
    ASSERT_TRUE(store.connect());
    {
      RawDb db(store.path());
      // The inserts name no columns, so they depend on the column order of the tables.
      db.exec("INSERT INTO candidate_order VALUES ('k', 'w', 3)");
      if (c.head) {
        db.exec("INSERT INTO sync_head VALUES ('[\"candidate_order\",\"k\",\"w\"]', " + std::to_string(c.head->first) +
                ", '" + c.head->second + "')");
      }
      std::string json = serialize_operation(reset_order_operation("k", "w"));
      db.exec("INSERT INTO sync_event VALUES ('" + c.event_origin + "', 1, " + std::to_string(c.event_clock) +
              ", 0, '" + json + "')");
    }
    // This connect does the replay; the rows were planted after the first one had finished.
    ASSERT_TRUE(store.connect()) << c.name;
    RawDb db(store.path());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM candidate_order"), c.applied ? "0" : "1") << c.name;
    // An applied event becomes the new head; a refused one leaves the old head as it was.
    const auto expected_head = c.applied ? std::to_string(c.event_clock) + "|" + c.event_origin
                                         : std::to_string(c.head->first) + "|" + c.head->second;
    EXPECT_EQ(db.one("SELECT logical_clock, origin_id FROM sync_head"), expected_head) << c.name;
    // A replay logs nothing of its own.
    EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'sync_counter'"), "0") << c.name;
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_event"), "1") << c.name;
  }
}

// The reset at clock 2 is older than the position set at clock 3, which the head records.
// Replaying the reset regardless would delete the position.
TEST(ReconcileResets, ALaterPositionFromAnotherOriginStands) {
  UserDataStore store(fresh_directory("later"), "t");
  ASSERT_TRUE(store.connect());
  {
    RawDb db(store.path());
    db.exec("INSERT INTO candidate_order VALUES ('k', 'w', 3)");
    db.exec("INSERT INTO sync_event VALUES ('old', 1, 2, 0, '" + serialize_operation(reset_order_operation("k", "w")) +
            "')");
    db.exec("INSERT INTO sync_event VALUES ('new', 1, 3, 0, '" + serialize_operation(SetCandidateOrder{"k", "w", 3}) +
            "')");
    db.exec("INSERT INTO sync_head VALUES ('[\"candidate_order\",\"k\",\"w\"]', 3, 'new')");
  }
  auto data = store.load();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->candidate_order("k", "w"), std::optional<std::uint32_t>(3));
}

TEST(ReconcileResets, WatermarkSkipsWhatWasSeenAndPassesBadRows) {
  UserDataStore store(fresh_directory("watermark"), "t");
  ASSERT_TRUE(store.connect());
  RawDb db(store.path());
  db.exec("INSERT INTO sync_event VALUES ('r', 1, 1, 0, 'not json')");
  db.exec("INSERT INTO sync_event VALUES ('r', 2, 2, 0, '" + serialize_operation(reset_promotion_operation("k")) +
          "')");
  db.exec("INSERT INTO manual_promotion VALUES ('k', 'p')");
  // The mark lies between the two events: the unreadable one has rowid 1, the reset rowid 2.
  db.exec("UPDATE meta SET value = '+1' WHERE key = 'override_reset_reconciled_rowid_v2'");
  ASSERT_TRUE(store.connect());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM manual_promotion"), "0");  // rowid 2 was above +1
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'override_reset_reconciled_rowid_v2'"), "2");

  // Rows at or below the watermark are not looked at again.
  db.exec("INSERT INTO manual_promotion VALUES ('k', 'q')");
  // Without a head the reset would apply again if it were looked at, so the surviving promotion
  // shows that the watermark alone held it back.
  db.exec("DELETE FROM sync_head");
  ASSERT_TRUE(store.connect());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM manual_promotion"), "1");
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'override_reset_reconciled_rowid_v2'"), "2");
}

TEST(ReconcileResets, ADamagedWatermarkMeansAFullPassNotALockout) {
  // Taking "5 " for 5 would put the event at rowid 1 below the mark and leave the promotion in
  // place. The rounds share a directory name, and the final watermark of 1 needs each to start
  // with an empty log.
  for (const std::string bad : {"5 ", "-5", ""}) {
    UserDataStore store(fresh_directory("badmark"), "t");
    ASSERT_TRUE(store.connect());
    RawDb db(store.path());
    db.exec("INSERT INTO sync_event VALUES ('r', 1, 1, 0, '" + serialize_operation(reset_promotion_operation("k")) +
            "')");
    db.exec("INSERT INTO manual_promotion VALUES ('k', 'p')");
    db.exec("UPDATE meta SET value = '" + bad + "' WHERE key = 'override_reset_reconciled_rowid_v2'");
    auto connection = store.connect();
    ASSERT_TRUE(connection) << bad << ": " << connection.error().message();
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM manual_promotion"), "0") << bad;
    EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'override_reset_reconciled_rowid_v2'"), "1") << bad;
  }
}

}  // namespace
}  // namespace vl_user_data
