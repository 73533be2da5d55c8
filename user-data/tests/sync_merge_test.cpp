/*
 * Merges sync snapshots, built by hand or exported from another store, into a UserDataStore and
 * checks the report, the loaded data and the raw tables. A snapshot is validated first; then
 * events not yet known by origin and counter are stored, and those whose stamp beats the
 * property's sync_head are applied. Frequency components are merged per origin, and
 * candidate_frequency follows from their sum. Merging must be repeatable without effect and must
 * not depend on the order of arrival, which the last test checks with random changes exchanged
 * between two databases.
 */
#include <gtest/gtest.h>

#include <random>

#include "store_test_support.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"
#include "velto/user_data/sync_snapshot.hpp"

namespace vl_user_data {
namespace {

namespace fs = std::filesystem;
using testing_support::fresh_directory;
using testing_support::RawDb;

using Ops = std::vector<UserDataOperation>;

// Fills in schema version 4 and table "t", which match the stores opened here, so that the outcome
// rests on the events and components alone.
UserDataSyncSnapshot snapshot_of(std::vector<SyncEvent> events, std::vector<SyncFrequencyComponent> components = {}) {
  return UserDataSyncSnapshot{4, "t", std::move(events), std::move(components)};
}

std::string meta(RawDb& db, const std::string& key) {
  return db.one("SELECT value FROM meta WHERE key = '" + key + "'");
}

TEST(SyncMerge, RefusesABadSnapshotBeforeOpeningTheDatabase) {
  const std::string long_origin(129, 'o');
  // 2^62 itself is accepted for counters and clocks, as AcceptsTheEdgesOfTheLimits shows; the
  // cases below use one more. The long origin is likewise one byte past the 128 allowed.
  const std::uint64_t limit = std::uint64_t{1} << 62;
  const AddUserEntry add{"c", "w"};
  struct Case {
    const char* what;
    UserDataSyncSnapshot snapshot;
    std::string message;
  };
  const std::string bad_event = "invalid user-data record: invalid or non-mergeable sync event";
  const std::string bad_component = "invalid user-data record: invalid sync frequency component";
  // Apart from the last, each case spoils a single value, so the message can be tied to it.
  // 9223372036854775808 is 2^63, the first time that no longer fits SQLite's signed 64-bit
  // integer. The ideographic spaces show that a blank origin is not judged by ASCII spaces alone.
  const Case cases[] = {
      {"schema 3", {3, "t", {}, {}}, "unsupported user-data schema version: 3"},
      {"other table", {4, "u", {}, {}}, "user-data belongs to a different table (expected t, got u)"},
      {"counter 0", snapshot_of({{"o", 0, 1, 0, add}}), bad_event},
      {"clock 0", snapshot_of({{"o", 1, 0, 0, add}}), bad_event},
      {"counter past 2^62", snapshot_of({{"o", limit + 1, 1, 0, add}}), bad_event},
      {"clock past 2^62", snapshot_of({{"o", 1, limit + 1, 0, add}}), bad_event},
      {"time past 2^63-1", snapshot_of({{"o", 1, 1, 9223372036854775808ULL, add}}), bad_event},
      {"origin of 129 bytes", snapshot_of({{long_origin, 1, 1, 0, add}}), bad_event},
      {"origin of spaces", snapshot_of({{"   ", 1, 1, 0, add}}), bad_event},
      {"origin of ideographic spaces", snapshot_of({{"\u3000\u3000", 1, 1, 0, add}}), bad_event},
      {"empty origin", snapshot_of({{"", 1, 1, 0, add}}), bad_event},
      {"a use", snapshot_of({{"o", 1, 1, 0, RecordCandidateUse{"c", "w", 1}}}), bad_event},
      {"a merged frequency", snapshot_of({{"o", 1, 1, 0, MergeCandidateFrequency{"c", "w", 1, 1}}}), bad_event},
      {"an empty word", snapshot_of({{"o", 1, 1, 0, AddUserEntry{"c", ""}}}),
       "invalid user-data record: operation contains an empty word"},
      {"a padded code", snapshot_of({{"o", 1, 1, 0, AddUserEntry{" c", "w"}}}),
       "invalid user-data record: operation contains an empty or whitespace-padded code"},
      {"count 0", snapshot_of({}, {{"o", "c", "w", 0, 0}}), bad_component},
      {"component code empty", snapshot_of({}, {{"o", "", "w", 1, 0}}), bad_component},
      {"component word empty", snapshot_of({}, {{"o", "c", "", 1, 0}}), bad_component},
      {"component origin blank", snapshot_of({}, {{" ", "c", "w", 1, 0}}), bad_component},
      {"component time past 2^63-1", snapshot_of({}, {{"o", "c", "w", 1, 9223372036854775808ULL}}), bad_component},
      // The first failure wins: events are checked before components.
      {"both bad", snapshot_of({{"o", 0, 1, 0, add}}, {{"o", "c", "w", 0, 0}}), bad_event},
  };
  // One directory serves all cases: since no refusal may create the database, a file left by one
  // of them fails the existence check at once.
  const auto dir = fresh_directory("refused");
  for (const auto& c : cases) {
    UserDataStore store(dir, "t");
    auto report = store.merge_sync_snapshot(c.snapshot);
    ASSERT_FALSE(report) << c.what;
    EXPECT_EQ(report.error().message(), c.message) << c.what;
    EXPECT_FALSE(fs::exists(store.path())) << c.what;
  }
}

TEST(SyncMerge, AcceptsTheEdgesOfTheLimits) {
  UserDataStore store(fresh_directory("edges"), "t");
  const std::uint64_t limit = std::uint64_t{1} << 62;
  // Each limited value sits exactly on its bound, and the code of 600 bytes shows that the
  // origin's 128-byte limit does not apply to codes.
  auto report = store.merge_sync_snapshot(snapshot_of(
      {{std::string(128, 'o'), limit, limit, 9223372036854775807ULL, AddUserEntry{"c", "w"}}},
      {{"o", std::string(600, 'c'), "w", 4294967295U, 9223372036854775807ULL}}));
  ASSERT_TRUE(report) << report.error().message();
  // The first three numbers are events stored, events applied and components changed.
  EXPECT_EQ(*report, (SyncMergeReport{1, 1, 1, 0}));
  // The next local event still fits.
  ASSERT_TRUE(store.persist_operations(Ops{AddUserEntry{"d", "x"}}));
  RawDb db(store.path());
  // The merged event has counter 2^62, so counter 1 finds the local one. Another origin's counter
  // does not move the local counter, but its clock does: the local event gets 2^62 + 1.
  EXPECT_EQ(db.one("SELECT logical_clock FROM sync_event WHERE counter = 1"), std::to_string(limit + 1));
}

TEST(SyncMerge, AnEmptySnapshotCreatesTheDatabaseAndChangesNothing) {
  UserDataStore store(fresh_directory("empty"), "t");
  // Holding nothing is valid, so unlike a refused snapshot this one gets as far as opening, and
  // thereby creating, the database.
  auto report = store.merge_sync_snapshot(snapshot_of({}));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, SyncMergeReport{});
  EXPECT_TRUE(fs::exists(store.path()));
}

TEST(SyncMerge, CopiesAnotherDatabaseAndASecondMergeChangesNothing) {
  UserDataStore source(fresh_directory("source"), "t");
  // Ten operations make seven events: the two uses and the merged frequency become components
  // instead, one for a/甲 with count 2 and time 40, one for d/戊 with count 9 and time 12.
  ASSERT_TRUE(source.persist_operations(Ops{
      SetCommonOverride{"a", "甲", true}, SetManualPromotion{"a", "乙"}, SuppressCandidate{"b", "丙"},
      AddUserEntry{"c", "丁"}, SetCandidateOrder{"a", "甲", 2}, RecordCandidateUse{"a", "甲", 40},
      RecordCandidateUse{"a", "甲", 30}, MergeCandidateFrequency{"d", "戊", 9, 12}, AddUserEntry{"e", "己"},
      RemoveUserEntry{"e", "己"}}));
  auto snapshot = source.export_sync_snapshot();
  ASSERT_TRUE(snapshot);

  UserDataStore target(fresh_directory("target"), "t");
  // The target's own use gives a/甲 a second component, so the merged total is 2 + 1 = 3, and the
  // last use is 50 rather than 40.
  ASSERT_TRUE(target.persist_operations(Ops{AddUserEntry{"z", "庚"}, RecordCandidateUse{"a", "甲", 50}}));
  auto report = target.merge_sync_snapshot(*snapshot);
  ASSERT_TRUE(report) << report.error().message();
  // Seven events, one of them (the added entry) undone by the later removal
  // of the same property: both are stored, both applied in turn.
  EXPECT_EQ(*report, (SyncMergeReport{7, 7, 2, 0}));

  auto merged = target.load();
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->common_overrides, (std::vector<CommonOverride>{{"a", "甲", true}}));
  EXPECT_EQ(merged->manual_promotions, (std::vector<CandidateKey>{{"a", "乙"}}));
  EXPECT_EQ(merged->suppressed_candidates, (std::vector<CandidateKey>{{"b", "丙"}}));
  EXPECT_EQ(merged->user_entries, (std::vector<CandidateKey>{{"c", "丁"}, {"z", "庚"}}));
  EXPECT_EQ(merged->candidate_orders, (std::vector<CandidateOrder>{{"a", "甲", 2}}));
  // Uses add up across origins; the last use is the latest of any.
  EXPECT_EQ(merged->candidate_frequencies,
            (std::vector<CandidateFrequency>{{"a", "甲", 3, 50}, {"d", "戊", 9, 12}}));

