/*
 * Writes local changes through UserDataStore and reads the tables back over a separate raw SQLite
 * connection, to pin down how a change is recorded for sync. A property change takes the next
 * counter and logical clock from meta and leaves a sync_event row and a sync_head row; uses and
 * merged frequencies go to sync_frequency_component and add no event. Several tests connect first,
 * so that the tables exist, then edit rows by hand to set up a raised, nearly full or damaged
 * state. Property keys and stamp order are checked as plain functions, without a database.
 */
#include "velto/user_data/sync_log.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "store_test_support.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::RawDb;

// The key goes into the SQL without escaping, so it must hold no single quote. Values come back as
// text, hence comparisons with strings such as "1".
std::string meta(RawDb& db, const std::string& key) {
  return db.one("SELECT value FROM meta WHERE key = '" + key + "'");
}

TEST(SyncLog, LocalEventsTakeTheNextCounterAndClock) {
  UserDataStore store(fresh_directory("events"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "b"}}));
  RawDb db(store.path());
  EXPECT_EQ(meta(db, "sync_counter"), "1");
  EXPECT_EQ(meta(db, "sync_logical_clock"), "1");
  const auto before = unix_seconds_now();
  // A merge raised the clock past the counter.
  db.exec("UPDATE meta SET value = '3' WHERE key = 'sync_counter'");
  // Counter and clock each move on from their own stored value: 3 gives 4, 40 gives 41. A clock
  // taken from the counter would be 4, and the new change would lose to what the merge brought in.
  db.exec("UPDATE meta SET value = '40' WHERE key = 'sync_logical_clock'");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{SetCandidateOrder{"a", "b", 2}}));
  EXPECT_EQ(db.one("SELECT counter, logical_clock FROM sync_event ORDER BY rowid DESC LIMIT 1"), "4|41");
  EXPECT_EQ(db.one("SELECT logical_clock FROM sync_head WHERE property_key = '[\"candidate_order\",\"a\",\"b\"]'"),
            "41");
  const auto stamped = std::stoull(db.one("SELECT event_unix_seconds FROM sync_event ORDER BY rowid DESC LIMIT 1"));
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, unix_seconds_now());
}

TEST(SyncLog, CountersSaturate) {
  UserDataStore store(fresh_directory("saturate"), "t");
  ASSERT_TRUE(store.connect());
  RawDb db(store.path());
  // The counter already stands at 2^64-1 and stays there; the clock starts one below and reaches
  // it. Wrapping would give 0, which a merge refuses in either place.
  db.exec("UPDATE meta SET value = '18446744073709551615' WHERE key = 'sync_counter'");
  db.exec("UPDATE meta SET value = '18446744073709551614' WHERE key = 'sync_logical_clock'");
  auto connection = store.connect();
  ASSERT_TRUE(connection);
  auto event = next_local_event(*connection, AddUserEntry{"a", "b"});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->counter, 18446744073709551615ULL);
  EXPECT_EQ(event->logical_clock, 18446744073709551615ULL);
}

TEST(SyncLog, UsesAreComponentsNotEvents) {
  UserDataStore store(fresh_directory("uses"), "t");
  // The second use carries the older time: the count reaches 2 while the time stays at 50.
  ASSERT_TRUE(store.persist_operations(
      std::vector<UserDataOperation>{RecordCandidateUse{"c", "w", 50}, RecordCandidateUse{"c", "w", 20}}));
  RawDb db(store.path());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_event"), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_head"), "0");
  EXPECT_EQ(db.one("SELECT origin_id = (SELECT value FROM meta WHERE key = 'sync_origin_id'), count, "
                   "last_used_unix_seconds FROM sync_frequency_component"),
            "1|2|50");
  // The largest 32-bit count: one more use leaves it there instead of wrapping to 0, yet still
  // moves the time from 50 to 60.
  db.exec("UPDATE sync_frequency_component SET count = 4294967295");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{RecordCandidateUse{"c", "w", 60}}));
  EXPECT_EQ(db.one("SELECT count, last_used_unix_seconds FROM sync_frequency_component"), "4294967295|60");
}

