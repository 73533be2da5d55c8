// The derived caches built where the default data is deployed (the build
// tree's data/cache and data/shape/cache, made by velto-deploy-caches), read
// by a fresh user root through its link "cache" as the desktop preparation
// makes it: a first open of the pinyin and the Wubi 86 profile writes none of
// them and types exactly as a root that built its own; a damaged deployed
// file is refused and the session builds its own and still types the same;
// deployed files made from other data than the user's are not used; an
// imported table beside the deployed one keeps its own files while the
// user switches between the two.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "action_record_fixture.hpp"
#include "c_session_fixture.hpp"
#include "runtime/shape_sentence_loading.hpp"
#include "runtime/layout.hpp"
#include "runtime/source_table_cache.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/testing/default_data.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/velto_mobile_core.h"

namespace {

namespace fs = std::filesystem;
using c_session_fixture::last_error;

// A page as the user sees it after one key.
struct Page {
  std::string preedit;
  std::vector<std::string> candidates;
  bool operator==(const Page&) const = default;
};

std::vector<std::string> pinyin_inputs() {
  std::vector<std::string> lines = vl_base::testing::read_lines(fs::path(VELTO_SOURCE_DIR) /
                                                                "mobile-core/tests/data/typed_sentences.txt");
  if (lines.size() > 40) lines.resize(40);
  return lines;
}

// Sentences typed in Wubi 86 in three ways, from the codes the session
// gives its words and characters.
constexpr std::string_view kShapeSentences[][4] = {
    {"我们", "是", "中国人", ""},   {"今天", "天气", "很好", ""},       {"经济", "发展", "很快", ""},
    {"人民", "群众", "", ""},       {"计算机", "程序", "", ""},         {"这个", "问题", "很", "重要"},
    {"大家", "一起", "学习", ""},   {"我", "爱", "北京", "天安门"},     {"输入法", "测试", "", ""},
};

// The code that types `word` in session `h`.
std::string typing_code(std::uint64_t h, std::string_view word) {
  std::string out(256, '\0');
  std::uint64_t len = 0;
  const int status = velto_mobile_reverse_lookup_code(h, word.data(), word.size(),
                                                      reinterpret_cast<std::uint8_t*>(out.data()), out.size(), &len);
  EXPECT_EQ(status, 0) << word << ": " << last_error();
  out.resize(status == 0 ? len : 0);
  EXPECT_FALSE(out.empty()) << word;
  return out;
}

std::vector<std::string> characters(std::string_view word) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < word.size();) {
    const auto lead = static_cast<unsigned char>(word[at]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.emplace_back(word.substr(at, size));
    at += size;
  }
  return out;
}

// Word codes, complete character codes and two-letter character codes.
std::vector<std::string> shape_inputs(std::uint64_t h) {
  std::vector<std::string> out;
  for (const auto& sentence : kShapeSentences) {
    std::string words;
    std::string complete;
    std::string prefixes;
    for (std::string_view word : sentence) {
      if (word.empty()) continue;
      words += typing_code(h, word);
      for (const std::string& c : characters(word)) {
        const std::string code = typing_code(h, c);
        complete += code;
        prefixes += code.substr(0, 2);
      }
    }
    out.insert(out.end(), {words, complete, prefixes});
  }
  return out;
}

// Every page of every input typed letter by letter, each input dropped
// with Escape.
std::vector<Page> type_all(std::uint64_t h, const std::vector<std::string>& inputs) {
  std::vector<Page> pages;
  for (const std::string& input : inputs) {
    for (char c : input) {
      const action_record::Record r = action_record::character(h, static_cast<unsigned char>(c));
      EXPECT_EQ(r.status, 0) << last_error();
      pages.push_back({r.preedit, r.candidate_texts()});
    }
    action_record::key(h, VELTO_MOBILE_KEY_ESCAPE);
  }
  return pages;
}

