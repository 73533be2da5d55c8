#include "velto/user_data/sync_snapshot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "store_test_support.hpp"
#include "support/sqlite_file_hook.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/testing/child_process.hpp"
#include "velto/base/testing/unprivileged.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

namespace fs = std::filesystem;
using testing_support::fresh_directory;
using testing_support::hook_sqlite_file;
using testing_support::RawDb;

UserDataSyncSnapshot sample_snapshot() {
  UserDataSyncSnapshot snapshot;
  snapshot.table_fingerprint = "t";
  snapshot.events = {
      {"o1", 1, 1, 10, AddUserEntry{"ci", "词"}},
      {"o2", 7, 3, 0, reset_promotion_operation("ci")},
      {"o1", 2, 4, 18446744073709551615ULL, SetCommonOverride{"a\"b", "\t", true}},
  };
  snapshot.frequency_components = {{"o1", "ci", "词", 4294967295U, 5}, {"o2", "x", "y", 1, 0}};
  return snapshot;
}

TEST(SyncSnapshotJson, WritesCompactlyAndReadsBack) {
  const auto snapshot = sample_snapshot();
  const std::string text = serialize_sync_snapshot(snapshot);
  EXPECT_EQ(text,
            R"({"schema_version":4,"table_fingerprint":"t","events":[)"
            R"({"origin_id":"o1","counter":1,"logical_clock":1,"event_unix_seconds":10,)"
            R"("operation":{"AddUserEntry":{"code":"ci","word":"词"}}},)"
            R"({"origin_id":"o2","counter":7,"logical_clock":3,"event_unix_seconds":0,)"
            R"("operation":{"RemoveUserEntry":{"code":"ci","word":"\u001fvelto:reset-promotion"}}},)"
            R"({"origin_id":"o1","counter":2,"logical_clock":4,"event_unix_seconds":18446744073709551615,)"
            R"("operation":{"SetCommonOverride":{"code":"a\"b","word":"\t","common":true}}}],)"
            R"("frequency_components":[{"origin_id":"o1","code":"ci","word":"词","count":4294967295,)"
            R"("last_used_unix_seconds":5},{"origin_id":"o2","code":"x","word":"y","count":1,)"
            R"("last_used_unix_seconds":0}]})");
  auto back = deserialize_sync_snapshot(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, snapshot);
}