// A merge adds to this origin's component only what the components lack; a
// later time it carries reaches this origin's component even when no count
// is lacking, and never lowers one.
TEST(SyncLog, MergedFrequencyRaisesOnlyTheMissingPart) {
  struct Case {
    std::int64_t other_origin;        // another device's component (at time 5), 0 for none
    std::optional<std::string> own;   // this origin's component before, "count, time"
    std::uint32_t merged;             // merged at time 30
    std::string own_after;
  };
  // The part lacking is the merged count less the sum of all components. With 4 elsewhere and none
  // here, 10 - 4 gives an own count of 6; with 4 here, 6 more makes 10. When 10 or 12 elsewhere
  // already covers it and there is no own row, none is created. With 4 and 8 the sum of 12 covers
  // it too, so only the time of the existing row rises, to 30.
  const Case cases[] = {
      {4, std::nullopt, 10, "6|30"},   {0, std::nullopt, 10, "10|30"},
      {10, std::nullopt, 10, "<none>"}, {12, std::nullopt, 10, "<none>"},
      {0, "10, 5", 10, "10|30"},       {4, "8, 5", 10, "8|30"},
      {0, "12, 50", 10, "12|50"},      {0, "4, 5", 10, "10|30"},
  };
  // Numbers the directories, so that no case sees the components of the one before.
  int n = 0;
  for (const auto& c : cases) {
    UserDataStore store(fresh_directory("merge" + std::to_string(n++)), "t");
    ASSERT_TRUE(store.connect());
    RawDb db(store.path());
    if (c.other_origin) {
      db.exec("INSERT INTO sync_frequency_component VALUES ('other', 'c', 'w', " + std::to_string(c.other_origin) +
              ", 5)");
    }
    if (c.own) {
      db.exec("INSERT INTO sync_frequency_component VALUES ((SELECT value FROM meta WHERE key = 'sync_origin_id'), "
              "'c', 'w', " + *c.own + ")");
    }
    ASSERT_TRUE(
        store.persist_operations(std::vector<UserDataOperation>{MergeCandidateFrequency{"c", "w", c.merged, 30}}));
    EXPECT_EQ(db.one("SELECT count, last_used_unix_seconds FROM sync_frequency_component WHERE origin_id != 'other'"),
              c.own_after)
        << c.other_origin << " " << c.own.value_or("-");
    if (c.other_origin) {
      EXPECT_EQ(db.one("SELECT count, last_used_unix_seconds FROM sync_frequency_component WHERE origin_id = 'other'"),
                std::to_string(c.other_origin) + "|5")
          << "another origin's component is never changed";
    }
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_event"), "0");
  }
}

TEST(SyncLog, PropertyKeys) {
  using namespace std::string_literals;
  struct Case {
    UserDataOperation op;
    std::optional<std::string> key;
  };
  // Operations with equal keys compete for one property, so the key leaves out the value set: an
  // override on or off, or a promotion of x or y, is the same key. Adding and removing an entry
  // share a key too, which lets a later removal beat the addition. Uses and merged frequencies
  // have no key. The word ending in X shows that a longer word than the reset text stays an
  // ordinary user_entry.
  const Case cases[] = {
      {SetCommonOverride{"abc", "词", true}, R"(["common","abc","词"])"},
      {SetCommonOverride{"abc", "词", false}, R"(["common","abc","词"])"},
      {SetManualPromotion{"abc", "x"}, R"(["promotion","abc"])"},
      {SetManualPromotion{"abc", "y"}, R"(["promotion","abc"])"},
      {SuppressCandidate{"abc", "词"}, R"(["suppressed","abc","词"])"},
      {AddUserEntry{"a\"b", "c\\d"}, R"(["user_entry","a\"b","c\\d"])"},
      {RemoveUserEntry{"abc", "词"}, R"(["user_entry","abc","词"])"},
      {restore_candidate_operation("abc", "词"), R"(["suppressed","abc","词"])"},
      {reset_order_operation("abc", "词"), R"(["candidate_order","abc","词"])"},
      {reset_promotion_operation("abc"), R"(["promotion","abc"])"},
      {RemoveUserEntry{"abc", "\x1fvelto:reset-promotionX"s}, R"(["user_entry","abc","\u001fvelto:reset-promotionX"])"},
      {SetCandidateOrder{"abc", "词", 9}, R"(["candidate_order","abc","词"])"},
      {RecordCandidateUse{"abc", "词", 1}, std::nullopt},
      {MergeCandidateFrequency{"abc", "词", 1, 1}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_property_key(c.op), c.key) << c.op.serialize();
}

