// velto-dict run as a user runs it: the built program as a child process
// without a display, on scratch data roots (VELTO_DATA_ROOT, a scratch HOME)
// whose pinyin profile is laid out from the build's default data and whose
// shape profile holds a small table. Standard output, standard error and the
// exit status are checked separately; what the program stored is checked
// through the core's C interface.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/long_writer.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/desktop/session.hpp"
#include "velto/velto_mobile_core.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotice = "正在打开拼音词库，要读 93 MB 索引，约 8 秒…";
// Grammar and optional models off: the listing tests need no ranking.
constexpr std::string_view kQuietPinyin =
    "[input]\nmode = \"pinyin\"\n[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n"
    "latest_lexicon_enabled = false\nemoji_candidates_enabled = false\nsupplemental_lexicons_enabled = false\n";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  // Standard error without the core's "[velto] " diagnostics.
  std::vector<std::string> messages;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path scratch_base() {
  const char* base = std::getenv("VELTO_TEST_TMP");
  return fs::path(base ? base : fs::temp_directory_path().string()) / ("velto-dict-" + std::to_string(::getpid()));
}

fs::path scratch_dir(const std::string& name) {
  const fs::path dir = vl_base::testing::scratch_dir("velto-dict", name);
  fs::create_directories(dir / "home");
  return dir;
}

// A data root whose pinyin profile is laid out as the deployed default data
// (index, sidecar, grammar). `config` becomes its velto.toml unless empty.
fs::path data_root(const std::string& name, std::string_view config = kQuietPinyin) {
  const fs::path root = scratch_dir(name);
  const fs::path tables = root / "pinyin" / "tables";
  fs::create_directories(tables);
  fs::create_directories(root / "pinyin" / "models");
  const fs::path index = VELTO_DEFAULT_PINYIN_VLX;
  fs::create_symlink(index, tables / index.filename());
  fs::path sidecar = index;
  sidecar.replace_extension("aux-v1");
  if (fs::exists(sidecar)) fs::create_symlink(sidecar, tables / sidecar.filename());
  const fs::path grammar = VELTO_DEFAULT_GRAMMAR;
  if (fs::exists(grammar)) fs::create_symlink(grammar, root / "pinyin" / "models" / grammar.filename());
  if (!config.empty()) write_text(root / "pinyin" / "velto.toml", config);
  return root;
}

// Adds a shape profile with a four-row table to the data root.
void add_shape_profile(const fs::path& root) {
  write_text(root / "shape" / "tables" / "small.mb",
             table_fixtures::mb_image(table_fixtures::table_of(
                 "abcdefghijklmnopqrstuvwxyz", {{"a", "工", 3}, {"ab", "式", 0}, {"g", "一", 0}, {"gg", "五", 0}},
                 "小表")));
}