TEST(SyncSnapshotJson, AcceptedForms) {
  const std::string op = R"({"AddUserEntry":["c","w"]})";
  const SyncEvent event{"o", 2, 3, 4, AddUserEntry{"c", "w"}};
  const std::string events[] = {
      R"({"origin_id":"o","counter":2,"logical_clock":3,"event_unix_seconds":4,"operation":)" + op + "}",
      R"(["o",2,3,4,)" + op + "]",
      R"({"operation":)" + op + R"(,"note":{"x":[1,2]},"event_unix_seconds":4,"logical_clock":3,"counter":2,)"
                                R"("origin_id":"o"})",
  };
  for (const auto& text : events) {
    auto read = deserialize_sync_snapshot(R"({"schema_version":9,"table_fingerprint":"","events":[)" + text +
                                          R"(],"frequency_components":[["o","c","w",1,2]]})");
    ASSERT_TRUE(read) << text << ": " << read.error().message;
    ASSERT_EQ(read->events.size(), 1u);
    EXPECT_EQ(read->events[0], event) << text;
    EXPECT_EQ(read->schema_version, 9u);  // the reader checks types only
    EXPECT_EQ(read->frequency_components[0], (SyncFrequencyComponent{"o", "c", "w", 1, 2}));
  }
  auto positional = deserialize_sync_snapshot(R"([4,"t",[],[]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->table_fingerprint, "t");
}

// A reader with a limit stops at the first record past it, before reading it.
TEST(SyncSnapshotJson, ALimitRefusesTheFirstRecordPastIt) {
  const std::string event = R"(["o",1,1,4,{"AddUserEntry":["c","w"]}])";
  const auto text = [](const std::string& record, int events, int components) {
    std::string out = R"({"schema_version":4,"table_fingerprint":"t","events":[)";
    for (int i = 0; i < events; ++i) out += (i ? "," : "") + record;
    out += R"(],"frequency_components":[)";
    for (int i = 0; i < components; ++i) out += std::string(i ? "," : "") + R"(["o","c","w",1,2])";
    return out + "]}";
  };
  struct Case {
    int events;
    int components;
    bool read;
  };
  for (const Case& c : {Case{2, 2, true}, Case{3, 0, false}, Case{0, 3, false}, Case{0, 0, true}}) {
    const std::string json = text(event, c.events, c.components);
    vl_base::JsonReader reader(json);
    auto read = read_sync_snapshot_json(reader, 2);
    EXPECT_EQ(read.has_value(), c.read) << json;
    if (!read) {
      EXPECT_TRUE(read.error().message.starts_with("too many sync records at line 1 column ")) << read.error().message;
    }
  }
  // Without a limit the same text reads.
  EXPECT_TRUE(deserialize_sync_snapshot(text(event, 3, 3)).has_value());
}

TEST(SyncSnapshotJson, RefusalsNameTheRecord) {
  const std::string head = R"({"schema_version":4,"table_fingerprint":"t","events":[)";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {head + R"({"origin_id":"o","logical_clock":3,"event_unix_seconds":4,)"
              R"("operation":{"AddUserEntry":["c","w"]}}],"frequency_components":[]})",
       "missing field `counter` at line 1 column 151"},
      {head + R"(["o",1,2,3]],"frequency_components":[]})",
       "invalid length 4, expected struct SyncEvent with 5 elements at line 1 column 65"},
      {head + R"("o"],"frequency_components":[]})",
       "invalid type: string \"o\", expected struct SyncEvent at line 1 column 57"},
      {head + R"(],"frequency_components":[{"origin_id":"o","origin_id":"p"}]})",
       "duplicate field `origin_id` at line 1 column 108"},
      {head + R"(],"frequency_components":[["o","c","w",4294967296,0]]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 103"},
      {head + R"(],"frequency_components":[["o","c","w",1]]})",
       "invalid length 4, expected struct SyncFrequencyComponent with 5 elements at line 1 column 95"},
      {head + R"(["o",1,2,3,{"AddUserEntry":["c"]}]],"frequency_components":[]})",
       "invalid length 1, expected struct variant UserDataOperation::AddUserEntry with 2 elements at line 1 column "
       "86"},
      {R"([4,"t",[]])", "invalid length 3, expected struct UserDataSyncSnapshot with 4 elements at line 1 column 10"},
      {R"({"schema_version":4,"table_fingerprint":"t","events":[]})", "missing field `frequency_components` at line 1 "
                                                                        "column 56"},
      {R"([4,"t",[],[]] x)", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto read = deserialize_sync_snapshot(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

// ---------------------------------------------------------------- reading a database

std::string own_origin(RawDb& db) { return db.one("SELECT value FROM meta WHERE key = 'sync_origin_id'"); }

TEST(SyncSnapshotExport, AnEmptyLogGivesEmptyLists) {
  UserDataStore store(fresh_directory("empty-export"), "tbl");
  auto snapshot = store.export_sync_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(*snapshot, (UserDataSyncSnapshot{4, "tbl", {}, {}}));
}

TEST(SyncSnapshotExport, EventsComeOutByClockOriginAndCounter) {
  UserDataStore store(fresh_directory("order"), "t");
  ASSERT_TRUE(store.connect());
  {
    RawDb db(store.path());
    const char* rows[][3] = {{"b", "1", "5"}, {"ab", "2", "5"}, {"a", "9", "5"}, {"a", "3", "5"},
                             {"z", "4", "1"}, {"a", "1", "12"}};
    for (const auto& row : rows) {
      db.exec(std::string("INSERT INTO sync_event VALUES ('") + row[0] + "', " + row[1] + ", " + row[2] +
              ", 0, '{\"AddUserEntry\":{\"code\":\"c\",\"word\":\"" + row[0] + row[1] + "\"}}')");
    }
    db.exec("INSERT INTO sync_frequency_component VALUES ('o', 'b', 'w', 5000000000, 1), ('o', 'a', 'w', 2, 3)");
  }
  auto snapshot = store.export_sync_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  std::vector<std::string> order;
  for (const auto& event : snapshot->events) order.push_back(event.operation.word());
  EXPECT_EQ(order, (std::vector<std::string>{"z4", "a3", "a9", "ab2", "b1", "a1"}));
  // A stored count beyond 32 bits reads as the largest count, not cut down.
  EXPECT_EQ(snapshot->frequency_components,
            (std::vector<SyncFrequencyComponent>{{"o", "a", "w", 2, 3}, {"o", "b", "w", 4294967295U, 1}}));
}

TEST(SyncSnapshotExport, AnUnreadableOperationFailsTheRead) {
  UserDataStore store(fresh_directory("bad-json"), "t");
  ASSERT_TRUE(store.connect());
  RawDb(store.path()).exec("INSERT INTO sync_event VALUES ('o', 1, 1, 0, '{\"AddUserEntry\":[1]}')");
  auto snapshot = store.export_sync_snapshot();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, UserDataErrorKind::Database);
  EXPECT_EQ(snapshot.error().path, store.path());
  EXPECT_NE(snapshot.error().detail.find("invalid type: integer `1`, expected a string"), std::string::npos);
}

// ---------------------------------------------------------------- read-only export

// Every file of a directory, with the size and modification time of each
// but the -shm file, whose read marks every reader moves. Taken from their
// metadata: a descriptor of a store's file opened and closed here would
// drop the locks of the test's own connections.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    EXPECT_EQ(::stat(entry.path().c_str(), &st), 0) << name;
    out[name] = name.ends_with("-shm") ? "" : std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) +
                                                   "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

TEST(SyncSnapshotReadOnly, ReadsALiveLogWithoutChangingIt) {
  const auto root = fresh_directory("live");
  UserDataStore store(root / "user-data", "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "甲"}}));
  // A writer that never checkpoints keeps the database open: what it writes
  // next lives only in the -wal file.
  RawDb writer(store.path());
  writer.exec("PRAGMA wal_autocheckpoint = 0");
  EXPECT_EQ(writer.one("SELECT COUNT(*) FROM sync_event"), "1");
  ASSERT_TRUE(store.persist_operations(
      std::vector<UserDataOperation>{AddUserEntry{"b", "乙"}, RecordCandidateUse{"b", "乙", 77}}));
  ASSERT_TRUE(fs::exists(store.path().string() + "-wal"));
  ASSERT_GT(fs::file_size(store.path().string() + "-wal"), 0u);
  const std::string origin = own_origin(writer);
  const auto before = files_of(store.path().parent_path());

  const fs::path scratch = root / "mine" / "cache" / "shared-snapshots";
  auto snapshot = store.export_sync_snapshot_read_only(scratch);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_EQ(snapshot->events.size(), 2u);
  EXPECT_EQ(snapshot->events[1].operation, UserDataOperation(AddUserEntry{"b", "乙"}));
  ASSERT_EQ(snapshot->frequency_components.size(), 1u);
  EXPECT_EQ(snapshot->frequency_components[0].last_used_unix_seconds, 77u);
  EXPECT_EQ(snapshot->frequency_components[0].origin_id, origin);

  EXPECT_EQ(files_of(store.path().parent_path()), before);
  // The scratch directory stays, owner-only and empty.
  EXPECT_TRUE(fs::is_empty(scratch));
  struct stat st {};
  ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same answer as the store's own export.
  auto direct = store.export_sync_snapshot();
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, *snapshot);
}

TEST(SyncSnapshotReadOnly, ScratchAndDatabaseMustNotContainEachOther) {
  const auto root = fresh_directory("nested");
  UserDataStore store(root / "user-data", "t");
  ASSERT_TRUE(store.connect());
  struct Case {
    fs::path scratch;
    bool refused;
  };
  const Case cases[] = {
      {root / "user-data", true},
      {root / "user-data/", true},
      {root / "user-data" / "cache", true},
      {root, true},
      {root / "user-data2" / "cache", false},
      {root / "other" / "user-data", false},
  };
  for (const auto& c : cases) {
    auto snapshot = store.export_sync_snapshot_read_only(c.scratch);
    if (c.refused) {
      ASSERT_FALSE(snapshot) << c.scratch;
      EXPECT_EQ(snapshot.error().message(),
                "user-data backup target must not be the source database: " + c.scratch.string());
    } else {
      EXPECT_TRUE(snapshot) << c.scratch << ": " << snapshot.error().message();
    }
  }
  UserDataStore bare("", "t");
  auto no_parent = bare.export_sync_snapshot_read_only(root / "scratch");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "user-data path has no parent: t.db");
}

// A store that SQLite keeps busy beyond the reader's wait (a connection
// holding it in exclusive locking mode) cannot be read whole: refused with
// the text that asks for another try, before the scratch directory is made.
TEST(SyncSnapshotReadOnly, AStoreKeptBusyIsRefusedAsStillChanging) {
  const auto root = fresh_directory("busy");
  UserDataStore store(root / "user-data", "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "甲"}}));
  RawDb holder(store.path());
  holder.exec("PRAGMA locking_mode = EXCLUSIVE");
  holder.exec("BEGIN IMMEDIATE");
  const fs::path scratch = root / "scratch";
  auto snapshot = store.export_sync_snapshot_read_only(scratch);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(), "invalid user-data record: 共享个人库正在变化，请稍后重试");
  EXPECT_FALSE(fs::exists(scratch));
  holder.exec("COMMIT");
}

// A connection of this process keeps its locks through an export beside
// it. Were a descriptor of the store's files opened and closed here, the
// locks of every connection of the process on that file would go with it:
// another process closing its connection would then find itself the last
// one, fold the log into the file and remove it under this connection,
// whose next commit would go to the removed log.
TEST(SyncSnapshotReadOnly, ConnectionsOfThisProcessKeepTheirLocks) {
  const auto root = fresh_directory("locks");
  UserDataStore store(root / "user-data", "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "甲"}}));
  // The other process, started before this one holds a connection: it
  // writes once it is told to, then closes.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::fflush(nullptr);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) _exit(2);
    _exit(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"b", "乙"}}) ? 0 : 1);
  }
  ::close(go[0]);

  RawDb held(store.path());
  ASSERT_EQ(held.one("SELECT COUNT(*) FROM user_entry"), "1");
  auto snapshot = store.export_sync_snapshot_read_only(root / "scratch");
  EXPECT_TRUE(snapshot) << snapshot.error().message();
  const char byte = 1;
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(store.path().string() + "-wal")) << "the other process found itself alone";

  held.exec("INSERT INTO user_entry(code, word) VALUES ('c', '丙')");
  RawDb fresh(store.path());
  EXPECT_EQ(fresh.rows("SELECT code FROM user_entry ORDER BY code"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(fresh.one("PRAGMA integrity_check"), "ok");
}

// The exit status of a child that exported `store` as another user: 0 read,
// with `events` events, 1 refused as still changing, 2 another failure, 3
// the wrong events, 10 could not become the user.
constexpr int kRefusedAsChanging = 1;

int exported_as(const UserDataStore& store, const fs::path& scratch, std::size_t events) {
  auto snapshot = store.export_sync_snapshot_read_only(scratch);
  if (!snapshot) {
    std::fprintf(stderr, "%s\n", snapshot.error().message().c_str());
    return snapshot.error().message() == "invalid user-data record: 共享个人库正在变化，请稍后重试" ? 1 : 2;
  }
  return snapshot->events.size() == events ? 0 : 3;
}

// `body()` run in a forked child that has become `user`; its result, -1
// when the child gave none.
template <typename F>
int as_user(const vl_base::testing::TestUser& user, F&& body) {
  return vl_base::testing::result_from_child([&]() -> int {
           return vl_base::testing::become(user) ? body() : 10;
         })
      .value_or(-1);
}

std::vector<UserDataOperation> entries(const std::string& prefix, int count) {
  std::vector<UserDataOperation> out;
  for (int i = 0; i < count; ++i) out.emplace_back(AddUserEntry{prefix + std::to_string(i), "词" + std::to_string(i)});
  return out;
}

// A store of a profile shared read-only by a group: this user may read its
// directory and file but not write them, and no connection is open on it
// (no log lies beside it), so SQLite could not make the file its readers
// share. It is read all the same, without locks, and nothing is made beside
// it; a file that changes each time it is read is given up on after three
// attempts, as still changing. Mode bits do not stop root, so the export
// runs in a child that has dropped to an unprivileged user.
TEST(SyncSnapshotReadOnly, AStoreThisUserMayOnlyReadIsRead) {
  const auto root = fresh_directory("read-only");
  const fs::path dir = root / "user-data";
  UserDataStore store(dir, "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "甲"}}));
  ASSERT_FALSE(fs::exists(store.path().string() + "-wal"));
  const fs::path mine = root / "mine";
  fs::create_directories(mine);
  ASSERT_EQ(::chmod(store.path().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const auto user = vl_base::testing::unprivileged_user();
  ASSERT_TRUE(user) << "no unprivileged user to run as";
  ASSERT_EQ(::chown(mine.c_str(), user->uid, user->gid), 0);
  const fs::path scratch = mine / "cache" / "shared-snapshots";
  auto export_as_user = [&](bool changing) {
    return vl_base::testing::result_from_child([&]() -> int {
             // Opened for writing before the child drops to the user. Each
             // time SQLite reads the store, it grows by bytes past its last
             // page, which SQLite never reads, as a writer folding its log
             // in changes the file meanwhile.
             const int fd = changing ? ::open(store.path().c_str(), O_WRONLY | O_CLOEXEC) : -1;
             if (changing && fd < 0) return 10;
             if (!vl_base::testing::become(*user)) return 10;
             if (changing && !hook_sqlite_file({store.path(), {}, [fd] {
                                                  struct stat st {};
                                                  if (::fstat(fd, &st) == 0) (void)!::ftruncate(fd, st.st_size + 512);
                                                },
                                                {}})) {
               return 10;
             }
             const int read = exported_as(store, scratch, 1);
             if (read != 0) return read;
             return std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 1 ? 0 : 4;
           })
        .value_or(-1);
  };
  EXPECT_EQ(export_as_user(false), 0);
  EXPECT_EQ(export_as_user(true), kRefusedAsChanging);
  EXPECT_TRUE(fs::is_empty(scratch));
  ::chmod(dir.c_str(), 0755);
}

// A profile shared with a group: its owner writes the store, and a member,
// who may only read it, reads it as a session of theirs with a private root
// does to merge it in. A log or index file the member's read made beside
// the store would be the member's, and the owner, who may not write it,
// could then write nothing more. However the folder lets the member in,
// the member's reads leave nothing there, and every later write of the
// owner's and read of the member's succeeds.
TEST(SyncSnapshotReadOnly, AGroupMembersReadsNeverStopTheOwnersWrites) {
  const auto users = vl_base::testing::users_of_one_group();
  if (!users) GTEST_SKIP() << "only root can act as the owner and a member of a group";
  const auto& [owner, member] = *users;
  struct Layout {
    mode_t folder;
    mode_t store;
  };
  for (const Layout layout : {Layout{02775, 0640}, Layout{02775, 0644}, Layout{0755, 0644}}) {
    SCOPED_TRACE(testing::Message() << std::oct << "folder " << layout.folder << ", store " << layout.store);
    const auto root = fresh_directory("group");
    const fs::path dir = root / "user-data";
    const fs::path scratch = root / "member" / "cache" / "shared-snapshots";
    fs::create_directories(dir);
    fs::create_directories(scratch);
    ASSERT_EQ(::chown(dir.c_str(), owner.uid, owner.gid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), layout.folder), 0);
    ASSERT_EQ(::chown(scratch.parent_path().parent_path().c_str(), member.uid, member.gid), 0);
    ASSERT_EQ(::chown(scratch.parent_path().c_str(), member.uid, member.gid), 0);
    ASSERT_EQ(::chown(scratch.c_str(), member.uid, member.gid), 0);
    UserDataStore store(dir, "t");
    ASSERT_EQ(as_user(owner, [&] {
                return store.persist_operations(entries("a", 1)) && ::chmod(store.path().c_str(), layout.store) == 0
                           ? 0
                           : 1;
              }),
              0);

    std::size_t events = 1;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(as_user(member, [&] { return exported_as(store, scratch, events); }), 0);
      EXPECT_EQ(as_user(member, [&] { return exported_as(store, scratch, events); }), 0);
      // An entry added and a use learned, each written at once.
      const std::vector<UserDataOperation> added{AddUserEntry{"b" + std::to_string(round), "乙"}};
      const std::vector<UserDataOperation> learned{RecordCandidateUse{"b" + std::to_string(round), "乙", 100}};
      EXPECT_EQ(as_user(owner,
                        [&] { return store.persist_operations(added) && store.persist_operations(learned) ? 0 : 1; }),
                0);
      events += 1;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      struct stat st {};
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, owner.uid) << entry.path().filename() << " was made by the member";
    }
    RawDb stored(store.path());
    EXPECT_EQ(stored.rows("SELECT code FROM user_entry ORDER BY code"),
              (std::vector<std::string>{"a0", "b0", "b1", "b2"}));
    EXPECT_EQ(stored.one("SELECT COUNT(*) FROM candidate_frequency"), "3");
    EXPECT_EQ(stored.one("PRAGMA integrity_check"), "ok");
  }
}

// A store in a folder this user may not write, beside its owner's writer:
// whatever the writer does while it is read, the reader gets every change
// committed before its read or the text that asks for another try, never
// an error of SQLite's own. The writer acts at the moment the reader's
// SQLite opens the store.
TEST(SyncSnapshotReadOnly, AReaderWhoMayNotWriteTheFolderBesideAWriterGetsNoRawError) {
  const auto user = vl_base::testing::unprivileged_user();
  ASSERT_TRUE(user) << "no unprivileged user to run as";
  struct Case {
    const char* name;
    // What the writer has done when the reader starts; `held` is its own
    // connection, kept open until `on_open` or the end.
    void (*before)(const UserDataStore& store, std::optional<RawDb>& held);
    // What it does when the reader first opens the store.
    void (*on_open)(const UserDataStore& store, std::optional<RawDb>& held);
    std::size_t events;  // what a read finds
    bool may_refuse;
  };
  const Case cases[] = {
      {"a writer that only read, its log empty",
       [](const UserDataStore& store, std::optional<RawDb>& held) {
         held.emplace(store.path());
         held->one("SELECT COUNT(*) FROM user_entry");
       },
       nullptr, 1, false},
      {"a writer that commits, and closes last, as the reader opens the store",
       [](const UserDataStore& store, std::optional<RawDb>& held) {
         held.emplace(store.path());
         held->one("SELECT COUNT(*) FROM user_entry");
       },
       [](const UserDataStore& store, std::optional<RawDb>& held) {
         // Enough entries that folding them in grows the file.
         EXPECT_TRUE(store.persist_operations(entries("c", 40)));
         held.reset();
       },
       41, false},
      {"a writer whose commits stay in its log throughout",
       [](const UserDataStore& store, std::optional<RawDb>& held) {
         held.emplace(store.path());
         held->exec("PRAGMA wal_autocheckpoint = 0");
         EXPECT_TRUE(store.persist_operations(entries("c", 2)));
       },
       nullptr, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = fresh_directory("beside-writer");
    const fs::path dir = root / "user-data";
    UserDataStore store(dir, "t");
    ASSERT_TRUE(store.persist_operations(entries("a", 1)));
    ASSERT_EQ(::chmod(store.path().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const fs::path mine = root / "mine";
    fs::create_directories(mine);
    ASSERT_EQ(::chown(mine.c_str(), user->uid, user->gid), 0);
    std::optional<RawDb> held;
    c.before(store, held);

    int opened[2];
    int acted[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(acted), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(opened[0]);
      ::close(acted[1]);
      if (!vl_base::testing::become(*user)) ::_exit(10);
      const bool hooked = hook_sqlite_file({store.path(), [&] {
                                              char byte = 'o';
                                              if (::write(opened[1], &byte, 1) != 1 || ::read(acted[0], &byte, 1) != 1) {
                                                ::_exit(11);
                                              }
                                            },
                                            {},
                                            {}});
      if (!hooked) ::_exit(10);
      ::_exit(exported_as(store, mine / "scratch", c.events));
    }
    ::close(opened[1]);
    ::close(acted[0]);
    // Each open of the reader's waits for the writer's answer; the first
    // is when the writer acts.
    char byte = 0;
    for (bool first = true; ::read(opened[0], &byte, 1) == 1; first = false) {
      if (first && c.on_open) c.on_open(store, held);
      ASSERT_EQ(::write(acted[1], &byte, 1), 1);
    }
    ::close(opened[0]);
    ::close(acted[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    held.reset();
    ::chmod(dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (c.may_refuse && WEXITSTATUS(status) == kRefusedAsChanging) continue;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

std::uint64_t bytes_read_so_far() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST(SyncSnapshotReadOnly, SourceFilesAreCappedAt64MiB) {
  constexpr std::uintmax_t kCap = 64ULL * 1024 * 1024;
  const auto root = fresh_directory("cap");
  UserDataStore store(root / "user-data", "t");
  ASSERT_TRUE(store.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "b"}}));
  ASSERT_FALSE(fs::exists(store.path().string() + "-wal"));  // checkpointed when the store closed
  // SQLite reads the page count from the header; the zeros after it are
  // never looked at.
  fs::resize_file(store.path(), kCap);
  auto exact = store.export_sync_snapshot_read_only(root / "scratch");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->events.size(), 1u);

  fs::resize_file(store.path(), kCap + 1);
  const auto read_before = bytes_read_so_far();
  auto over = store.export_sync_snapshot_read_only(root / "scratch");
  const auto read_after = bytes_read_so_far();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "invalid user-data record: 共享个人库快照超过 64 MiB");
  if (read_before) {
    EXPECT_LT(read_after - read_before, 1024u * 1024u);  // refused before reading
  }

  // The same cap holds for the log.
  fs::resize_file(store.path(), 8192);
  {
    std::ofstream wal(store.path().string() + "-wal");
  }
  fs::resize_file(store.path().string() + "-wal", kCap + 1);
  auto big_log = store.export_sync_snapshot_read_only(root / "scratch");
  ASSERT_FALSE(big_log);
  EXPECT_EQ(big_log.error().message(), "invalid user-data record: 共享个人库快照超过 64 MiB");
}

TEST(SyncSnapshotReadOnly, FailuresAfterTheCopyLeaveNothingBehind) {
  const auto root = fresh_directory("failures");
  const fs::path dir = root / "user-data";
  UserDataStore first(dir, "t1");
  ASSERT_TRUE(first.persist_operations(std::vector<UserDataOperation>{AddUserEntry{"a", "b"}}));
  fs::rename(first.path(), dir / "t2.db");
  UserDataStore second(dir, "t2");
  const fs::path scratch = root / "scratch";
  auto mismatch = second.export_sync_snapshot_read_only(scratch);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "user-data belongs to a different table (expected t2, got t1)");
  EXPECT_TRUE(fs::is_empty(scratch));

  // A database from before the sync log is not migrated: its first query
  // fails, naming the source database.
  {
    RawDb old(dir / "t3.db");
    old.exec("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;"
             "INSERT INTO meta VALUES ('table_fingerprint', 't3'); PRAGMA user_version = 3;");
  }
  UserDataStore third(dir, "t3");
  auto old_schema = third.export_sync_snapshot_read_only(scratch);
  ASSERT_FALSE(old_schema);
  EXPECT_EQ(old_schema.error().message(),
            "user-data database error at " + third.path().string() + ": no such table: sync_event");
  EXPECT_TRUE(fs::is_empty(scratch));
  EXPECT_EQ(RawDb(third.path()).one("PRAGMA user_version"), "3");

  // A missing source is an I/O error naming it; nothing is created.
  UserDataStore missing(dir, "t4");
  auto absent = missing.export_sync_snapshot_read_only(root / "scratch2");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, UserDataErrorKind::Io);
  EXPECT_EQ(absent.error().path, missing.path());
  EXPECT_FALSE(fs::exists(root / "scratch2"));
  EXPECT_FALSE(fs::exists(missing.path()));
}

TEST(SyncSnapshotReadOnly, ALeftoverDirectoryOfTheSameNameIsNotOverwritten) {
  const auto root = fresh_directory("leftover");
  UserDataStore store(root / "user-data", "t");
  ASSERT_TRUE(store.connect());
  const fs::path scratch = root / "scratch";
  // The process-wide counter is small in a test process; take every name it
  // can reach.
  const std::string prefix = "snapshot-" + std::to_string(::getpid()) + "-";
  for (int n = 0; n < 512; ++n) {
    fs::create_directories(scratch / (prefix + std::to_string(n)));
    std::ofstream(scratch / (prefix + std::to_string(n)) / "keep") << "x";
  }
  auto snapshot = store.export_sync_snapshot_read_only(scratch);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, UserDataErrorKind::Io);
  EXPECT_EQ(snapshot.error().path.parent_path(), scratch);
  EXPECT_EQ(snapshot.error().path.filename().string().rfind(prefix, 0), 0u);
  EXPECT_TRUE(fs::exists(snapshot.error().path / "keep"));
}

}  // namespace
}  // namespace vl_user_data
