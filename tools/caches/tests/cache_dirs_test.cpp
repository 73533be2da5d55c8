// The deploy tool's folders on their own: the swap of a new cache folder
// for the old one, both ways; what a killed run left, removed; the locks
// taken once per directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cache_dirs.hpp"
#include "velto/base/testing/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace dc = vl_deploy_caches;
using vl_base::testing::read_text;
using vl_base::testing::write_text;

fs::path scratch(std::string_view name) { return vl_base::testing::scratch_dir("cache-dirs", name); }

// Every file under `dir` (relative path) with its text; a directory as "/".
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string relative = e.path().lexically_relative(dir).string();
    out[relative] = e.is_directory() ? "/" : read_text(e.path());
  }
  return out;
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CacheDirs, ANewFolderTakesTheOldOnesPlaceEitherWay) {
  const std::map<std::string, std::string> fresh_files = {
      {"a", "new a"}, {"sub", "/"}, {"sub/b", "new b"}, {"d", "new d"}, {"deep", "/"}, {"deep/e", "new e"}};
  for (const dc::Swap how : {dc::Swap::Exchange, dc::Swap::ByEntries}) {
    SCOPED_TRACE(how == dc::Swap::Exchange ? "exchange" : "by entries");
    const fs::path profile = scratch("swap");
    write_text(profile / "tables" / "t.mb", "table");
    // The old cache: a file that stays, one in a kept folder, stale files
    // and a stale folder, and a name that turns from a file into a folder.
    write_text(profile / "cache" / "a", "old a");
    write_text(profile / "cache" / "sub" / "b", "old b");
    write_text(profile / "cache" / "sub" / "stale", "x");
    write_text(profile / "cache" / "gone" / "c", "x");
    write_text(profile / "cache" / "deep", "a file once");
    const fs::path fresh = profile / dc::new_cache_name(42);
    for (const auto& [name, text] : fresh_files) {
      if (text == "/") {
        fs::create_directories(fresh / name);
      } else {
        write_text(fresh / name, text);
      }
    }
    std::map<std::string, std::string> seen_between;
    auto replaced = dc::replace_cache_dir(profile, fresh, how, [&] { seen_between = contents(profile / "cache"); });
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    EXPECT_EQ(contents(profile / "cache"), fresh_files);
    EXPECT_EQ(names(profile), (std::vector<std::string>{"cache", "tables"})) << "nothing left beside it";
    // Once the new folder is in place every new file is there, whole.
    for (const auto& [name, text] : fresh_files) EXPECT_EQ(seen_between[name], text) << name;
  }
}

TEST(CacheDirs, AFirstCacheIsRenamedIntoPlace) {
  const fs::path profile = scratch("first");
  const fs::path fresh = profile / dc::new_cache_name(7);
  write_text(fresh / "a", "new a");
  bool between = false;
  ASSERT_TRUE(dc::replace_cache_dir(profile, fresh, dc::Swap::Exchange, [&] { between = true; }).has_value());
  EXPECT_EQ(contents(profile / "cache"), (std::map<std::string, std::string>{{"a", "new a"}}));
  EXPECT_EQ(names(profile), std::vector<std::string>{"cache"});
  EXPECT_TRUE(between);
}

TEST(CacheDirs, LeftoversOfKilledRunsAreRemovedAndOnlyThem) {
  const fs::path parent = scratch("leftovers");
  const fs::path pinyin = parent / "pinyin";
  const fs::path shape = parent / "shape";
  write_text(parent / ".velto-deploy-caches.123" / "pinyin" / "velto.toml", "");
  write_text(parent / ".velto-deploy-caches.notapid" / "kept", "");
  write_text(parent / "other" / "kept", "");
  write_text(pinyin / "cache" / "grammar", "current");
  write_text(pinyin / ".cache.new.5" / "grammar", "half copied");
  write_text(pinyin / ".cache.old.6" / "grammar", "half removed");
  write_text(pinyin / ".cache.new." / "kept", "");
  write_text(pinyin / "tables" / "t.vlx", "");
  // An older tool killed between its two renames: the old cache aside, the
  // new one complete beside it, no "cache".
  write_text(shape / ".cache.old.8" / "lexicon", "previous");
  write_text(shape / ".cache.new.8" / "lexicon", "next");
  const fs::path profiles[] = {pinyin, shape};
  EXPECT_EQ(dc::remove_leftovers(parent, profiles), 4U);
  EXPECT_EQ(names(parent), (std::vector<std::string>{".velto-deploy-caches.notapid", "other", "pinyin", "shape"}));
  EXPECT_EQ(names(pinyin), (std::vector<std::string>{".cache.new.", "cache", "tables"}));
  EXPECT_EQ(read_text(pinyin / "cache" / "grammar"), "current");
  EXPECT_EQ(names(shape), std::vector<std::string>{"cache"});
  EXPECT_EQ(read_text(shape / "cache" / "lexicon"), "previous");
}

TEST(CacheDirs, EachDirectoryIsLockedOnceAndAHeldOneIsWaitedFor) {
  const fs::path a = scratch("lock-a");
  const fs::path b = scratch("lock-b");
  fs::create_directories(b / "sub");
  // The same directory under two spellings: one lock, or the run would
  // wait for itself.
  const auto refuse_wait = [](const fs::path& dir) { throw std::runtime_error("waited for " + dir.string()); };
  std::optional<std::vector<vl_base::FileLock>> held;
  ASSERT_NO_THROW({
    auto locks = dc::lock_directories({b, a, b / "sub" / ".."}, refuse_wait);
    ASSERT_TRUE(locks.has_value()) << locks.error().message();
    EXPECT_EQ(locks->size(), 2U);
    held.emplace(std::move(*locks));
  });
  EXPECT_TRUE(fs::is_empty(a)) << "the directory itself is locked";

  std::optional<fs::path> waited;
  bool locked = false;
  std::thread other([&] {
    auto locks = dc::lock_directories({a}, [&](const fs::path& dir) {
      waited = dir;
      held.reset();  // the holder ends while the other waits
    });
    locked = locks.has_value();
  });
  other.join();
  EXPECT_EQ(waited, fs::canonical(a));
  EXPECT_TRUE(locked);

  auto missing = dc::lock_directories({a / "missing"}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().error_number, ENOENT);
}

}  // namespace
