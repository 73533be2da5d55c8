// Lexicon export and import of a session's store: real SQLite stores, the
// Debian pinyin dictionary, and small models whose expected texts are
// written out in full.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runtime/layout.hpp"
#include "runtime/lexicon_transfer.hpp"
#include "runtime_fixture.hpp"
#include "velto/user_data/personal_lexicon.hpp"

namespace vl_mobile::runtime {
namespace {

using runtime_fixture::scratch_dir;
using vl_user_data::UserData;
using vl_user_data::UserDataOperation;
using vl_user_data::UserDataStore;

const std::string kPinyin(kPinyinIdentity);

// Returns an empty string after a failed export, so the calling test goes on and its comparisons
// fail too. The streamed error() is evaluated when the check fails, which is the one case where an
// error is there to read.
std::string exported(const UserDataStore* store, LexiconFamily family, std::uint32_t format,
                     std::string_view scheme = "全拼") {
  auto text = export_lexicon_text(store, family, format, scheme);
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

// The format is signed here, unlike for export, because -1 asks the import to recognise the format
// from the text.
std::string imported(const UserDataStore* store, LexiconFamily family, std::int32_t format, std::string_view text) {
  auto summary = import_lexicon_text(store, family, format, text);
  EXPECT_TRUE(summary) << summary.error().message();
  return summary.value_or("");
}

// Expects a refusal and returns its text. The early return is needed because error() must not be
// read from a result that holds a value.
std::string failure(std::expected<std::string, RuntimeError> result) {
  EXPECT_FALSE(result);
  if (result) return "";
  EXPECT_EQ(result.error().kind, RuntimeErrorKind::UserDataUnavailable);
  return result.error().message();
}

// A failed load is reported and then yields an empty UserData, so a test that expects emptiness
// still fails through the check here.
UserData loaded(const UserDataStore& store) {
  auto data = store.load();
  EXPECT_TRUE(data) << data.error().message();
  return data.value_or(UserData{});
}

void apply(const UserDataStore& store, std::vector<UserDataOperation> operations) {
  auto applied = store.persist_operations(operations);
  // ASSERT returns from this helper alone, so the calling test carries on after a failure.
  ASSERT_TRUE(applied);
}

// The rows of an export, without its comment lines.
std::string rows_of(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string rows;
  while (std::getline(in, line)) {
    // Each kept line gets a line feed, even a last one that had none. The CSV header has no # and
    // therefore stays among the rows.
    if (!line.starts_with("#")) rows += line + "\n";
  }
  return rows;
}

// Rows are sorted by code, then by word, so the three words of a come before ab. Just the user
// entries make rows: the promotion and the suppression leave no trace, and an entry without a
// stored count gets an empty last column.
TEST(LexiconExport, UserEntriesInByteOrderWithTheirCounts) {
  UserDataStore store(scratch_dir("export-order"), kPinyin);
  apply(store, {vl_user_data::AddUserEntry{"ab", "甲"}, vl_user_data::AddUserEntry{"a", "乙"},
                vl_user_data::AddUserEntry{"a", "丙"}, vl_user_data::AddUserEntry{"a", "b,c"},
                vl_user_data::MergeCandidateFrequency{"a", "乙", 7, 100},
                // Counts of words that are no user entries stay out.
                vl_user_data::MergeCandidateFrequency{"zz", "字", 3, 100},
                vl_user_data::SetManualPromotion{"a", "丙"}, vl_user_data::SuppressCandidate{"a", "丁"}});
  // "b,c" < "丙" < "乙" as bytes.
  EXPECT_EQ(rows_of(exported(&store, LexiconFamily::Pinyin, 0)), "a\tb,c\t\na\t丙\t\na\t乙\t7\nab\t甲\t\n");
  // The store is a pinyin one, yet the export succeeds as Shape: the family passed in sets the
  // label in the header and is not checked against the store.
  const std::string csv = exported(&store, LexiconFamily::Shape, 1, "五笔");
  // The CSV has a header row, and b,c is quoted because its comma would otherwise split the word
  // into two fields.
  EXPECT_EQ(rows_of(csv), "编码,词,使用次数\na,\"b,c\",\na,丙,\na,乙,7\nab,甲,\n");
  // The number in the header is that of the user entries, 4, not of the eight operations applied.
  EXPECT_NE(csv.find("# 方案：五笔（形码族）\n# 条数：4\n"), std::string::npos);
  EXPECT_NE(exported(&store, LexiconFamily::Pinyin, 0).find("# 方案：全拼（拼音族）\n"), std::string::npos);
}

TEST(LexiconExport, Refusals) {
  UserDataStore store(scratch_dir("export-refusals"), kPinyin);
  apply(store, {vl_user_data::AddUserEntry{"a", "啊"}});
  EXPECT_EQ(failure(export_lexicon_text(&store, LexiconFamily::Pinyin, 2, "")), "用户词库不可用：Rime 词库不支持导出");
  // The number is checked before the store, so even without one.
  for (std::uint32_t format : {4u, 0xFFFFFFFFu}) {
    // 0xFFFFFFFF has the bits of -1, which import takes as a request to recognise the format;
    // export has no such meaning for it and refuses it like 4.
    EXPECT_EQ(failure(export_lexicon_text(&store, LexiconFamily::Pinyin, format, "")),
              "用户词库不可用：不支持的词库格式");
    EXPECT_EQ(failure(export_lexicon_text(nullptr, LexiconFamily::Pinyin, format, "")),
              "用户词库不可用：不支持的词库格式");
  }
  EXPECT_EQ(failure(export_lexicon_text(nullptr, LexiconFamily::Pinyin, 0, "")),
            "用户词库不可用：当前会话没有持久用户库");
  // A store of another table under the same file name.
  UserDataStore mismatch(scratch_dir("export-mismatch"), "other");
  // The file now sits where the store for other looks, while its content still belongs to the
  // pinyin table.
  std::filesystem::copy_file(store.path(), mismatch.path());
  const std::string message = failure(export_lexicon_text(&mismatch, LexiconFamily::Shape, 3, ""));
  EXPECT_TRUE(message.starts_with("用户词库不可用：")) << message;
  // The store's own wording is left open; there just has to be some text after the prefix.
  EXPECT_GT(message.size(), std::string("用户词库不可用：").size());
}

TEST(LexiconExport, ASchemeNameWithALineFeedImportsBackWithoutAnExtraRow) {
  UserDataStore store(scratch_dir("export-scheme"), kPinyin);
  apply(store, {vl_user_data::AddUserEntry{"a", "啊"}});
  for (std::uint32_t format : {0u, 1u}) {
    // Written unchanged into the header comment, this name would break the line, and its second
    // part, b, 吧 and a count, would be read as a row.
    const std::string text = exported(&store, LexiconFamily::Pinyin, format, "名\nb\t吧\t5,6");
    UserDataStore fresh(scratch_dir("export-scheme-back"), kPinyin);
    // One row read and one record new: the entry has no count, so nothing else is added. The -1
    // also checks that the odd scheme name does not disturb recognition.
    EXPECT_EQ(imported(&fresh, LexiconFamily::Pinyin, -1, text), "读到 1 条词。 新增 1 条，已有 0 条跳过。");
    EXPECT_EQ(loaded(fresh).user_entries, loaded(store).user_entries);
  }
}

TEST(LexiconImport, FormatDecisionsAndRefusals) {
  UserDataStore store(scratch_dir("import-formats"), kPinyin);
  // The cases share one store and depend on their order. The first row adds two records, the entry
  // and its count, hence 1 read and 2 new. The second finds both as CSV, so 0 new and 2 skipped.
  // The third has no count and skips one.
  const struct {
    std::int32_t format;
    std::string text;
    std::string expected;  // the summary, or the failure's text
  } cases[] = {
      {-1, "nihao\t你好\t3\n", "读到 1 条词。 新增 2 条，已有 0 条跳过。"},
      {-1, "nihao,你好,3\n", "读到 1 条词。 新增 0 条，已有 2 条跳过。"},
      {0, "nihao\t你好\n", "读到 1 条词。 新增 0 条，已有 1 条跳过。"},
      {-1, "just words\n", "用户词库不可用：认不出这个文件的词库格式"},
      {4, "nihao\t你好\n", "用户词库不可用：不支持的词库格式"},
      // The tag anywhere in the first lines takes the backup path.
      {-1, "# velto-personal-lexicon\nnihao\t你好\n",
       "用户词库不可用：无法解析个人词库：TOML parse error at line 2, column 7\n"},
      {3, "nihao\t你好\n", "用户词库不可用：无法解析个人词库：TOML parse error at line 1, column 7\n"},
      {0, "# only a comment\n", "用户词库不可用：没有读到任何词条（跳过 0 行）。请确认文件格式与列顺序。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = import_lexicon_text(&store, LexiconFamily::Pinyin, c.format, c.text);
    const std::string got = result ? *result : result.error().message();
    if (c.expected.ends_with("\n")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  EXPECT_EQ(failure(import_lexicon_text(nullptr, LexiconFamily::Pinyin, 0, "a\tb\n")),
            "用户词库不可用：当前会话没有持久用户库");
  // Refused numbers come before the store.
  EXPECT_EQ(failure(import_lexicon_text(nullptr, LexiconFamily::Pinyin, 7, "a\tb\n")),
            "用户词库不可用：不支持的词库格式");
}

// The store starts with a count for 啊 but no user entry. Two rows offer four records, an entry and
// a count each; the count of 啊 exists already, which gives 3 new and 1 skipped.
TEST(LexiconImport, ImportsCountsWithoutATimeAndKeepsStoredDecisions) {
  UserDataStore store(scratch_dir("import-keep"), kPinyin);
  apply(store, {vl_user_data::MergeCandidateFrequency{"a", "啊", 9, 500}});
  EXPECT_EQ(imported(&store, LexiconFamily::Pinyin, 0, "a\t啊\t4\nb\t吧\t2\n"),
            "读到 2 条词。 新增 3 条，已有 1 条跳过。");
  const UserData data = loaded(store);
  // The stored 9 and its time 500 stay as they were, neither replaced by 4 nor added to it. The
  // new count of 吧 gets the time 0, because a row carries no time.
  EXPECT_EQ(data.candidate_frequencies,
            (std::vector<vl_user_data::CandidateFrequency>{{"a", "啊", 9, 500}, {"b", "吧", 2, 0}}));
  EXPECT_EQ(data.user_entries, (std::vector<vl_user_data::CandidateKey>{{"a", "啊"}, {"b", "吧"}}));
}

// Makes a backup with one entry and one promotion of the same word, so a first import into an
// empty store reports 2 new records. The family mark and the identity are set separately, which
// lets a case make them disagree.
std::string backup_text(std::string_view family, std::string_view identity, std::string_view word = "啊") {
  UserData data;
  data.table_fingerprint = std::string(identity);
  data.user_entries = {{"a", std::string(word)}};
  data.manual_promotions = {{"a", std::string(word)}};
  auto text = vl_user_data::personal_lexicon::serialize("方案", family, data);
  EXPECT_TRUE(text);
  return text ? text->text : "";
}

// For a shape store the family is checked before the table: a file with either pinyin mark gets
// the family message, even when its identity equals the store's. A file marked as shape throughout
// must also name the same table, otherwise the table message follows.
TEST(LexiconImport, BackupsOnlyIntoTheirFamilyAndTable) {
  const std::string table = std::string(64, 'c');
  UserDataStore pinyin(scratch_dir("backup-pinyin"), kPinyin);
  UserDataStore shape(scratch_dir("backup-shape"), table);
  const std::string family_message = "用户词库不可用：文件的拼音／形码族与所选方案不一致，请重新选择方案";
  const std::string table_message = "用户词库不可用：文件属于另一张形码表，请选择对应方案；不同形码不能直接混合编码";
  const struct {
    const UserDataStore* store;
    LexiconFamily family;
    std::string text;
    std::string expected;
  } cases[] = {
      {&pinyin, LexiconFamily::Pinyin, backup_text("pinyin", kPinyin), "完整词库：新增 2 条，已有 0 条跳过。"},
      {&pinyin, LexiconFamily::Pinyin, backup_text("pinyin", kPinyin), "完整词库：新增 0 条，已有 2 条跳过。"},
      // Either mark makes a pinyin file; its identity is never compared.
      {&pinyin, LexiconFamily::Pinyin, backup_text("shape", kPinyin, "阿"), "完整词库：新增 1 条，已有 0 条跳过。"},
      {&pinyin, LexiconFamily::Pinyin, backup_text("pinyin", "elsewhere", "吖"),
       "完整词库：新增 1 条，已有 0 条跳过。"},
      {&pinyin, LexiconFamily::Pinyin, backup_text("shape", table), family_message},
      {&shape, LexiconFamily::Shape, backup_text("pinyin", table), family_message},
      {&shape, LexiconFamily::Shape, backup_text("shape", kPinyin), family_message},
      {&shape, LexiconFamily::Shape, backup_text("shape", std::string(64, 'd')), table_message},
      {&shape, LexiconFamily::Shape, backup_text("shape", table), "完整词库：新增 2 条，已有 0 条跳过。"},
  };
  // The cases run in order on two shared stores. Once 啊 is promoted for the code a, the backups
  // with 阿 and 吖 report 1 new record, their entry; their promotion for the same code is counted
  // neither as new nor as skipped.
  for (const auto& c : cases) {
    auto result = import_lexicon_text(c.store, c.family, -1, c.text);
    EXPECT_EQ(result ? *result : result.error().message(), c.expected) << c.text;
  }
  // The model arrives under the store's own table, whatever the file says.
  EXPECT_EQ(loaded(pinyin).user_entries,
            (std::vector<vl_user_data::CandidateKey>{{"a", "吖"}, {"a", "啊"}, {"a", "阿"}}));
  EXPECT_EQ(loaded(shape).manual_promotions, (std::vector<vl_user_data::CandidateKey>{{"a", "啊"}}));
}

TEST(LexiconImport, AFailedMergeWritesNothing) {
  UserDataStore store(scratch_dir("import-atomic"), kPinyin);
  // The second entry's code is refused by the store's record rules.
  UserData data;
  data.table_fingerprint = kPinyin;
  data.user_entries = {{"a", "啊"}, {"", "空"}};
  // The serializer accepts the empty code, so the refusal comes later, when the import reaches the
  // store.
  auto text = vl_user_data::personal_lexicon::serialize("", "pinyin", data);
  ASSERT_TRUE(text);
  const std::string message = failure(import_lexicon_text(&store, LexiconFamily::Pinyin, 3, text->text));
  EXPECT_TRUE(message.starts_with("用户词库不可用：")) << message;
  // The first entry is valid by itself, so an empty store shows that the whole merge was dropped
  // and not just the bad record.
  EXPECT_TRUE(loaded(store).user_entries.empty());
}

// pinyin_simp's rows imported once, shared by the round trips below.
class RealDictionary : public ::testing::Test {
 protected:
  // Runs once for the suite, as the import is large. If the dictionary can't be opened, store_
  // stays null and SetUp skips each test.
  static void SetUpTestSuite() {
    std::ifstream in("/usr/share/rime-data/pinyin_simp.dict.yaml", std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    store_ = new UserDataStore(scratch_dir("simp"), kPinyin);
    summary_ = new std::string(imported(store_, LexiconFamily::Pinyin, -1, text.str()));
  }
  static void TearDownTestSuite() {
    // Deleting null pointers is allowed, so this also holds when the dictionary was not there.
    delete store_;
    delete summary_;
    store_ = nullptr;
    summary_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies may dereference store_ and
    // summary_ unchecked.
    if (store_ == nullptr) GTEST_SKIP() << "rime-data-pinyin-simp is not installed";
  }

  // Exports the dictionary's store in `format`, imports that into a fresh
  // store twice and checks both against the source.
  void round_trip(std::uint32_t format, const std::string& first, const std::string& second) {
    // The export gets no format hint on its way back: both imports below pass -1, so each format
    // must also be recognised by its text.
    const std::string text = exported(store_, LexiconFamily::Pinyin, format);
    UserDataStore fresh(scratch_dir("simp-copy"), kPinyin);
    EXPECT_EQ(imported(&fresh, LexiconFamily::Pinyin, -1, text), first);
    const UserData source = loaded(*store_);
    const UserData copy = loaded(fresh);
    EXPECT_EQ(copy.user_entries, source.user_entries);
    // This compares the times as well. A plain row carries none, so the TSV copy can match because
    // the source's counts came from an import too and have the time 0.
    EXPECT_EQ(copy.candidate_frequencies, source.candidate_frequencies);
    // Importing the same text again must find each record present, so the numbers for new and
    // skipped swap places.
    EXPECT_EQ(imported(&fresh, LexiconFamily::Pinyin, -1, text), second);
  }

  // Static because the framework makes a new fixture object for each test, while the imported
  // store has to outlive them.
  static UserDataStore* store_;
  static std::string* summary_;
};

UserDataStore* RealDictionary::store_ = nullptr;
std::string* RealDictionary::summary_ = nullptr;

TEST_F(RealDictionary, ImportsEveryRowWithItsCount) {
  // 1,712 rows have a count of 0, read as no count.
  EXPECT_EQ(*summary_, "读到 65123 条词。 新增 128534 条，已有 0 条跳过。");
  const UserData data = loaded(*store_);
  EXPECT_EQ(data.user_entries.size(), 65123u);
  EXPECT_EQ(data.candidate_frequencies.size(), 63411u);
  // The order of the dictionary's rows is not stored as a candidate order.
  EXPECT_TRUE(data.candidate_orders.empty());
}

TEST_F(RealDictionary, TsvRoundTrip) {
  round_trip(0, "读到 65123 条词。 新增 128534 条，已有 0 条跳过。", "读到 65123 条词。 新增 0 条，已有 128534 条跳过。");
}

TEST_F(RealDictionary, BackupRoundTrip) {
  // A backup's summary starts differently and gives no number of rows read, but its records must
  // add up to the same 128534 as for TSV.
  round_trip(3, "完整词库：新增 128534 条，已有 0 条跳过。", "完整词库：新增 0 条，已有 128534 条跳过。");
}

}  // namespace
}  // namespace vl_mobile::runtime
