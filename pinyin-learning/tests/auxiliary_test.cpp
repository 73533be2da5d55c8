/*
 * Exercises importing a custom auxiliary table into the managed tables directory and loading a
 * table for a session. Import turns the given bytes into normalised text and stores it under a
 * name made from that text's fingerprint; the returned relative path is what the settings carry to
 * the load. The load tests cover switched-off settings, built-in kinds, custom files and the cache
 * in front of them. Tests work in scratch directories named after their case, but the cache
 * outlives a single load, so the order of loads within a test matters.
 */
#include "velto/pinyin_learning/auxiliary.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velto/base/testing/scratch.hpp"
#include "velto/config/config_error.hpp"
#include "velto/user_data/store.hpp"

using namespace vl_pinyin_learning;
namespace fs = std::filesystem;

namespace {

using vl_base::testing::read_text;
using vl_base::testing::write_text;

fs::path scratch_directory(const std::string& name) { return vl_base::testing::scratch_dir("auxiliary", name); }

// Sets access and modification time to a whole second. A failed ASSERT returns from this helper
// alone; the calling test goes on and is marked as failed.
void set_mtime(const fs::path& path, long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The name is not checked here, so custom("") builds settings that fail their own validation,
// which one load test relies on.
vl_config::PinyinAuxiliaryConfig custom(std::string file) {
  vl_config::PinyinAuxiliaryConfig settings;
  settings.enabled = true;
  settings.table = vl_config::PinyinAuxiliaryTable::custom;
  settings.custom_file = std::move(file);
  return settings;
}

constexpr std::string_view kTable = "# 我的辅助码\n好\tnz\n中\tkh\n好\tvb\n";
// What kTable must become: the comment is gone, 中 sorts before 好, and the codes of 好 are in order.
constexpr std::string_view kNormalised = "中\tkh\n好\tnz\n好\tvb\n";

}  // namespace

TEST(AuxiliaryImport, StoresTheNormalisedTextUnderItsFingerprintOnce) {
  const fs::path tables = scratch_directory("import") / "pinyin" / "tables";
  auto first = auxiliary::import_table(tables, kTable);
  ASSERT_TRUE(first) << first.error();
  // The fingerprint is taken from the normalised text, not from the imported bytes; that is why
  // differently written inputs can share a name.
  const std::string name = "auxiliary/" + vl_user_data::table_fingerprint(kNormalised) + ".tsv";
  EXPECT_EQ(*first, (auxiliary::ImportResult{name, 2, 3}));
  EXPECT_EQ(read_text(tables / name), kNormalised);
  struct stat before {};
  ASSERT_EQ(::stat((tables / name).c_str(), &before), 0);

  // Another order and other comments name the same stored table; nothing is
  // written again.
  auto second = auxiliary::import_table(tables, "\xEF\xBB\xBF好\tvb\r\n中\tkh\n好\tnz\n好\tvb\n# 另一份注释\n");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  struct stat after {};
  ASSERT_EQ(::stat((tables / name).c_str(), &after), 0);
  // An unchanged inode shows that the file was not replaced by a new one, which equal contents
  // alone would not reveal.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Exactly one directory entry also rules out a leftover temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(tables / "auxiliary"), fs::directory_iterator()), 1);
}

TEST(AuxiliaryImport, RefusesAStrayFileUnderTheSameName) {
  const fs::path tables = scratch_directory("stray") / "tables";
  const fs::path target = tables / "auxiliary" / (vl_user_data::table_fingerprint(kNormalised) + ".tsv");
  write_text(target, "someone else's bytes");
  auto result = auxiliary::import_table(tables, kTable);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "受管目录已有同名但不同内容的辅助码文件，未覆盖");
  EXPECT_EQ(read_text(target), "someone else's bytes");

  // Same length, other bytes: still refused.
  write_text(target, std::string(kNormalised.size(), 'x'));
  EXPECT_FALSE(auxiliary::import_table(tables, kTable));
}

