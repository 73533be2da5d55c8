// velto-type run as a user runs it, on the default data laid out as a
// deployed profile, with a private write root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "velto/base/testing/default_data.hpp"

namespace fs = std::filesystem;

// Starts the built program as a child process and judges it by exit code, standard output and
// standard error. The suite lays out a pinyin profile and a write root once, in a directory of its
// own, and the tests share them. Each run gets numbered files for its three streams, which are
// read back after the child ends and then taken apart into lines and fields.
extern char** environ;

namespace {

struct Outcome {
  // Stays -1 when the program could not be started, and is also -1 when it did not exit normally,
  // so neither passes for an expected code.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no empty line: "a\nb\n" gives two.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An empty part after the last separator is dropped, so an output line with a first candidate but
// no timings yields one field, not two.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Every file under `root` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> tree_of(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are entered with size 0, but their modification times still reveal entries added
    // or removed. Symbolic links are followed, so a linked file shows its target's size and time.
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    tree[entry.path().lexically_relative(root).string()] = {size, fs::last_write_time(entry.path())};
  }
  return tree;
}

// The deployed pinyin profile: the default index, its sidecar and the grammar.
void lay_out_pinyin_profile(const fs::path& root) {
  fs::create_directories(root / "tables");
  fs::create_directories(root / "models");
  const fs::path index = VELTO_DEFAULT_PINYIN_VLX;
  // The index is required, and copy_file throws if it is missing or the destination already
  // exists, so root must not hold an earlier layout. The sidecar and grammar below are optional.
  fs::copy_file(index, root / "tables" / index.filename());
  fs::path sidecar = index;
  sidecar.replace_extension("aux-v1");
  if (fs::exists(sidecar)) fs::copy_file(sidecar, root / "tables" / sidecar.filename());
  const fs::path grammar = VELTO_DEFAULT_GRAMMAR;
  if (fs::exists(grammar)) fs::create_symlink(grammar, root / "models" / grammar.filename());
}

