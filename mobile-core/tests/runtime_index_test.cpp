// Index loading through real files, and the process-wide caches that share
// what was loaded.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "runtime/file_caches.hpp"
#include "runtime/index_loading.hpp"
#include "runtime_fixture.hpp"
#include "support/table_fixtures.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/session/session.hpp"

namespace vl_mobile::runtime {
namespace {

namespace fs = std::filesystem;
using runtime_fixture::hex_of;
using runtime_fixture::scratch_dir;
using runtime_fixture::set_mtime;
using runtime_fixture::write_text;
using runtime_fixture::write_vlx;

// ---------------------------------------------------------------- caches

TEST(FileObjectCache, KeepsTheTwoMostRecentlyUsed) {
  FileObjectCache<int> cache;
  // One revision serves all three entries, so only the path and the order of use decide what is
  // found.
  const IndexRevision r1{100, 1};
  auto a = std::make_shared<const int>(1);
  auto b = std::make_shared<const int>(2);
  auto c = std::make_shared<const int>(3);
  cache.put("a", r1, a);
  cache.put("b", r1, b);
  // A get counts as a use. Without this one, a would be the oldest entry and the next put would
  // push it out instead of b.
  EXPECT_EQ(cache.get("a", r1), a);  // a is now the most recent
  cache.put("c", r1, c);             // evicts b
  EXPECT_EQ(cache.get("b", r1), nullptr);
  EXPECT_EQ(cache.get("a", r1), a);
  EXPECT_EQ(cache.get("c", r1), c);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(FileObjectCache, RevisionsAndPaths) {
  FileObjectCache<int> cache;
  auto a = std::make_shared<const int>(1);
  auto a2 = std::make_shared<const int>(2);
  cache.put("dir/a", IndexRevision{100, 1}, a);
  // Another revision of the same path replaces the entry.
  cache.put("dir/a", IndexRevision{200, 1}, a2);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get("dir/a", IndexRevision{200, 1}), a2);
  // Paths compare component by component, never canonicalised.
  EXPECT_EQ(cache.get("dir//a", IndexRevision{200, 1}), a2);
  // The doubled slash above yields the same components, dir and a, but a leading "." is a
  // component of its own, so this spelling misses even though it names the same file.
  EXPECT_EQ(cache.get("./dir/a", IndexRevision{200, 1}), nullptr);
  // A get with a new revision drops the stale entry; no revision finds nothing.
  EXPECT_EQ(cache.get("dir/a", std::nullopt), nullptr);
  // The stored entry has revision 200, so asking with 300 shows that the file has changed; the
  // entry is removed at once and does not keep a place until it is pushed out.
  EXPECT_EQ(cache.get("dir/a", IndexRevision{300, 1}), nullptr);
  EXPECT_EQ(cache.size(), 0u);
  // An entry without a revision could never be checked against its file later, so put stores
  // nothing.
  cache.put("dir/a", std::nullopt, a);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(DeployedIndexRevision, FromTheFileAndNoneBeforeTheEpoch) {
  const auto dir = scratch_dir("revision");
  write_text(dir / "f", "12345");
  // The time is set by hand so that both parts of the revision are known: 5 bytes, and
  // 1,700,000,000 seconds plus 123 nanoseconds, joined into one count of nanoseconds.
  set_mtime(dir / "f", 1'700'000'000, 123);
  auto revision = deployed_index_revision(dir / "f");
  ASSERT_TRUE(revision.has_value());
  EXPECT_EQ(revision->len, 5u);
  EXPECT_TRUE(revision->modified_nanos == static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 123);
  // A time before the epoch has no unsigned nanosecond count, so the file gets no revision, just
  // like a missing one.
  set_mtime(dir / "f", -100);
  EXPECT_FALSE(deployed_index_revision(dir / "f").has_value());
  EXPECT_FALSE(deployed_index_revision(dir / "missing").has_value());
}

// ---------------------------------------------------------------- loading

TEST(LoadIndex, APinyinVlxIsSharedUntilTheFileChanges) {
  const auto dir = scratch_dir("shared");
  const fs::path vlx = dir / "p.vlx";
  write_vlx(vlx, 0x11);
  // A fixed modification time gives both loads the same revision, which is what lets the second
  // one find the first one's object.
  set_mtime(vlx, 1'700'000'000);
  auto first = load_index(vlx, true);
  auto second = load_index(vlx, true);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->index, second->index);  // two sessions, one object
  EXPECT_EQ(first->fingerprint, hex_of(0x11));
  // A touched file (new modification time) is loaded again.
  set_mtime(vlx, 1'700'000'001);
  auto third = load_index(vlx, true);
  ASSERT_TRUE(third.has_value());
  // The bytes and the length are unchanged, so the modification time alone forces the new load.
  // The first result is still held here, so its address cannot be reused and the pointers can be
  // compared.
  EXPECT_NE(third->index, first->index);
  // Shape sessions map and verify their own copy.
  auto shape = load_index(vlx, false);
  ASSERT_TRUE(shape.has_value());
  // The object differs but the fingerprint does not, because it comes from the digest in the
  // header and not from how the file was loaded.
  EXPECT_NE(shape->index, third->index);
  EXPECT_EQ(shape->fingerprint, hex_of(0x11));
}

TEST(LoadIndex, ThirdDeployedFileEvictsTheLeastRecentlyUsed) {
  const auto dir = scratch_dir("evict");
  // Keeping every result alive matters: if a's index were freed on eviction, a reload might land
  // at the same address and the comparison below would mean nothing.
  std::vector<LoadedIndex> loaded;
  for (const char* name : {"a.vlx", "b.vlx", "c.vlx"}) {
    write_vlx(dir / name, 1);
    loaded.push_back(*load_index(dir / name, true));
  }
  // After a, b and c the cache holds b and c. Loading a again pushes out b, so c is still there
  // for the next check; an extra load between these lines would change that.
  EXPECT_NE(load_index(dir / "a.vlx", true)->index, loaded[0].index);
  EXPECT_EQ(load_index(dir / "c.vlx", true)->index, loaded[2].index);
}

TEST(LoadIndex, TableFormsAndTheirFailures) {
  const auto dir = scratch_dir("forms");
  // A .mb with a same-stem .vlx: the fingerprint is the .vlx's source digest.
  write_text(dir / "p.mb", "not a table");
  write_vlx(dir / "p.vlx", 0x22);
  auto beside = load_index(dir / "p.mb", true);
  ASSERT_TRUE(beside.has_value()) << beside.error().message();
  EXPECT_EQ(beside->fingerprint, hex_of(0x22));
  // The two rows are the fixture's defaults in p.vlx; the .mb holds no table at all, so they
  // cannot have come from it.
  EXPECT_EQ(beside->index->row_count(), 2u);

  struct Case {
    const char* what;
    fs::path table;
    bool pinyin;
    RuntimeErrorKind kind;
    // Only the start of the message is compared, since some messages go on with a detail that
    // depends on the cause.
    std::string message_start;
  };
  write_text(dir / "lonely.mb", "x");
  // This pair is used twice: a pinyin session stops at the damaged .vlx, while a shape session
  // passes it over and fails on the one-byte .mb instead.
  write_text(dir / "broken.mb", "x");
  write_text(dir / "broken.vlx", "VELTOVLX but not much else");
  write_text(dir / "upper.VLX", "x");
  write_text(dir / "container.lz", "VLLINGZ2 and a body");
  const Case cases[] = {
      {"pinyin .mb without a deployed index", dir / "lonely.mb", true, RuntimeErrorKind::DeployedIndexMissing,
       "移动端拼音必须使用已部署 VLX，未找到或无法打开 " + (dir / "lonely.mb").string() + " 的索引侧车"},
      {"pinyin .mb whose deployed index is damaged", dir / "broken.mb", true, RuntimeErrorKind::IndexMapping,
       "索引映射失败 " + (dir / "broken.vlx").string() + "："},
      {"shape .mb whose deployed index is damaged reads the .mb", dir / "broken.mb", false,
       RuntimeErrorKind::TableFormat,
       "码表格式无效 " + (dir / "broken.mb").string() + "：文件太小，不足以容纳头部与索引"},
      {"a capitalised VLX is not a deployed file", dir / "upper.VLX", true, RuntimeErrorKind::DeployedIndexMissing,
       "移动端拼音必须使用已部署 VLX"},
      {"a missing pinyin .vlx", dir / "missing.vlx", true, RuntimeErrorKind::IndexMapping,
       "索引映射失败 " + (dir / "missing.vlx").string() + "："},
      {"a missing shape table", dir / "missing.mb", false, RuntimeErrorKind::TableRead,
       "读取码表失败 " + (dir / "missing.mb").string() + "："},
      {"a container", dir / "container.lz", false, RuntimeErrorKind::TableFormat,
       "码表格式无效 " + (dir / "container.lz").string() + "："},
  };
  for (const auto& c : cases) {
    auto result = load_index(c.table, c.pinyin);
    // This has to be fatal, because reading the error of a result that holds a value is undefined.
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_TRUE(result.error().message().starts_with(c.message_start)) << c.what << ": " << result.error().message();
  }
}

TEST(LoadIndex, AShapeSourceTableIsReadWholeAndFingerprintedByItsBytes) {
  const auto dir = scratch_dir("source");
  const std::string image = table_fixtures::mb_image(table_fixtures::table_of(
      "abcdefghijklmnopqrstuvwxyz", {{"wqvb", "你好", 20}, {"wq", "你", 30}, {"wqvb", "您好", 18}}, "五笔"));
  write_text(dir / "wubi.mb", image);
  auto loaded = load_index(dir / "wubi.mb", false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // A source table has no recorded digest to take, so its fingerprint is the SHA-256 of the whole
  // file and changes with any byte of it.
  EXPECT_EQ(loaded->fingerprint, vl_base::sha256_hex(image));
  // An exact lookup of wqvb leaves out 你, whose code is the shorter wq, and gives the other two
  // with 你好 (20) ahead of 您好 (18).
  const auto rows = loaded->index->candidates("wqvb", true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].word, "你好");
  EXPECT_EQ(rows[0].class_byte, 20);
  EXPECT_EQ(rows[1].word, "您好");

  // A container's base table is accepted only inside its container.
  write_text(dir / "base.mb", table_fixtures::mb_image(table_fixtures::table_of(
                                  "abz", {{"ab", "甲", 0}}, "[velto-input-profile:kessa-ling-v2-zref]")));
  auto base = load_index(dir / "base.mb", false);
  // The description marks this as a container's base table, so it is refused although the image is
  // built in the same way as the one accepted above.
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error().message(), "码表格式无效 " + (dir / "base.mb").string() +
                                        "：Duze Z original body requires its validated reference container");
}

TEST(LoadIndex, AContainerOpensAsItsIndexAndNamesUserDataByItsIdentity) {
  const auto root = scratch_dir("container");
  // The override code az offers the rows of ab, ac and az itself, in the
  // order the container lists them.
  const auto base = table_fixtures::table_of(
      "abcz", {{"a", "甲", 0}, {"ab", "乙", 0}, {"ac", "丙", 0}, {"az", "丁", 0}, {"b", "戊", 0}},
      "[velto-input-profile:kessa-ling-v2-zref]");
  // References count the base rows from zero: 甲 is 0, 乙 1, 丙 2, 丁 3 and 戊 4, so {2, 3, 1} stands
  // for 丙, 丁, 乙.
  auto parts = table_fixtures::container_parts(base, {{"az", {2, 3, 1}}});
  // The identity becomes the bytes 00, 08, 10 and so on up to 31 * 8 = 248, or f8, each different,
  // so a swapped or dropped byte would show in the fingerprint.
  for (std::size_t i = 0; i < parts.identity.size(); ++i) parts.identity[i] = static_cast<std::uint8_t>(i * 8);
  const std::string expected_fingerprint = "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8";
  const fs::path table = root / "tables" / "ling.mb";
  write_text(table, table_fixtures::assemble(parts));

  auto loaded = load_index(table, false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // A container is named by the identity it carries and not by a hash of its bytes, unlike the
  // plain source table above.
  EXPECT_EQ(loaded->fingerprint, expected_fingerprint);
  EXPECT_TRUE(loaded->index->is_ling_z());

  const RuntimeLayout layout(root);
  const vl_user_data::UserDataStore store(layout.user_data_dir(), loaded->fingerprint);
  auto data = layout.load_user_data(store, loaded->fingerprint);
  ASSERT_TRUE(data.has_value()) << data.error().message();
  // Loading the user data creates a database named after the fingerprint, so what the user has
  // stored follows the identity: a table with another fingerprint gets another file.
  EXPECT_TRUE(fs::exists(layout.user_data_dir() / (expected_fingerprint + ".db")));

  // The user data is moved into the session, so data must not be read after this line.
  auto session = vl_engine::session::Session::load_with_index_and_user_data(loaded->index, std::move(*data));
  ASSERT_TRUE(session.has_value()) << session.error().message();
  auto words = [&](std::string_view code) {
    std::vector<std::string> out;
    // The fixed sort order is asked for, so the lists below show the order the table itself gives.
    for (const auto& c : session->candidates_for_query_with_order_and_plan(code, code, true,
                                                                           vl_config::ShapeSortOrder::fixed, nullptr)) {
      out.push_back(c.text);
    }
    return out;
  };
  // Rows 2, 3 and 1 come back in that order; the base table alone has just 丁 under az.
  EXPECT_EQ(words("az"), (std::vector<std::string>{"丙", "丁", "乙"}));
  // The override belongs to az only, so ab, which lends it a row, still answers with its own.
  EXPECT_EQ(words("ab"), (std::vector<std::string>{"乙"}));
  EXPECT_EQ(words("b"), (std::vector<std::string>{"戊"}));

  // A container whose reference points past the base rows is refused whole.
  write_text(root / "broken.mb", table_fixtures::container(base, {{"az", {2, 3, 9}}}));
  // The base has five rows, 0 to 4, so reference 9 points at nothing. The whole file is refused,
  // not merely the code az.
  auto broken = load_index(root / "broken.mb", false);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(),
            "码表格式无效 " + (root / "broken.mb").string() + "：Duze Z original row ID out of bounds");
}

TEST(LoadExactIndex, AnswersExactCodesWithTheFingerprint) {
  const auto dir = scratch_dir("exact");
  write_vlx(dir / "e.vlx", 0x33);
  auto exact = load_exact_index(dir / "e.vlx");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->fingerprint, hex_of(0x33));
  // The file also has a row under a, which must not appear: just the rows coded exactly ni are
  // returned.
  auto rows = exact->index->candidates("ni", true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].word, "你");
  auto missing = load_exact_index(dir / "none.vlx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, RuntimeErrorKind::IndexMapping);
}

TEST(LoadSupplementalIndexes, ABadEntryIsSkippedAndTheOthersLoadInOrder) {
  const auto root = scratch_dir("supplemental");
  write_vlx(root / "tables" / "one.vlx", 1);
  write_vlx(root / "tables" / "two.vlx", 2);
  auto pinyin = vl_config::PinyinLearningConfig::defaults();
  pinyin.supplemental_lexicons_enabled = true;
  // The missing file stands between the two good ones, so a loader that stopped at the first
  // failure would return one index and not two.
  pinyin.supplemental_lexicons = {"one.vlx", "missing.vlx", "two.vlx"};
  testing::internal::CaptureStderr();
  auto loaded = load_supplemental_indexes(RuntimeLayout(root), pinyin);
  const std::string err = testing::internal::GetCapturedStderr();
  // The loader sorts its results into two lists; adding their sizes keeps the check independent of
  // which list each file ends up in.
  ASSERT_EQ(loaded.ordinary.size() + loaded.standard_pinyin.size(), 2u);
  EXPECT_NE(err.find("[velto] 附加词库加载失败 " + (root / "tables" / "missing.vlx").string() + ": "),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace vl_mobile::runtime

namespace vl_mobile::runtime {
namespace {

// The default table's sidecar, written beside it by the data tool.
TEST(LoadFullDeployedIndex, TakesTheSidecarAndFallsBackWithOneLineWhenItDoesNotMatch) {
  const fs::path vlx = VELTO_DEFAULT_PINYIN_VLX;
  fs::path sidecar = vlx;
  // The sidecar is found by name: same folder, same stem, another extension. The copies below keep
  // to that, so each table has a sidecar beside it.
  sidecar.replace_extension("aux-v1");
  ASSERT_TRUE(fs::exists(sidecar));
  const auto dir = scratch_dir("sidecar");
  fs::copy_file(vlx, dir / "p.vlx");
  fs::copy_file(sidecar, dir / "p.aux-v1");
  write_vlx(dir / "other.vlx", 0x44, "Morla全拼");
  // This sidecar sits in the right place under the right name but was built for the other table,
  // so only a check of its content can turn it down.
  fs::copy_file(sidecar, dir / "other.aux-v1");

  testing::internal::CaptureStderr();
  auto matching = load_index(dir / "p.vlx", true);
  const std::string quiet = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(matching.has_value());
  // Silence is the proof that the sidecar was accepted, since a rebuild gives working tables too
  // but reports itself with a line.
  EXPECT_EQ(quiet, "");
  EXPECT_TRUE(matching->index->abbreviation.has_value() && matching->index->t9.has_value());

  testing::internal::CaptureStderr();
  auto other = load_index(dir / "other.vlx", true);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(other.has_value());
  // The whole output is compared, so a second line, or a repeat of this one, fails as well.
  EXPECT_EQ(err, "[velto] 完整查询缓存失配，回退完整索引重建：auxiliary cache belongs to another VLX\n");
  // The open still succeeds and the rows of other.vlx itself answer, so a sidecar that does not
  // fit costs a rebuild and not the table.
  EXPECT_EQ(other->index->candidates("ni", true).size(), 1u);
}

std::string read_bytes(const fs::path& path) {
  // Binary mode and the stream-buffer iterators keep every byte, whitespace included, which the
  // byte-for-byte comparisons below need. A file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The derived tables kept as a table cache file: written at the first open,
// read in place at the next, and written again whenever it is damaged, cut,
// missing or made for another sidecar, with the same lookups every time.
TEST(LoadFullDeployedIndex, KeepsItsTablesInACacheFileAndRebuildsOneThatIsUnsound) {
  const fs::path vlx = VELTO_DEFAULT_PINYIN_VLX;
  fs::path sidecar = vlx;
  sidecar.replace_extension("aux-v1");
  ASSERT_TRUE(fs::exists(sidecar));
  const auto dir = scratch_dir("table-cache");
  fs::copy_file(vlx, dir / "p.vlx");
  fs::copy_file(sidecar, dir / "p.aux-v1");
  const fs::path cache_dir = dir / "user-data" / "cache";
  const fs::path cache = table_cache_path(cache_dir, "p");
  EXPECT_EQ(cache, cache_dir / "p.tables-v1");

  const auto open = [&] {
    // Each call maps the file anew and hands the mapping over. It does not go through load_index,
    // whose shared objects could answer a second open without the cache file being read.
    auto mapped = vl_index_cache::MappedIndex::open_deployed(dir / "p.vlx");
    EXPECT_TRUE(mapped.has_value());
    auto index = load_full_deployed_index(dir / "p.vlx", std::move(*mapped), {cache_dir, {}, "p"});
    EXPECT_TRUE(index.has_value());
    return *index;
  };
  // What typing asks of the tables, from the sidecar alone.
  auto plain = vl_index_cache::MappedIndex::open_deployed(dir / "p.vlx");
  ASSERT_TRUE(plain.has_value());
  // No cache location is passed here, so the reference is built without a cache file and cannot
  // carry over a fault from one.
  const SharedIndex reference = *load_full_deployed_index(dir / "p.vlx", std::move(*plain));
  const auto same_answers = [&](const SharedIndex& index) {
    // The queries differ in kind: a single initial, an unfinished syllable, three initials, and
    // letters that read as one syllable or as two (xi, an).
    for (std::string_view query : {"n", "zho", "zgr", "xian"}) {
      if (index->completion_entries(query, false, 20) != reference->completion_entries(query, false, 20)) return false;
      if (index->sentence_abbreviation_phrase_arcs(query, 0, true) !=
          reference->sentence_abbreviation_phrase_arcs(query, 0, true)) {
        return false;
      }
    }
    return index->full_code.at("中") == "zhong" && index->association_entries("中国", 10) ==
                                                       reference->association_entries("中国", 10);
  };

  // The reference is already loaded at this point, so this shows it wrote no cache, and the file
  // found after the next line comes from open().
  ASSERT_FALSE(fs::exists(cache));
  const SharedIndex first = open();
  ASSERT_TRUE(fs::exists(cache));
  // The file must be readable and writable by its owner and closed to everyone else; the mask
  // leaves bits outside the ordinary permissions out of the comparison.
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(first->singles.is_mapped()) << "the first session too reads the file it wrote";
  EXPECT_TRUE(same_answers(first));
  // These bytes are the yardstick for every rebuild below, so writing the cache has to give the
  // same output each time: a timestamp or an unstable order in it would break the test.
  const std::string sound = read_bytes(cache);

  testing::internal::CaptureStderr();
  const SharedIndex again = open();
  // No output means the file was accepted; the lookups alone could not show that, as they are the
  // same after a rebuild.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(again->abbreviation->phrases.is_mapped());
  EXPECT_TRUE(same_answers(again));

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* line;
  };
  // Each row expects the message of one particular check. The cut file must fail on its section
  // bounds and not on the checksum, so changing the order of the checks can change these lines
  // even if the rebuild still works.
  const std::vector<Case> cases = {
      {"a flipped byte", [](std::string& f) { f[f.size() / 2] = static_cast<char>(f[f.size() / 2] ^ 0x20); },
       "[velto] 索引表缓存失配，重建：table cache checksum mismatch\n"},
      {"cut in half", [](std::string& f) { f.resize(f.size() / 2); },
       "[velto] 索引表缓存失配，重建：table cache section out of bounds\n"},
      {"made for another sidecar", [](std::string& f) { f[40] = static_cast<char>(f[40] ^ 1); },
       "[velto] 索引表缓存失配，重建：table cache key differs\n"},
      {"empty", [](std::string& f) { f.clear(); }, "[velto] 索引表缓存失配，重建：table cache header invalid\n"},
  };
  for (const auto& c : cases) {
    // The damage is done to a fresh copy, so the cases do not build on one another.
    std::string damaged = sound;
    c.damage(damaged);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before open() reads it.
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << damaged;
    testing::internal::CaptureStderr();
    const SharedIndex rebuilt = open();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_TRUE(same_answers(rebuilt)) << c.name;
    // A rebuild in memory is not enough: the sound file must be back on disk, or every later open
    // would rebuild again.
    EXPECT_TRUE(read_bytes(cache) == sound) << c.name << ": the cache was not written again";
  }
  fs::remove(cache);
  EXPECT_TRUE(same_answers(open())) << "a missing cache";
  EXPECT_TRUE(read_bytes(cache) == sound) << "a missing cache is written again";

  // A new sidecar (another payload digest) makes the cache stale.
  std::string new_sidecar = read_bytes(dir / "p.aux-v1");
  // Flipping one bit is sure to change the byte while the length stays the same, so the cache has
  // to notice the new sidecar by its content.
  new_sidecar[20] = static_cast<char>(new_sidecar[20] ^ 1);
  std::ofstream(dir / "p.aux-v1", std::ios::binary | std::ios::trunc) << new_sidecar;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(same_answers(open())) << "a changed sidecar";
  const std::string err = testing::internal::GetCapturedStderr();
  // The line is searched for and not compared whole, so other output during this open does not
  // fail the test.
  EXPECT_NE(err.find("table cache key differs"), std::string::npos) << err;
  // The answers are the same as before but the stored key is not, so the rewritten file must
  // differ from the first one; equal bytes would mean the stale cache was left in place.
  EXPECT_FALSE(read_bytes(cache) == sound) << "the cache now names the new sidecar";
}

}  // namespace
}  // namespace vl_mobile::runtime
