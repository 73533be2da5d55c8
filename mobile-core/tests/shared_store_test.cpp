// One profile's user-data store shared by two processes through the C
// interface, as the add-on and the settings program share it: one process
// keeps a session on the store and writes in a loop; the other opens and
// closes sessions from several threads, half of them with their user data
// under a private root, whose open reads the shared store to merge it in.
// Everything reported written must be in its store afterwards, no call may
// fail on the store's files, and every store must stay whole. The run is
// sized by VELTO_SHARED_STORE_THREADS, VELTO_SHARED_STORE_ROUNDS and
// VELTO_SHARED_STORE_WRITES: by default 4 threads of 6 sessions, each of
// which adds, commits and flushes 5 times, which loses entries nearly
// every run where the stores' files are read beside their connections.
// Then users who may read the store but not write it open sessions with
// private roots beside its owner's writer, VELTO_SHARED_STORE_OPENS each
// (20) from as many threads: a member of the owner's group, and a user who
// may not write the store's folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/base/testing/unprivileged.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQuietPinyin =
    "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n"
    "latest_lexicon_enabled = false\nemoji_candidates_enabled = false\nsupplemental_lexicons_enabled = false\n";
constexpr std::string_view kQuietShape = "[candidates]\nsmart_sentence_enabled = false\n";