// The derived files under a user root's cache directory (relative names).
std::vector<std::string> derived_files(const fs::path& profile) {
  std::vector<std::string> out;
  const fs::path cache = profile / "user-data" / "cache";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), cache).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The names a root gives the cache file of its table `name` (under
// tables/), and the mixed lexicon of the default Wubi table.
std::string table_cache_file(const std::string& name, std::string_view extension) {
  return vl_mobile::runtime::table_cache_name("tables", fs::path("tables") / name) + std::string(extension);
}
std::string wubi_mixed_file() {
  const std::string table = vl_base::read_file(VELTO_DEFAULT_SHAPE_TABLE, 64u << 20).value();
  return vl_mobile::runtime::shape_mixed_cache_name(vl_base::sha256_hex(table));
}

bool has_file_ending(const std::vector<std::string>& files, std::string_view ending) {
  return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.ends_with(ending); });
}

// A copy of a deployed cache directory, files and sub-directories.
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

class DeployedCaches : public testing::Test {
 protected:
  // <scratch>/<name>/pinyin and shape, laid out as the desktop preparation
  // lays out a new user's root over the deployed data.
  struct Roots {
    fs::path pinyin;
    fs::path shape;
  };

  static Roots user_root(const std::string& name) {
    const fs::path root = vl_base::testing::scratch_dir("deployed-caches", name);
    Roots r{root / "pinyin", root / "shape"};
    fs::create_directories(r.pinyin / "tables");
    fs::create_directories(r.pinyin / "models");
    const fs::path vlx = VELTO_DEFAULT_PINYIN_VLX;
    fs::path sidecar = vlx;
    sidecar.replace_extension(".aux-v1");
    fs::create_symlink(vlx, r.pinyin / "tables" / vlx.filename());
    fs::create_symlink(sidecar, r.pinyin / "tables" / sidecar.filename());
    fs::create_symlink(VELTO_DEFAULT_GRAMMAR, r.pinyin / "models" / "morla-grammar-v1.tsv");
    vl_base::testing::lay_out_default_shape_profile(r.shape);
    return r;
  }
  static void link_deployed(const Roots& r) {
    fs::create_directory_symlink(VELTO_DEFAULT_PINYIN_CACHES, r.pinyin / "cache");
    fs::create_directory_symlink(VELTO_DEFAULT_SHAPE_CACHES, r.shape / "cache");
  }

  void SetUp() override {
    if (!fs::exists(VELTO_DEFAULT_GRAMMAR)) GTEST_SKIP() << "no default grammar in this build";
  }
  void TearDown() override {
    for (std::uint64_t h : handles_) EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
  }

  std::uint64_t open_pinyin(const Roots& r) {
    return open(r.pinyin, VELTO_MOBILE_OPEN_FORCE_PINYIN, {});
  }
  std::uint64_t open_shape(const Roots& r) { return open(r.shape, VELTO_MOBILE_OPEN_FORCE_SHAPE, r.pinyin); }

  std::uint64_t open(const fs::path& root, std::uint32_t flags, const fs::path& pinyin) {
    std::uint64_t handle = 0;
    EXPECT_EQ(c_session_fixture::open_session(root, flags, &handle, {}, pinyin), VELTO_MOBILE_OK) << last_error();
    if (handle != 0) handles_.push_back(handle);
    return handle;
  }

  // What a root that builds its own caches types: computed once.
  struct Reference {
    std::vector<std::string> shape_inputs;
    std::vector<Page> pinyin;
    std::vector<Page> shape;
    std::vector<std::string> own_pinyin_files;  // what that root built
  };
  const Reference& reference() {
    static const Reference made = [this] {
      const Roots own = user_root("own");
      Reference out;
      const std::uint64_t p = open_pinyin(own);
      out.pinyin = type_all(p, pinyin_inputs());
      const std::uint64_t s = open_shape(own);
      out.shape_inputs = shape_inputs(s);
      out.shape = type_all(s, out.shape_inputs);
      out.own_pinyin_files = derived_files(own.pinyin);
      return out;
    }();
    return made;
  }