  RawDb db(target.path());
  // Comparing whole dumps also catches a write that the report does not count.
  const auto before = db.dump();
  auto again = target.merge_sync_snapshot(*snapshot);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, SyncMergeReport{});
  EXPECT_EQ(db.dump(), before);

  // A database's own export changes nothing either.
  auto own = target.export_sync_snapshot();
  ASSERT_TRUE(own);
  // The export now holds events and components of both origins, and each of them is already known
  // here.
  auto self = target.merge_sync_snapshot(*own);
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, SyncMergeReport{});
  EXPECT_EQ(db.dump(), before);
}

TEST(SyncMerge, EqualClocksResolveByOriginBytesInAnyOrder) {
  // The three events share counter, clock and property, so only the origin can decide: "o-" sorts
  // before "o-a", and that before "o-b".
  const SyncEvent low{"o-a", 1, 5, 0, SetManualPromotion{"p", "low"}};
  const SyncEvent high{"o-b", 1, 5, 0, SetManualPromotion{"p", "high"}};
  // A proper prefix sorts first.
  const SyncEvent prefix{"o-", 1, 5, 0, SetManualPromotion{"p", "prefix"}};
  const std::vector<std::vector<SyncEvent>> orders = {{low, high, prefix}, {high, prefix, low}, {prefix, high, low}};
  int n = 0;
  for (const auto& events : orders) {
    UserDataStore store(fresh_directory("ties" + std::to_string(n++)), "t");
    auto report = store.merge_sync_snapshot(snapshot_of(events));
    ASSERT_TRUE(report) << report.error().message();
    // All three count as applied even where high is listed first, because events are applied in
    // stamp order and not in list order: prefix, then low, then high, each beating the one before.
    EXPECT_EQ(*report, (SyncMergeReport{3, 3, 0, 0}));
    auto data = store.load();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->manual_promotion("p"), "high");
    RawDb db(store.path());
    EXPECT_EQ(db.one("SELECT logical_clock, origin_id FROM sync_head"), "5|o-b");
  }
  // Merged one at a time, the loser that arrives last is stored, not applied.
  UserDataStore store(fresh_directory("ties-late"), "t");
  ASSERT_TRUE(store.merge_sync_snapshot(snapshot_of({high})));
  auto late = store.merge_sync_snapshot(snapshot_of({low}));
  ASSERT_TRUE(late);
  // High already holds the property's head at the same clock, and "o-a" sorts before "o-b". The
  // event is still stored, so that it is known from now on and can be passed on by an export.
  EXPECT_EQ(*late, (SyncMergeReport{1, 0, 0, 0}));
  EXPECT_EQ(store.load()->manual_promotion("p"), "high");
}

