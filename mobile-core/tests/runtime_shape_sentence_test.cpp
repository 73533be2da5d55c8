// Loading the shape sentence index on scratch profiles: derivation, the
// cached file and its key, pruning, and every way the loader gives up.
#include <gtest/gtest.h>

#include "runtime/shape_sentence_loading.hpp"
#include "runtime_fixture.hpp"
#include "velto/base/sha256.hpp"

namespace rt = vl_mobile::runtime;
using runtime_fixture::read_text;
using runtime_fixture::scratch_dir;
using runtime_fixture::set_mtime;
using runtime_fixture::write_text;
using vl_engine::index::Index;

namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits, of which only the first sixteen, 0123456789abcdef, appear in the cache
// keys and file names expected below.
const std::string kFingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A shape table with single-character codes and one word of its own.
Index shape_table(bool with_singles = true) {
  vl_table::mb::Table t;
  t.alphabet = "abcdefghijklmnopqrstuvwxyz";
  // Passing false leaves khlg as the only row, a word of two characters, so the table offers no
  // code for a single character.
  if (with_singles) {
    t.entries = {{"khkg", "中", 0}, {"lgyi", "国", 0}, {"wqiy", "你", 0}, {"vbg", "好", 0}};
  }
  // khlg joins the first two letters of khkg and of lgyi, the same pattern the derived wqvb for 你好
  // follows from wqiy and vbg.
  t.entries.push_back({"khlg", "中国", 0});
  return Index::build(std::move(t));
}

// Compiles the pinyin index into the place under root where the loader looks for it. A test that
// needs a known cache key must set the file's time afterwards, since writing gives it the current
// one.
void write_pinyin(const fs::path& root, std::uint32_t weight = 10) {
  const fs::path path = root / "tables" / "morla-full-pinyin.vlx";
  fs::create_directories(path.parent_path());
  // Four characters and two words, six rows in all. Each can be coded from the full shape table,
  // which is why the loader's messages below count 6 entries and 4 single codes.
  const std::vector<vl_index_cache::EntryRow> rows = {
      {"zhong", "中", weight}, {"guo", "国", weight}, {"ni", "你", weight}, {"hao", "好", weight},
      {"zhongguo", "中国", weight}, {"nihao", "你好", weight}};
  auto image = vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz", "Morla全拼", "", rows,
                                               vl_index_cache::Digest{}, std::nullopt);
  write_text(path, image.value());
}

fs::path pinyin_file(const fs::path& root) { return root / "tables" / "morla-full-pinyin.vlx"; }

// What one load gave: the index, null when the loader gave up, the text it printed to stderr, and
// how many derivations ran during that call.
struct Load {
  rt::SharedIndex index;
  std::string err;
  std::uint64_t derived = 0;
};

// Runs the loader with stderr captured, so tests can check its messages as well as its result.
// Captures cannot nest in gtest, so a test must not hold one of its own around this call.
Load load(const rt::RuntimeLayout& own, const rt::RuntimeLayout& pinyin, const Index& table,
          const std::string& fingerprint = kFingerprint) {
  // The counter keeps running across loads, so only the difference over this call tells a
  // derivation (1) from a cache hit or a refusal (0).
  const auto before = rt::testing::shape_sentence_derivations();
  ::testing::internal::CaptureStderr();
  Load out;
  out.index = rt::load_shape_sentence_index(own, pinyin, table, fingerprint);
  out.err = ::testing::internal::GetCapturedStderr();
  out.derived = rt::testing::shape_sentence_derivations() - before;
  return out;
}

// Lists every entry of the directory, whatever its extension. Directory iteration has no fixed
// order, so the names are sorted; callers that take front() rely on the index file being the only
// entry at that point.
std::vector<std::string> vlx_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ShapeSentenceLoading, CacheKeyNamesTheTableAndThePinyinRevision) {
  // The parts are sixteen fingerprint digits, the file size, then the modification time in
  // nanoseconds: 1700000000 seconds and 123456789 nanoseconds run together as 1700000000123456789.
  EXPECT_EQ(rt::shape_sentence_cache_key(kFingerprint, rt::IndexRevision{1'700'000'000'123'456'789ULL, 4096}),
            "0123456789abcdef-4096-1700000000123456789-p2-v5");
  // Without a revision the word unknown stands in place of both size and time.
  EXPECT_EQ(rt::shape_sentence_cache_key(kFingerprint, std::nullopt), "0123456789abcdef-unknown-p2-v5");
  // A fingerprint shorter than sixteen characters is used whole, without padding.
  EXPECT_EQ(rt::shape_sentence_cache_key("abc", std::nullopt), "abc-unknown-p2-v5");
}

