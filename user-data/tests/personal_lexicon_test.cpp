#include "velto/user_data/personal_lexicon.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/lexicon_shapes.hpp"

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
  auto read = parse(million->text);
  ASSERT_TRUE(read) << read.error().substr(0, 300);
  EXPECT_EQ(read->record_count(), personal_lexicon::kMaxRecords);
  // One record more is refused at that record: a fault after it is never
  // reached.
  const std::string one_more = million->text +
                               "[[candidate_frequencies]]\ncode = \"a\"\nword = \"b\"\ncount = 1\n"
                               "last_used_unix_seconds = 2\n= not toml\n";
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

// Records written as arrays may hold values past their fields; those are
// part of the record and not read.
TEST(PersonalLexicon, PositionalRecordsWithValuesPastTheirFieldsRead) {
  const std::string text = kHead + lexicon_shapes::positional_entries(1000, 4) +
                           "candidate_frequencies = [[\"c\", \"w\", 3, 4, \"past\", [5], {}]]\n";
  auto read = parse(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->user_entries.size(), 1000u);
  EXPECT_EQ(read->user_entries[999], (LexiconEntry{"zz0999", "字999"}));
  EXPECT_EQ(read->candidate_frequencies, (std::vector<LexiconFrequency>{{"c", "w", 3, 4}}));
}

// However many values follow a record's fields, of whatever kind, the
// record reads: they are read and dropped, and build nothing that counts.
TEST(PersonalLexicon, AnyNumberOfValuesPastTheFieldsReads) {
  auto zeros = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += ", 0";
    return out;
  };
  const struct {
    const char* what;
    std::string list;
    std::size_t records;
  } cases[] = {
      {"a frequency and six", "candidate_frequencies = [[\"zz0000\", \"字0\", 3, 1700000000" + zeros(6) + "]]\n", 1},
      {"an override and seven", "common_overrides = [[\"zz0000\", \"字0\", true" + zeros(7) + "]]\n", 1},
      {"an order and seven", "candidate_orders = [[\"zz0000\", \"字0\", 2" + zeros(7) + "]]\n", 1},
      {"an entry and eight", "user_entries = [[\"zz0000\", \"字0\"" + zeros(8) + "]]\n", 1},
      {"an entry and 200,000", "user_entries = [[\"zz0000\", \"字0\"" + zeros(200'000) + "]]\n", 1},
      {"arrays, tables and texts",
       "suppressed_candidates = [[\"a\", \"b\", [[0, [0]], []], {a = 1, b.c = {d = [2]}}, 'x', 1.5], [\"c\", \"d\", "
       "{a = 1}, {a = 1}]]\n",
       2},
  };
  for (const auto& c : cases) {
    auto read = parse(kHead + c.list);
    ASSERT_TRUE(read) << c.what << ": " << read.error().substr(0, 300);
    EXPECT_EQ(read->record_count(), c.records) << c.what;
  }
  auto frequency = parse(kHead + cases[0].list);
  ASSERT_TRUE(frequency);
  EXPECT_EQ(frequency->candidate_frequencies, (std::vector<LexiconFrequency>{{"zz0000", "字0", 3, 1700000000}}));
}

// The error text of a refusal at line `line`, column `column`, for the
// message that ends it.
void expect_refused_at(const std::expected<PersonalLexiconManifest, std::string>& read, std::size_t line,
                       std::size_t column, const std::string& message) {
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("无法解析个人词库：TOML parse error at line " + std::to_string(line) +
                                       ", column " + std::to_string(column) + "\n"))
      << read.error().substr(0, 300);
  EXPECT_TRUE(read.error().ends_with("\n" + message + "\n")) << read.error().substr(0, 300);
}