TEST(SyncMerge, KnownEventsAreSkippedWhateverTheyCarry) {
  UserDataStore store(fresh_directory("known"), "t");
  // Two events share an (origin, counter): the one that sorts first is kept.
  auto first = store.merge_sync_snapshot(snapshot_of(
      {{"o", 1, 9, 0, AddUserEntry{"c", "later"}}, {"o", 1, 3, 0, AddUserEntry{"c", "earlier"}}}));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (SyncMergeReport{1, 1, 0, 0}));
  // Clock 20 would beat the stored 3, but the pair ("o", 1) is known, so the event is dropped
  // before stamps are compared.
  auto changed = store.merge_sync_snapshot(snapshot_of({{"o", 1, 20, 0, AddUserEntry{"c", "other"}}}));
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, SyncMergeReport{});
  EXPECT_EQ(store.load()->user_entries, (std::vector<CandidateKey>{{"c", "earlier"}}));
}

TEST(SyncMerge, ALocalChangeAfterAMergeBeatsWhatCameIn) {
  UserDataStore store(fresh_directory("clock"), "t");
  // Seven events bring both counter and clock to 7, so the merge that follows can show them moving
  // apart.
  ASSERT_TRUE(store.persist_operations(Ops{AddUserEntry{"a", "1"}, AddUserEntry{"a", "2"}, AddUserEntry{"a", "3"},
                                           AddUserEntry{"a", "4"}, AddUserEntry{"a", "5"}, AddUserEntry{"a", "6"},
                                           AddUserEntry{"a", "7"}}));
  RawDb db(store.path());
  ASSERT_EQ(meta(db, "sync_logical_clock"), "7");
  ASSERT_TRUE(store.merge_sync_snapshot(snapshot_of({{"zz", 1, 500, 0, SetCandidateOrder{"a", "1", 3}}})));
  EXPECT_EQ(meta(db, "sync_logical_clock"), "500");
  EXPECT_EQ(meta(db, "sync_counter"), "7");
  // The clock raised to 500 gives this change 501, enough to beat the merged order. From the old
  // clock of 7 it would have got 8 and lost to the very value the user is replacing.
  ASSERT_TRUE(store.persist_operations(Ops{SetCandidateOrder{"a", "1", 0}}));
  EXPECT_EQ(db.one("SELECT counter, logical_clock FROM sync_event ORDER BY rowid DESC LIMIT 1"), "8|501");
  EXPECT_EQ(store.load()->candidate_order("a", "1"), 0u);
  // An older event for the same property is stored but does not win.
  auto old = store.merge_sync_snapshot(snapshot_of({{"zz", 2, 499, 0, SetCandidateOrder{"a", "1", 9}}}));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, (SyncMergeReport{1, 0, 0, 0}));
  EXPECT_EQ(store.load()->candidate_order("a", "1"), 0u);
  // The clock keeps the largest value seen: an incoming 499 does not pull it back from 501.
  EXPECT_EQ(meta(db, "sync_logical_clock"), "501");
}