std::size_t setting(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  const long value = text != nullptr ? std::atol(text) : 0;
  return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// A profile root in a fresh group directory, the code typed in it and what
// committing it gives, and the code of the entries added (another, so that
// they never change what typing commits).
struct Profile {
  fs::path group;
  fs::path root;
  std::string name;  // "pinyin" or "shape"
  std::uint32_t flags = 0;
  std::string table;
  std::string_view config;
  std::string code;
  std::string committed;
  std::string entry_code;
};

// The profile `name` in a fresh group, with its configuration written;
// the caller puts its tables in place.
Profile profile(const std::string& name, std::uint32_t flags, std::string_view config) {
  Profile p;
  p.group = vl_base::testing::scratch_dir("shared-store", name);
  p.name = name;
  p.root = p.group / name;
  p.flags = flags;
  p.config = config;
  vl_base::testing::write_text(p.root / "velto.toml", config);
  return p;
}

Profile pinyin_profile() {
  Profile p = profile("pinyin", VELTO_MOBILE_OPEN_FORCE_PINYIN, kQuietPinyin);
  // The index with its lookup tables, which a first open would otherwise
  // build for a good part of a second.
  fs::path index = VELTO_DEFAULT_PINYIN_VLX;
  fs::create_directories(p.root / "tables");
  fs::create_symlink(index, p.root / "tables" / "morla-full-pinyin.vlx");
  if (fs::exists(index.replace_extension(".aux-v1"))) {
    fs::create_symlink(index, p.root / "tables" / "morla-full-pinyin.aux-v1");
  }
  p.code = "nihao";
  p.committed = "你好";
  p.entry_code = "zidingyi";
  return p;
}

Profile shape_profile() {
  Profile p = profile("shape", VELTO_MOBILE_OPEN_FORCE_SHAPE, kQuietShape);
  p.table = "shape.mb";
  vl_base::testing::write_text(
      p.root / "tables" / p.table,
      table_fixtures::mb_image(table_fixtures::table_of(
          "abcdefghijklmnopqrstuvwxy", {{"khkg", "中", 0}, {"lgyi", "国", 0}, {"khlg", "中国", 0}})));
  p.code = "khkg";
  p.committed = "中";
  p.entry_code = "lgkh";
  return p;
}

std::string last_error() {
  std::string text(1024, '\0');
  std::uint64_t len = 0;
  if (velto_mobile_last_error(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &len) != 0) return "?";
  text.resize(len);
  return text;
}

// A call that failed, as "<call> <status> <text>".
std::string failure(std::string_view call, std::int32_t status) {
  return std::string(call) + " " + std::to_string(status) + " " + last_error();
}

// Opens a session of the profile: on the shared store, or with its user
// data under `private_root` when that is not empty.
std::int32_t open_session(const Profile& p, const std::string& private_root, std::uint64_t* handle) {
  const std::string root = p.root.string();
  VeltoMobileOpenOptions options{};
  options.size = sizeof options;
  options.flags = p.flags;
  options.data_root = root.data();
  options.data_root_len = root.size();
  options.table_name = p.table.data();
  options.table_name_len = p.table.size();
  if (private_root.empty()) return velto_mobile_session_open(&options, handle);
  return velto_mobile_session_open_with_private_root(&options, private_root.data(), private_root.size(), handle);
}

// The action code and text of a key's record (the text right after the
// header).
std::pair<int, std::string> key(std::uint64_t handle, std::uint32_t kind, std::uint32_t code_point,
                                std::int32_t& status) {
  std::vector<std::uint8_t> buf(1 << 16);
  std::uint64_t len = 0;
  status = velto_mobile_key_down(handle, kind, code_point, 0, buf.data(), buf.size(), &len);
  if (status != 0) return {-1, {}};
  const std::size_t header = buf[6] | (buf[7] << 8);
  std::uint32_t text_len = 0;
  std::memcpy(&text_len, buf.data() + header, 4);
  return {buf[8], std::string(reinterpret_cast<const char*>(buf.data() + header + 4), text_len)};
}

// Types the profile's code and commits it (with Space unless the last key
// committed it). Empty when the expected text was committed, else what
// went wrong.
std::string type_and_commit(std::uint64_t handle, const Profile& p) {
  std::int32_t status = 0;
  std::pair<int, std::string> answer;
  for (char c : p.code) {
    answer = key(handle, VELTO_MOBILE_KEY_CHAR, static_cast<unsigned char>(c), status);
    if (status != 0) return failure("key", status);
  }
  if (answer.first != 2) answer = key(handle, VELTO_MOBILE_KEY_SPACE, 0, status);
  if (status != 0) return failure("key", status);
  if (answer.first != 2 || answer.second != p.committed) {
    return "commit gave action " + std::to_string(answer.first) + " " + answer.second;
  }
  return {};
}

// What the sessions writing to one store were told: entries added and uses
// flushed, and every call that failed.
struct Written {
  std::vector<std::pair<std::string, std::string>> entries;
  std::uint64_t flushed = 0;
  std::vector<std::string> failures;
  std::size_t opens = 0;

  void take(const Written& other) {
    entries.insert(entries.end(), other.entries.begin(), other.entries.end());
    flushed += other.flushed;
    failures.insert(failures.end(), other.failures.begin(), other.failures.end());
    opens += other.opens;
  }
};

// One session's work: add an entry, type and commit, flush. Failures are
// noted and the rest goes on.
void write_once(std::uint64_t handle, const Profile& p, const std::string& word, Written& out) {
  if (const std::int32_t s = velto_mobile_add_user_entry(handle, p.entry_code.data(), p.entry_code.size(),
                                                         word.data(), word.size());
      s == 0) {
    out.entries.emplace_back(p.entry_code, word);
  } else {
    out.failures.push_back(failure("add", s));
  }
  if (std::string wrong = type_and_commit(handle, p); !wrong.empty()) out.failures.push_back(wrong);
  std::uint64_t count = 0;
  if (const std::int32_t s = velto_mobile_flush_user_data(handle, &count); s == 0) {
    out.flushed += count;
  } else {
    out.failures.push_back(failure("flush", s));
  }
}

// The writer process: one session on the shared store, written in a loop
// until `stop` exists; what it was told goes to `report`, one line each.
[[noreturn]] void run_writer(const Profile& p, const fs::path& stop, const fs::path& report, int ready) {
  Written out;
  std::uint64_t handle = 0;
  if (const std::int32_t s = open_session(p, {}, &handle); s != 0) {
    out.failures.push_back(failure("open", s));
  } else {
    for (unsigned n = 0; n == 0 || !fs::exists(stop); ++n) {
      write_once(handle, p, "写" + std::to_string(n), out);
      if (n == 0) {
        const char byte = 1;
        static_cast<void>(::write(ready, &byte, 1));
      }
    }
    velto_mobile_session_close(handle);
  }
  std::ofstream file(report);
  for (const auto& [code, word] : out.entries) file << "entry\t" << code << '\t' << word << '\n';
  file << "flushed\t" << out.flushed << '\n';
  for (const auto& text : out.failures) file << "failure\t" << text << '\n';
  file.close();
  ::_exit(file ? 0 : 1);
}

// The writer, in a process of its own started before the caller has a
// thread or a session, as `owner` where one is given: its pid (-1 when none
// could be started), and whether its first session opened and wrote.
struct Writer {
  pid_t pid = -1;
  bool started = false;
};

Writer start_writer(const Profile& p, const fs::path& stop, const fs::path& report,
                    std::optional<vl_base::testing::TestUser> owner = std::nullopt) {
  Writer writer;
  int ready[2];
  if (::pipe(ready) != 0) return writer;
  std::fflush(nullptr);
  writer.pid = ::fork();
  if (writer.pid == 0) {
    ::close(ready[0]);
    if (owner && !vl_base::testing::become(*owner)) ::_exit(10);
    run_writer(p, stop, report, ready[1]);
  }
  ::close(ready[1]);
  char byte = 0;
  writer.started = writer.pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return writer;
}

Written read_report(const fs::path& report) {
  Written out;
  std::ifstream file(report);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string kind;
    std::getline(fields, kind, '\t');
    if (kind == "entry") {
      std::string code, word;
      std::getline(fields, code, '\t');
      std::getline(fields, word);
      out.entries.emplace_back(code, word);
    } else if (kind == "flushed") {
      fields >> out.flushed;
    } else {
      std::string text;
      std::getline(fields, text);
      out.failures.push_back("writer: " + text);
    }
  }
  return out;
}