// What a text builds is counted as it is parsed, every part of a key or
// header and every table they make included, and the parse stops at the
// item past the bound: a record may build kMaxItemsPerRecord items, all
// else kMaxItemsOutsideRecords. The fault that ends each text is never
// reached.
TEST(PersonalLexicon, TheParseStopsAtTheItemPastWhatTheRecordsJustify) {
  auto repeat = [](std::size_t times, const std::string& part) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  const std::string outside = "too many keys and values outside the records: more than 1024";
  const std::string in_record = "too many keys and values in one record: more than 10";
  std::string eleven_keys = "k0 = 0";
  for (int k = 1; k < 11; ++k) eleven_keys += ", k" + std::to_string(k) + " = 0";
  const struct {
    const char* what;
    std::string text;
    std::size_t line;
    std::size_t column;
    std::string message;
  } cases[] = {
      // 62 parts, 61 tables and a value a key: the ninth passes the bound.
      {"keys of 62 parts", kHead + lexicon_shapes::dotted(20, 61, false), 14, 52, outside},
      {"headers of 62 parts", kHead + lexicon_shapes::dotted(20, 61, true), 14, 38, outside},
      // A quoted name with an escape names the list it resolves to, here none.
      {"escaped names of no list", kHead + repeat(200, "[[\"x\\u0041\"]]\na = 1\nb = 1\nc = 1\nd = 1\n"), 512, 5,
       outside},
      {"keys beside real records",
       kHead + repeat(100, "\n[[user_entries]]\ncode = \"a\"\nword = \"b\"\n") + "[junk]\n" +
           lexicon_shapes::plain_keys(2000),
       912, 6, outside},
      // A value past a record's fields is read, not kept; the keys of its
      // inline tables are built while it is read, as many as a record may.
      {"eleven keys past the fields", kHead + "user_entries = [[\"a\", \"b\", {" + eleven_keys + "}]]\n", 6, 109,
       in_record},
      // An element of a record list that is no record is read as one, and
      // refused at once.
      {"a record list of integers", kHead + lexicon_shapes::integer_list(1000) + lexicon_shapes::plain_keys(5000), 6,
       17, "invalid type: integer `1`, expected struct LexiconEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused_at(parse(c.text + "= not toml\n"), c.line, c.column, c.message);
  }
}

// A record's values past its fields are dropped whatever they hold: inline
// tables and tables of dotted keys as large as a record may build, each on
// its own, beside a record at its own largest.
TEST(PersonalLexicon, TablesPastARecordsFieldsAreDroppedLikeAnyValue) {
  auto keys = [](int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += (k == 0 ? "k" : ", k") + std::to_string(k) + " = " + std::to_string(k);
    return out;
  };
  const struct {
    const char* what;
    std::string records;
    std::vector<LexiconEntry> entries;
    std::vector<LexiconFrequency> frequencies;
  } cases[] = {
      {"an inline table of eight keys", "user_entries = [[\"abc\", \"字\", {" + keys(8) + "}]]\n", {{"abc", "字"}}, {}},
      {"a table of ten keys, twice", "user_entries = [[\"abc\", \"字\", {" + keys(10) + "}, {" + keys(10) + "}]]\n",
       {{"abc", "字"}}, {}},
      {"a dotted key of five parts", "user_entries = [[\"abc\", \"字\", {a.b.c.d.e = 1}]]\n", {{"abc", "字"}}, {}},
      {"a table of five dotted keys",
       "user_entries = [[\"abc\", \"字\", {t.a = 1, t.b = 2, t.c = 3, t.d = 4, t.e = 5}]]\n", {{"abc", "字"}}, {}},
      {"six keys past a frequency",
       "candidate_frequencies = [[\"abc\", \"字\", 3, 1700000000, {" + keys(6) + "}]]\n", {},
       {{"abc", "字", 3, 1700000000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = parse(kHead + c.records);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->user_entries, c.entries);
    EXPECT_EQ(read->candidate_frequencies, c.frequencies);
  }
}

// A key that is none of a record's fields is named as an unknown field,
// also in a record that already holds every field; a fault in the record
// before it is named first.
TEST(PersonalLexicon, AKeyThatIsNoFieldIsNamed) {
  const std::string fields = "code = \"a\"\nword = \"b\"\ncount = 1\nlast_used_unix_seconds = 2\n";
  const std::string unknown =
      "unknown field `note`, expected one of `code`, `word`, `count`, `last_used_unix_seconds`";
  const struct {
    const char* what;
    std::string records;
    std::size_t line;
    std::size_t column;
    std::string message;
  } cases[] = {
      {"a key after the fields", "[[candidate_frequencies]]\n" + fields + "note = 1\n", 11, 1, unknown},
      {"a dotted key", "[[candidate_frequencies]]\n" + fields + "note.x = 1\n", 11, 1, unknown},
      {"a header adding to the record", "[[candidate_frequencies]]\n" + fields + "[candidate_frequencies.note]\n", 11,
       24, unknown},
      {"an inline record",
       "candidate_frequencies = [{code = \"a\", word = \"b\", count = 1, last_used_unix_seconds = 2, note = 1}]\n", 6,
       90, unknown},
      {"an earlier fault first", "[[candidate_frequencies]]\ncode = 1\nword = \"b\"\nnote = 1\n", 7, 8,
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused_at(parse(kHead + c.records + "= not toml\n"), c.line, c.column, c.message);
  }
}

// A record the store cannot hold is refused where it stands, with what is
// wrong and the store's limit: a backup as the writer writes it, with one
// such record among good ones.
TEST(PersonalLexicon, ARecordTheStoreCannotHoldIsNamedAtItsLine) {
  const std::string word4097(4097, 'w');
  const std::string code513(513, 'c');
  const struct {
    const char* what;
    UserData data;
    std::string bad;  // a text of the bad record
    std::string message;
  } cases[] = {
      {"a long word", [&] {
         UserData d = model();
         d.user_entries = {{"a", "好"}, {"b", word4097}, {"c", "的"}};
         return d;
       }(),
       word4097, "invalid user-data record: operation contains a word longer than 4096 bytes"},
      {"a long code", [&] {
         UserData d = model();
         d.candidate_orders = {{"a", "好", 0}, {code513, "的", 1}};
         return d;
       }(),
       code513, "invalid user-data record: operation contains a code longer than 512 bytes"},
      {"a frequency of no use", [&] {
         UserData d = model();
         d.candidate_frequencies = {{"a", "好", 0, 5}};
         return d;
       }(),
       "count = 0", "invalid user-data record: operation merges a frequency count of 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = serialize("全拼", "pinyin", c.data);
    ASSERT_TRUE(written) << written.error();
    // The bad record's header.
    const std::size_t header = written->text.rfind("\n[[", written->text.find(c.bad)) + 1;
    const std::size_t line = 1 + std::count(written->text.begin(), written->text.begin() + header, '\n');
    auto read = parse(written->text);
    expect_refused_at(read, line, 1, c.message);
    ASSERT_FALSE(read);
    EXPECT_LT(read.error().size(), 1024u);
  }
  // At the limits, and in a record written on one line, too.
  UserData limits = model();
  limits.user_entries = {{std::string(512, 'c'), std::string(4096, 'w')}};
  auto at_limits = serialize("全拼", "pinyin", limits);
  ASSERT_TRUE(at_limits);
  EXPECT_TRUE(parse(at_limits->text).has_value());
  expect_refused_at(parse(kHead + "user_entries = [[\"a\", \"b\"],\n  [\"b\", \"" + word4097 + "\"]]\n"), 7, 3,
                    "invalid user-data record: operation contains a word longer than 4096 bytes");
}

// The shapes of texts that once cost a whole parse of many gigabytes before
// their refusal, at a thousandth of their size: refused at their first
// fault, the first element of their record list or the first key of no
// record. (velto_lexicon_import_probe measures them at full size.)
TEST(PersonalLexicon, LargeShapesAreRefusedAtTheirFirstFault) {
  const std::string integer = "invalid type: integer `1`, expected struct LexiconEntry";
  const std::string unknown_k0 =
      "unknown field `k0`, expected one of `format`, `version`, `source_scheme`, `source_family`, `source_identity`, "
      "`common_overrides`, `manual_promotions`, `suppressed_candidates`, `user_entries`, `candidate_frequencies`, "
      "`candidate_orders`";
  using namespace lexicon_shapes;
  expect_refused_at(parse(kHead + integer_list(999) + plain_keys(4000)), 6, 17, integer);
  expect_refused_at(parse(kHead + integer_list(107) + dotted(422, 61, false)), 6, 17, integer);
  expect_refused_at(parse(kHead + integer_list(107) + dotted(422, 61, true)), 6, 17, integer);
  expect_refused_at(parse(kHead + plain_keys(4000) + integer_list(999)), 6, 1, unknown_k0);
  expect_refused_at(parse(kHead + dotted(422, 61, false) + integer_list(107)), 14, 52,
                    "too many keys and values outside the records: more than 1024");
}

// A backup on one line of 60 MB with a fault in its middle: the error text
// names the line and column and quotes only around them.
TEST(PersonalLexicon, AnErrorOnALongLineQuotesOnlyAroundIt) {
  const std::string record = "[\"b\", \"" + std::string(1000, 'a') + "\"], ";
  std::string line = "user_entries = [";
  for (int i = 0; i < 30'000; ++i) line += record;
  const std::size_t column = line.size() + 1;
  line += "1, ";
  while (line.size() < 60'000'000) line += record;
  line += "]";
  auto read = parse(line);
  ASSERT_FALSE(read);
  EXPECT_LT(read.error().size(), 1024u);
  EXPECT_TRUE(read.error().starts_with("无法解析个人词库：TOML parse error at line 1, column " +
                                       std::to_string(column) + "\n"))
      << read.error();
  EXPECT_NE(read.error().find("aaaa\"], 1, [\"b\", \"aaaa"), std::string::npos) << read.error();
  EXPECT_TRUE(read.error().ends_with("\ninvalid type: integer `1`, expected struct LexiconEntry\n")) << read.error();

  // A key of 60 MB is quoted by its start only, in the line and the message.
  const std::string key(60'000'000, 'k');
  auto keyed = parse(kHead + "[[user_entries]]\ncode = \"a\"\nword = \"b\"\n\"" + key + "\" = 1\n");
  ASSERT_FALSE(keyed);
  EXPECT_LT(keyed.error().size(), 1024u);
  EXPECT_TRUE(keyed.error().starts_with("无法解析个人词库：TOML parse error at line 9, column 1\n")) << keyed.error();
  EXPECT_TRUE(keyed.error().ends_with("\nunknown field `" + key.substr(0, 80) + "…`, expected `code` or `word`\n"))
      << keyed.error();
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
