// velto-deploy-caches itself, on a small pinyin and shape profile pair:
// killed (SIGKILL) at each of its steps, the profiles keep a whole "cache"
// at every moment, and the next run, however either spells the profiles,
// leaves the data root exactly as a run never interrupted does; a run
// started beside a live one waits for it and removes nothing of it until
// it is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/table_fixtures.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/index_cache/vlx.hpp"

namespace {

namespace fs = std::filesystem;
using vl_base::testing::write_text;

// A data root with the two profiles as they are deployed: pinyin/ with its
// index, shape/ with a table of its own and whole sentences on. It is
// "data" in a folder of its own, beside "links" to each profile.
fs::path small_data_root() {
  const fs::path base = vl_base::testing::scratch_dir("deploy-caches", "data");
  const fs::path root = base / "data";
  fs::create_directories(base / "links");
  for (const char* p : {"pinyin", "shape"}) fs::create_directory_symlink(fs::path("..") / "data" / p, base / "links" / p);
  const std::vector<vl_index_cache::EntryRow> rows = {{"zhong", "中", 10}, {"guo", "国", 9},        {"ni", "你", 8},
                                                      {"hao", "好", 7},    {"zhongguo", "中国", 6}, {"nihao", "你好", 5}};
  vl_index_cache::Digest source{};
  source.fill(0x31);
  write_text(root / "pinyin" / "tables" / "morla-full-pinyin.vlx",
             vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz", "Morla全拼", "", rows, source, std::nullopt)
                 .value());
  write_text(root / "shape" / "tables" / "small.mb",
             table_fixtures::mb_image(table_fixtures::table_of(
                 "abcdefghijklmnopqrstuvwxyz",
                 {{"khkg", "中", 0}, {"lgyi", "国", 0}, {"wqiy", "你", 0}, {"vbg", "好", 0}, {"khlg", "中国", 0}})));
  write_text(root / "shape" / "velto.toml",
             "[profile]\ntable = \"small.mb\"\n"
             "[candidates]\nsmart_sentence_enabled = true\n");
  return root;
}

// Every path under `dir` (links not followed), relative, sorted; none
// when there is no `dir`.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Child {
  pid_t pid = -1;
  int stderr_fd = -1;
};

// How the profile roots are given, relative to the folder holding the data
// root: "data/pinyin" and "data/shape" as they are, or spelt otherwise.
struct Spelling {
  const char* name;
  const char* pinyin;
  const char* shape;
};
constexpr Spelling kPlain = {"plain", "data/pinyin", "data/shape"};