TEST(SyncMerge, ComponentsKeepTheLargerValuesAndTheCountIsTheirSum) {
  UserDataStore store(fresh_directory("components"), "t");
  // 5 + 4294967295 does not fit 32 bits, so the total stays at the maximum instead of wrapping to
  // 4. The time is the later of 100 and 7.
  ASSERT_TRUE(store.merge_sync_snapshot(snapshot_of({}, {{"o1", "c", "w", 5, 100}, {"o2", "c", "w", 4294967295U, 7}})));
  RawDb db(store.path());
  EXPECT_EQ(db.one("SELECT count, last_used_unix_seconds FROM candidate_frequency"), "4294967295|100");
  struct Case {
    SyncFrequencyComponent incoming;
    bool counted;
    std::string stored_after;
  };
  // The cases run in order on one store, each starting from the row the last one left. Count and
  // time are raised separately: (2, 150) against 5|100 keeps the 5 and takes the 150, and (8, 10)
  // then takes the 8 and keeps the 150. A component that raises neither is not counted in the
  // report.
  const Case cases[] = {
      {{"o1", "c", "w", 5, 100}, false, "5|100"},
      {{"o1", "c", "w", 3, 90}, false, "5|100"},
      {{"o1", "c", "w", 2, 150}, true, "5|150"},
      {{"o1", "c", "w", 8, 10}, true, "8|150"},
  };
  for (const auto& c : cases) {
    auto report = store.merge_sync_snapshot(snapshot_of({}, {c.incoming}));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->merged_frequency_components, c.counted ? 1u : 0u) << c.stored_after;
    EXPECT_EQ(db.one("SELECT count, last_used_unix_seconds FROM sync_frequency_component WHERE origin_id = 'o1'"),
              c.stored_after);
  }
  // Once the sum fits, the count follows it exactly.
  db.exec("UPDATE sync_frequency_component SET count = 20 WHERE origin_id = 'o2'");
  // Raising o1 from 8 to 9 makes the total 9 + 20 = 29. Adding only the difference to the capped
  // total would leave it stuck at 4294967295; it has to be summed anew from the components.
  ASSERT_TRUE(store.merge_sync_snapshot(snapshot_of({}, {{"o1", "c", "w", 9, 0}})));
  EXPECT_EQ(db.one("SELECT count, last_used_unix_seconds FROM candidate_frequency"), "29|150");
}

