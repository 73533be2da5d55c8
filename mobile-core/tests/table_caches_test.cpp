// The derived files a shape profile keeps per table (the table's cache file,
// the shape sentence index with its table cache, the mixed lexicon with its
// codes record), through sessions opened by the C interface on small tables
// with whole sentences on: two tables of one file name in different
// directories, or one of the profile and one linked in from another
// profile at the same path there, switched back and forth, keep their files
// and rebuild nothing; past the bound, the tables used longest ago lose theirs, and
// files under names earlier versions shared go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "runtime/cache_retention.hpp"
#include "runtime/layout.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = vl_mobile::runtime;
using c_session_fixture::last_error;
using runtime_fixture::write_text;

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxy";

// Each letter of `code` moved `shift` places along the alphabet.
std::string shifted(std::string_view code, std::size_t shift) {
  std::string out;
  for (char c : code) out.push_back(kAlphabet[(kAlphabet.find(c) + shift) % kAlphabet.size()]);
  return out;
}

// One small table per shift: the same words under other codes, so other
// bytes (another fingerprint).
std::string table_bytes(std::size_t shift) {
  vl_table::mb::Table t;
  t.alphabet = std::string(kAlphabet);
  for (const auto& [code, word] : std::vector<std::pair<std::string, std::string>>{
           {"khkg", "中"}, {"lgyi", "国"}, {"wqiy", "你"}, {"vbg", "好"}, {"khlg", "中国"}, {"wqvb", "你好"}}) {
    t.entries.push_back({shifted(code, shift), word, 0});
  }
  return table_fixtures::mb_image(t);
}

struct Profile {
  fs::path root;
  std::vector<std::string> tables;  // names under tables/, table i of shift i
  fs::path cache() const { return root / "user-data" / "cache"; }
};

// A shape profile with the tables named, a small standard pinyin index
// beside them and whole sentences on (the mixed lexicon too).
Profile profile(const std::string& name, std::vector<std::string> tables) {
  Profile p{runtime_fixture::scratch_dir(name), std::move(tables)};
  for (std::size_t i = 0; i < p.tables.size(); ++i) write_text(p.root / "tables" / p.tables[i], table_bytes(i));
  const std::vector<vl_index_cache::EntryRow> rows = {{"zhong", "中", 10}, {"guo", "国", 10},     {"ni", "你", 10},
                                                      {"hao", "好", 10},   {"zhongguo", "中国", 9}, {"nihao", "你好", 9}};
  write_text(p.root / "tables" / std::string(rt::kStandardPinyinIndexName),
             vl_index_cache::compile_entries(std::string(kAlphabet) + "z", "Morla全拼", "", rows,
                                             vl_index_cache::Digest{}, std::nullopt)
                 .value());
  write_text(p.root / "velto.toml",
             "[candidates]\nsmart_sentence_enabled = true\nsmart_sentence_mode = \"full\"\n"
             "[pinyin]\ngrammar_enabled = false\nneural_rerank_enabled = false\n");
  // Tables written long enough ago that their cache files are kept under
  // their identities at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return p;
}

// Opens table i and types its word 中国 (and 你好 by its characters'
// two-letter codes, a whole sentence); the first candidates.
std::vector<std::string> type(const Profile& p, std::size_t i) {
  std::uint64_t h = 0;
  if (c_session_fixture::open_session(p.root, VELTO_MOBILE_OPEN_FORCE_SHAPE, &h, p.tables[i]) != VELTO_MOBILE_OK) {
    ADD_FAILURE() << p.tables[i] << ": " << last_error();
    return {};
  }
  std::vector<std::string> firsts;
  for (const std::string& input : {shifted("khlg", i), shifted("wqvb", i)}) {
    action_record::Record last;
    for (char c : input) last = action_record::character(h, static_cast<unsigned char>(c));
    firsts.push_back(last.candidates.empty() ? std::string() : last.candidates.front().second);
    action_record::key(h, VELTO_MOBILE_KEY_ESCAPE);
  }
  EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
  return firsts;
}

