/*
 * Drives the on-disk user-data store through its public calls and checks the outcome from outside,
 * with raw SQLite queries, row dumps, file modes and directory listings. A typical test opens or
 * fills a store in a fresh directory, disturbs it behind the store's back, then calls connect,
 * persist_operations or load again and compares. The store is reached by path, so a second handle
 * or raw connection on the same file sees what the first committed. Failure tests compare state
 * before and after the refused call, because an error must leave nothing half written. Several
 * tests depend on a connection being open or already closed at a given step, so the scopes and
 * temporaries matter.
 */
#include "velto/user_data/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "store_test_support.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/base/testing/held_directory.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/sync_log.hpp"

namespace vl_user_data {
namespace {

using testing_support::fresh_directory;
using testing_support::RawDb;

// The order matters: later entries revise earlier ones, so applying the batch tests replacement as
// well as insertion. "此" is added and then removed, "尼" is suppressed and then restored, and "你"
// gets position 2 and later 1. The two uses of "你" arrive with the newer time first, 100 before
// 50, so a plain overwrite of the time would show up as 50.
std::vector<UserDataOperation> every_kind() {
  return {
      SetCommonOverride{"ni", "你", true}, SetCommonOverride{"ni", "泥", false},
      SetManualPromotion{"hao", "号"},     SetManualPromotion{"hao", "好"},
      SuppressCandidate{"ni", "妮"},       SuppressCandidate{"ni", "尼"},
      AddUserEntry{"ci", "词语"},          AddUserEntry{"ci", "此"},
      RemoveUserEntry{"ci", "此"},         RecordCandidateUse{"ni", "你", 100},
      RecordCandidateUse{"ni", "你", 50},  MergeCandidateFrequency{"hao", "好", 7, 30},
      SetCandidateOrder{"ni", "你", 2},    SetCandidateOrder{"ni", "拟", 0},
      SetCandidateOrder{"ni", "你", 1},    restore_candidate_operation("ni", "尼"),
  };
}

// Keeps only the permission bits, dropping the file type that st_mode also carries. A failed stat
// is recorded as a test failure and yields 0 from the zeroed struct, so the caller's own
// comparison fails too.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Building a handle only computes a path; the first one names a directory this test never creates.
// The second uses a path inside a real fresh directory, where anything created by the constructor
// would be seen.
TEST(UserDataStore, HandleNamesTheFileAndTouchesNothing) {
  UserDataStore store("/data/user-data", "abc");
  EXPECT_EQ(store.path(), std::filesystem::path("/data/user-data/abc.db"));
  EXPECT_EQ(store.fingerprint(), "abc");
  auto dir = fresh_directory("handle");
  UserDataStore local(dir / "x", "abc");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(UserDataStore, ConnectCreatesSchemaFourUnderMissingDirectories) {
  auto dir = fresh_directory("create") / "a" / "b" / "user-data";
  UserDataStore store(dir, "morla-pinyin-v1");
  auto connection = store.connect();
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result. Other tests here rely on the same thing.
  ASSERT_TRUE(connection) << connection.error().message();
  // Replaces the live connection with an empty one, so the modes and tables below are inspected
  // without the store's own connection in use.
  connection = Connection();

  // fresh_directory made only the top level, so both directories checked here were created by
  // connect, and the parent must be as private as the last one.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(store.path()), 0600u);

  RawDb db(store.path());
  EXPECT_EQ(db.one("PRAGMA user_version"), "4");
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
  // The second column is SQLite's strict flag, so "meta|1" means a table named meta that was
  // declared STRICT. Dropping STRICT from a table would fail here even with its columns unchanged.
  EXPECT_EQ(db.rows("SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND name NOT LIKE 'sqlite_%' "
                    "ORDER BY name"),
            (std::vector<std::string>{"candidate_frequency|1", "candidate_order|1", "common_override|1",
                                      "manual_promotion|1", "meta|1", "suppressed_candidate|1", "sync_event|1",
                                      "sync_frequency_component|1", "sync_head|1", "user_entry|1"}));
  // Indexes that SQLite makes by itself for key constraints have a NULL sql column; the filter
  // leaves those out so that only a declared index can match.
  EXPECT_EQ(
      db.one("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'sync_event' AND sql IS NOT NULL"),
      "sync_event_clock_idx");
  // The origin id is left out because its value is not fixed; the checks that follow test its
  // shape instead.
  auto meta = db.rows("SELECT key, value FROM meta WHERE key != 'sync_origin_id' ORDER BY key");
  EXPECT_EQ(meta, (std::vector<std::string>{"override_reset_reconciled_rowid_v2|0", "sync_counter|0",
                                            "sync_logical_clock|0", "table_fingerprint|morla-pinyin-v1"}));
  std::string origin = db.one("SELECT value FROM meta WHERE key = 'sync_origin_id'");
  // Must stop the test on failure, since the next lines index into the string. The shape is that
  // of a version 4 UUID, xxxxxxxx-xxxx-4xxx-axxx-xxxxxxxxxxxx: index 14 holds the version digit
  // and index 19 the variant, whose two fixed top bits allow only 8, 9, a or b.
  ASSERT_EQ(origin.size(), 36u);
  EXPECT_EQ(origin[14], '4');
  EXPECT_NE(std::string("89ab").find(origin[19]), std::string::npos);
  for (const char* table :
       {"common_override", "manual_promotion", "suppressed_candidate", "user_entry", "candidate_frequency",
        "candidate_order", "sync_event", "sync_head", "sync_frequency_component"}) {
    EXPECT_EQ(db.one(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
}

// Another process's private session copies the store as soon as it finds
// the file, while this one creates it: the copy always holds the tables,
// and the directory holds the store alone once it is made (what a creator
// killed before naming its file left is gone too). A copy taken while the
// creator's first connection still writes its log is refused as changing,
// and is asked again, as that refusal says.
TEST(UserDataStore, AStoreIsFoundOnlyWhole) {
  const std::string changing = "共享个人库正在变化，请稍后重试";
  // The outcome depends on how the two threads interleave, so one pass proves little; each round
  // starts from an empty directory to race on creation again.
  for (int round = 0; round < 20; ++round) {
    const auto dir = fresh_directory("whole-" + std::to_string(round));
    const UserDataStore store(dir / "user-data", "k");
    std::filesystem::create_directories(dir / "user-data");
    // Plants the leftover of a dead creator, which must be missing from the directory listing at
    // the end of the round.
    std::ofstream(dir / "user-data" / ".k.db.tmp-1-0") << "half a store";
    std::atomic<bool> done{false};
    // The outer optional tells "no copy was attempted" from "the copy failed". Only the reader
    // thread writes it and the main thread reads it after join, so it needs no lock.
    std::optional<std::expected<UserDataSyncSnapshot, UserDataError>> copied;
    // Spins until the store's file appears, so the copy starts as close to its creation as
    // possible. The done flag ends the wait if connect fails and the file never appears.
    std::thread reader([&] {
      while (!done.load() && !std::filesystem::exists(store.path())) std::this_thread::yield();
      // Only the "changing" refusal is retried, up to 50 times with 2 ms between tries, so about
      // 100 ms of sleeping. Another error ends the loop at once and is reported below, so a copy
      // lacking its tables cannot be hidden by a later good one.
      for (int attempt = 0; attempt < 50; ++attempt) {
        copied = UserDataStore(dir / "user-data", "k").export_sync_snapshot_read_only(dir / "scratch");
        if (copied->has_value() || copied->error().message().find(changing) == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const auto connection = store.connect();
    // The flag is set and the thread joined before the first ASSERT, because a failing ASSERT
    // returns from the test and destroying a thread that is still joinable terminates the process.
    done = true;
    reader.join();
    ASSERT_TRUE(connection) << connection.error().message();
    ASSERT_TRUE(copied.has_value());
    EXPECT_TRUE(copied->has_value()) << "round " << round << ": " << copied->error().message();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir / "user-data")) {
      files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    // The -shm and -wal files are expected because connection is still open here; SQLite normally
    // removes them when the last connection closes. The names are sorted first since directory
    // iteration has no fixed order.
    EXPECT_EQ(files, (std::vector<std::string>{"k.db", "k.db-shm", "k.db-wal"}));
  }
}

// A creator killed after another had named the store leaves its temporary,
// with the log SQLite kept beside it: the next open takes them away once
// no creation is under way, and leaves a live creator's alone.
TEST(UserDataStore, ADeadCreatorsTemporaryGoesAtTheNextOpen) {
  const auto dir = fresh_directory("late-temporary");
  const UserDataStore store(dir, "k");
  // Creates the store up front, so the later opens find an existing file and the sweep cannot be a
  // side effect of creating one.
  ASSERT_TRUE(store.connect());
  const std::vector<std::filesystem::path> left = {dir / ".k.db.tmp-4242-1", dir / ".k.db.tmp-4242-1-journal"};
  {
    // A creation under way holds its turn in the directory.
    const auto creating = vl_base::SharedDirectoryWrite::begin(dir);
    ASSERT_TRUE(creating);
    for (const auto& file : left) std::ofstream(file) << "half a store";
    ASSERT_TRUE(store.connect());
    // Both files must survive an open that itself succeeds: the sweep is skipped, not turned into
    // an error. The turn ends with this scope, which is what lets the next connect remove them.
    for (const auto& file : left) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }
  const auto connection = store.connect();
  ASSERT_TRUE(connection) << connection.error().message();
  for (const auto& file : left) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_TRUE(std::filesystem::exists(store.path()));
}

// Another process holding the directory's lock exclusively (a sweep on a
// slow file system, or one that is stuck) holds up no open: an existing
// store leaves the sweep to a later open, a new one is made after the
// turn's short wait.
TEST(UserDataStore, AnOpenDoesNotWaitForAHeldDirectory) {
  const auto dir = fresh_directory("held-directory");
  const UserDataStore existing(dir, "k");
  ASSERT_TRUE(existing.connect());
  const std::filesystem::path left = dir / ".k.db.tmp-4242-1";
  std::ofstream(left) << "half a store";
  vl_base::testing::HeldDirectory held(dir);
  ASSERT_TRUE(held.held());
  // "k" already exists and "n" does not, so the two passes cover opening and creating under the
  // same held lock.
  for (const char* identity : {"k", "n"}) {
    const auto start = std::chrono::steady_clock::now();
    const auto connection = UserDataStore(dir, identity).connect();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(connection) << identity << ": " << connection.error().message();
    EXPECT_LT(waited, std::chrono::seconds(1)) << identity;
  }
  // Shows that the opens above really skipped the sweep; without this, the removal after release
  // would not prove that it was merely put off.
  EXPECT_TRUE(std::filesystem::exists(left));
  held.release();
  ASSERT_TRUE(existing.connect());
  EXPECT_FALSE(std::filesystem::exists(left));
}

TEST(UserDataStore, ReconnectingChangesNoRow) {
  auto dir = fresh_directory("reconnect");
  UserDataStore store(dir, "t1");
  ASSERT_TRUE(store.persist_operations(every_kind()));
  ASSERT_TRUE(store.connect());  // reconciles the batch's events once
  // The baseline is taken after the first reconnect because that one may still write rows for the
  // batch. Taking it earlier would report that expected work as a change.
  std::vector<std::string> before = RawDb(store.path()).dump();
  ASSERT_TRUE(store.connect());
  EXPECT_EQ(RawDb(store.path()).dump(), before);
}

TEST(UserDataStore, RefusesAnotherTablesDatabase) {
  auto dir = fresh_directory("mismatch");
  ASSERT_TRUE(UserDataStore(dir, "old").connect());
  // Makes the file name and the recorded fingerprint disagree: the name says new, the meta row
  // says old. Only the .db file is moved, which relies on the temporary connection above being
  // closed, as a -wal file left under the old name would not follow.
  std::filesystem::rename(dir / "old.db", dir / "new.db");
  auto before = RawDb(dir / "new.db").dump();
  auto result = UserDataStore(dir, "new").connect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "user-data belongs to a different table (expected new, got old)");
  EXPECT_EQ(RawDb(dir / "new.db").dump(), before);
}

TEST(UserDataStore, RefusesANewerSchemaAndLeavesTheFileAlone) {
  auto dir = fresh_directory("v5");
  UserDataStore store(dir, "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "b"}}));
  {
    RawDb db(store.path());
    // One above the schema version 4 that connect creates, so it stands for a file written by a
    // newer program.
    db.exec("PRAGMA user_version = 5");
    // Moves everything from the log into the main file and empties the log, so the byte comparison
    // below covers the whole content. The scope then closes this connection before the file is
    // read.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  auto read_bytes = [&] {
    std::ifstream in(store.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = read_bytes();
  auto result = store.connect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UserDataErrorKind::UnsupportedSchemaVersion);
  EXPECT_EQ(result.error().message(), "unsupported user-data schema version: 5");
  // Compares raw bytes rather than rows, so even a header change that no query would show counts
  // as touching the file.
  EXPECT_EQ(read_bytes(), before);
}

TEST(UserDataStore, OnlySafeIdentitiesNameAFile) {
  auto dir = fresh_directory("identity");
  const std::string hex = table_fingerprint("table bytes");
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hex, table_fingerprint(std::string("table bytes")));
  EXPECT_NE(hex, table_fingerprint("table bytes!"));
  // 128 characters is the longest accepted identity; the refused list below has 129, one past the
  // limit.
  for (const std::string& good : {hex, std::string("morla-pinyin-v1"), std::string("A_z-09"), std::string(128, 'x')}) {
    EXPECT_TRUE(UserDataStore(dir, good).connect()) << good;
  }
  for (const std::string& bad : {std::string(""), std::string("../escape"), std::string("a.b"), std::string("a/b"),
                                 std::string("file:x?mode=memory"), std::string(129, 'x'), std::string("词")}) {
    auto result = UserDataStore(dir / "inner", bad).connect();
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().kind, UserDataErrorKind::InvalidRecord) << bad;
  }
  // A refusal must come before any directory is made. The second check covers the "../escape"
  // identity, which joined to dir/inner would have landed at dir/escape.db.
  EXPECT_FALSE(std::filesystem::exists(dir / "inner"));
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.db"));
}

TEST(UserDataStore, MetaNumbers) {
  auto dir = fresh_directory("meta");
  UserDataStore store(dir, "t");
  auto connection = store.connect();
  ASSERT_TRUE(connection);
  // The largest unsigned 64-bit value, which does not fit SQLite's signed 64-bit integers, so a
  // round trip through such a column would lose it.
  ASSERT_TRUE(set_meta_u64(*connection, "n", 18446744073709551615ULL));
  EXPECT_EQ(meta_u64(*connection, "n").value_or(0), 18446744073709551615ULL);
  RawDb db(store.path());
  // A single leading plus is accepted on reading, while the list below refuses a doubled or lone
  // sign, surrounding spaces, hex, and 18446744073709551616, which is one past the maximum.
  db.exec("UPDATE meta SET value = '+7' WHERE key = 'n'");
  EXPECT_EQ(meta_u64(*connection, "n").value_or(0), 7u);
  for (const std::string bad : {" 7", "7 ", "-1", "", "0x10", "18446744073709551616", "++1", "+"}) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.handle(), "UPDATE meta SET value = ?1 WHERE key = 'n'", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, bad.data(), static_cast<int>(bad.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    auto value = meta_u64(*connection, "n");
    ASSERT_FALSE(value) << bad;
    EXPECT_EQ(value.error().message(), "invalid user-data record: invalid n metadata value: " + bad);
  }
  auto missing = meta_u64(*connection, "absent");
  ASSERT_FALSE(missing);
  // A missing key is reported as a database error, unlike an unreadable value, whose message calls
  // it an invalid record.
  EXPECT_EQ(missing.error().kind, UserDataErrorKind::Database);
  EXPECT_NE(missing.error().message().find("Query returned no rows"), std::string::npos);
}

TEST(PersistOperations, EmptyOrInvalidBatchOpensNothing) {
  auto dir = fresh_directory("invalid") / "user-data";
  UserDataStore store(dir, "t");
  EXPECT_TRUE(store.persist_operations({}));
  // Both the second and third operations are bad; the reported index is 1, so counting starts at
  // zero and the first bad one wins. The valid first entry must not be written either, which the
  // missing directory confirms.
  std::vector<UserDataOperation> batch = {AddUserEntry{"a", "b"}, AddUserEntry{"", "b"}, AddUserEntry{" c", "d"}};
  auto result = store.persist_operations(batch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().invalid_operation, std::optional<std::size_t>(1));
  EXPECT_EQ(result.error().message(),
            "invalid user-data record: operation contains an empty or whitespace-padded code");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// SQLite's length() stops at the first NUL: the tables' non-empty checks see
// a leading NUL as an empty text, while an inner NUL is stored whole. Text
// that is not UTF-8 would be logged as an event the sync log cannot read.
TEST(PersistOperations, TextsTheStoreCannotKeepAreRefusedBeforeOpening) {
  auto dir = fresh_directory("nul") / "user-data";
  UserDataStore store(dir, "t");
  // The explicit length is needed: built from the bare literal, the string would end at its
  // leading NUL and be empty. The inner NUL case below needs the same.
  const std::string leading("\0w", 2);
  for (const auto& op : {UserDataOperation(AddUserEntry{"a", leading}),
                         UserDataOperation(SetCommonOverride{std::string("\0a", 2), "w", true}),
                         UserDataOperation(AddUserEntry{"a", "\xff\xfe"}),
                         UserDataOperation(MergeCandidateFrequency{"a\xc0", "w", 1, 1})}) {
    // The bad operation follows a valid one, so index 1 shows that the check names the culprit and
    // not just the batch.
    auto result = store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "ok"}, op});
    ASSERT_FALSE(result) << op.serialize();
    EXPECT_EQ(result.error().error.kind, UserDataErrorKind::InvalidRecord) << op.serialize();
    EXPECT_EQ(result.error().invalid_operation, std::optional<std::size_t>(1)) << op.serialize();
  }
  EXPECT_FALSE(std::filesystem::exists(dir));

  const std::string inner("w\0x", 3);
  ASSERT_TRUE(store.persist_operations(
      std::vector<UserDataOperation>{AddUserEntry{"a", inner}, SetCandidateOrder{"a", inner, 1}}));
  auto data = store.load();
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_TRUE(data->has_user_entry("a", inner));
  EXPECT_EQ(data->candidate_order("a", inner), std::optional<std::uint32_t>(1));
}

TEST(PersistOperations, AFailingThirdOperationLeavesEverythingAsBefore) {
  auto dir = fresh_directory("atomic");
  UserDataStore store(dir, "t");
  ASSERT_TRUE(store.persist_operations(every_kind()));
  ASSERT_TRUE(store.connect());  // the earlier batch's events are reconciled
  RawDb db(store.path());
  // Makes the database itself refuse one word, which validation beforehand cannot foresee. The
  // first two operations are therefore already applied inside the transaction when the third
  // fails.
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON user_entry WHEN NEW.word = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const auto before = db.dump();
  std::vector<UserDataOperation> batch = {AddUserEntry{"a", "x"}, SetCandidateOrder{"a", "x", 1},
                                          AddUserEntry{"a", "boom"}};
  auto result = store.persist_operations(batch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.kind, UserDataErrorKind::Database);
  // No index is given, because the batch was well formed and the failure came from the database.
  EXPECT_FALSE(result.error().invalid_operation);
  EXPECT_EQ(result.error().message(), "user-data database error at " + store.path().string() + ": refused by test");
  // The dump includes the meta and sync tables, so counters and logged events must roll back along
  // with the user rows.
  EXPECT_EQ(db.dump(), before);
}

TEST(PersistOperations, WaitsForABusyDatabaseThenFails) {
  auto dir = fresh_directory("busy");
  UserDataStore store(dir, "t");
  ASSERT_TRUE(store.connect());
  RawDb holder(store.path());
  // Takes the write lock at once instead of at the first write, so the store's write is blocked
  // although the holder changes nothing.
  holder.exec("BEGIN IMMEDIATE");
  const auto start = std::chrono::steady_clock::now();
  auto result = store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "b"}});
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.exec("ROLLBACK");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.kind, UserDataErrorKind::Database);
  EXPECT_NE(result.error().message().find("database is locked"), std::string::npos) << result.error().message();
  // The lower bound proves that the store waited for the lock instead of failing at once; the
  // upper one that it gives up in the end.
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  EXPECT_LT(waited, std::chrono::seconds(15));
  // Once the lock is gone the same batch goes through.
  EXPECT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "b"}}));
}

