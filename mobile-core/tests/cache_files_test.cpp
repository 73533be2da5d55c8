// The derived caches a session writes and reads, under what happens to
// files outside the system's control, through the C interface: a cache
// rewritten in place by an outside tool while a session types, a process
// killed in the middle of a cache write, a store held by a long writer of
// another process, and a cache directory that cannot be written. Every case
// runs the sessions in child processes, so that a crash is seen as one.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "support/long_writer.hpp"
#include "velto/base/atomic_write_hook.hpp"
#include "velto/base/io.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/mb_writer.hpp"
#include "velto/velto_mobile_core.h"
#include "wubi86_profile.hpp"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::last_error;

// A profile to open and the inputs whose pages are compared.
struct Profile {
  std::string name;
  fs::path root;         // the profile opened
  fs::path pinyin_root;  // beside it, or empty
  std::uint32_t flags = 0;
  std::string table;
  std::vector<std::string> inputs;

  fs::path cache_dir() const { return root / "user-data" / "cache"; }
};

Profile pinyin_profile(const std::string& name) {
  Profile p;
  p.name = "pinyin";
  p.root = c_session_fixture::default_pinyin_profile(name, /*grammar=*/true);
  p.flags = VELTO_MOBILE_OPEN_FORCE_PINYIN;
  p.inputs = {"nihao", "zhongguoren", "woxiangchifan", "jintiantianqihenhao"};
  return p;
}

// Wubi 86 with whole sentences; none without rime-data-wubi.
std::optional<Profile> wubi_profile(const std::string& name) {
  if (!fs::exists(table_fixtures::kWubi86Dictionary)) return std::nullopt;
  const fs::path data_root = c_session_fixture::default_pinyin_profile(name, /*grammar=*/true).parent_path();
  if (wubi86_profile::import_into(data_root, "[candidates]\nsmart_sentence_enabled = true\n") != 0) {
    ADD_FAILURE() << "import: " << last_error();
    return std::nullopt;
  }
  Profile p;
  p.name = "wubi";
  p.root = data_root / "shape";
  p.pinyin_root = data_root / "pinyin";
  p.flags = VELTO_MOBILE_OPEN_FORCE_SHAPE;
  p.table = std::string(wubi86_profile::kTable);
  p.inputs = {"wqiy", "khlg", "wqvbkhlg", "khklgyi", "ggtt", "trnt"};
  return p;
}

std::uint64_t open(const Profile& p) {
  std::uint64_t handle = 0;
  const int status = c_session_fixture::open_session(p.root, p.flags, &handle, p.table, p.pinyin_root);
  return status == VELTO_MOBILE_OK ? handle : 0;
}

// The first page of every input, each typed from an empty composition.
std::vector<std::vector<std::string>> pages(std::uint64_t handle, const Profile& p) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& input : p.inputs) {
    action_record::Record last;
    for (char c : input) last = action_record::character(handle, static_cast<unsigned char>(c));
    out.push_back(last.candidate_texts());
    (void)action_record::key(handle, VELTO_MOBILE_KEY_ESCAPE);
  }
  return out;
}

// How long a child may take: a cold open that builds every cache takes a
// few seconds, many times that under the sanitizers.
constexpr std::chrono::seconds kChildLimit{300};
// What run_in_child returns for a child it had to kill.
constexpr int kChildHung = 1000;

// How a child process ended: its exit status, or 128 + the signal. A child
// still running after `limit` (damaged bytes once made one loop for good) is
// killed, the case fails saying so, and kChildHung is returned, so that a
// hang fails the test instead of stalling the run.
int run_in_child(const std::function<int()>& body, std::chrono::milliseconds limit = kChildLimit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 98;
    }
    std::_Exit(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  while (true) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return kChildHung;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "a child process did not end within " << limit.count() << " ms and was killed";
      return kChildHung;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every regular file under the cache directory, temporaries apart.
std::vector<fs::path> cache_files(const Profile& p) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p.cache_dir(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && !it->path().filename().string().starts_with(".")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> temporaries(const Profile& p) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p.cache_dir(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") && name.find(".tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// The reference pages, from a child that also leaves every cache written.
std::vector<std::vector<std::string>> reference_pages(const Profile& p) {
  std::vector<std::vector<std::string>> reference;
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const int status = run_in_child([&] {
    ::close(pipe_fds[0]);
    const std::uint64_t h = open(p);
    if (h == 0) return 2;
    std::string flat;
    for (const auto& page : pages(h, p)) {
      for (const auto& text : page) flat += text + '\t';
      flat += '\n';
    }
    velto_mobile_session_close(h);
    return vl_base::write_all(pipe_fds[1], flat) ? 0 : 3;
  });
  ::close(pipe_fds[1]);
  std::string flat;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) flat.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_EQ(status, 0) << p.name;
  std::vector<std::string> page;
  std::size_t start = 0;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (flat[i] == '\t') {
      page.push_back(flat.substr(start, i - start));
      start = i + 1;
    } else if (flat[i] == '\n') {
      reference.push_back(std::move(page));
      page.clear();
      start = i + 1;
    }
  }
  return reference;
}

std::vector<Profile> profiles(const std::string& name) {
  std::vector<Profile> out{pinyin_profile(name + "-pinyin")};
  if (auto wubi = wubi_profile(name + "-wubi")) out.push_back(std::move(*wubi));
  return out;
}

// What an outside tool does to a file it writes in place (a copy of a
// backup, rsync --inplace): it truncates it, or overwrites its bytes.
enum class Rewrite { Emptied, Halved, Scrambled };

void rewrite_in_place(const fs::path& file, Rewrite how) {
  const auto size = static_cast<off_t>(fs::file_size(file));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) std::_Exit(20);
  if (how == Rewrite::Scrambled) {
    std::mt19937 rng(static_cast<unsigned>(size));
    std::string noise(static_cast<std::size_t>(size), '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    if (::pwrite(fd, noise.data(), noise.size(), 0) != static_cast<ssize_t>(noise.size())) std::_Exit(21);
  } else if (::ftruncate(fd, how == Rewrite::Emptied ? 0 : size / 2) != 0) {
    std::_Exit(22);
  }
  ::close(fd);
}

}  // namespace