TEST(ShapeSentenceLoading, DerivesOnceThenHitsTheCache) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  // Fixes the time at 1700000000 seconds and 5 nanoseconds, so the key built below must end its
  // time in 0000000005; a loss of nanoseconds would show.
  set_mtime(pinyin_file(root), 1'700'000'000, 5);
  const rt::RuntimeLayout own(root);
  const Index table = shape_table();

  const Load first = load(own, own, table);
  ASSERT_NE(first.index, nullptr) << first.err;
  EXPECT_EQ(first.derived, 1U);
  // Only the start is compared, because the elapsed time that follows differs from run to run.
  EXPECT_TRUE(first.err.starts_with("[velto] 形码智能整句索引已生成：单字码 4 个，词条 6 条，用时 ")) << first.err;
  EXPECT_FALSE(first.index->singles.empty());  // a full index
  EXPECT_TRUE(first.index->contains("khlg", "中国"));
  // The shape table has no row for 你好. The word comes from the pinyin index and its code from the
  // table's single characters: wq from wqiy and vb from vbg.
  EXPECT_TRUE(first.index->contains("wqvb", "你好"));

  const std::string key = "0123456789abcdef-" + std::to_string(fs::file_size(pinyin_file(root))) +
                          "-1700000000000000005-p2-v5";
  const fs::path file = own.shape_sentence_cache_dir() / (key + ".vlx");
  ASSERT_TRUE(fs::is_regular_file(file));
  const auto mapped = vl_index_cache::MappedIndex::open_deployed(file).value();
  // The file also carries its key inside, as the SHA-256 of the key text, so its identity does not
  // rest on the name alone.
  EXPECT_EQ(mapped.view().source_digest(), vl_base::sha256(key));

  const Load second = load(own, own, table);
  ASSERT_NE(second.index, nullptr);
  EXPECT_EQ(second.derived, 0U);
  // The whole text is compared: a hit with nothing to prune prints this one line and no more.
  EXPECT_EQ(second.err, "[velto] 形码智能整句索引命中缓存：6 条\n");
}

TEST(ShapeSentenceLoading, ACachedFileReadsItsTablesInPlaceAndRebuildsADamagedTableCache) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  const rt::RuntimeLayout own(root);
  const Index table = shape_table();
  const Load derived = load(own, own, table);
  ASSERT_NE(derived.index, nullptr) << derived.err;
  const fs::path dir = own.shape_sentence_cache_dir();
  // Only the derivation has run so far, so the index file is the sole entry and front() is that
  // file.
  const fs::path file = dir / vlx_names(dir).front();
  const fs::path tables = rt::table_cache_path(dir, file.stem().string());
  EXPECT_FALSE(fs::exists(tables)) << "a derivation writes the index file only";
  write_text(dir / "0000000000000000-1-1-p2-v5.tables-v1", "x");  // another key's

  // The first hit writes the table cache and prunes the other key's; later
  // hits read it, with the tables a scan of the rows gives.
  for (int open = 0; open < 2; ++open) {
    const Load hit = load(own, own, table);
    ASSERT_NE(hit.index, nullptr);
    EXPECT_EQ(hit.derived, 0U);
    EXPECT_NE(hit.err.find("命中缓存：6 条"), std::string::npos) << hit.err;
    EXPECT_EQ(hit.index->full_code, derived.index->full_code);
    EXPECT_TRUE(std::ranges::equal(hit.index->singles, derived.index->singles));
    EXPECT_TRUE(hit.index->contains("khlg", "中国"));
  }
  ASSERT_TRUE(fs::is_regular_file(tables));
  EXPECT_FALSE(fs::exists(dir / "0000000000000000-1-1-p2-v5.tables-v1"));
  const std::string good = read_text(tables);

  std::string damaged = good;
  // Flips one bit and keeps the length, so the damage can be noticed only from the content.
  damaged.back() = static_cast<char>(damaged.back() ^ 0x20);
  write_text(tables, damaged);
  const Load rebuilt = load(own, own, table);
  ASSERT_NE(rebuilt.index, nullptr);
  // The index file itself is still sound, so its tables are rebuilt from it without a new
  // derivation.
  EXPECT_EQ(rebuilt.derived, 0U);
  EXPECT_NE(rebuilt.err.find("索引表缓存失配，重建"), std::string::npos) << rebuilt.err;
  EXPECT_EQ(rebuilt.index->full_code, derived.index->full_code);
  EXPECT_EQ(read_text(tables), good);
}

