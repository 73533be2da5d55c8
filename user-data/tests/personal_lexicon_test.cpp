#include "velto/user_data/personal_lexicon.hpp"

#include <gtest/gtest.h>

namespace vl_user_data {
namespace {

using personal_lexicon::looks_like_vllex;
using personal_lexicon::parse;
using personal_lexicon::serialize;

const std::string kHead =
    "format = \"velto-personal-lexicon\"\n"
    "version = 1\n"
    "source_scheme = \"全拼\"\n"
    "source_family = \"pinyin\"\n"
    "source_identity = \"morla-pinyin-v1\"\n";

UserData model() {
  UserData data;
  data.table_fingerprint = "morla-pinyin-v1";
  return data;
}

TEST(PersonalLexicon, WritesTheLayoutByteForByte) {
  auto empty = serialize("全拼", "pinyin", model());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->text, kHead +
                             "common_overrides = []\n"
                             "manual_promotions = []\n"
                             "suppressed_candidates = []\n"
                             "user_entries = []\n"
                             "candidate_frequencies = []\n"
                             "candidate_orders = []\n");
  EXPECT_EQ(empty->record_count, 0u);

  UserData data = model();
  data.user_entries = {{"nihao", "你好"}};
  data.candidate_frequencies = {{"nihao", "你好", 3, 1700000000}};
  auto two = serialize("全拼", "pinyin", data);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->text, kHead +
                           "common_overrides = []\n"
                           "manual_promotions = []\n"
                           "suppressed_candidates = []\n"
                           "candidate_orders = []\n"
                           "\n"
                           "[[user_entries]]\n"
                           "code = \"nihao\"\n"
                           "word = \"你好\"\n"
                           "\n"
                           "[[candidate_frequencies]]\n"
                           "code = \"nihao\"\n"
                           "word = \"你好\"\n"
                           "count = 3\n"
                           "last_used_unix_seconds = 1700000000\n");
  EXPECT_EQ(two->record_count, 2u);
}

TEST(PersonalLexicon, EveryListReadsBackUnchanged) {
  UserData data = model();
  data.common_overrides = {{"a", "甲", true}, {"a", "乙", false}};
  data.manual_promotions = {{"b", "丙"}};
  data.suppressed_candidates = {{"c", "say \"hi\""}, {"c", "back\\slash"}};
  data.user_entries = {{"d", "both \" and ' \t"}, {"d", std::string("del\x7f", 4)}, {"d", "it's"}};
  data.candidate_frequencies = {{"e", "戊", 4294967295U, 9223372036854775807ULL}, {"e", "己", 1, 0}};
  data.candidate_orders = {{"f", "庚", 0}, {"f", "辛", 4294967295U}};
  auto text = serialize("五笔", "shape", data);
  ASSERT_TRUE(text) << text.error();
  // A double quote or backslash alone: a literal string; with an apostrophe
  // or a control character too: escapes.
  EXPECT_NE(text->text.find("word = 'say \"hi\"'\n"), std::string::npos);
  EXPECT_NE(text->text.find("word = 'back\\slash'\n"), std::string::npos);
  EXPECT_NE(text->text.find("word = \"both \\\" and ' \\t\"\n"), std::string::npos);
  EXPECT_NE(text->text.find("word = \"del\\u007F\"\n"), std::string::npos);
  EXPECT_NE(text->text.find("word = \"it's\"\n"), std::string::npos);

  auto manifest = parse(text->text);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(*manifest, PersonalLexiconManifest::from_user_data("五笔", "shape", data));
  auto back = std::move(*manifest).into_user_data("morla-pinyin-v1");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, data);
}