TEST(SyncMerge, ADatabaseRestoredFromAnOlderCopyTakesBackItsOwnEvents) {
  const auto dir = fresh_directory("restored");
  UserDataStore store(dir, "t");
  ASSERT_TRUE(store.persist_operations(Ops{AddUserEntry{"a", "1"}}));
  // The copy holds the origin id and counter 1. The two additions after it use counters 2 and 3
  // under the same origin, and the copy knows nothing of them.
  fs::copy_file(store.path(), dir / "backup.db");
  ASSERT_TRUE(store.persist_operations(Ops{AddUserEntry{"a", "2"}, AddUserEntry{"a", "3"}}));
  auto newer = store.export_sync_snapshot();
  ASSERT_TRUE(newer);

  fs::remove(store.path());
  fs::rename(dir / "backup.db", store.path());
  auto report = store.merge_sync_snapshot(*newer);
  ASSERT_TRUE(report) << report.error().message();
  // The snapshot carries three events, but the first is already in the copy, so two are stored and
  // applied.
  EXPECT_EQ(*report, (SyncMergeReport{2, 2, 0, 0}));
  RawDb db(store.path());
  // For the database's own origin a merge must raise the counter as well. Left at 1, the next
  // local change would take counter 2, which already names another event.
  EXPECT_EQ(meta(db, "sync_counter"), "3");
  auto next = store.persist_operations(Ops{AddUserEntry{"a", "4"}});
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(db.one("SELECT counter, logical_clock FROM sync_event ORDER BY rowid DESC LIMIT 1"), "4|4");
}

TEST(SyncMerge, DatabasesMadeWithoutTheCandidateIndexGainIt) {
  UserDataStore store(fresh_directory("index"), "t");
  ASSERT_TRUE(store.connect());
  // The query plan names the index it uses, so the index is shown to serve the lookup and not
  // merely to exist.
  const std::string query =
      "EXPLAIN QUERY PLAN SELECT SUM(count) FROM sync_frequency_component WHERE code = 'c' AND word = 'w'";
  {
    // The inner scope ends this raw connection before the store connects again.
    RawDb db(store.path());
    EXPECT_NE(db.one(query).find("sync_frequency_component_candidate_idx"), std::string::npos);
    db.exec("DROP INDEX sync_frequency_component_candidate_idx");
    // SCAN is SQLite's word for walking the whole table; it shows that the drop took effect before
    // connect() puts the index back.
    EXPECT_NE(db.one(query).find("SCAN"), std::string::npos);
  }
  ASSERT_TRUE(store.connect());
  RawDb db(store.path());
  EXPECT_NE(db.one(query).find("sync_frequency_component_candidate_idx"), std::string::npos);
}

// ---------------------------------------------------------------- convergence

UserDataOperation random_operation(std::mt19937& rng) {
  static const char* const codes[] = {"a", "b"};
  static const char* const words[] = {"甲", "乙", "丙"};
  const std::string code = codes[rng() % 2];
  const std::string word = words[rng() % 3];
  // The remainder runs from 0 to 10, and 10 falls to the default branch.
  switch (rng() % 11) {
    case 0:
      return SetCommonOverride{code, word, rng() % 2 == 0};
    case 1:
      return SetManualPromotion{code, word};
    case 2:
      return SuppressCandidate{code, word};
    case 3:
      return AddUserEntry{code, word};
    case 4:
      return RemoveUserEntry{code, word};
    case 5:
      return RecordCandidateUse{code, word, rng() % 1000};
    case 6:
      // Adding 1 keeps the count between 1 and 20, never 0. Values in braces are evaluated left to
      // right, so the two draws come in a fixed order and a seed repeats the same operations.
      return MergeCandidateFrequency{code, word, static_cast<std::uint32_t>(1 + rng() % 20),
                                     static_cast<std::uint64_t>(rng() % 1000)};
    case 7:
      return SetCandidateOrder{code, word, static_cast<std::uint32_t>(rng() % 4)};
    case 8:
      return reset_promotion_operation(code);
    case 9:
      return restore_candidate_operation(code, word);
    default:
      return reset_order_operation(code, word);
  }
}