TEST(PersistOperations, LoadGivesWhatTheModelGives) {
  auto dir = fresh_directory("roundtrip");
  UserDataStore store(dir, "t");
  const auto ops = every_kind();
  ASSERT_TRUE(store.persist_operations(ops));
  auto loaded = store.load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  UserData expected;
  expected.table_fingerprint = "t";
  // The in-memory model applies the same operations in the same order, so any difference means the
  // SQL and the model follow different rules.
  for (const auto& op : ops) expected.apply(op);
  EXPECT_EQ(*loaded, expected);
  ASSERT_NE(loaded->candidate_frequency("ni", "你"), nullptr);
  EXPECT_EQ(loaded->candidate_frequency("ni", "你")->count, 2u);
  EXPECT_EQ(loaded->candidate_frequency("ni", "你")->last_used_unix_seconds, 100u);
}

TEST(PersistOperations, FrequencyRules) {
  struct Case {
    // Empty means no row exists beforehand. The pair is signed 64-bit, as SQLite stores integers,
    // while the expected values use the narrower or unsigned types that load returns.
    std::optional<std::pair<std::int64_t, std::int64_t>> stored;
    UserDataOperation op;
    std::pair<std::uint32_t, std::uint64_t> expected;
  };
  // A merge keeps the larger count and the later time separately: stored {2, 30} merged with {3,
  // 10} gives {3, 30}, a pair found in neither input. A recorded use adds one to the count, which
  // stays at 4294967295 instead of wrapping to 0, and never moves the time back, so 5 survives a
  // use at 1.
  const Case cases[] = {
      {std::nullopt, MergeCandidateFrequency{"c", "w", 3, 10}, {3, 10}},
      {std::pair{5, 20}, MergeCandidateFrequency{"c", "w", 3, 10}, {5, 20}},
      {std::pair{2, 30}, MergeCandidateFrequency{"c", "w", 3, 10}, {3, 30}},
      {std::pair{4294967295LL, 5}, RecordCandidateUse{"c", "w", 1}, {4294967295U, 5}},
      {std::pair{1, 9223372036854775807LL}, RecordCandidateUse{"c", "w", 0}, {2, 9223372036854775807ULL}},
  };
  int n = 0;
  for (const auto& c : cases) {
    UserDataStore store(fresh_directory("freq" + std::to_string(n++)), "t");
    ASSERT_TRUE(store.connect());
    if (c.stored) {
      // Writes the starting row directly, since reaching a count of 4294967295 through the store
      // would take that many uses or a merge. The connect above has to come first, as it creates
      // the table.
      RawDb(store.path())
          .exec("INSERT INTO candidate_frequency VALUES ('c', 'w', " + std::to_string(c.stored->first) + ", " +
                std::to_string(c.stored->second) + ")");
    }
    ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{c.op}));
    auto data = store.load();
    ASSERT_TRUE(data);
    ASSERT_NE(data->candidate_frequency("c", "w"), nullptr);
    EXPECT_EQ(data->candidate_frequency("c", "w")->count, c.expected.first) << c.op.serialize();
    EXPECT_EQ(data->candidate_frequency("c", "w")->last_used_unix_seconds, c.expected.second) << c.op.serialize();
  }
}