TEST(SyncLog, IdentityIsKeptOnceStored) {
  UserDataStore store(fresh_directory("identity"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "b"}}));
  auto connection = store.connect();
  ASSERT_TRUE(connection);
  RawDb db(store.path());
  const std::string origin = meta(db, "sync_origin_id");
  // Runs on a database that already has an identity. A new origin, or a counter set back to 0,
  // would break the link to the event already logged as counter 1.
  ASSERT_TRUE(initialize_sync_identity(*connection));
  EXPECT_EQ(meta(db, "sync_origin_id"), origin);
  EXPECT_EQ(meta(db, "sync_counter"), "1");
  EXPECT_EQ(sync_origin_id(*connection).value_or(""), origin);
  // Another database gets another origin.
  UserDataStore other(fresh_directory("identity2"), "t");
  ASSERT_TRUE(other.connect());
  EXPECT_NE(meta(db, "sync_origin_id"), RawDb(other.path()).one("SELECT value FROM meta WHERE key = 'sync_origin_id'"));
}

TEST(SyncLog, ADamagedCounterRefusesTheWholeBatch) {
  UserDataStore store(fresh_directory("damaged"), "t");
  ASSERT_TRUE(store.connect());
  RawDb db(store.path());
  db.exec("UPDATE meta SET value = 'abc' WHERE key = 'sync_counter'");
  // Dumped after the damage, so the comparison covers the batch alone. The use comes first and
  // needs no counter, yet it must be undone when the entry after it fails.
  const auto before = db.dump();
  auto result =
      store.persist_operations(std::vector<UserDataOperation>{RecordCandidateUse{"c", "w", 1}, AddUserEntry{"a", "b"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid user-data record: invalid sync_counter metadata value: abc");
  EXPECT_EQ(db.dump(), before);
}

// The larger clock wins whatever the origins are; at equal clocks the origin that sorts later
// wins, so "ab" beats "a". An identical stamp does not win over itself.
TEST(SyncLog, StampOrder) {
  EXPECT_TRUE(sync_stamp_wins(2, "a", 1, "z"));
  EXPECT_FALSE(sync_stamp_wins(1, "z", 2, "a"));
  EXPECT_TRUE(sync_stamp_wins(5, "b", 5, "a"));
  EXPECT_TRUE(sync_stamp_wins(5, "ab", 5, "a"));
  EXPECT_FALSE(sync_stamp_wins(5, "a", 5, "ab"));
  EXPECT_FALSE(sync_stamp_wins(5, "a", 5, "a"));
}

TEST(SyncLog, ReadOnlyFingerprintCheck) {
  UserDataStore store(fresh_directory("readonly"), "t");
  ASSERT_TRUE(store.connect());
  auto connection = store.connect();
  ASSERT_TRUE(connection);
  EXPECT_TRUE(validate_read_only_fingerprint(*connection, "t"));
  auto other = validate_read_only_fingerprint(*connection, "u");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "user-data belongs to a different table (expected u, got t)");
  // The deletion goes through a temporary connection; the one opened before sees it at its next
  // read. A missing fingerprint is an error of its own, not a mismatch.
  RawDb(store.path()).exec("DELETE FROM meta WHERE key = 'table_fingerprint'");
  auto missing = validate_read_only_fingerprint(*connection, "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "invalid user-data record: user data is missing table_fingerprint metadata");
}

}  // namespace
}  // namespace vl_user_data