TEST(AuxiliaryImport, RefusesADirectoryLinkedOutsideTheTables) {
  const fs::path root = scratch_directory("link");
  const fs::path tables = root / "tables";
  fs::create_directories(tables);
  fs::create_directories(root / "elsewhere");
  // The link sits inside the tables directory but leads out of it, so checking the path by its
  // spelling would not notice. The empty target afterwards shows that the refusal comes before any
  // write.
  fs::create_directory_symlink(root / "elsewhere", tables / "auxiliary");
  auto result = auxiliary::import_table(tables, kTable);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "辅助码目录不能指向受管目录之外");
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST(AuxiliaryImport, RefusalsLeaveNoFile) {
  const fs::path root = scratch_directory("refusals");
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The second case expects the message about UTF-8 and no line number, so the encoding of the
  // whole text is checked before its lines are parsed.
  const Case cases[] = {
      {std::string(kMaxAuxiliaryTableBytes + 1, '#'), "辅助码文件不得超过 4 MiB"},
      {"好\tab\n\xFF\n", "辅助码文件必须是 UTF-8 文本"},
      {"好\tab\n中\tk h\n", "第 2 行：辅码必须是 1-2 个小写 a-z，不接受拼音或词频列"},
      {"# nothing\n", "辅助码表没有有效记录"},
  };
  for (const Case& c : cases) {
    auto result = auxiliary::import_table(root / "tables", c.bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
  // The directory must not exist after four refusals: it may be created once a text has passed,
  // not before.
  EXPECT_FALSE(fs::exists(root / "tables"));

  // A tables path through a regular file: the system's text.
  write_text(root / "file", "x");
  auto blocked = auxiliary::import_table(root / "file" / "tables", kTable);
  ASSERT_FALSE(blocked);
  // The wording comes from the system and may differ between platforms, so the test asks just for
  // some text.
  EXPECT_FALSE(blocked.error().empty());
}

TEST(AuxiliaryImport, AFileOfExactlyTheLimitIsAccepted) {
  const fs::path tables = scratch_directory("limit") / "tables";
  std::string bytes = "好\tab\n#";
  // The last line is an open comment, and resize pads it with "x" up to the limit without adding a
  // record.
  bytes.resize(kMaxAuxiliaryTableBytes, 'x');
  auto result = auxiliary::import_table(tables, bytes);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->pairs, 1u);
}

TEST(AuxiliaryLoad, NothingWhenOffOrTheSchemeTakesNoCodes) {
  const fs::path tables = scratch_directory("off") / "tables";
  // The named file does not exist, so a load that tried to read it would fail. Success with a null
  // table shows that both switches are tested before the file is touched.
  auto settings = custom("auxiliary/missing.tsv");
  settings.enabled = false;
  auto off = auxiliary::load_for_session(settings, true, tables);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, nullptr);
  settings.enabled = true;
  auto no_scheme = auxiliary::load_for_session(settings, false, tables);
  ASSERT_TRUE(no_scheme);
  EXPECT_EQ(*no_scheme, nullptr);
}

TEST(AuxiliaryLoad, BuiltInKindsAndValidation) {
  const fs::path tables = scratch_directory("builtin") / "tables";
  vl_config::PinyinAuxiliaryConfig settings;
  settings.enabled = true;
  settings.table = vl_config::PinyinAuxiliaryTable::wubi_first_two;
  auto wubi = auxiliary::load_for_session(settings, true, tables);
  ASSERT_TRUE(wubi) << wubi.error();
  ASSERT_NE(*wubi, nullptr);
  EXPECT_EQ((*wubi)->reverse_lookup_code("中"), "kh");

  settings.table = vl_config::PinyinAuxiliaryTable::flypy;
  auto flypy = auxiliary::load_for_session(settings, true, tables);
  ASSERT_FALSE(flypy);
  EXPECT_EQ(flypy.error(), "本版本未附带内置辅助码表 flypy，请导入自定义辅助码");

  // Custom without a file fails the settings' own validation.
  auto invalid = auxiliary::load_for_session(custom(""), true, tables);
  ASSERT_FALSE(invalid);
  // Compares with the message validate() gives rather than a fixed text, so the wording can change
  // in one place.
  EXPECT_EQ(invalid.error(), custom("").validate().error().message());
}

TEST(AuxiliaryLoad, CustomTablesAreCheckedAndCached) {
  const fs::path tables = scratch_directory("custom") / "tables";
  auto imported = auxiliary::import_table(tables, kTable);
  ASSERT_TRUE(imported);
  auto first = auxiliary::load_for_session(custom(imported->relative_path), true, tables);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ((*first)->reverse_lookup_code("好"), "nz/vb");
  auto again = auxiliary::load_for_session(custom(imported->relative_path), true, tables);
  ASSERT_TRUE(again);
  // The same address means the same object; a second parse would have made a new one while first
  // is still held.
  EXPECT_EQ(again->get(), first->get());  // served from the cache

  // Rewritten in place with a new time: read anew.
  const fs::path file = tables / imported->relative_path;
  write_text(file, "好\tzz\n");
  // Sets a time far in the past, so it differs from the import's even when both writes fall within
  // one clock tick.
  set_mtime(file, 1'000'000);
  auto rewritten = auxiliary::load_for_session(custom(imported->relative_path), true, tables);
  ASSERT_TRUE(rewritten) << rewritten.error();
  // first still owns the old table, so its address cannot be reused and the comparison is
  // reliable.
  EXPECT_NE(rewritten->get(), first->get());
  EXPECT_EQ((*rewritten)->reverse_lookup_code("好"), "zz");
}