// Every file under the cache directory (relative name) with its inode and
// modification time: a file written anew changes one of them.
using Stamps = std::map<std::string, std::pair<std::uint64_t, std::int64_t>>;
Stamps stamps(const Profile& p) {
  Stamps out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(p.cache(), ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (!it->is_regular_file() || ::stat(it->path().c_str(), &st) != 0) continue;
    out[fs::relative(it->path(), p.cache()).string()] = {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return out;
}

std::size_t count_ending(const Stamps& files, std::string_view ending) {
  std::size_t n = 0;
  for (const auto& [name, stamp] : files) n += name.ends_with(ending) ? 1 : 0;
  return n;
}

// Which of table i's own files the cache directory holds: its cache file,
// its mixed lexicon, its sentence index.
struct Held {
  bool table_cache = false;
  bool mixed = false;
  bool sentence = false;
  bool operator==(const Held&) const = default;
};
Held held(const Profile& p, std::size_t i) {
  const std::string fingerprint = vl_base::sha256_hex(table_bytes(i));
  const std::string name = rt::table_cache_name(p.root / "tables", p.root / "tables" / p.tables[i]);
  Held out;
  out.table_cache = fs::exists(p.cache() / (name + ".source-v1"));
  out.mixed = fs::exists(p.cache() / rt::shape_mixed_cache_name(fingerprint));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p.cache() / "shape-sentence-v1", ec)) {
    const std::string file = e.path().filename().string();
    out.sentence = out.sentence || (file.starts_with(fingerprint.substr(0, 16) + "-") && file.ends_with(".vlx"));
  }
  return out;
}

constexpr Held kAll{true, true, true};
constexpr Held kNone{false, false, false};

// Tables 0 and 1 of `p` opened one after the other four times each: each
// keeps its own files, and once both have opened twice (the second open of
// a table writes its sentence index's table cache) no open writes or
// removes a file.
void expect_switching_rebuilds_nothing(const Profile& p) {
  const std::vector<std::string> typed = {"中国", "你好"};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(type(p, 0), typed);
    EXPECT_EQ(type(p, 1), typed);
  }
  const Stamps settled = stamps(p);
  EXPECT_EQ(count_ending(settled, ".source-v1"), 2u);
  EXPECT_EQ(count_ending(settled, ".vlx"), 2u);
  EXPECT_EQ(count_ending(settled, ".codes"), 2u);
  EXPECT_EQ(held(p, 0), kAll);
  EXPECT_EQ(held(p, 1), kAll);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(type(p, 0), typed);
    EXPECT_EQ(stamps(p), settled) << "after table a, round " << round;
    EXPECT_EQ(type(p, 1), typed);
    EXPECT_EQ(stamps(p), settled) << "after table b, round " << round;
  }
}

// Table 1 of `p` made the link `link` (under tables/) to `target` under
// another profile's tables/, where table 1's bytes lie at the path table 0
// has under this profile's.
void link_into_other_profile(const Profile& p, const std::string& link, const std::string& target) {
  const fs::path other = runtime_fixture::scratch_dir(p.root.filename().string() + "-other") / "tables";
  write_text(other / p.tables[0], table_bytes(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::remove_all(p.root / "tables" / link);
  if (fs::is_directory(other / target)) {
    fs::create_directory_symlink(other / target, p.root / "tables" / link);
  } else {
    fs::create_symlink(other / target, p.root / "tables" / link);
  }
}

}  // namespace

// Two downloaded tables, both "table.mb" in their own directories.
TEST(TableCaches, TwoTablesSwitchedBackAndForthRebuildNothing) {
  expect_switching_rebuilds_nothing(
      profile("two-downloads", {"downloaded/online-a/table.mb", "downloaded/online-b/table.mb"}));
}

// A table of the profile and one reached by a link into another profile's
// tables/, where it lies at the same path as the first under this one's:
// two files, so two names.
TEST(TableCaches, ATableLinkedFromAnotherProfileAtTheSamePathRebuildsNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> tables;
    std::string link;    // under tables/
    std::string target;  // under the other profile's tables/
  };
  for (const Case& c : {Case{"linked-file", {"shape.mb", "theirs.mb"}, "theirs.mb", "shape.mb"},
                        Case{"linked-folder", {"shape/table.mb", "theirs/table.mb"}, "theirs", "shape"}}) {
    SCOPED_TRACE(c.name);
    const Profile p = profile(c.name, c.tables);
    link_into_other_profile(p, c.link, c.target);
    ASSERT_TRUE(fs::is_symlink(p.root / "tables" / c.link));
    expect_switching_rebuilds_nothing(p);
  }
}