// What two databases that saw the same changes must agree on.
std::vector<std::string> converged_state(RawDb& db) {
  std::vector<std::string> out;
  // Each query sorts by key, since rows arrive in a different order on each side, and starts with
  // a letter that keeps rows of different tables apart. The event time and the last use in
  // candidate_frequency are left out, so the two sides are not held to agree on them here.
  for (const char* sql : {"SELECT 'o', * FROM common_override ORDER BY code, word",
                          "SELECT 'p', * FROM manual_promotion ORDER BY code",
                          "SELECT 's', * FROM suppressed_candidate ORDER BY code, word",
                          "SELECT 'u', * FROM user_entry ORDER BY code, word",
                          "SELECT 'r', * FROM candidate_order ORDER BY code, word",
                          "SELECT 'h', * FROM sync_head ORDER BY property_key",
                          "SELECT 'e', origin_id, counter, logical_clock, operation_json FROM sync_event "
                          "ORDER BY origin_id, counter",
                          "SELECT 'c', * FROM sync_frequency_component ORDER BY origin_id, code, word",
                          "SELECT 'f', code, word, count FROM candidate_frequency ORDER BY code, word"}) {
    for (auto& row : db.rows(sql)) out.push_back(std::move(row));
  }
  return out;
}

TEST(SyncMerge, TwoDatabasesConvergeAfterExchangingSnapshots) {
  // std::mt19937 gives the same sequence for a seed on every platform, so a failure can be
  // repeated from the seed in its message.
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    // The same two names come back for each seed, so the test relies on fresh_directory to clear
    // what the previous round left.
    UserDataStore left(fresh_directory("left"), "t");
    UserDataStore right(fresh_directory("right"), "t");
    for (int round = 0; round < 3; ++round) {
      for (UserDataStore* store : {&left, &right}) {
        Ops batch;
        const int size = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < size; ++i) batch.push_back(random_operation(rng));
        ASSERT_TRUE(store->persist_operations(batch));
      }
      // Sometimes one side hears of the other mid-way.
      if (rng() % 2) {
        // News travels only from left to right here. Right's later changes then take clocks past
        // left's, while left goes on without knowing of right, which mixes ordered and concurrent
        // changes.
        ASSERT_TRUE(right.merge_sync_snapshot(*left.export_sync_snapshot()));
      }
    }
    // Right exports only after merging left's changes, so one pass each way is enough: left
    // receives right's changes along with its own, which it skips.
    auto to_right = right.merge_sync_snapshot(*left.export_sync_snapshot());
    auto to_left = left.merge_sync_snapshot(*right.export_sync_snapshot());
    ASSERT_TRUE(to_right && to_left) << "seed " << seed;
    RawDb l(left.path());
    RawDb r(right.path());
    const auto state = converged_state(l);
    EXPECT_EQ(converged_state(r), state) << "seed " << seed;

    // (Opening a database moves its reconciliation watermark over rows that
    // arrived since; the exports open both before the dumps are taken.)
    auto left_snapshot = left.export_sync_snapshot();
    auto right_snapshot = right.export_sync_snapshot();
    const auto left_dump = l.dump();
    const auto right_dump = r.dump();
    // Both sides already hold everything, so exchanging snapshots again must report zeros and
    // leave both dumps as they were.
    auto again_right = right.merge_sync_snapshot(*left_snapshot);
    auto again_left = left.merge_sync_snapshot(*right_snapshot);
    ASSERT_TRUE(again_right && again_left);
    EXPECT_EQ(*again_right, SyncMergeReport{}) << "seed " << seed;
    EXPECT_EQ(*again_left, SyncMergeReport{}) << "seed " << seed;
    EXPECT_EQ(l.dump(), left_dump) << "seed " << seed;
    EXPECT_EQ(r.dump(), right_dump) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vl_user_data