  // Opens both profiles of `r` and checks that they type as the reference.
  void expect_typing_as_reference(const Roots& r) {
    const Reference& expected = reference();
    const std::uint64_t p = open_pinyin(r);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(type_all(p, pinyin_inputs()), expected.pinyin);
    const std::uint64_t s = open_shape(r);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(type_all(s, expected.shape_inputs), expected.shape);
  }

  std::vector<std::uint64_t> handles_;
};

TEST_F(DeployedCaches, AFreshRootReadsThemWritesNoneAndTypesAsARootWithItsOwn) {
  const Reference& expected = reference();
  ASSERT_GT(expected.shape.size(), 300u);
  // The reference root built every derived file itself.
  EXPECT_TRUE(has_file_ending(expected.own_pinyin_files, "grammar-compact-v1.bin"));
  EXPECT_TRUE(has_file_ending(expected.own_pinyin_files, table_cache_file("morla-full-pinyin.vlx", ".tables-v1")));

  // What the fresh root is to read: every derived file of both profiles,
  // the imported Wubi table's cache among them.
  std::vector<std::string> deployed_shape;
  for (const auto& entry : fs::recursive_directory_iterator(VELTO_DEFAULT_SHAPE_CACHES)) {
    if (entry.is_regular_file()) deployed_shape.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(has_file_ending(deployed_shape, table_cache_file("bundled/wubi86-js60.mb", ".source-v1")));
  EXPECT_TRUE(has_file_ending(deployed_shape, wubi_mixed_file()));

  const Roots fresh = user_root("fresh");
  link_deployed(fresh);
  const auto derivations = vl_mobile::runtime::testing::shape_sentence_derivations();
  const auto builds = vl_mobile::runtime::testing::source_table_builds();
  expect_typing_as_reference(fresh);
  EXPECT_EQ(vl_mobile::runtime::testing::shape_sentence_derivations(), derivations);
  EXPECT_EQ(vl_mobile::runtime::testing::source_table_builds(), builds);
  EXPECT_EQ(derived_files(fresh.pinyin), std::vector<std::string>{});
  EXPECT_EQ(derived_files(fresh.shape), std::vector<std::string>{});
}

// One deployed file damaged at a time: flipped bytes where a checksum
// covers them, a cut where only the layout is checked on opening.
TEST_F(DeployedCaches, ADamagedOneIsRefusedAndTheSessionBuildsItsOwn) {
  struct Case {
    std::string_view profile;
    std::string ending;  // the file's name ends so
    bool cut;
    std::string rebuilt;  // what the user root then holds
  };
  const std::string pinyin_tables = table_cache_file("morla-full-pinyin.vlx", ".tables-v1");
  const Case cases[] = {
      {"pinyin", "grammar-compact-v1.bin", false, "grammar-compact-v1.bin"},
      {"pinyin", pinyin_tables, false, pinyin_tables},
      {"shape", ".vlx", true, ".vlx"},
      {"shape", "-v5.tables-v1", false, ".vlx"},
      {"shape", wubi_mixed_file(), false, wubi_mixed_file()},
      {"shape", ".source-v1", false, ".source-v1"},
  };
  (void)reference();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.ending);
    const Roots r = user_root("damaged-" + std::to_string(round++));
    // A system tree of its own, holding copies of the deployed caches.
    const fs::path system = r.pinyin.parent_path() / "system";
    copy_tree(VELTO_DEFAULT_PINYIN_CACHES, system / "pinyin");
    copy_tree(VELTO_DEFAULT_SHAPE_CACHES, system / "shape");
    fs::create_directory_symlink(system / "pinyin", r.pinyin / "cache");
    fs::create_directory_symlink(system / "shape", r.shape / "cache");
    const fs::path deployed = system / c.profile;
    bool damaged = false;
    for (const auto& entry : fs::recursive_directory_iterator(deployed)) {
      if (!entry.is_regular_file() || !entry.path().string().ends_with(c.ending)) continue;
      const auto size = fs::file_size(entry.path());
      ASSERT_GT(size, 4096u);
      if (c.cut) {
        fs::resize_file(entry.path(), size / 2);
      } else {
        std::fstream f(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(size / 2));
        const char byte = static_cast<char>(f.get());
        f.seekp(static_cast<std::streamoff>(size / 2));
        f.put(static_cast<char>(byte ^ 0x5A));
      }
      damaged = true;
    }
    ASSERT_TRUE(damaged);
    expect_typing_as_reference(r);
    const fs::path profile = c.profile == "pinyin" ? r.pinyin : r.shape;
    EXPECT_TRUE(has_file_ending(derived_files(profile), c.rebuilt));
    for (std::uint64_t h : handles_) EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
    handles_.clear();
  }
}