TEST(AuxiliaryLoad, KeepsTheTwoLatestCustomTables) {
  const fs::path tables = scratch_directory("evict") / "tables";
  std::vector<std::string> files;
  // These names hold no fingerprint, and the files are written directly: loading does not depend
  // on a previous import.
  for (std::string_view code : {"aa", "bb", "cc"}) {
    files.push_back("auxiliary/t" + std::string(code) + ".tsv");
    write_text(tables / files.back(), "好\t" + std::string(code) + "\n");
  }
  // The tables stay alive here, so a re-read table is a new object at a
  // new address: the allocator cannot hand out a live table's storage.
  std::vector<std::shared_ptr<const AuxiliaryTable>> loaded;
  for (const auto& f : files) {
    auto t = auxiliary::load_for_session(custom(f), true, tables);
    ASSERT_TRUE(t) << t.error();
    loaded.push_back(*t);
  }
  // Hits do not reorder the cache: after aa, bb, cc it holds bb and cc.
  EXPECT_EQ(*auxiliary::load_for_session(custom(files[2]), true, tables), loaded[2]);
  EXPECT_EQ(*auxiliary::load_for_session(custom(files[1]), true, tables), loaded[1]);
  // The evicted file has to come last. Loading it adds a table to the full cache and pushes one
  // out, which would spoil the two hits checked above.
  auto reread = auxiliary::load_for_session(custom(files[0]), true, tables);
  ASSERT_TRUE(reread);
  EXPECT_NE(*reread, loaded[0]);
  EXPECT_EQ((*reread)->reverse_lookup_code("好"), "aa");
}

TEST(AuxiliaryLoad, CustomFileRefusals) {
  const fs::path root = scratch_directory("custom-refusals");
  const fs::path tables = root / "tables";
  write_text(root / "outside.tsv", "好\tab\n");
  fs::create_directories(tables / "auxiliary");
  // The link's target is a valid table, so the refusal can come from its location alone.
  fs::create_symlink(root / "outside.tsv", tables / "auxiliary" / "escape.tsv");
  fs::create_directories(tables / "auxiliary" / "dir.tsv");
  write_text(tables / "auxiliary" / "bad.tsv", "好\tab\n好\tABC\n");
  write_text(tables / "auxiliary" / "latin1.tsv", "好\tab\n\xE9\tab\n");
  // One byte over the limit. The text is all comment, so the message shows that the size is
  // refused before the content is parsed.
  write_text(tables / "auxiliary" / "big.tsv", std::string(kMaxAuxiliaryTableBytes + 1, '#'));

  const auto error = [&](const std::string& file) {
    auto t = auxiliary::load_for_session(custom(file), true, tables);
    return t ? std::string("ok") : t.error();
  };
  EXPECT_EQ(error("auxiliary/escape.tsv"), "辅助码文件不能指向受管目录之外");
  EXPECT_EQ(error("auxiliary/dir.tsv"), "辅助码必须是普通文件");
  EXPECT_EQ(error("auxiliary/bad.tsv"), "第 2 行：辅码必须是 1-2 个小写 a-z，不接受拼音或词频列");
  EXPECT_EQ(error("auxiliary/latin1.tsv"), "辅助码必须是 UTF-8 文本：内容不是合法的 UTF-8");
  EXPECT_EQ(error("auxiliary/big.tsv"), "辅助码必须是小于等于 4 MiB 的普通文件");
  // Only the start is compared, which leaves the rest of the message open.
  EXPECT_TRUE(error("auxiliary/missing.tsv").starts_with("自定义辅助码文件不存在："));
  // With the tables directory itself absent the message names the directory, not the file, so the
  // directory is looked at first.
  auto no_root = auxiliary::load_for_session(custom("auxiliary/x.tsv"), true, root / "none");
  ASSERT_FALSE(no_root);
  EXPECT_TRUE(no_root.error().starts_with("无法读取辅助码目录："));
}