// The program started, in the folder holding `root`, on its profiles as
// `spelt`; with `stop_at`, stopping itself at that step. Its standard
// error is kept for the caller to read.
Child start(const fs::path& root, const std::string& stop_at = {}, const Spelling& spelt = kPlain) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    std::freopen("/dev/null", "w", stdout);
    if (stop_at.empty()) {
      ::unsetenv("VELTO_DEPLOY_CACHES_STOP_AT");
    } else {
      ::setenv("VELTO_DEPLOY_CACHES_STOP_AT", stop_at.c_str(), 1);
    }
    if (::chdir(root.parent_path().c_str()) != 0) ::_exit(126);
    ::execl(VELTO_DEPLOY_CACHES_PROGRAM, VELTO_DEPLOY_CACHES_PROGRAM, spelt.pinyin, spelt.shape, nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The exit status of a run, with what it wrote to standard error.
int finish(Child run, std::string* err = nullptr) {
  std::string text = read_all(run.stderr_fd);
  ::close(run.stderr_fd);
  int status = 0;
  while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (err != nullptr) *err = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the run has stopped itself; false when it ended instead.
bool stopped(const Child& run) {
  int status = 0;
  while (::waitpid(run.pid, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  return WIFSTOPPED(status);
}

void kill_run(Child run) {
  ::kill(run.pid, SIGKILL);
  ::close(run.stderr_fd);
  int status = 0;
  while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

constexpr const char* kProfiles[] = {"pinyin", "shape"};

// The killed run and the next one given the same profiles, each spelt its
// own way: whatever the spelling, a run's folders lie where the next run
// of any spelling looks for them.
TEST(DeployCaches, KilledAtAnyStepTheProfilesKeepTheirCachesAndTheNextRunLeavesNothing) {
  const fs::path root = small_data_root();
  const fs::path around = root.parent_path();  // the data root and the links
  std::string err;
  ASSERT_EQ(finish(start(root), &err), 0) << err;
  const std::vector<std::string> clean = tree(around);
  std::map<std::string, std::vector<std::string>> caches;
  for (const char* p : kProfiles) {
    caches[p] = tree(root / p / "cache");
    EXPECT_FALSE(caches[p].empty()) << p;
  }

  const struct {
    Spelling killed, next;
  } cases[] = {
      {kPlain, kPlain},
      // As shell completion gives them.
      {{"trailing slashes", "data/pinyin/", "data/shape/"}, kPlain},
      {{"dots and doubled slashes", "./data//pinyin/.", "data/pinyin/../shape//"},
       {"links", "links/pinyin", "links/shape"}},
  };
  for (const auto& c : cases) {
    for (const std::string step : {"opened", "pinyin/copy", "pinyin/swap", "pinyin/swapped", "shape/copy",
                                   "shape/swap", "shape/swapped"}) {
      SCOPED_TRACE(std::string(c.killed.name) + " then " + c.next.name + ", killed at " + step);
      const Child run = start(root, step, c.killed);
      const bool reached = stopped(run);
      if (!reached) ::close(run.stderr_fd);  // it ended, and was waited for
      ASSERT_TRUE(reached) << "the run ended before the step";
      // Each profile holds one whole cache, the old or the new.
      for (const char* p : kProfiles) EXPECT_EQ(tree(root / p / "cache"), caches[p]) << p;
      EXPECT_NE(tree(around), clean) << "the run has made its folders";
      kill_run(run);
      ASSERT_EQ(finish(start(root, {}, c.next), &err), 0) << err;
      EXPECT_EQ(tree(around), clean);
    }
  }
}

// The complaint names the root as given, on one line and without the
// escape sequence its name holds.
TEST(DeployCaches, ARootThatIsNotThereIsNamedWithoutItsControlBytes) {
  const fs::path root = small_data_root();
  std::string err;
  EXPECT_EQ(finish(start(root, {}, {"missing", "data/\x1b[31mnone\nhere", "data/shape"}), &err), 1);
  EXPECT_EQ(err, "velto-deploy-caches: open data/\\u{1b}[31mnone here: No such file or directory\n")
      << testing::PrintToString(err);
}

TEST(DeployCaches, ARunWaitsForALiveRunAndRemovesItsFoldersOnlyOnceItIsGone) {
  const fs::path root = small_data_root();
  std::string err;
  ASSERT_EQ(finish(start(root), &err), 0) << err;
  const std::vector<std::string> clean = tree(root);

  const Child live = start(root, "shape/swap");
  const bool reached = stopped(live);
  if (!reached) ::close(live.stderr_fd);
  ASSERT_TRUE(reached) << "the run ended before the step";
  const std::vector<std::string> during = tree(root);
  const std::string new_cache = "shape/.cache.new." + std::to_string(live.pid);
  ASSERT_NE(std::find(during.begin(), during.end(), new_cache), during.end());

  const Child next = start(root);
  // Its first line: it waits for the live run's lock.
  std::string line;
  for (char c; line.find('\n') == std::string::npos && ::read(next.stderr_fd, &c, 1) == 1;) line += c;
  EXPECT_TRUE(line.starts_with("velto-deploy-caches: waiting for another run in ")) << line;
  EXPECT_EQ(tree(root), during) << "nothing of the live run is touched";

  kill_run(live);
  EXPECT_EQ(finish(next, &err), 0) << err;
  EXPECT_EQ(tree(root), clean);
}

}  // namespace