TEST(PersistOperations, ResetMarkersTouchOnlyTheirTable) {
  UserDataStore store(fresh_directory("markers"), "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{
      SetManualPromotion{"a", "p"}, AddUserEntry{"a", "p"}, SuppressCandidate{"a", "x"}, SuppressCandidate{"a", "y"},
      SetCandidateOrder{"a", "x", 1}, SetCandidateOrder{"a", "y", 2}}));
  // The rows are chosen to overlap: "p" is both promoted and a user entry, and "x" and "y" are
  // both suppressed and ordered. Each reset must therefore remove its own row and leave the one
  // with the same code and word in another table.
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{
      reset_promotion_operation("a"), restore_candidate_operation("a", "x"), reset_order_operation("a", "y")}));
  auto data = store.load();
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->manual_promotion("a"));
  EXPECT_TRUE(data->has_user_entry("a", "p"));
  EXPECT_FALSE(data->is_suppressed("a", "x"));
  EXPECT_TRUE(data->is_suppressed("a", "y"));
  EXPECT_TRUE(data->candidate_order("a", "x"));
  EXPECT_FALSE(data->candidate_order("a", "y"));
}

TEST(LoadUserData, OrdersPositionsAndClampsOutOfRangeValues) {
  UserDataStore store(fresh_directory("load"), "t");
  ASSERT_TRUE(store.connect());
  {
    RawDb db(store.path());
    // 4294967301 is 2^32 + 5, so plain narrowing to 32 bits would give position 5; load must give
    // the cap 4294967295 instead. The rows go in out of order, and "b" and "y" share position 0,
    // so the expected list also shows the sort by code, then position, then word.
    db.exec("INSERT INTO candidate_order VALUES ('a', 'x', 2), ('a', 'y', 0), ('a', 'b', 0), ('b', 'z', 4294967301)");
    db.exec("INSERT INTO candidate_frequency VALUES ('a', 'x', 4294967301, 1)");
  }
  auto data = store.load();
  ASSERT_TRUE(data);
  std::vector<std::string> order;
  for (const auto& row : data->candidate_orders) order.push_back(row.code + row.word + std::to_string(row.position));
  EXPECT_EQ(order, (std::vector<std::string>{"ab0", "ay0", "ax2", "bz4294967295"}));
  EXPECT_EQ(data->candidate_frequency("a", "x")->count, 4294967295u);
}

TEST(LoadUserData, ApplyingNothingCreatesAnEmptyStore) {
  auto dir = fresh_directory("empty") / "nested";
  UserDataStore store(dir, "fp");
  // Unlike persist_operations, which opens nothing for an empty batch, this call must return the
  // store's data, so it creates the missing directory and file even with nothing to apply.
  auto data = store.apply_operations({});
  ASSERT_TRUE(data) << data.error().message();
  UserData expected;
  expected.table_fingerprint = "fp";
  EXPECT_EQ(*data, expected);
  EXPECT_TRUE(std::filesystem::exists(store.path()));
}

TEST(LoadUserData, ADamagedFileIsADatabaseError) {
  auto dir = fresh_directory("damaged");
  {
    std::ofstream out(dir / "t.db", std::ios::binary);
    // A full page of text without SQLite's file header, so SQLite rejects it as not being a
    // database.
    out << std::string(4096, 'x');
  }
  auto result = UserDataStore(dir, "t").load();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UserDataErrorKind::Database);
  EXPECT_EQ(result.error().path, dir / "t.db");
}

}  // namespace
}  // namespace vl_user_data