TEST(ShapeSentenceLoading, ANewPinyinRevisionDerivesAgainAndPrunesOtherFiles) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  set_mtime(pinyin_file(root), 1'700'000'000);
  const rt::RuntimeLayout own(root);
  const Index table = shape_table();
  ASSERT_NE(load(own, own, table).index, nullptr);
  const fs::path dir = own.shape_sentence_cache_dir();
  const auto old_names = vlx_names(dir);
  ASSERT_EQ(old_names.size(), 1U);

  // The content stays the same and only the time moves by one second. The key holds size and time,
  // not a digest of the pinyin file, so this alone forces a derivation.
  set_mtime(pinyin_file(root), 1'700'000'001);
  const Load touched = load(own, own, table);
  ASSERT_NE(touched.index, nullptr);
  EXPECT_EQ(touched.derived, 1U);
  EXPECT_TRUE(touched.err.starts_with("[velto] 清掉过期的形码整句索引：" + (dir / old_names[0]).string() + "\n"))
      << touched.err;
  // Two lines in this order: the old file is pruned first, then the new index is reported as
  // derived.
  EXPECT_EQ(std::count(touched.err.begin(), touched.err.end(), '\n'), 2);

  // Other .vlx files go; upper case and other extensions stay; a directory
  // that cannot be removed is reported and loading goes on.
  write_text(dir / "other.vlx", "x");
  write_text(dir / "KEEP.VLX", "x");
  write_text(dir / "notes.txt", "x");
  // The file inside makes old.vlx a directory that is not empty, which is what makes its removal
  // fail.
  write_text(dir / "old.vlx" / "inside", "x");
  const Load pruned = load(own, own, table);
  ASSERT_NE(pruned.index, nullptr);
  EXPECT_EQ(pruned.derived, 0U);
  EXPECT_NE(pruned.err.find("[velto] 清掉过期的形码整句索引：" + (dir / "other.vlx").string()), std::string::npos);
  // The expected text ends in a space because the system's reason follows, and its wording is left
  // unchecked.
  EXPECT_NE(pruned.err.find("[velto] 过期索引删不掉（不影响使用）：" + (dir / "old.vlx").string() + " "),
            std::string::npos);
  EXPECT_NE(pruned.err.find("命中缓存"), std::string::npos);
  const auto names = vlx_names(dir);
  EXPECT_NE(std::find(names.begin(), names.end(), "KEEP.VLX"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "other.vlx"), names.end());
}

TEST(ShapeSentenceLoading, ADamagedCurrentFileIsDerivedAnew) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  const rt::RuntimeLayout own(root);
  const Index table = shape_table();
  ASSERT_NE(load(own, own, table).index, nullptr);
  const fs::path file = own.shape_sentence_cache_dir() / vlx_names(own.shape_sentence_cache_dir()).front();
  const std::string good = read_text(file);

  // A layout that does not open, and a record that does not decode.
  std::string broken_record = good;
  // Bytes 196 to 199 all become 0xFF, so the length reads 4294967295, far past the end of the
  // file, while the file's size stays as it was.
  for (int i = 0; i < 4; ++i) broken_record[192 + 4 + i] = '\xFF';  // the first record's code length
  // No table cache exists in either round, since a derivation writes the index file only. The rows
  // must therefore be scanned, and that scan is what meets the broken record.
  for (const std::string& damaged : {good.substr(0, 100), broken_record}) {
    write_text(file, damaged);
    const Load again = load(own, own, table);
    ASSERT_NE(again.index, nullptr) << again.err;
    EXPECT_EQ(again.derived, 1U);
    EXPECT_NE(again.err.find("已生成"), std::string::npos) << again.err;
    // Deriving again from the same inputs gives the same bytes, so the repaired file can be
    // compared whole.
    EXPECT_EQ(read_text(file), good);
  }
}

// A hit checks the file's layout only: a damaged record that a hit never
// scans (its tables come from their cache) is met when the row is read.
TEST(ShapeSentenceLoading, AHitChecksTheLayoutOnlyAndARecordWhenItIsRead) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  const rt::RuntimeLayout own(root);
  const Index table = shape_table();
  ASSERT_NE(load(own, own, table).index, nullptr);
  const fs::path file = own.shape_sentence_cache_dir() / vlx_names(own.shape_sentence_cache_dir()).front();
  ASSERT_EQ(file.extension(), ".vlx");
  ASSERT_NE(load(own, own, table).index, nullptr);  // writes the table cache
  // The rest of the test depends on this file: without stored tables the next load would scan the
  // rows, meet the damage and derive again.
  ASSERT_TRUE(fs::is_regular_file(rt::table_cache_path(file.parent_path(), file.stem().string())));
  std::string broken_record = read_text(file);
  for (int i = 0; i < 4; ++i) broken_record[192 + 4 + i] = '\xFF';  // the first record's code length
  write_text(file, broken_record);
  const Load hit = load(own, own, table);
  ASSERT_NE(hit.index, nullptr) << hit.err;
  EXPECT_EQ(hit.derived, 0U);
  EXPECT_NE(hit.err.find("命中缓存：6 条"), std::string::npos) << hit.err;
  EXPECT_THROW((void)hit.index->entry(0), vl_engine::index::InvariantFailure);
  // The damage stays confined to row 0; the row after it still decodes.
  EXPECT_TRUE(hit.index->entry_at(1).has_value());
}