// A session keeps typing as before whichever of its cache files an outside
// tool truncates or overwrites in place meanwhile: no crash (SIGBUS), no
// failed key, the same pages.
TEST(CacheFiles, ACacheRewrittenInPlaceWhileASessionTypesChangesNothing) {
  for (const Profile& p : profiles("rewrite")) {
    const auto reference = reference_pages(p);
    ASSERT_EQ(reference.size(), p.inputs.size()) << p.name;
    const std::vector<fs::path> files = cache_files(p);
    ASSERT_GE(files.size(), 2u) << p.name << ": the caches were not written";
    for (const fs::path& file : files) {
      for (const Rewrite how : {Rewrite::Emptied, Rewrite::Halved, Rewrite::Scrambled}) {
        // Each round starts from sound caches: the open that finds the
        // damaged one writes it anew.
        ASSERT_EQ(reference_pages(p), reference) << p.name;
        const int status = run_in_child([&] {
          const std::uint64_t h = open(p);
          if (h == 0) return 2;
          if (pages(h, p) != reference) return 3;
          rewrite_in_place(file, how);
          if (pages(h, p) != reference) return 4;
          velto_mobile_session_close(h);
          return 0;
        });
        EXPECT_EQ(status, 0) << p.name << " " << file.filename() << " rewrite " << static_cast<int>(how)
                             << (status == kChildHung ? ": hung" : status > 128 ? ": killed by a signal" : "");
      }
    }
  }
}

// The cases above wait for their children only so long: one that never
// ends is killed and fails its case rather than stalling the run.
TEST(CacheFiles, AChildThatNeverEndsIsKilledAndFailsItsCase) {
  static int status = 0;
  static auto started = std::chrono::steady_clock::now();
  started = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(status = run_in_child(
                              [] {
                                for (;;) ::pause();
                                return 0;
                              },
                              std::chrono::milliseconds(200)),
                          "did not end within 200 ms and was killed");
  EXPECT_EQ(status, kChildHung);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(run_in_child([] { return 7; }, std::chrono::milliseconds(30000)), 7);
}

namespace {
// The cache file whose write the child below dies in, right before its
// rename, as a crash there would.
std::string g_dying_write;
constexpr int kDied = 42;
void die_before_chosen_rename(const fs::path& target) {
  if (target.filename() == g_dying_write) std::_Exit(kDied);
}
}  // namespace

// A process killed while it writes a cache leaves a full temporary; the next
// session that writes a cache of that profile removes it, and types as
// before.
TEST(CacheFiles, AKillDuringEachCacheWriteLeavesNothingBehindTheNextOpen) {
  for (const Profile& p : profiles("kill")) {
    const auto reference = reference_pages(p);
    std::vector<std::string> names;
    for (const fs::path& file : cache_files(p)) names.push_back(file.filename().string());
    ASSERT_GE(names.size(), 2u) << p.name;
    for (const std::string& name : names) {
      fs::remove_all(p.cache_dir());
      g_dying_write = name;
      const int died = run_in_child([&] {
        vl_base::detail::set_atomic_write_hook(die_before_chosen_rename);
        const std::uint64_t h = open(p);
        return h == 0 ? 2 : 0;
      });
      ASSERT_EQ(died, kDied) << p.name << " " << name << ": the write was not reached";
      EXPECT_FALSE(temporaries(p).empty()) << p.name << " " << name;
      // The next session writes the missing caches, and with them sweeps.
      const int next = run_in_child([&] {
        const std::uint64_t h = open(p);
        if (h == 0) return 2;
        const bool same = pages(h, p) == reference;
        velto_mobile_session_close(h);
        return same ? 0 : 3;
      });
      EXPECT_EQ(next, 0) << p.name << " " << name;
      EXPECT_EQ(temporaries(p), std::vector<std::string>{}) << p.name << " " << name;
    }
  }
}