TEST(PersonalLexicon, ReaderCases) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: read
  };
  const std::string entry_fields = "\n[[user_entries]]\ncode = \"a\"\n";
  const Case cases[] = {
      {"empty text", "",
       "无法解析个人词库：TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `format`\n"},
      {"the five scalars", kHead, ""},
      {"version 2", "format = \"velto-personal-lexicon\"\nversion = 2\nsource_scheme = \"\"\nsource_family = \"\"\n"
                    "source_identity = \"\"\n",
       "不是受支持的Mivora个人词库文件"},
      {"version 65536", "version = 65536\n",
       "无法解析个人词库：TOML parse error at line 1, column 11\n  |\n1 | version = 65536\n  |           ^^^^^\n"
       "invalid value: integer `65536`, expected u16\n"},
      {"tag in capitals", "format = \"Velto-personal-lexicon\"\nversion = 1\nsource_scheme = \"\"\n"
                          "source_family = \"\"\nsource_identity = \"\"\n",
       "不是受支持的Mivora个人词库文件"},
      {"tag with a trailing space", "format = \"velto-personal-lexicon \"\nversion = 1\nsource_scheme = \"\"\n"
                                    "source_family = \"\"\nsource_identity = \"\"\n",
       "不是受支持的Mivora个人词库文件"},
      {"unknown root key", kHead + "comment = \"x\"\n",
       "无法解析个人词库：TOML parse error at line 6, column 1\n  |\n6 | comment = \"x\"\n  | ^^^^^^^\n"
       "unknown field `comment`, expected one of `format`, `version`, `source_scheme`, `source_family`, "
       "`source_identity`, `common_overrides`, `manual_promotions`, `suppressed_candidates`, `user_entries`, "
       "`candidate_frequencies`, `candidate_orders`\n"},
      {"unknown record key", kHead + entry_fields + "word = \"b\"\nnote = 1\n",
       "无法解析个人词库：TOML parse error at line 10, column 1\n   |\n10 | note = 1\n   | ^^^^\n"
       "unknown field `note`, expected `code` or `word`\n"},
      {"record without word", kHead + entry_fields,
       "无法解析个人词库：TOML parse error at line 7, column 1\n  |\n7 | [[user_entries]]\n  | ^^^^^^^^^^^^^^^^\n"
       "missing field `word`\n"},
      {"count of -1", kHead + "candidate_frequencies = [{code = \"a\", word = \"b\", count = -1, "
                              "last_used_unix_seconds = 0}]\n",
       "无法解析个人词库：TOML parse error at line 6, column 59\n  |\n6 | candidate_frequencies = [{code = \"a\", "
       "word = \"b\", count = -1, last_used_unix_seconds = 0}]\n  |" +
           std::string(59, ' ') + "^^\ninvalid value: integer `-1`, expected u32\n"},
      {"a list that is no list", kHead + "user_entries = 1\n",
       "无法解析个人词库：TOML parse error at line 6, column 16\n  |\n6 | user_entries = 1\n  |                ^\n"
       "invalid type: integer `1`, expected a sequence\n"},
      {"a record that is no record", kHead + "user_entries = [1]\n",
       "无法解析个人词库：TOML parse error at line 6, column 17\n  |\n6 | user_entries = [1]\n  |                 ^\n"
       "invalid type: integer `1`, expected struct LexiconEntry\n"},
      {"too few values", kHead + "user_entries = [[\"a\"]]\n",
       "无法解析个人词库：TOML parse error at line 6, column 17\n  |\n6 | user_entries = [[\"a\"]]\n  |                 "
       "^^^^^\ninvalid length 1, expected struct LexiconEntry with 2 elements\n"},
      {"syntax", "format = \n", ""},
  };
  for (const auto& c : cases) {
    auto read = parse(c.text);
    if (std::string_view(c.what) == "syntax") {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().starts_with("无法解析个人词库：TOML parse error at line 1")) << read.error();
      continue;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.what << ": " << read.error();
      EXPECT_EQ(read->record_count(), 0u);
      continue;
    }
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