// The user's own grammar text and pinyin index (copies: same words, another
// file): the deployed grammar caches, sentence index and mixed lexicon were
// made from other files and are not used.
TEST_F(DeployedCaches, OnesMadeFromOtherDataAreNotUsed) {
  (void)reference();
  const Roots r = user_root("stale");
  link_deployed(r);
  for (const fs::path& link : {r.pinyin / "models" / "morla-grammar-v1.tsv",
                              r.pinyin / "tables" / fs::path(VELTO_DEFAULT_PINYIN_VLX).filename()}) {
    const fs::path target = fs::read_symlink(link);
    fs::remove(link);
    fs::copy_file(target, link);
  }
  const auto derivations = vl_mobile::runtime::testing::shape_sentence_derivations();
  expect_typing_as_reference(r);
  EXPECT_EQ(vl_mobile::runtime::testing::shape_sentence_derivations(), derivations + 1);
  const std::vector<std::string> pinyin = derived_files(r.pinyin);
  EXPECT_TRUE(has_file_ending(pinyin, "grammar-compact-v1.bin"));
  const std::vector<std::string> shape = derived_files(r.shape);
  EXPECT_TRUE(has_file_ending(shape, ".vlx"));
  EXPECT_TRUE(has_file_ending(shape, wubi_mixed_file()));
}

// The user's own copy of the Wubi table (the same bytes, another file, as a
// package manager lays it down anew): the deployed table cache is taken for
// its bytes, and the root keeps it under the copy's identity, so that the
// next open reads its own file and writes nothing.
TEST_F(DeployedCaches, TheTableCacheServesACopyOfTheDeployedTable) {
  (void)reference();
  const Roots r = user_root("copied-table");
  link_deployed(r);
  const fs::path table = r.shape / "tables" / "bundled" / fs::path(VELTO_DEFAULT_SHAPE_TABLE).filename();
  const fs::path target = fs::canonical(table);
  fs::remove(table);
  fs::copy_file(target, table);
  const auto builds = vl_mobile::runtime::testing::source_table_builds();
  expect_typing_as_reference(r);
  EXPECT_EQ(vl_mobile::runtime::testing::source_table_builds(), builds) << "the deployed file was taken";
  const std::vector<std::string> written = derived_files(r.shape);
  EXPECT_EQ(written, std::vector<std::string>{table_cache_file("bundled/wubi86-js60.mb", ".source-v1")});
  for (std::uint64_t h : handles_) EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
  handles_.clear();

  const auto before = fs::last_write_time(r.shape / "user-data" / "cache" / written.front());
  expect_typing_as_reference(r);
  EXPECT_EQ(derived_files(r.shape), written);
  EXPECT_EQ(fs::last_write_time(r.shape / "user-data" / "cache" / written.front()), before);
}