// What a store holds, read through SQLite once every session is closed.
struct Stored {
  std::string integrity;
  std::vector<std::pair<std::string, std::string>> entries;
  std::uint64_t own_uses = 0;  // counted by the store's own origin
};

Stored read_store(const fs::path& user_data) {
  Stored out;
  fs::path file;
  for (const auto& entry : fs::directory_iterator(user_data)) {
    if (entry.path().extension() == ".db") file = entry.path();
  }
  sqlite3* db = nullptr;
  if (file.empty() || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    out.integrity = "no store in " + user_data.string();
    sqlite3_close(db);
    return out;
  }
  auto each = [&](const char* sql, auto&& row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      out.integrity = sqlite3_errmsg(db);
      return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
  };
  auto text = [](sqlite3_stmt* stmt, int column) {
    const auto* bytes = sqlite3_column_text(stmt, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
  };
  each("PRAGMA integrity_check", [&](sqlite3_stmt* s) { out.integrity += text(s, 0); });
  each("SELECT code, word FROM user_entry", [&](sqlite3_stmt* s) { out.entries.emplace_back(text(s, 0), text(s, 1)); });
  each("SELECT COALESCE(SUM(count), 0) FROM sync_frequency_component WHERE origin_id = "
       "(SELECT value FROM meta WHERE key = 'sync_origin_id')",
       [&](sqlite3_stmt* s) { out.own_uses = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0)); });
  sqlite3_close(db);
  return out;
}

void expect_kept(const std::string& what, const Written& written, const fs::path& user_data) {
  const Stored stored = read_store(user_data);
  EXPECT_EQ(stored.integrity, "ok") << what;
  std::size_t missing = 0;
  for (const auto& entry : written.entries) {
    if (std::find(stored.entries.begin(), stored.entries.end(), entry) == stored.entries.end()) ++missing;
  }
  EXPECT_EQ(missing, 0u) << what << ": of " << written.entries.size() << " entries reported added";
  // A commit queues one use, so the store's own count of uses is what the
  // flushes reported writing.
  EXPECT_EQ(stored.own_uses, written.flushed) << what << ": uses reported flushed";
}