// One table more than the bound: the one used longest ago loses its files,
// and a table opened again counts as used. Files under the names earlier
// versions shared among tables go at the first open; other files stay.
TEST(TableCaches, TheTablesUsedLongestAgoLoseTheirFilesPastTheBound) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i <= rt::kKeptTables; ++i) names.push_back("t" + std::to_string(i) + ".mb");
  const Profile p = profile("bound", names);
  for (std::string_view earlier : {"table.source-v1", "shape-mixed-v1.bin", "shape-mixed-v1.codes",
                                   "shape-self-segmenting-v1.bin", "notes.txt"}) {
    write_text(p.cache() / earlier, "x");
  }
  write_text(p.cache() / "shape-sentence-v1" / "0123456789abcdef-1-1-p2-v5.vlx", "x");  // not opened since
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };

  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(type(p, i).front(), "中国") << names[i];
    pause();
  }
  EXPECT_EQ(held(p, 0), kNone);
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_EQ(held(p, i), kAll) << names[i];
  for (std::string_view earlier :
       {"table.source-v1", "shape-mixed-v1.bin", "shape-mixed-v1.codes", "shape-self-segmenting-v1.bin"}) {
    EXPECT_FALSE(fs::exists(p.cache() / earlier)) << earlier;
  }
  EXPECT_TRUE(fs::exists(p.cache() / "notes.txt"));
  EXPECT_FALSE(fs::exists(p.cache() / "shape-sentence-v1" / "0123456789abcdef-1-1-p2-v5.vlx"));

  // Table 1 used again: table 2 is now the one used longest ago.
  EXPECT_EQ(type(p, 1).front(), "中国");
  pause();
  EXPECT_EQ(type(p, 0).front(), "中国");
  EXPECT_EQ(held(p, 0), kAll);
  EXPECT_EQ(held(p, 1), kAll);
  EXPECT_EQ(held(p, 2), kNone);
  for (std::size_t i = 3; i < names.size(); ++i) EXPECT_EQ(held(p, i), kAll) << names[i];
}

// The names of a table's files: by its path under tables/, so that one
// stem in two directories gives two names and a root linking the same
// tables (where the deployed caches were built) gives the same ones.
TEST(TableCaches, ATablesFilesAreNamedByItsPathUnderTables) {
  const fs::path user = "/home/u/.local/share/velto/shape/tables";
  const fs::path deployed = "/tmp/velto-deploy-caches.7/shape/tables";
  // The FNV-1a 64 hashes of the paths under tables/, worked out apart. A
  // change of these names leaves every user's caches behind.
  const std::string a = rt::table_cache_name(user, user / "downloaded/online-a/table.mb");
  EXPECT_EQ(a, "table-c0ae8165de0ba20c");
  EXPECT_NE(a, rt::table_cache_name(user, user / "downloaded/online-b/table.mb"));
  EXPECT_EQ(a, rt::table_cache_name(deployed, deployed / "downloaded/online-a/table.mb"));
  EXPECT_EQ(a, rt::table_cache_name(user, user / "downloaded/./online-a//table.mb"));
  EXPECT_EQ(rt::table_cache_name(user, user / "morla-full-pinyin.vlx"), "morla-full-pinyin-27034d5939e9a556");
  EXPECT_EQ(rt::table_cache_name(user, user / "bundled/wubi86-js60.mb"), "wubi86-js60-e7e3a0c1eb979bc4");
  EXPECT_EQ(rt::shape_mixed_cache_name(std::string(64, 'e')), "shape-mixed-v1-eeeeeeeeeeeeeeee.bin");
}
