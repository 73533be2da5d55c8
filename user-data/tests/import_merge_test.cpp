/*
 * Checks how incoming user data is compared with stored data, merged into a store, restored from a
 * backup and paged through. A preview sorts incoming rows into operations to apply, conflicts to
 * report and rows that change nothing; a merge applies the operations and returns that preview
 * together with the resulting data. The results are compared with what a load returns and, through
 * a separate raw SQLite connection, with the sync tables. Incoming data and store must carry the
 * same table fingerprint, or the call is refused as a whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "store_test_support.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/user_data/lexicon_text.hpp"
#include "velto/user_data/personal_lexicon.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {
namespace {

namespace fs = std::filesystem;
using testing_support::fresh_directory;
using testing_support::RawDb;

using Ops = std::vector<UserDataOperation>;

// Stored data with one row of every kind.
UserData stored_sample() {
  UserData data;
  data.table_fingerprint = "t";
  data.common_overrides = {{"a", "甲", true}};
  data.manual_promotions = {{"a", "乙"}};
  data.suppressed_candidates = {{"b", "丙"}};
  data.user_entries = {{"c", "丁"}};
  data.candidate_frequencies = {{"d", "戊", 5, 100}};
  data.candidate_orders = {{"e", "己", 2}};
  return data;
}

// Debian's rime-data-pinyin-simp dictionary.
constexpr const char* kPinyinSimp = "/usr/share/rime-data/pinyin_simp.dict.yaml";

// One row of each of the six kinds gives 6 unchanged. A row equal to its stored counterpart is
// neither an operation nor a conflict.
TEST(ImportPreview, TheStoredDataItselfChangesNothing) {
  const UserData stored = stored_sample();
  auto preview = stored.preview_import(stored);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->operations.empty());
  EXPECT_TRUE(preview->conflicts.empty());
  EXPECT_EQ(preview->unchanged, 6u);
}

// Each of the 15 incoming rows lands in one group: 7 operations, 3 conflicts, 5 unchanged.
// Overrides, promotions and positions hold one value per key, so a different value is a conflict.
// Suppressions and user entries have nothing beyond their key and are either new or unchanged.
TEST(ImportPreview, SplitsEveryKindThreeWays) {
  const UserData stored = stored_sample();
  UserData incoming;
  incoming.table_fingerprint = "t";
  incoming.common_overrides = {{"a", "甲", false}, {"a", "新", true}};
  incoming.manual_promotions = {{"a", "其他"}, {"b", "乙"}};
  incoming.suppressed_candidates = {{"b", "丙"}, {"b", "新"}};
  incoming.user_entries = {{"c", "丁"}, {"c", "新"}};
  // Measured against the stored count 5 at time 100: 9 is higher and becomes an operation, 5 at
  // 100 is equal, 4 at 99 is lower in both and changes nothing, and x/y is new. A differing
  // frequency is merged, not reported as a conflict.
  incoming.candidate_frequencies = {{"d", "戊", 9, 50}, {"d", "戊", 5, 100}, {"d", "戊", 4, 99}, {"x", "y", 1, 0}};
  incoming.candidate_orders = {{"e", "己", 3}, {"e", "己", 2}, {"e", "新", 0}};
  auto preview = stored.preview_import(incoming);
  ASSERT_TRUE(preview) << preview.error().message();
  // The vectors are compared in order, so this also fixes the sequence of kinds: overrides,
  // promotions, suppressions, user entries, frequencies, orders.
  const Ops expected_operations = {
      SetCommonOverride{"a", "新", true}, SetManualPromotion{"b", "乙"}, SuppressCandidate{"b", "新"},
      AddUserEntry{"c", "新"},
      // A higher count with an older last use still raises the count.
      MergeCandidateFrequency{"d", "戊", 9, 50}, MergeCandidateFrequency{"x", "y", 1, 0}, SetCandidateOrder{"e", "新", 0},
  };
  EXPECT_EQ(preview->operations, expected_operations);
  // The stored value stands before the incoming one: true then false for the override, 2 then 3
  // for the position.
  const std::vector<UserDataImportConflict> expected_conflicts = {
      CommonConflict{"a", "甲", true, false}, PromotionConflict{"a", "乙", "其他"}, OrderConflict{"e", "己", 2, 3}};
  EXPECT_EQ(preview->conflicts, expected_conflicts);
  // suppression, user entry, two frequencies, one order
  EXPECT_EQ(preview->unchanged, 5u);
}

TEST(ImportPreview, OneInvalidEntryFailsTheWholePreview) {
  const UserData stored = stored_sample();
  UserData incoming = stored;
  // Six valid rows accompany the one with the empty code, yet the call returns an error and no
  // partial preview.
  incoming.candidate_orders.push_back({"", "w", 1});
  auto preview = stored.preview_import(incoming);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message(),
            "invalid user-data record: operation contains an empty or whitespace-padded code");
  incoming = stored;
  incoming.table_fingerprint = "u";
  auto other = stored.preview_import(incoming);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "user-data belongs to a different table (expected t, got u)");
}

TEST(MergeNonConflicting, AppliesOnlyWhatDoesNotConflictAndLogsIt) {
  UserDataStore store(fresh_directory("merge"), "t");
  // The recorded use leaves d/戊 with count 1 and last use 100, the state into which 7 at 50 is
  // merged below.
  ASSERT_TRUE(store.persist_operations(Ops{SetManualPromotion{"a", "乙"}, SetCandidateOrder{"e", "己", 2},
                                           SetCommonOverride{"a", "甲", true}, RecordCandidateUse{"d", "戊", 100}}));
  RawDb db(store.path());
  const auto events_before = std::stoull(db.one("SELECT COUNT(*) FROM sync_event"));

  // Three rows clash with stored values: the override (false against true), the promotion (丙
  // against 乙) and e/己 (0 against 2). The user entry, the frequency and f/庚 do not, hence 3
  // operations and 3 conflicts. A conflict keeps the stored value and does not hold back the other
  // rows.
  UserData incoming;
  incoming.table_fingerprint = "t";
  incoming.common_overrides = {{"a", "甲", false}};
  incoming.manual_promotions = {{"a", "丙"}};
  incoming.user_entries = {{"n", "新"}};
  incoming.candidate_frequencies = {{"d", "戊", 7, 50}};
  incoming.candidate_orders = {{"e", "己", 0}, {"f", "庚", 1}};
  auto result = store.merge_non_conflicting(incoming);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->preview.operations.size(), 3u);
  EXPECT_EQ(result->preview.conflicts.size(), 3u);
  EXPECT_EQ(result->data.manual_promotion("a"), "乙");
  EXPECT_EQ(result->data.common_override("a", "甲"), true);
  EXPECT_EQ(result->data.candidate_order("e", "己"), 2u);
  EXPECT_EQ(result->data.candidate_order("f", "庚"), 1u);
  EXPECT_TRUE(result->data.has_user_entry("n", "新"));
  // The higher count is taken, the later last use kept.
  const CandidateFrequency* frequency = result->data.candidate_frequency("d", "戊");
  ASSERT_NE(frequency, nullptr);
  EXPECT_EQ(frequency->count, 7u);
  EXPECT_EQ(frequency->last_used_unix_seconds, 100u);
  auto loaded = store.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, result->data);

  // Each property-setting operation has its event and head; the frequency
  // raised this origin's use counter to the merged count.
  EXPECT_EQ(std::stoull(db.one("SELECT COUNT(*) FROM sync_event")), events_before + 2);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_head WHERE property_key IN "
                   "('[\"user_entry\",\"n\",\"新\"]', '[\"candidate_order\",\"f\",\"庚\"]')"),
            "2");
  // The sum is 7, not 8: the merge raises the one recorded use to 7 instead of adding 7 to it.
  // With addition, each repeated import would inflate the count.
  EXPECT_EQ(db.one("SELECT SUM(count) FROM sync_frequency_component WHERE code = 'd'"), "7");
}

TEST(MergeNonConflicting, RefusalsLeaveTheDatabaseAsItWas) {
  const auto dir = fresh_directory("refusals");
  UserDataStore other_table(dir, "t");
  UserData foreign;
  foreign.table_fingerprint = "u";
  foreign.user_entries = {{"a", "b"}};
  // The file does not exist yet and must still be absent afterwards, so a wrong fingerprint has to
  // be noticed before a database is created.
  auto mismatch = other_table.merge_non_conflicting(foreign);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, UserDataErrorKind::TableMismatch);
  EXPECT_FALSE(fs::exists(other_table.path()));

  UserDataStore store(dir, "t");
  ASSERT_TRUE(store.persist_operations(Ops{AddUserEntry{"a", "b"}}));
  ASSERT_TRUE(store.load());  // moves the reconciliation watermark past the rows so far
  RawDb db(store.path());
  // The load above can write, so the dump comes after it; otherwise the comparison would show that
  // change as if the merge had made it.
  const auto before = db.dump();
  UserData incoming;
  incoming.table_fingerprint = "t";
  // Two valid rows come before the one with the empty code. If rows were written while they are
  // checked, x and y would show up in the dump.
  incoming.user_entries = {{"x", "1"}, {"y", "2"}, {"", "3"}};
  auto refused = store.merge_non_conflicting(incoming);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid user-data record: operation contains an empty or whitespace-padded code");
  EXPECT_EQ(db.dump(), before);

  // Nothing to do still commits and reads back.
  UserData empty;
  empty.table_fingerprint = "t";
  auto nothing = store.merge_non_conflicting(empty);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->preview, UserDataImportPreview{});
  EXPECT_EQ(nothing->data.user_entries, (std::vector<CandidateKey>{{"a", "b"}}));
}

TEST(MergeNonConflicting, ADictionaryMergedTwiceChangesNothingTheSecondTime) {
  const std::string text = vl_base::testing::read_text(kPinyinSimp);
  if (text.empty()) GTEST_SKIP() << "rime-data-pinyin-simp is not installed";
  auto parsed = lexicon_text::parse(text, lexicon_text::LexiconTextFormat::Rime);
  ASSERT_TRUE(parsed);
  UserData incoming;
  incoming.table_fingerprint = "t";
  for (const auto& row : parsed->rows) {
    incoming.user_entries.push_back({row.code, row.word});
    // A row with a count yields two items, an entry and a frequency. The parsed row has no time of
    // use, so the last use is 0.
    if (row.count) incoming.candidate_frequencies.push_back({row.code, row.word, *row.count, 0});
  }
  incoming.sort_rows();
  const std::size_t items = incoming.user_entries.size() + incoming.candidate_frequencies.size();

  UserDataStore store(fresh_directory("dictionary"), "t");
  auto first = store.merge_non_conflicting(incoming);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->preview.operations.size() + first->preview.unchanged, items);
  EXPECT_TRUE(first->preview.conflicts.empty());
  auto second = store.merge_non_conflicting(incoming);
  ASSERT_TRUE(second) << second.error().message();
  // Merging takes the higher count, so the same counts a second time are unchanged and produce no
  // operations.
  EXPECT_TRUE(second->preview.operations.empty());
  EXPECT_EQ(second->preview.unchanged, items);
  EXPECT_EQ(second->data, first->data);
}

TEST(PersonalLexiconImport, ABackupOfARealDictionaryRestoresTheSameModel) {
  const std::string text = vl_base::testing::read_text(kPinyinSimp);
  if (text.empty()) GTEST_SKIP() << "rime-data-pinyin-simp is not installed";
  auto parsed = lexicon_text::parse(text, lexicon_text::LexiconTextFormat::Rime);
  ASSERT_TRUE(parsed);
  UserData learned;
  learned.table_fingerprint = "t";
  // Frequencies get times one second apart, so a time that ends up at the wrong word breaks the
  // equality checks below.
  std::uint64_t time = 1'700'000'000;
  for (const auto& row : parsed->rows) {
    learned.user_entries.push_back({row.code, row.word});
    if (row.count) learned.candidate_frequencies.push_back({row.code, row.word, *row.count, time++});
  }
  // The dictionary gives entries and counts; these lines add the other four kinds, so that the
  // backup has to carry all six.
  learned.common_overrides = {{"a", "啊", true}, {"ai", "爱", false}};
  learned.manual_promotions = {{"ni", "你"}, {"hao", "好"}};
  learned.suppressed_candidates = {{"ta", "塔"}};
  learned.candidate_orders = {{"wo", "我", 0}, {"wo", "窝", 3}};
  learned.sort_rows();

  UserDataStore source(fresh_directory("backup-source"), "t");
  ASSERT_TRUE(source.merge_non_conflicting(learned));
  auto loaded = source.load();
  ASSERT_TRUE(loaded);

  auto backup = personal_lexicon::serialize("全拼", "pinyin", *loaded);
  ASSERT_TRUE(backup) << backup.error();
  // serialize writes text, parse reads it into a manifest, and into_user_data turns that into data
  // for table "t". The identity is checked before the last step, which moves from the manifest.
  auto manifest = personal_lexicon::parse(backup->text);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->source_identity, "t");
  auto restored = std::move(*manifest).into_user_data("t");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, *loaded);

  UserDataStore fresh(fresh_directory("backup-target"), "t");
  auto merged = fresh.merge_non_conflicting(*restored);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->data, *loaded);
  RawDb db(fresh.path());
  // Both totals are taken after the first merge. Merging the same data again must log no further
  // event and count no use twice.
  const std::string events = db.one("SELECT COUNT(*) FROM sync_event");
  const std::string counters = db.one("SELECT COUNT(*), SUM(count) FROM sync_frequency_component");
  auto again = fresh.merge_non_conflicting(*restored);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->preview.operations.empty());
  EXPECT_EQ(again->data, *loaded);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_event"), events);
  EXPECT_EQ(db.one("SELECT COUNT(*), SUM(count) FROM sync_frequency_component"), counters);
}

// ---------------------------------------------------------------- inspection

TEST(Inspection, PagesSearchesAndCounts) {
  UserDataStore store(fresh_directory("inspect"), "t");
  ASSERT_TRUE(store.persist_operations(Ops{AddUserEntry{"nihao", "你好"}, AddUserEntry{"ni", "你"},
                                           AddUserEntry{"wo", "Ni 字"}, AddUserEntry{"ta", "他"},
                                           RecordCandidateUse{"ta", "他", 1}, SetCandidateOrder{"ta", "他", 0},
                                           SetCandidateOrder{"wo", "我", 1}}));
  struct Case {
    std::uint64_t size;
    std::uint64_t offset;
    std::string search;
    std::vector<CandidateKey> entries;
    bool has_more;
  };
  // Pages are sorted by code, not by insertion. Size 4 is filled exactly by the 4 rows and has no
  // more, size 3 has, and size 0 still returns one row. The largest 64-bit values must not wrap: 2
  // + 18446744073709551615 would become 1 and make an offset past the end look valid. A search is
  // trimmed, the ideographic space included, and one that is blank after that matches everything.
  const Case cases[] = {
      {10, 0, "", {{"ni", "你"}, {"nihao", "你好"}, {"ta", "他"}, {"wo", "Ni 字"}}, false},
      {4, 0, "", {{"ni", "你"}, {"nihao", "你好"}, {"ta", "他"}, {"wo", "Ni 字"}}, false},
      {3, 0, "", {{"ni", "你"}, {"nihao", "你好"}, {"ta", "他"}}, true},
      {0, 0, "", {{"ni", "你"}}, true},
      {2, 2, "", {{"ta", "他"}, {"wo", "Ni 字"}}, false},
      {2, 4, "", {}, false},
      {2, 18446744073709551615ULL, "", {}, false},
      {18446744073709551615ULL, 0, "  \u3000 ", {{"ni", "你"}, {"nihao", "你好"}, {"ta", "他"}, {"wo", "Ni 字"}}, false},
      // Codes ignore ASCII case, words do not.
      {10, 0, "Ni", {{"ni", "你"}, {"nihao", "你好"}, {"wo", "Ni 字"}}, false},
      {10, 0, "nI", {{"ni", "你"}, {"nihao", "你好"}}, false},
      {10, 0, " 好 ", {{"nihao", "你好"}}, false},
      {10, 0, "zzz", {}, false},
  };
  for (const auto& c : cases) {
    auto page = store.inspect_page(c.size, c.offset, c.search);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->entries, c.entries) << c.size << " " << c.offset << " " << c.search;
    EXPECT_EQ(page->has_more, c.has_more) << c.size << " " << c.offset << " " << c.search;
    // The totals describe the whole store, so they stay 4, 1 and 2 for each size, offset and
    // search, even when the page is empty.
    EXPECT_EQ(page->user_entry_count, 4u);
    EXPECT_EQ(page->candidate_frequency_count, 1u);
    EXPECT_EQ(page->candidate_order_count, 2u);
  }
  auto first = store.inspect(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entries, (std::vector<CandidateKey>{{"ni", "你"}}));
}

TEST(Inspection, NeverCreatesWritesOrWaits) {
  const auto dir = fresh_directory("inspect-ro");
  UserDataStore missing(dir, "t");
  auto absent = missing.inspect(10);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, UserDataErrorKind::Database);
  EXPECT_EQ(absent.error().path, missing.path());
  EXPECT_FALSE(fs::exists(missing.path()));

  UserDataStore store(dir, "t");
  ASSERT_TRUE(store.persist_operations(Ops{AddUserEntry{"a", "甲"}}));
  // The copy puts a database of table t where the store for u looks, so the file name fits while
  // the fingerprint inside does not.
  fs::copy_file(store.path(), dir / "u.db");
  UserDataStore other(dir, "u");
  auto mismatch = other.inspect(10);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, UserDataErrorKind::TableMismatch);
  EXPECT_EQ(mismatch.error().message(), "user-data belongs to a different table (expected u, got t)");

  // A writer in the middle of a transaction neither blocks the page nor
  // shows it uncommitted rows.
  RawDb writer(store.path());
  // BEGIN IMMEDIATE takes the write lock at once, and the insert stays uncommitted until the
  // rollback. With write-ahead logging a reader still gets the last committed state: a/甲 without
  // b/乙.
  writer.exec("BEGIN IMMEDIATE");
  writer.exec("INSERT INTO user_entry VALUES ('b', '乙')");
  // The dump needs a connection of its own. Taken through the writer it would include the
  // uncommitted row and differ after the rollback.
  RawDb raw(store.path());
  const auto before = raw.dump();
  auto page = store.inspect(10);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->entries, (std::vector<CandidateKey>{{"a", "甲"}}));
  writer.exec("ROLLBACK");
  EXPECT_EQ(raw.dump(), before);
}

}  // namespace
}  // namespace vl_user_data