void run_shared_store(const Profile& p) {
  const std::size_t threads = setting("VELTO_SHARED_STORE_THREADS", 4);
  const std::size_t rounds = setting("VELTO_SHARED_STORE_ROUNDS", 6);
  const std::size_t writes = setting("VELTO_SHARED_STORE_WRITES", 5);
  for (std::size_t t = 1; t < threads; t += 2) {
    vl_base::testing::write_text(p.group / ("private-" + std::to_string(t)) / p.name / "velto.toml", p.config);
  }

  const fs::path stop = p.group / "stop";
  const fs::path report = p.group / "writer-report";
  const Writer writer = start_writer(p, stop, report);
  ASSERT_GT(writer.pid, 0);
  const bool started = writer.started;

  std::vector<Written> done(threads);
  if (started) {
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const std::string private_root = t % 2 == 0 ? "" : (p.group / ("private-" + std::to_string(t))).string();
        for (std::size_t r = 0; r < rounds; ++r) {
          std::uint64_t handle = 0;
          if (const std::int32_t s = open_session(p, private_root, &handle); s != 0) {
            done[t].failures.push_back(failure("open", s));
            continue;
          }
          ++done[t].opens;
          for (std::size_t w = 0; w < writes; ++w) {
            write_once(handle, p, "词" + std::to_string(t) + "-" + std::to_string(r) + "-" + std::to_string(w),
                       done[t]);
          }
          velto_mobile_session_close(handle);
        }
      });
    }
    for (std::thread& w : workers) w.join();
  }
  vl_base::testing::write_text(stop, "");
  int status = 0;
  ASSERT_EQ(::waitpid(writer.pid, &status, 0), writer.pid);
  ASSERT_TRUE(started) << "the writer's first session did not open";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Written shared = read_report(report);
  std::vector<std::string> failures = shared.failures;
  for (std::size_t t = 0; t < threads; ++t) {
    failures.insert(failures.end(), done[t].failures.begin(), done[t].failures.end());
    if (t % 2 == 0) {
      shared.take(done[t]);
    } else {
      expect_kept("private root " + std::to_string(t), done[t],
                  p.group / ("private-" + std::to_string(t)) / p.name / "user-data");
    }
  }
  expect_kept("shared store", shared, p.root / "user-data");
  EXPECT_EQ(failures, std::vector<std::string>{});
  std::size_t opens = 0;
  for (const Written& w : done) opens += w.opens;
  std::cout << "[ " << p.name << " ] " << opens << " of " << threads * rounds << " sessions opened, " << writes
            << " writes each, beside a writer; " << shared.entries.size() << " entries in the shared store; "
            << failures.size() << " failed calls\n";
}

// Users who may read the shared store but not write it, opening sessions
// with private roots while its owner's session keeps writing: each open
// reads the store to merge it into the reader's own.
struct Readers {
  const char* name;
  bool group_member;  // else "nobody" beside a store of root's
  mode_t folder;      // the store's folder and the store, once made
  mode_t store;
};

// Every path below `dir`, `dir` included, given to `user`.
void give_to(const fs::path& dir, const vl_base::testing::TestUser& user) {
  ASSERT_EQ(::lchown(dir.c_str(), user.uid, user.gid), 0) << dir;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
  }
}