TEST(PersonalLexicon, AnyTomlFormOfTheManifestReadsTheSame) {
  const std::string tables = kHead +
                             "\n[[user_entries]]\ncode = \"a\"\nword = \"b\"\n"
                             "\n[[user_entries]]\ncode = \"a\"\nword = \"b\"\n"
                             "\n[[candidate_orders]]\ncode = \"c\"\nword = \"d\"\nposition = 2\n";
  const std::string inline_form =
      "# a comment\nuser_entries = [ { word = 'b', code = \"a\" }, [\"a\", \"b\", \"ignored\"] ]\n"
      "candidate_orders = [{code = \"\"\"c\"\"\", word = 'd', position = 2}]\n" +
      kHead;
  auto a = parse(tables);
  auto b = parse(inline_form);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  // The same record twice stays twice.
  auto data = std::move(*a).into_user_data("t");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->user_entries, (std::vector<CandidateKey>{{"a", "b"}, {"a", "b"}}));
  EXPECT_EQ(data->table_fingerprint, "t");
}

TEST(PersonalLexicon, RecordCaps) {
  UserData data = model();
  data.user_entries.assign(personal_lexicon::kMaxRecords / 2, CandidateKey{"a", "b"});
  data.candidate_frequencies.assign(personal_lexicon::kMaxRecords / 2, CandidateFrequency{"a", "b", 1, 2});
  auto million = serialize("s", "shape", data);
  ASSERT_TRUE(million) << million.error();
  EXPECT_EQ(million->record_count, personal_lexicon::kMaxRecords);
  // One record more is refused while the records are counted, before the
  // text is parsed: a fault after them is never reached.
  const std::string one_more =
      million->text + "[[candidate_orders]]\ncode = \"a\"\nword = \"b\"\nposition = 0\n= not toml\n";
  auto counted = parse(one_more);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), "个人词库超过 100 万条安全上限，拒绝导入");
  data.candidate_orders.push_back({"a", "b", 0});
  auto over = serialize("s", "shape", data);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "个人词库超过 100 万条安全上限，拒绝导出");

  // Checked on import after reading, before the model is built.
  auto manifest = PersonalLexiconManifest::from_user_data("s", "shape", data);
  auto refused = std::move(manifest).into_user_data("t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "个人词库超过 100 万条安全上限，拒绝导入");
  PersonalLexiconManifest other_version = PersonalLexiconManifest::from_user_data("s", "shape", model());
  other_version.version = 2;
  auto unsupported = std::move(other_version).into_user_data("t");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "不是受支持的Mivora个人词库文件");
}

TEST(PersonalLexicon, TextCapAndUnwritableValues) {
  // The text cap, with one long word.
  UserData one = model();
  one.user_entries = {{"a", ""}};
  auto probe = serialize("s", "shape", one);
  ASSERT_TRUE(probe);
  one.user_entries[0].word.assign(personal_lexicon::kMaxTextBytes - probe->text.size(), 'w');
  auto exactly = serialize("s", "shape", one);
  ASSERT_TRUE(exactly) << exactly.error();
  EXPECT_EQ(exactly->text.size(), personal_lexicon::kMaxTextBytes);
  one.user_entries[0].word.push_back('w');
  auto too_long = serialize("s", "shape", one);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "个人词库导出文件超过 64 MB 安全上限");

  UserData far_future = model();
  far_future.candidate_frequencies = {{"a", "b", 1, 9223372036854775808ULL}};
  auto unwritable = serialize("s", "shape", far_future);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("无法生成个人词库文件：")) << unwritable.error();
}

// An import larger than any file this system writes is refused before the
// text is parsed, whatever it holds.
TEST(PersonalLexicon, ImportTextCapComesBeforeParsing) {
  auto probe = serialize("s", "shape", model());
  ASSERT_TRUE(probe);
  std::string text = probe->text;
  text.append(personal_lexicon::kMaxTextBytes - text.size(), '#');
  EXPECT_TRUE(personal_lexicon::parse(text).has_value()) << "a comment-padded file at the cap reads";
  text.push_back('[');  // not TOML: parsing would fail differently
  auto refused = personal_lexicon::parse(text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "个人词库文件超过 64 MB 安全上限，拒绝导入");
}

// What a text may hold beside its records: the root's eleven keys, four a
// record, and the stray ones that the parse still reports with their line.
std::size_t carried(std::size_t records) { return 11 + 4 * records + personal_lexicon::kMaxStrayItems; }