TEST(ShapeSentenceLoading, ThePinyinIndexComesFromThePinyinProfileElseTheOwnOne) {
  const fs::path shape_root = scratch_dir("shape-root");
  const fs::path pinyin_root = scratch_dir("pinyin-root");
  const rt::RuntimeLayout own(shape_root);
  const rt::RuntimeLayout pinyin(pinyin_root);
  const Index table = shape_table();

  // Neither root has a pinyin index yet, so the loader gives up and names both roots in its
  // message.
  const Load none = load(own, pinyin, table);
  EXPECT_EQ(none.index, nullptr);
  EXPECT_EQ(none.err, "[velto] 形码智能整句找不到拼音词库（形码根 " + shape_root.string() + "，拼音根 " +
                          pinyin_root.string() + "），开关不生效\n");

  // Now only the shape profile has one, and the loader falls back to it.
  write_pinyin(shape_root);
  const Load own_copy = load(own, pinyin, table);
  ASSERT_NE(own_copy.index, nullptr) << own_copy.err;

  // A garbage file under the pinyin profile is chosen first and cannot be
  // mapped; its revision gives a new key, so the earlier file is pruned.
  write_text(pinyin_file(pinyin_root), "not an index");
  const Load garbage = load(own, pinyin, table);
  EXPECT_EQ(garbage.index, nullptr);
  // The leading newline shows that this message is not the first line; the pruning notice comes
  // before it. The earlier index is thus already gone when the pinyin file turns out to be
  // unreadable.
  EXPECT_NE(garbage.err.find("\n[velto] 形码智能整句读不了拼音词库 " + pinyin_file(pinyin_root).string() + "："),
            std::string::npos)
      << garbage.err;
  EXPECT_EQ(std::count(garbage.err.begin(), garbage.err.end(), '\n'), 2);
}

TEST(ShapeSentenceLoading, ATableWithoutSingleCharacterCodesDerivesNothing) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  const rt::RuntimeLayout own(root);
  const Load empty = load(own, own, shape_table(false));
  EXPECT_EQ(empty.index, nullptr);
  // The loader gives up before a derivation is counted, although the pinyin index is present and
  // valid.
  EXPECT_EQ(empty.derived, 0U);
  EXPECT_EQ(empty.err, "[velto] 形码表里取不到单字编码，形码智能整句不生效\n");
}

TEST(ShapeSentenceLoading, ASelfSegmentingTableGetsAnExactQueryIndex) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  const rt::RuntimeLayout own(root);
  Index table = shape_table();
  // Set on the built index, whose rows stay those of the plain table, so the empty singles below
  // come from the profile and not from missing codes.
  table.self_segmenting_profile = vl_engine::self_segmenting::SelfSegmentingProfile::Ming;
  // The first pass starts without a stored file and the second runs after it; both must give an
  // index without singles.
  for (int open = 0; open < 2; ++open) {
    const Load loaded = load(own, own, table);
    ASSERT_NE(loaded.index, nullptr) << loaded.err;
    EXPECT_TRUE(loaded.index->singles.empty());
    EXPECT_TRUE(loaded.index->contains("khlg", "中国"));
  }
}

TEST(ShapeSentenceLoading, AFingerprintThatCannotNameAFileIsRefused) {
  const fs::path root = scratch_dir("shape-sentence");
  write_pinyin(root);
  const rt::RuntimeLayout own(root);
  // At twelve characters this is below the sixteen the key keeps, so the slashes and dots would
  // all reach the file name and lead the path out of the cache directory.
  const Load refused = load(own, own, shape_table(), "../../escape");
  EXPECT_EQ(refused.index, nullptr);
  EXPECT_EQ(refused.err, "[velto] 形码智能整句索引生成失败，开关不生效：码表标识不能用作文件名\n");
  // The refusal comes before anything is written; even the cache directory is not created.
  EXPECT_FALSE(fs::exists(own.shape_sentence_cache_dir()));
}