// The reader's opens, each closed at once; the failures that are not the
// refusal of a store still changing go to `report`, one line each, after a
// first line with the number of opens and of refusals.
[[noreturn]] void run_readers(const Profile& p, const fs::path& private_root, const fs::path& report) {
  const std::size_t threads = setting("VELTO_SHARED_STORE_THREADS", 4);
  const std::size_t rounds = setting("VELTO_SHARED_STORE_OPENS", 20);
  std::vector<std::vector<std::string>> other(threads);
  std::vector<std::size_t> opened(threads), refused(threads);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string root = (private_root / std::to_string(t)).string();
      for (std::size_t r = 0; r < rounds; ++r) {
        std::uint64_t handle = 0;
        if (const std::int32_t s = open_session(p, root, &handle); s != 0) {
          const std::string text = failure("open", s);
          if (text.find("共享个人库正在变化，请稍后重试") != std::string::npos) {
            ++refused[t];
          } else {
            other[t].push_back(text);
          }
          continue;
        }
        ++opened[t];
        velto_mobile_session_close(handle);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  std::ofstream file(report);
  std::size_t opens = 0, refusals = 0;
  for (std::size_t t = 0; t < threads; ++t) {
    opens += opened[t];
    refusals += refused[t];
  }
  file << opens << ' ' << refusals << '\n';
  for (const auto& texts : other) {
    for (const auto& text : texts) file << text << '\n';
  }
  file.close();
  ::_exit(file ? 0 : 1);
}

// No read of theirs leaves anything beside the store that stops its owner
// (every add, use and flush the owner's session was told succeeded is
// stored, and none fails), no open fails but as still changing, and once
// the owner has stopped their next open reads the store.
void run_readers_who_may_not_write(const Profile& p, const Readers& readers) {
  namespace testing_users = vl_base::testing;
  std::optional<testing_users::TestUser> owner;
  std::optional<testing_users::TestUser> reader;
  if (readers.group_member) {
    if (auto users = testing_users::users_of_one_group()) {
      owner = users->owner;
      reader = users->member;
    }
  } else if (::geteuid() == 0) {
    owner = testing_users::TestUser{0, 0};
    reader = testing_users::unprivileged_user();
  }
  if (!owner || !reader) {
    GTEST_SKIP() << "only root can act as the store's owner and another user";
  }
  const fs::path user_data = p.root / "user-data";
  const fs::path private_root = p.group / "private";
  for (std::size_t t = 0; t < setting("VELTO_SHARED_STORE_THREADS", 4); ++t) {
    vl_base::testing::write_text(private_root / std::to_string(t) / p.name / "velto.toml", p.config);
  }
  vl_base::testing::write_text(private_root / "report", "");
  if (readers.group_member) {
    fs::create_directories(user_data);
    give_to(p.group, *owner);
    ASSERT_EQ(::chmod(user_data.c_str(), readers.folder), 0);
  }
  give_to(private_root, *reader);

  const fs::path stop = p.group / "stop";
  const fs::path report = p.group / "writer-report";
  const Writer writer = start_writer(p, stop, report, owner);
  ASSERT_GT(writer.pid, 0);
  const bool started = writer.started;

  // Once the owner's first session has made the store, as the owner would
  // share it.
  for (const auto& entry : fs::directory_iterator(user_data)) {
    if (entry.path().extension() == ".db") {
      EXPECT_EQ(::chmod(entry.path().c_str(), readers.store), 0);
    }
  }
  if (!readers.group_member) {
    EXPECT_EQ(::chmod(user_data.c_str(), readers.folder), 0);
  }
  auto read_as_reader = [&](const fs::path& out) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      if (!testing_users::become(*reader)) ::_exit(10);
      run_readers(p, private_root, out);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  const bool read = started && read_as_reader(private_root / "report");
  vl_base::testing::write_text(stop, "");
  int status = 0;
  ASSERT_EQ(::waitpid(writer.pid, &status, 0), writer.pid);
  ASSERT_TRUE(started) << "the writer's first session did not open";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(read) << "the reader did not report";

  const Written written = read_report(report);
  EXPECT_EQ(written.failures, std::vector<std::string>{});
  expect_kept("the owner's store", written, user_data);
  for (const auto& entry : fs::directory_iterator(user_data)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner->uid) << entry.path().filename() << " was made by the reader";
  }
  const std::vector<std::string> lines = vl_base::testing::read_lines(private_root / "report");
  ASSERT_FALSE(lines.empty());
  std::cout << "[ " << p.name << ", " << readers.name << " ] opens read, refused as still changing: " << lines[0]
            << "; " << written.entries.size() << " entries written beside them\n";
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), std::vector<std::string>{});

  // With the owner gone, nothing is refused.
  ASSERT_TRUE(read_as_reader(private_root / "report"));
  const std::vector<std::string> after = vl_base::testing::read_lines(private_root / "report");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].substr(after[0].find(' ')), " 0") << "opens refused with no writer";
}

constexpr Readers kGroupMember{"a member of the owner's group", true, 02775, 0640};
constexpr Readers kNoWriteFolder{"a user who may not write the folder", false, 0555, 0644};

TEST(SharedStore, PinyinSessionsOfTwoProcessesLoseNothing) { run_shared_store(pinyin_profile()); }

TEST(SharedStore, AGroupMembersPrivateOpensLeaveTheOwnerWriting) {
  run_readers_who_may_not_write(pinyin_profile(), kGroupMember);
}

TEST(SharedStore, OpensBesideAFolderTheyMayNotWriteNeverFailRaw) {
  run_readers_who_may_not_write(pinyin_profile(), kNoWriteFolder);
}

TEST(SharedStore, ShapeSessionsOfTwoProcessesLoseNothing) { run_shared_store(shape_profile()); }

}  // namespace