std::string too_many(std::size_t items, std::size_t records) {
  return "无法解析个人词库：too many keys and values: " + std::to_string(items) + ", expected at most " +
         std::to_string(carried(records)) + " beside " + std::to_string(records) + " records\n";
}

// A text of keys and tables that no record holds is refused before it is
// parsed, wherever they stand: the fault that ends each text is never
// reached.
TEST(PersonalLexicon, KeysBeyondWhatTheRecordsCarryAreRefusedUnparsed) {
  const std::size_t n = carried(0);  // enough to pass the bound in every layout
  auto repeat = [](std::size_t times, const std::string& part) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  auto keys_of = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "k" + std::to_string(i) + " = 1\n";
    return out;
  };
  const std::string keys = keys_of(n);
  const std::string record = "\n[[user_entries]]\ncode = \"a\"\nword = \"b\"\n";
  const struct {
    const char* what;
    std::string text;
    std::size_t items;  // keys, tables and values beside the records
    std::size_t records;
  } cases[] = {
      {"at the root", kHead + keys, 5 + n, 0},
      {"under a table", kHead + "[junk]\n" + keys, 5 + 1 + n, 0},
      {"in arrays of tables", kHead + repeat(n, "[[junk]]\na = 1\nb = 1\n"), 5 + 3 * n, 0},
      {"in an array of inline tables", kHead + "junk = [\n" + repeat(n, "{a = 1, b = 1},\n") + "]\n", 5 + 1 + 3 * n,
       0},
      {"under a record list that is no list", kHead + "[user_entries]\n" + keys, 5 + 1 + n, 0},
      {"beside real records", kHead + repeat(100, record) + "[junk]\n" + keys_of(carried(100)),
       5 + 2 * 100 + 1 + carried(100), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.items, carried(c.records));
    auto refused = parse(c.text + "= not toml\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), too_many(c.items + 1, c.records)) << "the last line counts as a key";
  }
}

// The bound is the parse's own: up to it, a text with stray keys is parsed
// and the first stray key reported with its line; records of the most keys,
// with every root key, read as before.
TEST(PersonalLexicon, StrayKeysUpToTheBoundAreReportedByTheParse) {
  const std::string lists =
      "common_overrides = []\nmanual_promotions = []\nsuppressed_candidates = []\nuser_entries = []\n"
      "candidate_orders = []\ncandidate_frequencies = [\n";
  std::string text = kHead + lists;
  constexpr std::size_t kRecords = 3;
  for (std::size_t i = 0; i < kRecords; ++i)
    text += "  {code = \"c\", word = \"w\", count = 1, last_used_unix_seconds = " + std::to_string(i) + "},\n";
  text += "]\n";
  auto full = parse(text);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->candidate_frequencies.size(), kRecords);
  EXPECT_EQ(full->candidate_frequencies[2].last_used_unix_seconds, 2u);

  std::string stray;
  for (std::size_t i = 0; i < personal_lexicon::kMaxStrayItems; ++i) stray += "s" + std::to_string(i) + " = 1\n";
  auto reported = parse(stray + text);
  ASSERT_FALSE(reported);
  EXPECT_TRUE(reported.error().starts_with("无法解析个人词库：TOML parse error at line 1, column 1\n")) << reported.error();
  EXPECT_NE(reported.error().find("unknown field `s0`"), std::string::npos) << reported.error();

  auto refused = parse("s = 1\n" + stray + text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), too_many(carried(kRecords) + 1, kRecords));
}

TEST(PersonalLexicon, LooksLikeABackup) {
  const std::string seven = "1\n2\n3\n4\n5\n6\n7\n";
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {seven + "format = \"velto-personal-lexicon\"\n", true},
      {seven + "8\nformat = \"velto-personal-lexicon\"\n", false},
      {"# a velto-personal-lexicon file\n", true},
      {"xvelto-personal-lexiconx", true},
      {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\nvelto-personal-lexicon\r\n", true},
      {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\nvelto-personal-lexicon\r\n", false},
      {"Velto-Personal-Lexicon", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_vllex(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vl_user_data
