/*
 * Builds databases in the table layouts of versions 1 to 3 and checks that opening them through
 * the store brings them to version 4 with their rows intact. Migration also creates a sync log for
 * the data already there: events and heads for property rows, components for frequencies. The
 * usual path is that old_database writes the file, connect or load migrates it, and a raw
 * connection reads the outcome. Further tests cover refused files, a step that fails midway and
 * several stores opening one file at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "store_test_support.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::RawDb;

// Databases as older releases left them, built with their own table text.
constexpr const char* kVersion1 =
    "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;"
    "CREATE TABLE common_override (code TEXT NOT NULL CHECK(length(code) > 0), word TEXT NOT NULL "
    "CHECK(length(word) > 0), common INTEGER NOT NULL CHECK(common IN (0, 1)), PRIMARY KEY (code, word)) STRICT;"
    "CREATE TABLE manual_promotion (code TEXT PRIMARY KEY NOT NULL CHECK(length(code) > 0), word TEXT NOT NULL "
    "CHECK(length(word) > 0)) STRICT;"
    "CREATE TABLE suppressed_candidate (code TEXT NOT NULL CHECK(length(code) > 0), word TEXT NOT NULL "
    "CHECK(length(word) > 0), PRIMARY KEY (code, word)) STRICT;"
    "PRAGMA user_version = 1;";
// Holds what version 2 adds, not a whole schema, so it has to run after kVersion1. Its last
// statement raises user_version.
constexpr const char* kVersion2 =
    "CREATE TABLE user_entry (code TEXT NOT NULL CHECK(length(code) > 0), word TEXT NOT NULL "
    "CHECK(length(word) > 0), PRIMARY KEY (code, word)) STRICT;"
    "PRAGMA user_version = 2;";
// Adds to versions 1 and 2 in the same way. Its plain CREATE TABLE would fail on an existing
// candidate_order, the kind of clash the failed-step test provokes in the store.
constexpr const char* kVersion3 =
    "CREATE TABLE candidate_frequency (code TEXT NOT NULL CHECK(length(code) > 0), word TEXT NOT NULL "
    "CHECK(length(word) > 0), count INTEGER NOT NULL CHECK(count > 0), last_used_unix_seconds INTEGER NOT NULL "
    "CHECK(last_used_unix_seconds >= 0), PRIMARY KEY (code, word)) STRICT;"
    "CREATE TABLE candidate_order (code TEXT NOT NULL CHECK(length(code) > 0), word TEXT NOT NULL "
    "CHECK(length(word) > 0), position INTEGER NOT NULL CHECK(position >= 0), PRIMARY KEY (code, word)) STRICT;"
    "PRAGMA user_version = 3;";

// Scripts run from 1 up to the wanted version, each overwriting user_version, so 2 gives the
// tables of the first two scripts and the number 2. The file is called t.db because the store for
// "t" looks there. The rows argument may hold several statements.
std::filesystem::path old_database(const std::filesystem::path& dir, int version, const std::string& rows,
                                   bool with_fingerprint = true) {
  auto path = dir / "t.db";
  RawDb db(path);
  db.exec(kVersion1);
  if (version >= 2) db.exec(kVersion2);
  if (version >= 3) db.exec(kVersion3);
  if (with_fingerprint) db.exec("INSERT INTO meta VALUES ('table_fingerprint', 't')");
  if (!rows.empty()) db.exec(rows);
  return path;
}

// Reads the raw file, so that a change no query would show, such as one in the database header, is
// noticed too.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Columns come back joined by |, as in 1|1|{...}. Sorting by counter lets the tests check the
// order in which events were logged.
std::vector<std::string> events(RawDb& db) {
  return db.rows("SELECT counter, logical_clock, operation_json FROM sync_event ORDER BY counter");
}

TEST(Migration, VersionTwoGetsABaselineInGroupOrder) {
  auto dir = fresh_directory("v2");
  // The entry is inserted before the override, yet the override becomes event 1: the baseline goes
  // by kind, not by insertion.
  auto path = old_database(dir, 2,
                           "INSERT INTO user_entry VALUES ('ci', '词');"
                           "INSERT INTO common_override VALUES ('ni', '你', 1);");
  ASSERT_TRUE(UserDataStore(dir, "t").connect());
  RawDb db(path);
  EXPECT_EQ(db.one("PRAGMA user_version"), "4");
  EXPECT_EQ(events(db),
            (std::vector<std::string>{R"(1|1|{"SetCommonOverride":{"code":"ni","word":"你","common":true}})",
                                      R"(2|2|{"AddUserEntry":{"code":"ci","word":"词"}})"}));
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'sync_counter'"), "2");
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'sync_logical_clock'"), "2");
  // The events share one origin, and the next query checks that it is the one recorded in meta.
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT origin_id) FROM sync_event"), "1");
  EXPECT_EQ(db.one("SELECT origin_id = (SELECT value FROM meta WHERE key = 'sync_origin_id') FROM sync_event LIMIT 1"),
            "1");
}

TEST(Migration, VersionThreeBaselineCountsEventsHeadsAndComponents) {
  auto dir = fresh_directory("v3");
  // 2 overrides, 1 promotion, 3 entries and 1 order make 7 events. The 5 frequencies make none;
  // they become components with count and time unchanged, up to the largest 32-bit count,
  // 4294967295.
  auto path = old_database(dir, 3,
                           "INSERT INTO common_override VALUES ('a', 'x', 1), ('b', 'y', 0);"
                           "INSERT INTO manual_promotion VALUES ('a', 'p');"
                           "INSERT INTO user_entry VALUES ('u', '1'), ('u', '2'), ('v', '3');"
                           "INSERT INTO candidate_frequency VALUES ('f', '1', 3, 10), ('f', '2', 1, 11), "
                           "('f', '3', 4294967295, 12), ('g', '1', 2, 13), ('g', '2', 9, 14);"
                           "INSERT INTO candidate_order VALUES ('o', 'w', 4);");
  ASSERT_TRUE(UserDataStore(dir, "t").connect());
  RawDb db(path);
  auto logged = events(db);
  ASSERT_EQ(logged.size(), 7u);
  EXPECT_NE(logged[0].find("SetCommonOverride"), std::string::npos);
  EXPECT_NE(logged[2].find("SetManualPromotion"), std::string::npos);
  EXPECT_NE(logged[3].find("AddUserEntry"), std::string::npos);
  EXPECT_EQ(logged[6], R"(7|7|{"SetCandidateOrder":{"code":"o","word":"w","position":4}})");
  // The seven events set seven different properties, so there are as many heads as events.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_head"), "7");
  EXPECT_EQ(
      db.rows("SELECT code, word, count, last_used_unix_seconds FROM sync_frequency_component ORDER BY code, word"),
      (std::vector<std::string>{"f|1|3|10", "f|2|1|11", "f|3|4294967295|12", "g|1|2|13", "g|2|9|14"}));
  // Counter and clock stop at the number of the last event; the frequencies have used up none.
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'sync_counter'"), "7");
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'sync_logical_clock'"), "7");
  // The data itself is not applied again.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM user_entry"), "3");
}

TEST(Migration, VersionOneGoesThroughEveryStep) {
  auto dir = fresh_directory("v1");
  auto path = old_database(dir, 1,
                           "INSERT INTO suppressed_candidate VALUES ('s', 'h');"
                           "INSERT INTO manual_promotion VALUES ('a', 'p');");
  // load migrates the file by itself; no connect is needed before it.
  auto data = UserDataStore(dir, "t").load();
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_TRUE(data->is_suppressed("s", "h"));
  EXPECT_EQ(data->manual_promotion("a"), std::optional<std::string_view>("p"));
  RawDb db(path);
  EXPECT_EQ(db.one("PRAGMA user_version"), "4");
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal") << "an accepted rollback-journal file is switched";
  EXPECT_EQ(events(db), (std::vector<std::string>{R"(1|1|{"SetManualPromotion":{"code":"a","word":"p"}})",
                                                  R"(2|2|{"SuppressCandidate":{"code":"s","word":"h"}})"}));
  // A promotion is keyed by its code alone, since a code has one promoted word. A suppression is
  // keyed by code and word, since a code can have several.
  EXPECT_EQ(db.rows("SELECT property_key, logical_clock FROM sync_head ORDER BY logical_clock"),
            (std::vector<std::string>{R"(["promotion","a"]|1)", R"(["suppressed","s","h"]|2)"}));
}

// A file the store refuses is read, never written: an older file in
// rollback-journal mode is not even switched to WAL.
TEST(Migration, RefusedFilesKeepEveryByte) {
  struct Case {
    const char* name;
    bool with_fingerprint;
    // Extra SQL for the finished file; an empty string means none.
    const char* prepare;
    const char* store_fingerprint;
  };
  const Case cases[] = {
      {"another table", true, "", "u"},
      {"newer schema", true, "PRAGMA user_version = 5;", "t"},
      {"no fingerprint", false, "", "t"},
  };
  for (const auto& c : cases) {
    auto dir = fresh_directory("refused");
    auto path = old_database(dir, 3, "INSERT INTO user_entry VALUES ('ci', '词');", c.with_fingerprint);
    if (*c.prepare) RawDb(path).exec(c.prepare);
    // The store finds its file by fingerprint. Without the rename the store for "u" would find no
    // file and create a new database instead of refusing this one.
    if (std::string(c.store_fingerprint) != "t") std::filesystem::rename(path, dir / "u.db");
    const auto file = dir / (std::string(c.store_fingerprint) + ".db");
    // Taken after the last preparation, so that a difference can only come from connect.
    const auto before = bytes_of(file);
    ASSERT_FALSE(UserDataStore(dir, c.store_fingerprint).connect()) << c.name;
    EXPECT_EQ(bytes_of(file), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal")) << c.name;
  }
}

TEST(Migration, MissingFingerprintStopsBeforeAnyStep) {
  auto dir = fresh_directory("nofp");
  auto path = old_database(dir, 3, "", false);
  auto result = UserDataStore(dir, "t").connect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid user-data record: database is missing table_fingerprint metadata");
  // Still 3: the fingerprint is checked before migration changes anything.
  EXPECT_EQ(RawDb(path).one("PRAGMA user_version"), "3");
}

TEST(Migration, AFailedStepKeepsEarlierStepsAndIsRetried) {
  auto dir = fresh_directory("retry");
  auto path = old_database(dir, 1, "INSERT INTO manual_promotion VALUES ('a', 'p');");
  // A stray table makes the 2 -> 3 step fail after 1 -> 2 has committed.
  RawDb(path).exec("CREATE TABLE candidate_order (x INTEGER)");
  auto first = UserDataStore(dir, "t").connect();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, UserDataErrorKind::Database);
  // Each step commits together with its version number. The finished step to 2 is kept, the failed
  // one leaves no trace in the number, and the next connect continues from 2.
  EXPECT_EQ(RawDb(path).one("PRAGMA user_version"), "2");
  RawDb(path).exec("DROP TABLE candidate_order");
  ASSERT_TRUE(UserDataStore(dir, "t").connect());
  EXPECT_EQ(RawDb(path).one("PRAGMA user_version"), "4");
}

// Even rounds start with an empty directory, where four stores compete to create the database; odd
// rounds start with a version 1 file to migrate. Each thread has its own store object.
TEST(Migration, ConcurrentCreatorsAndMigratorsBothSucceed) {
  for (int round = 0; round < 6; ++round) {
    auto dir = fresh_directory("race" + std::to_string(round));
    if (round % 2 == 1) old_database(dir, 1, "INSERT INTO manual_promotion VALUES ('a', 'p');");
    std::string errors[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // i is captured by value because the loop goes on changing it. Each thread writes its own
      // slot of errors, and the slots are read after the joins, so no lock is needed.
      threads.emplace_back([&, i] {
        auto result = UserDataStore(dir, "t").connect();
        if (!result) errors[i] = result.error().message() + " code " + std::to_string(result.error().code);
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "") << "round " << round;
    RawDb db(dir / "t.db");
    EXPECT_EQ(db.one("PRAGMA user_version"), "4");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM meta WHERE key = 'sync_origin_id'"), "1");
    if (round % 2 == 1) {
      // The single promotion gives one event; a second migrator repeating the baseline would have
      // added another.
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_event"), "1");  // one baseline only
    }
  }
}

}  // namespace
}  // namespace vl_user_data