// The add-on and the settings program name the shipped table as their
// lists show it, by the link tables/wubi86-js60.mb beside bundled/, while
// the deployed caches were built for bundled/wubi86-js60.mb: the same file,
// so the same caches, and nothing is built or written.
TEST_F(DeployedCaches, ATableNamedByItsLinkReadsThemToo) {
  const Reference& expected = reference();
  const Roots r = user_root("by-link");
  link_deployed(r);
  const auto builds = vl_mobile::runtime::testing::source_table_builds();
  std::uint64_t h = 0;
  ASSERT_EQ(c_session_fixture::open_session(r.shape, VELTO_MOBILE_OPEN_FORCE_SHAPE, &h, "wubi86-js60.mb", r.pinyin),
            VELTO_MOBILE_OK)
      << last_error();
  handles_.push_back(h);
  EXPECT_EQ(type_all(h, expected.shape_inputs), expected.shape);
  EXPECT_EQ(vl_mobile::runtime::testing::source_table_builds(), builds) << "the table was read anew";
  EXPECT_EQ(derived_files(r.shape), std::vector<std::string>{});
}

// Every file under a root's cache directory with its inode and
// modification time: a file written anew changes one of them.
std::map<std::string, std::pair<std::uint64_t, std::int64_t>> file_stamps(const fs::path& profile) {
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> out;
  const fs::path cache = profile / "user-data" / "cache";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (!it->is_regular_file() || ::stat(it->path().c_str(), &st) != 0) continue;
    out[fs::relative(it->path(), cache).string()] = {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// A table the user imported beside the Wubi table whose caches were
// deployed, whole sentences on for both: switched back and forth, four
// opens each, the imported table keeps its own files and the Wubi table's
// opens write and remove none; once each has opened twice (a table's second
// open writes its sentence index's table cache) no file changes.
TEST_F(DeployedCaches, SwitchingBetweenAnImportedAndTheDeployedTableRebuildsNothing) {
  (void)reference();
  const Roots r = user_root("switching");
  link_deployed(r);
  const std::string imported = "managed/mine.mb";
  runtime_fixture::write_text(r.shape / "tables" / imported,
                              table_fixtures::mb_image(table_fixtures::table_of(
                                  "abcdefghijklmnopqrstuvwxy", {{"khkg", "中", 0}, {"lgyi", "国", 0}, {"wqiy", "你", 0},
                                                                {"vbg", "好", 0}, {"khlg", "中国", 0}, {"wqvb", "你好", 0}})));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a table imported earlier
  // The first candidate of `code` in a session of the table given.
  const auto first = [&](std::string_view table, std::string_view code) {
    std::uint64_t h = 0;
    if (c_session_fixture::open_session(r.shape, VELTO_MOBILE_OPEN_FORCE_SHAPE, &h, table, r.pinyin) != 0) {
      ADD_FAILURE() << table << ": " << last_error();
      return std::string();
    }
    action_record::Record last;
    for (char c : code) last = action_record::character(h, static_cast<unsigned char>(c));
    EXPECT_EQ(velto_mobile_session_close(h), VELTO_MOBILE_OK);
    return last.candidates.empty() ? std::string() : last.candidates.front().second;
  };
  const std::string shipped = "bundled/wubi86-js60.mb";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(first(imported, "khlg"), "中国");
    EXPECT_EQ(first(shipped, "wqvb"), "你好");
  }
  const auto settled = file_stamps(r.shape);
  EXPECT_TRUE(has_file_ending(derived_files(r.shape), table_cache_file(imported, ".source-v1")));
  EXPECT_EQ(std::count_if(settled.begin(), settled.end(), [](const auto& f) { return f.first.ends_with(".codes"); }), 1);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(first(imported, "khlg"), "中国");
    EXPECT_EQ(file_stamps(r.shape), settled) << "after the imported table, round " << round;
    EXPECT_EQ(first(shipped, "wqvb"), "你好");
    EXPECT_EQ(file_stamps(r.shape), settled) << "after the deployed table, round " << round;
  }
}

}  // namespace