class VeltoTypeTest : public ::testing::Test {
 protected:
  // One profile and one write root for the suite: the first run writes the
  // grammar cache the later runs read.
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("VELTO_TEST_TMP");
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    base_ = fs::path(tmp ? tmp : VELTO_BINARY_DIR "/test-tmp") / ("velto-type-" + std::to_string(::getpid()));
    // Leftovers from an earlier process with the same id would make the copies in the layout step
    // throw.
    fs::remove_all(base_);
    data_root_ = base_ / "data" / "pinyin";
    write_root_ = base_ / "write";
    lay_out_pinyin_profile(data_root_);
    fs::create_directories(write_root_);
  }
  static void TearDownTestSuite() { fs::remove_all(base_); }

  // Runs the program to its end with input as its standard input. Plain files stand in for pipes,
  // so a child with much output cannot block on a full pipe while the parent only waits.
  static Outcome run_program(std::vector<std::string> args, const std::string& input = {}) {
    static int counter = 0;
    const fs::path stem = base_ / ("run-" + std::to_string(++counter));
    // The temporary stream is closed at the end of this statement, so the input is on file before
    // the child opens it.
    std::ofstream(stem.string() + ".in", std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (stem.string() + ".in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (stem.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (stem.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program name goes in before any pointers are taken, since inserting moves the strings
    // that argv points into.
    args.insert(args.begin(), VELTO_TYPE_PROGRAM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome result;
    if (posix_spawn(&pid, VELTO_TYPE_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // The exit status has a meaning only after a normal exit; a child ended by a signal is
      // reported as -1.
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after the wait, when the child has finished writing.
    result.out = slurp(stem.string() + ".out");
    result.err = slurp(stem.string() + ".err");
    return result;
  }

  static std::vector<std::string> roots() {
    return {"--data-root", data_root_.string(), "--write-root", write_root_.string()};
  }

  // Static because GoogleTest creates a new fixture object for each test, while these paths must
  // last for the whole suite.
  static inline fs::path base_;
  static inline fs::path data_root_;
  static inline fs::path write_root_;
};

TEST_F(VeltoTypeTest, StdinPrintsOneLineWithOneTimingPerLetter) {
  auto args = roots();
  args.push_back("--stdin");
  // Bytes other than a-z are not typed.
  const auto run_result = run_program(args, "nihao\nwoshizhongguoren\nni'hao, 2!\r\n");
  ASSERT_EQ(run_result.exit_code, 0) << run_result.err;

  const auto lines = lines_of(run_result.out);
  // This has to stop the test on a mismatch, because the loop below uses the line number as an
  // index into three expected entries.
  ASSERT_EQ(lines.size(), 3u) << run_result.out;
  // The key counts are letters typed: wo, shi, zhong, guo and ren make 2 + 3 + 5 + 3 + 3 = 16. The
  // third input loses its punctuation, space, digit and carriage return, leaving the same five
  // letters as the first.
  const struct {
    std::string first;
    std::size_t keys;
  } expected[] = {{"你好", 5}, {"我是中国人", 16}, {"你好", 5}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto fields = split(lines[i], '\t');
    ASSERT_EQ(fields.size(), 2u) << lines[i];
    EXPECT_EQ(fields[0], expected[i].first);
    const auto timings = split(fields[1], ' ');
    EXPECT_EQ(timings.size(), expected[i].keys) << lines[i];
    for (const auto& timing : timings) {
      std::size_t used = 0;
      const double micros = std::stod(timing, &used);
      // stod stops at the first character it cannot use, so comparing the consumed length rejects
      // trailing junk after a number.
      EXPECT_EQ(used, timing.size()) << timing;
      EXPECT_GT(micros, 0.0) << timing;
    }
  }
  EXPECT_NE(run_result.err.find("#meta init_ms="), std::string::npos) << run_result.err;
  // The core's version is spelled out, so this text has to change together with it.
  EXPECT_NE(run_result.err.find("#meta engine=velto_mobile_core 0.1.94"), std::string::npos) << run_result.err;
}

TEST_F(VeltoTypeTest, WriteRootTakesEverythingTheSessionWrites) {
  const auto before = tree_of(data_root_);
  auto args = roots();
  args.push_back("--stdin");
  const auto run_result = run_program(args, "zhongguo\n");
  ASSERT_EQ(run_result.exit_code, 0) << run_result.err;
  EXPECT_EQ(lines_of(run_result.out).size(), 1u);
  // Names, sizes and times are compared, so even rewriting a file with the same bytes would
  // normally show up.
  EXPECT_EQ(tree_of(data_root_), before);
  // The user data (here at least the grammar's binary cache) is under W.
  EXPECT_TRUE(fs::exists(write_root_ / "pinyin" / "user-data"));
}

TEST_F(VeltoTypeTest, ArgumentsPrintTheFirstPageOfEachInput) {
  auto args = roots();
  for (const char* input : {"nihao", "zhongguo"}) args.push_back(input);
  const auto run_result = run_program(args);
  ASSERT_EQ(run_result.exit_code, 0) << run_result.err;
  const auto lines = lines_of(run_result.out);
  ASSERT_EQ(lines.size(), 2u) << run_result.out;
  EXPECT_TRUE(lines[0].starts_with("nihao [")) << lines[0];
  // Matching through " 2." pins the whole first candidate and also requires a second one; a longer
  // word beginning with the same characters would not match.
  EXPECT_NE(lines[0].find("]: 1.你好 2."), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("]: 1.中国 2."), std::string::npos) << lines[1];
}

TEST_F(VeltoTypeTest, NaturalDoublePinyinTypesTheSameSentence) {
  auto args = roots();
  for (const char* arg : {"--scheme", "natural", "--stdin"}) args.push_back(arg);
  // Two keys make a syllable here: wo ui vs go rf stand for wo shi zhong guo ren, ten keys where
  // full pinyin needs sixteen.
  const auto run_result = run_program(args, "wouivsgorf\n");
  ASSERT_EQ(run_result.exit_code, 0) << run_result.err;
  ASSERT_EQ(lines_of(run_result.out).size(), 1u);
  EXPECT_TRUE(run_result.out.starts_with("我是中国人\t")) << run_result.out;
}

TEST_F(VeltoTypeTest, AShapeRootTypesWubiSentencesWithThePinyinProfileBesideIt) {
  // Deployed as scripts/deploy-data.sh lays it out; the runs write there.
  const fs::path deployed = base_ / "deployed";
  lay_out_pinyin_profile(deployed / "pinyin");
  vl_base::testing::lay_out_default_shape_profile(deployed / "shape");
  // No pinyin root is passed: the program takes the directory named pinyin next to the shape root,
  // which is why the two are laid out as siblings.
  const auto run_result = run_program({"--shape-root", (deployed / "shape").string(), "wqvbtrwu", "ggtt"});
  ASSERT_EQ(run_result.exit_code, 0) << run_result.err;
  const auto lines = lines_of(run_result.out);
  ASSERT_EQ(lines.size(), 2u) << run_result.out;
  // The eight keys split into four two-letter codes, one for each character of the sentence.
  EXPECT_TRUE(lines[0].starts_with("wqvbtrwu [wq vb tr wu]: 1.你好我们 2.")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ggtt [gg tt]: 1.五笔 2.")) << lines[1];

  // Without a pinyin profile beside it the table still types, but a
  // sentence has no words to come from.
  const fs::path alone = base_ / "alone" / "shape";
  vl_base::testing::lay_out_default_shape_profile(alone);
  // The second input is a word the table holds by itself, which shows that typing still works when
  // the sentence from the first cannot be formed.
  const auto lonely = run_program({"--shape-root", alone.string(), "wqvbtrwu", "wqvb"});
  ASSERT_EQ(lonely.exit_code, 0) << lonely.err;
  const auto lonely_lines = lines_of(lonely.out);
  ASSERT_EQ(lonely_lines.size(), 2u) << lonely.out;
  EXPECT_EQ(lonely_lines[0].find("你好我们"), std::string::npos) << lonely_lines[0];
  EXPECT_NE(lonely_lines[1].find("]: 1.你好 "), std::string::npos) << lonely_lines[1];
  // The absent pinyin data is reported on standard error only; the exit code checked above is
  // still 0.
  EXPECT_NE(lonely.err.find("形码智能整句找不到拼音词库"), std::string::npos) << lonely.err;
}

TEST_F(VeltoTypeTest, RefusesWhatItCannotRun) {
  const fs::path inside = data_root_ / "private";
  // Code 2 marks arguments refused before a session is opened, including an unknown scheme. Code 1
  // marks a session that the core would not open, so those cases need arguments that parse
  // correctly.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"--scheme", "dvorak", "nihao"}, 2, "未知的方案 dvorak"},
      {{"--stdin", "nihao"}, 2, "--stdin 不能同时给出拼音参数"},
      {{}, 2, "没有要输入的拼音"},
      {{"--data-root"}, 2, "--data-root 需要一个值"},
      {{"--shape-root", data_root_.string(), "--scheme", "natural", "wqvb"},
       2,
       "--shape-root 不能与 --data-root 或 --scheme 同用"},
      {{"--shape-root", (base_ / "missing" / "shape").string(), "wqvb"}, 1, "无法在"},
      {{"--frobnicate", "nihao"}, 2, "未知选项 --frobnicate"},
      {{"--data-root", (base_ / "missing" / "pinyin").string(), "--write-root", write_root_.string(), "nihao"},
       1,
       "无法在"},
      // A write root inside the profile would let the session write there.
      {{"--data-root", data_root_.string(), "--write-root", inside.string(), "nihao"},
       1,
       "共享读取会话必须选择独立 shape/pinyin 根"},
  };
  for (const auto& c : cases) {
    const auto run_result = run_program(c.args);
    EXPECT_EQ(run_result.exit_code, c.exit_code) << c.message << "\n" << run_result.err;
    EXPECT_NE(run_result.err.find(c.message), std::string::npos) << run_result.err;
    // Refusals must leave standard output empty, so that a caller reading results never takes a
    // message for one.
    EXPECT_TRUE(run_result.out.empty()) << run_result.out;
  }
  // The refused write root must not even have been created as a directory.
  EXPECT_FALSE(fs::exists(inside));
}

}  // namespace