// Another process holds a long write transaction on the profile's store (an
// import of a large backup): a session still opens at once and types.
TEST(CacheFiles, ASessionOpensBehindALongWriterOfItsStore) {
  Profile p = pinyin_profile("behind-writer");
  const auto reference = reference_pages(p);
  const fs::path db = p.root / "user-data" / "morla-pinyin-v1.db";
  ASSERT_TRUE(fs::exists(db));
  vl_user_data::testing_support::LongWriter writer(db, "INSERT INTO user_entry VALUES ('nihao', '拟好')");
  const auto start = std::chrono::steady_clock::now();
  const int status = run_in_child([&] {
    const std::uint64_t h = open(p);
    if (h == 0) return 2;
    const bool same = pages(h, p) == reference;
    velto_mobile_session_close(h);
    return same ? 0 : 3;
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(writer.release(), 0);
  EXPECT_EQ(status, 0);
  // The writers' wait is 3 seconds; an open that waited used it up.
  EXPECT_LT(seconds, 2.5);
}

// A shape profile whose cache directory cannot be written types whole
// sentences as one that can: the derived sentence index is used from memory.
TEST(CacheFiles, ShapeSentencesWithoutAWritableCacheDirectory) {
  const auto writable = wubi_profile("sentence-cache-ok");
  if (!writable) GTEST_SKIP() << "rime-data-wubi is not installed";
  const auto reference = reference_pages(*writable);
  const auto blocked = wubi_profile("sentence-cache-blocked");
  ASSERT_TRUE(blocked);
  // A file where the directory of the sentence index would go.
  runtime_fixture::write_text(blocked->cache_dir() / "shape-sentence-v1", "not a directory");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(reference_pages(*blocked), reference) << "round " << round;
  }
}

namespace {

std::string file_bytes(const fs::path& file) { return vl_base::read_file(file, 1u << 30).value(); }

// The imported table with one word more under "khwq", written as a new
// file in its place (as a second import does).
void add_word(const fs::path& table) {
  const std::string bytes = file_bytes(table);
  auto parsed = vl_table::mb::Table::parse(bytes).value();
  parsed.entries.push_back({"khwq", "中国你好", 0});
  const std::string image = vl_table::import::write_varive_mb(parsed, bytes).value();
  ASSERT_TRUE(vl_base::write_file_atomic(table, image).has_value());
}

}  // namespace

// The imported table's own cache file: a reopen reads it and leaves it as it
// is; one damaged, cut or with a byte after its end is refused and written
// anew, and one of a table since changed is rebuilt from the new table. The
// pages stay those of a profile without any cache.
TEST(CacheFiles, AnImportedTableReopensFromItsCacheFileWhileItFits) {
  auto p = wubi_profile("source-cache");
  if (!p) GTEST_SKIP() << "rime-data-wubi is not installed";
  p->inputs.push_back("khwq");
  const auto reference = reference_pages(*p);
  const fs::path file = p->cache_dir() / (vl_mobile::runtime::table_cache_name(p->root / "tables", p->root / "tables" / p->table) + ".source-v1");
  ASSERT_TRUE(fs::is_regular_file(file));
  const std::string good = file_bytes(file);
  const auto written = fs::last_write_time(file);
  EXPECT_EQ(reference_pages(*p), reference);
  EXPECT_EQ(fs::last_write_time(file), written) << "a hit writes nothing";

  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x20);
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"damaged", flipped}, {"cut", good.substr(0, good.size() / 2)}, {"trailing", good + std::string(8, '\0')}};
  for (const auto& [name, bytes] : damaged) {
    runtime_fixture::write_text(file, bytes);
    EXPECT_EQ(reference_pages(*p), reference) << name;
    EXPECT_EQ(file_bytes(file), good) << name << ": written anew";
  }

  // A changed table: the stale file is not read, and the new word is typed
  // as a profile without caches types it.
  add_word(p->root / "tables" / p->table);
  const auto changed = reference_pages(*p);
  EXPECT_NE(changed, reference);
  EXPECT_NE(std::find(changed.back().begin(), changed.back().end(), "中国你好"), changed.back().end());
  EXPECT_NE(file_bytes(file), good) << "rebuilt for the new table";
  fs::remove_all(p->cache_dir());
  EXPECT_EQ(reference_pages(*p), changed);
}