Outcome run_dict(const fs::path& root, std::vector<std::string> args, const std::string& stdout_path = {}) {
  // The captured streams live outside the data root, which may be missing.
  static std::atomic<int> counter{0};
  fs::create_directories(scratch_base() / "runs");
  const std::string stem = (scratch_base() / "runs" / std::to_string(counter++)).string();
  const std::string out_path = stdout_path.empty() ? stem + ".out" : stdout_path;

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == "VELTO_DATA_ROOT" || name == "XDG_DATA_HOME" || name == "HOME" || name == "DISPLAY" ||
        name == "WAYLAND_DISPLAY")
      continue;
    env.emplace_back(entry);
  }
  env.push_back("VELTO_DATA_ROOT=" + root.string());
  env.push_back("HOME=" + (root / "home").string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  args.insert(args.begin(), VELTO_DICT_PROGRAM);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Outcome result;
  pid_t pid = 0;
  if (posix_spawn(&pid, VELTO_DICT_PROGRAM, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (stdout_path.empty()) result.out = slurp(out_path);
  result.err = slurp(stem + ".err");
  for (std::string& line : lines_of(result.err))
    if (!line.starts_with("[velto] ")) result.messages.push_back(std::move(line));
  return result;
}

std::uint32_t flags_of(const std::string& profile) {
  return profile == "pinyin" ? VELTO_MOBILE_OPEN_FORCE_PINYIN : VELTO_MOBILE_OPEN_FORCE_SHAPE;
}

// The shape profile's only table; the pinyin profile's configuration chooses.
std::string table_of(const std::string& profile) { return profile == "pinyin" ? "" : "small.mb"; }

// Imports tab-separated code/word lines into a profile's store in-process.
void seed(const fs::path& root, const std::string& profile, const std::string& tsv) {
  velto::Session session;
  ASSERT_TRUE(session.open((root / profile).string(), table_of(profile), flags_of(profile), "")) << velto::Session::lastError();
  std::vector<std::uint8_t> summary(4096);
  std::uint64_t length = 0;
  ASSERT_EQ(velto_mobile_import_lexicon_text(session.handle, 0, tsv.data(), tsv.size(), summary.data(),
                                             summary.size(), &length),
            VELTO_MOBILE_OK)
      << velto::Session::lastError();
}

// The user-entry text of a profile's store, read in-process.
std::string stored(const fs::path& root, const std::string& profile) {
  velto::Session session;
  if (!session.open((root / profile).string(), table_of(profile), flags_of(profile), "")) return "open failed";
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t length = 0;
  if (velto_mobile_user_entries(session.handle, 100000, buffer.data(), buffer.size(), &length) != VELTO_MOBILE_OK)
    return "read failed";
  return std::string(reinterpret_cast<const char*>(buffer.data()), length);
}

// The first candidate after typing `keys` into a new session of the
// profile, as a front end types.
std::string first_candidate(const fs::path& profile_root, std::string_view keys) {
  velto::Session session;
  if (!session.open(profile_root.string(), "", VELTO_MOBILE_OPEN_FORCE_PINYIN, "")) return "open failed";
  velto::Snapshot snapshot;
  for (char c : keys) {
    const bool ok = session.transact(
        [&](std::uint8_t* data, std::uint64_t capacity, std::uint64_t* length) {
          return velto_mobile_key_down(session.handle, VELTO_MOBILE_KEY_CHAR, static_cast<std::uint32_t>(c), 0,
                                       data, capacity, length);
        },
        snapshot);
    if (!ok) return "key failed";
  }
  return snapshot.candidates.empty() ? "" : snapshot.candidates[0];
}

std::string usage() { return slurp(VELTO_DICT_USAGE_FILE); }

TEST(VeltoDict, UsageIsTheGoldenText) {
  const std::string golden = usage();
  ASSERT_EQ(golden.size(), 608u);  // the file itself was not lost or cut
  const Outcome r = run_dict(scratch_dir("usage"), {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, golden);
  EXPECT_EQ(r.err, "");
}

TEST(VeltoDict, HelpEndsWithUsageBeforeAnythingIsOpened) {
  // The data root is missing: any open would fail with status 1.
  const fs::path root = scratch_dir("help") / "missing";
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"--help", "--profile", "wubi"},
      {"list", "--help"},
      {"stats", "--profile", "shape", "-h"},
      {"add", "a", "--help", "b"},
      // Help comes before the profile is checked.
      {"list", "--profile", "wubi", "--help"},
  };
  for (const auto& args : cases) {
    const Outcome r = run_dict(root, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, usage()) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

TEST(VeltoDict, BadProfileIsAUsageError) {
  const fs::path root = scratch_dir("bad-profile") / "missing";
  for (const std::string profile : {"wubi", "", "Pinyin", "--limit"}) {
    const Outcome r = run_dict(root, {"stats", "--profile", profile});
    EXPECT_EQ(r.status, 2) << profile;
    EXPECT_EQ(r.out, "") << profile;
    EXPECT_EQ(r.err, "--profile 只能是 pinyin 或 shape\n") << profile;
  }
}

TEST(VeltoDict, UnknownCommandReadsFirst) {
  const fs::path root = data_root("unknown");
  const Outcome working = run_dict(root, {"frobnicate"});
  EXPECT_EQ(working.status, 2);
  EXPECT_EQ(working.out, usage());
  EXPECT_EQ(working.messages, std::vector<std::string>{std::string(kNotice)});

  const Outcome broken = run_dict(root / "missing", {"frobnicate"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  ASSERT_EQ(broken.messages.size(), 2u) << broken.err;
  EXPECT_TRUE(broken.messages[1].starts_with("打不开 " + (root / "missing" / "pinyin").string() + "："))
      << broken.err;
}

TEST(VeltoDict, MissingDataRootFailsAtTheOpen) {
  const fs::path root = scratch_dir("missing-root") / "nowhere";
  const Outcome r = run_dict(root, {"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.messages.size(), 2u) << r.err;
  EXPECT_EQ(r.messages[0], kNotice);
  const std::string prefix = "打不开 " + (root / "pinyin").string() + "：";
  ASSERT_TRUE(r.messages[1].starts_with(prefix)) << r.err;
  EXPECT_GT(r.messages[1].size(), prefix.size()) << "the core's reason is missing";
  EXPECT_FALSE(fs::exists(root));

  // The shape profile has no notice.
  const Outcome shape = run_dict(root, {"list", "--profile", "shape"});
  EXPECT_EQ(shape.status, 1);
  ASSERT_EQ(shape.messages.size(), 1u) << shape.err;
  EXPECT_TRUE(shape.messages[0].starts_with("打不开 " + (root / "shape").string() + "："));
}

// A data root whose name holds a terminal's escape sequences, a bell, a
// carriage return and a C1 control: the open failure names it escaped, and
// standard error carries no control byte but the lines' ends.
TEST(VeltoDict, ARootIsNamedWithoutItsControlBytes) {
  const fs::path root = scratch_dir("control-root") / "data\x1b[31m\x1b]0;title\x07\r\xc2\x9b";
  const Outcome r = run_dict(root, {"list", "--profile", "shape"});
  EXPECT_EQ(r.status, 1);
  const std::string shown = (root.parent_path() / "data\\u{1b}[31m\\u{1b}]0;title\\u{7} \\u{9b}").string();
  ASSERT_EQ(r.messages.size(), 1u) << testing::PrintToString(r.err);
  EXPECT_TRUE(r.messages[0].starts_with("打不开 " + shown + "/shape：")) << testing::PrintToString(r.err);
  for (std::size_t at = 0; at < r.err.size(); ++at) {
    const auto byte = static_cast<unsigned char>(r.err[at]);
    const auto next = at + 1 < r.err.size() ? static_cast<unsigned char>(r.err[at + 1]) : 0;
    const bool control = (byte < 0x20 && byte != '\n') || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next < 0xa0);
    ASSERT_FALSE(control) << "at " << at << " of " << testing::PrintToString(r.err);
  }
}

TEST(VeltoDict, AddListStatsRemove) {
  const fs::path root = data_root("round-trip");
  const Outcome added = run_dict(root, {"add", "mawei", "麻薇酱"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "已加入 mawei\t麻薇酱\n");
  EXPECT_EQ(added.messages, std::vector<std::string>{std::string(kNotice)});
  EXPECT_EQ(stored(root, "pinyin"), "# 1 0 0 0\nmawei\t麻薇酱\n");
  // Adding it again changes nothing and succeeds.
  EXPECT_EQ(run_dict(root, {"add", "mawei", "麻薇酱"}).status, 0);
  ASSERT_EQ(run_dict(root, {"add", "zhongwenshurufa", "中文输入法"}).status, 0);

  const Outcome listed = run_dict(root, {"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The code column is 12 bytes wide; a longer code pushes the word out.
  EXPECT_EQ(listed.out, "  mawei        麻薇酱\n  zhongwenshurufa 中文输入法\n\n共 2 条自造词\n");
  const Outcome stats = run_dict(root, {"stats"});
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_EQ(stats.out, "自造词 2 条 · 调频记录 0 条 · 手动排序 0 条\n");

  const Outcome removed = run_dict(root, {"remove", "mawei", "麻薇酱"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "已删除 mawei\t麻薇酱\n");
  EXPECT_EQ(run_dict(root, {"list"}).out, "  zhongwenshurufa 中文输入法\n\n共 1 条自造词\n");
  EXPECT_EQ(stored(root, "pinyin"), "# 1 0 0 0\nzhongwenshurufa\t中文输入法\n");
  // Removing it again, or a word under another code, finds nothing to remove.
  for (const auto& [code, word] : {std::pair{"mawei", "麻薇酱"}, std::pair{"mawei", "中文输入法"}}) {
    const Outcome absent = run_dict(root, {"remove", code, word});
    EXPECT_EQ(absent.status, 1) << code << " " << word;
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.messages,
              (std::vector<std::string>{std::string(kNotice), std::string("删除失败：词库里没有 ") + code + "\t" + word}));
  }
  EXPECT_EQ(stored(root, "pinyin"), "# 1 0 0 0\nzhongwenshurufa\t中文输入法\n");

  // Unlike the settings program, the tool leaves the reload signal alone.
  EXPECT_FALSE(fs::exists(root / ".desktop-user-data-changed"));
  EXPECT_FALSE(fs::exists(root / "pinyin" / ".desktop-user-data-changed"));
}

// Another process holds a long write transaction on the profile's store (an
// import of a large backup): reading the counts and the list does not wait
// for it, and shows what was committed.
TEST(VeltoDict, StatsAndListDoNotWaitForALongWriter) {
  const fs::path root = data_root("behind-writer");
  ASSERT_EQ(run_dict(root, {"add", "mawei", "麻薇酱"}).status, 0);
  const fs::path db = root / "pinyin" / "user-data" / "morla-pinyin-v1.db";
  ASSERT_TRUE(fs::exists(db));
  vl_user_data::testing_support::LongWriter writer(db, "INSERT INTO user_entry VALUES ('x', '未提交')");
  const Outcome stats = run_dict(root, {"stats"});
  const Outcome listed = run_dict(root, {"list"});
  EXPECT_EQ(writer.release(), 0);
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_EQ(stats.out, "自造词 1 条 · 调频记录 0 条 · 手动排序 0 条\n");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "  mawei        麻薇酱\n\n共 1 条自造词\n");
  EXPECT_EQ(run_dict(root, {"stats"}).out, "自造词 2 条 · 调频记录 0 条 · 手动排序 0 条\n");
}

TEST(VeltoDict, RefusedChangesReportTheCoreAndStoreNothing) {
  const fs::path root = data_root("refused");
  const struct {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"add", "", "词"}, "加词失败："},
      {{"add", "   ", "词"}, "加词失败："},
      {{"add", "abc", "a\tb"}, "加词失败："},
      {{"add", std::string(257, 'a'), "词"}, "加词失败："},
      {{"add", "abc", std::string(129, 'x')}, "加词失败："},
      {{"remove", "", "词"}, "删除失败："},
      {{"remove", "abc", ""}, "删除失败："},
  };
  for (const auto& c : cases) {
    const Outcome r = run_dict(root, c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    ASSERT_EQ(r.messages.size(), 2u) << r.err;
    EXPECT_TRUE(r.messages[1].starts_with(c.prefix)) << r.err;
    EXPECT_GT(r.messages[1].size(), c.prefix.size()) << "the core's reason is missing: " << r.err;
  }
  EXPECT_EQ(stored(root, "pinyin"), "# 0 0 0 0\n");
}

TEST(VeltoDict, AddAndRemoveNeedTwoArgumentsAfterTheOpen) {
  const fs::path root = data_root("two-arguments");
  add_shape_profile(root);
  for (const std::string command : {"add", "remove"}) {
    const Outcome r = run_dict(root, {command, "--profile", "shape", "abc"});
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_EQ(r.out, usage()) << command;
    EXPECT_EQ(r.messages, std::vector<std::string>{}) << r.err;
  }
  // The open comes first: on a profile that does not open it is the failure.
  const Outcome broken = run_dict(root / "missing", {"add", "--profile", "shape", "abc"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // Further positionals are ignored; a dangling option is one of them.
  const Outcome extra = run_dict(root, {"add", "--profile", "shape", "gg", "五五", "more", "--limit"});
  EXPECT_EQ(extra.status, 0) << extra.err;
  EXPECT_EQ(extra.out, "已加入 gg\t五五\n");
}

TEST(VeltoDict, ShapeProfileHasItsOwnStore) {
  const fs::path root = data_root("shape");
  add_shape_profile(root);
  const Outcome added = run_dict(root, {"add", "--profile", "shape", "aab", "工工式"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.messages, std::vector<std::string>{}) << "no pinyin notice: " << added.err;
  const Outcome listed = run_dict(root, {"list", "--profile", "shape"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "  aab          工工式\n\n共 1 条自造词\n");
  EXPECT_EQ(run_dict(root, {"stats"}).out, "自造词 0 条 · 调频记录 0 条 · 手动排序 0 条\n");
  EXPECT_EQ(stored(root, "shape"), "# 1 0 0 0\naab\t工工式\n");
}

TEST(VeltoDict, LimitAndSearch) {
  const fs::path root = data_root("limit");
  // Ten entries, stored in code order a0 .. a9.
  seed(root, "pinyin",
       "a0\t你\na1\t你好\na2\t他\na3\t她\na4\t我\na5\t你们\na6\t它\na7\tni\na8\t好\nni\t泥\n");

  const Outcome three = run_dict(root, {"list", "--limit", "3"});
  EXPECT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(three.out,
            "  a0           你\n  a1           你好\n  a2           他\n\n"
            "共 10 条自造词（本次只取了 3 条，用 --limit 取更多）\n");

  // All of them: no note. The last of several limits wins.
  const Outcome all = run_dict(root, {"list", "--limit", "3", "--limit", "10"});
  EXPECT_EQ(lines_of(all.out).size(), 12u) << all.out;
  EXPECT_TRUE(all.out.ends_with("\n共 10 条自造词\n")) << all.out;

  // A search filters in code and word, case-sensitively, and is counted.
  const Outcome searched = run_dict(root, {"list", "--search", "你"});
  EXPECT_EQ(searched.out,
            "  a0           你\n  a1           你好\n  a5           你们\n\n共 10 条自造词，匹配「你」的 3 条\n");
  const Outcome by_code = run_dict(root, {"export", "--search", "ni"});
  EXPECT_EQ(by_code.status, 0) << by_code.err;
  EXPECT_EQ(by_code.out, "a7\tni\nni\t泥\n");
  EXPECT_EQ(run_dict(root, {"export", "--search", "NI"}).out, "");

  // export: code TAB word only, no summary; the search applies only to the
  // entries read, and the note is list's.
  const Outcome exported = run_dict(root, {"export", "--search", "你"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "a0\t你\na1\t你好\na5\t你们\n");
  EXPECT_EQ(run_dict(root, {"export", "--limit", "2", "--search", "你"}).out, "a0\t你\na1\t你好\n");
  const Outcome narrow = run_dict(root, {"list", "--limit", "2", "--search", "他"});
  EXPECT_EQ(narrow.out, "\n共 10 条自造词，匹配「他」的 0 条（本次只取了 2 条，用 --limit 取更多）\n");

  // Limits without digits read as 0, which the core takes as 1.
  for (const std::string limit : {"0", "abc", ""}) {
    const Outcome one = run_dict(root, {"export", "--limit", limit});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "a0\t你\n") << limit;
  }

  // The note tells how many were read, which for a limit of 0 is one.
  const Outcome zero = run_dict(root, {"list", "--limit", "0"});
  EXPECT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(zero.out, "  a0           你\n\n共 10 条自造词（本次只取了 1 条，用 --limit 取更多）\n");

  // A dangling --profile is a positional argument: the pinyin list.
  const Outcome dangling = run_dict(root, {"list", "--limit", "1", "--profile"});
  EXPECT_EQ(dangling.status, 0) << dangling.err;
  EXPECT_EQ(dangling.out, "  a0           你\n\n共 10 条自造词（本次只取了 1 条，用 --limit 取更多）\n");
}

TEST(VeltoDict, MinusOneListsEverythingPastTheFirstBuffer) {
  const fs::path root = data_root("thousand");
  // 1,000 entries whose text (about 74 kB) outgrows the tool's first buffer.
  const std::string digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  std::string tsv;
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string number = std::to_string(1000 + i).substr(1);
    const std::string code = std::string(57, 'q') + number;
    std::string word = "第";
    for (char d : number) word += digits[d - '0'];
    tsv += code + "\t" + word + "\n";
    expected.push_back(code + "\t" + word);
  }
  seed(root, "pinyin", tsv);

  const Outcome exported = run_dict(root, {"export", "--limit", "-1"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_GT(exported.out.size(), 65536u);
  EXPECT_EQ(lines_of(exported.out), expected);

  const Outcome listed = run_dict(root, {"list", "--limit", "-1"});
  const auto lines = lines_of(listed.out);
  ASSERT_EQ(lines.size(), 1002u);
  EXPECT_EQ(lines[999], "  " + std::string(57, 'q') + "999 第九九九");
  EXPECT_EQ(lines[1001], "共 1000 条自造词");

  const Outcome some = run_dict(root, {"list", "--limit", "999"});
  EXPECT_TRUE(some.out.ends_with("\n共 1000 条自造词（本次只取了 999 条，用 --limit 取更多）\n")) << some.out;
}

TEST(VeltoDict, LostOutputIsAFailure) {
  const fs::path root = data_root("full");
  seed(root, "pinyin", "nihao\t你好\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export"}, {"list"}, {"stats"}, {"add", "ta", "他"}, {"--help"}}) {
    const Outcome r = run_dict(root, args, "/dev/full");
    EXPECT_EQ(r.status, 1) << args[0];
    ASSERT_FALSE(r.messages.empty()) << args[0];
    EXPECT_TRUE(r.messages.back().starts_with("写出失败：")) << r.err;
    EXPECT_GT(r.messages.back().size(), std::string_view("写出失败：").size()) << r.err;
  }
}

TEST(VeltoDict, AddedWordComesFirstWhenTyped) {
  // The deployed layout with its default configuration, grammar included.
  const fs::path root = data_root("real-data", "");
  EXPECT_EQ(first_candidate(root / "pinyin", "mawei"), "码位");
  const Outcome added = run_dict(root, {"add", "mawei", "麻薇酱"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(first_candidate(root / "pinyin", "mawei"), "麻薇酱");
}

}  // namespace
