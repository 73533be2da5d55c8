// The Rime dictionary importer: the header lines it understands, the body
// rows it accepts or skips, the limits, and rime-data's own dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/table_fixtures.hpp"
#include "velto/base/io.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/mb_writer.hpp"
#include "velto/table/rime_import.hpp"

namespace {

using vl_table::ImportError;
using vl_table::import::import_rime_dictionary_with_report;
using vl_table::import::RimeImport;
using vl_table::mb::Entry;

std::string dictionary(const std::string& header, const std::string& body) {
  return "# comment before the header\n---\n" + header + "...\n" + body;
}

// A failed import is recorded without stopping the test, and the caller gets an empty result. Code
// that indexes the entries should therefore assert their number first. The streamed message is
// evaluated only on failure, so error() is not called on a good result.
RimeImport imported(const std::string& text) {
  auto result = import_rime_dictionary_with_report(text);
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::move(*result) : RimeImport{};
}

TEST(RimeImport, IncompleteDictionaries) {
  // In order: no markers at all, a header that is never closed, an end marker that comes before
  // the start, and an empty text. All four give the same error, although each contains a
  // well-formed row or nothing.
  for (const std::string text : {"你\tni\n", "---\nname: x\n你\tni\n", "...\n---\n你\tni\n", ""}) {
    auto result = import_rime_dictionary_with_report(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), ImportError::incomplete_rime_dictionary());
  }
}

TEST(RimeImport, HeaderLines) {
  const struct {
    std::string header;
    std::string description;
    std::uint8_t first_flag;
    bool table_only;
  } cases[] = {
      {"name: 五笔 # note\n", "Rime 词典：五笔", 253, false},
      {"name: 'x'\n", "Rime 词典：x", 253, false},
      {"name: a\nname: \"b\"\n", "Rime 词典：b", 253, false},
      {"version: 1\n", "Rime 词典：未命名词典", 253, false},
      {"sort: Original\n", "Rime 词典：未命名词典", 100, false},
      {"sort: \"original\"\n", "Rime 词典：未命名词典", 253, false},
      {"velto_phrase_codes: table_only\n", "Rime 词典：未命名词典\n[velto-phrase-codes:table-only-v1]", 253, true},
      {"velto_phrase_codes: \"table_only\"\n", "Rime 词典：未命名词典\n[velto-phrase-codes:table-only-v1]", 253, true},
      {"velto_phrase_codes: 'table_only'\n", "Rime 词典：未命名词典", 253, false},
  };
  // The lighter row comes first in the file, so the first entry tells whether ranking took place:
  // 甲 with 253 when ranked, 乙 with 100 under a bare "sort: Original". The word matches in either
  // case, but in quotes it has no effect.
  for (const auto& c : cases) {
    const RimeImport result = imported(dictionary(c.header, "乙\tab\t1\n甲\tab\t5\n"));
    EXPECT_EQ(result.table.description, c.description) << c.header;
    ASSERT_EQ(result.table.entries.size(), 2u) << c.header;
    // Without ranking the file order stays and every flag is 100.
    EXPECT_EQ(result.table.entries[0].text, c.first_flag == 100 ? "乙" : "甲") << c.header;
    EXPECT_EQ(result.table.entries[0].flag, c.first_flag) << c.header;
    // None of these headers has an encoder section, so the table gets the default rule in each
    // case.
    EXPECT_EQ(result.table.phrase_rules, std::vector<std::string>{"p11+p21+p31+p32"});
  }
}

TEST(RimeImport, ColumnsChooseTheFields) {
  // A flow list on the key line declares nothing: default positions.
  auto flow = imported(dictionary("columns: [text, code, weight]\n", "甲\tab\t5\n"));
  EXPECT_EQ(flow.table.entries, (std::vector<Entry>{{"ab", "甲", 253}}));
  // Column names match in either case. No weight column is declared, so the trailing 5 and 9 are
  // ignored: both flags are 0 and the file order stays, though 9 would otherwise lead.
  auto listed = imported(dictionary("columns:\n  - code\n  - Text\n", "ab\t甲\t5\nab\t乙\t9\n"));
  EXPECT_EQ(listed.table.entries, (std::vector<Entry>{{"ab", "甲", 0}, {"ab", "乙", 0}}));
  // The next key ends the column list and is still read as a key itself. The heaviest row gets
  // 253, and weight 7 of 9 gets 17 + 1652 / 9 = 17 + 183 = 200, with the division rounded down.
  auto with_weight = imported(dictionary("columns:\n- weight\n- code\n- text\nname: w\n", "7\tab\t甲\n9\tab\t乙\n"));
  EXPECT_EQ(with_weight.table.entries, (std::vector<Entry>{{"ab", "乙", 253}, {"ab", "甲", 17 + 7 * 236 / 9}}));
  EXPECT_EQ(with_weight.table.description, "Rime 词典：w");
}

TEST(RimeImport, EncoderRulesBecomeDeclarations) {
  const std::string encoder =
      "encoder:\n"
      "  rules:\n"
      "    - length_equal: 2\n"
      "      formula: \"AaAbBaBb\"\n"
      "    - length_in_range: [4, 10]\n"
      "      formula: AaBaCaZa\n";
  // A range keeps just its lower bound, so [4, 10] becomes "4+". Quotes around a formula are
  // dropped.
  EXPECT_EQ(imported(dictionary(encoder, "甲\tab\n")).metadata.phrase_rules,
            (std::vector<std::string>{"2=AaAbBaBb", "4+=AaBaCaZa"}));

  // For length 3 the first two formulas fail on a space and a digit, and the third is taken.
  // Length 5 has a good formula but comes after the blank line.
  const std::string ignored =
      "encoder:\n"
      "  rules:\n"
      "    - length_equal: 1\n"
      "      formula: AaAb\n"
      "    - length_equal: 3\n"
      "      formula: Aa Ab\n"
      "      formula: Aa1b\n"
      "      formula: AaBaCa\n"
      "\n"
      "    - length_equal: 5\n"
      "      formula: AaBaCaDaEa\n";
  // Length 1 gives nothing; bad formulas leave the rule pending; the blank
  // line closes the encoder section.
  EXPECT_EQ(imported(dictionary(ignored, "甲\tab\n")).metadata.phrase_rules, std::vector<std::string>{"3=AaBaCa"});

  std::string twenty = "encoder:\n  rules:\n    - length_in_range: [2, 3]\n      formula: AaAb\n";
  // The rules arrive from length 21 down to 2. The result starts at 2 and ends at 17, so the limit
  // of 16 applies after sorting; cutting in file order would have kept 21 to 6. Lengths 2 to 17
  // fill all sixteen places, which leaves none for the range.
  for (int n = 21; n >= 2; --n) twenty += "    - length_equal: " + std::to_string(n) + "\n      formula: AaAb\n";
  const auto declarations = imported(dictionary(twenty, "甲\tab\n")).metadata.phrase_rules;
  ASSERT_EQ(declarations.size(), 16u);
  EXPECT_EQ(declarations.front(), "2=AaAb");
  EXPECT_EQ(declarations.back(), "17=AaAb");
}

TEST(RimeImport, BodyRows) {
  // This character lies outside the basic plane and takes two UTF-16 units, or 4 bytes. 64 of them
  // make 256 bytes, one over the limit, just like 128 of 中, while 127 of 中 make 254 and fit.
  const std::string wide = "𠛈";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    std::string row;
    std::string code;  // the accepted code, or the shown code of a skip
    // Compared for accepted rows only. A weight that is not a whole number, or is negative, counts
    // as 0 and does not cause a skip. "+7" is valid, and as the sole weight in its table it gets
    // the top flag.
    int flag;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"字\tab\t99%", "ab", 0, ""},
      {"字\tab\t1.5", "ab", 0, ""},
      {"字\tab\t-3", "ab", 0, ""},
      {"字\tab\t+", "ab", 0, ""},
      {"字\tab\t+7", "ab", 253, ""},
      {"字\tni hao", "nihao", 0, ""},
      {"字\tn,i", "n,i", 0, ""},
      {"  字 \t ab ", "ab", 0, ""},
      {"字\tNihao", "Nihao", 0, "只支持小写字母、空格分隔的音节和 , . ; /"},
      {"字\tnǐ", "nǐ", 0, "只支持小写字母、空格分隔的音节和 , . ; /"},
      {"字\t" + std::string(256, 'a'), std::string(48, 'a'), 0, "编码长度超过 255"},
      {repeat("中", 127) + "\tab", "ab", 0, ""},
      {repeat("中", 128) + "\tab", "ab", 0, "词条 UTF-16 长度必须为 1–255 字节"},
      {repeat(wide, 64) + "\tab", "ab", 0, "词条 UTF-16 长度必须为 1–255 字节"},
      {"\tab", "ab", 0, "缺少 text 文字列"},
      {"字", "<缺少编码>", 0, "缺少 code 编码列"},
      {"字\t  ", "<缺少编码>", 0, "缺少 code 编码列"},
      {"字#注\tab", "ab", 0, ""},
      {"---", "<缺少编码>", 0, "缺少 code 编码列"},
  };
  for (const auto& c : cases) {
    auto result = import_rime_dictionary_with_report(dictionary("", "甲\tzz\n" + c.row + "\n"));
    ASSERT_TRUE(result) << c.row << ": " << result.error().message();
    if (c.reason.empty()) {
      EXPECT_EQ(result->report.skipped, 0u) << c.row;
      ASSERT_EQ(result->table.entries.size(), 2u) << c.row;
      EXPECT_EQ(result->table.entries[0].code, c.code) << c.row;
      EXPECT_EQ(result->table.entries[0].flag, c.flag) << c.row;
      if (c.code == "n,i") {
        // The comma joins the alphabet because a code uses it, and it goes after the 26 letters.
        EXPECT_EQ(result->table.alphabet, "abcdefghijklmnopqrstuvwxyz,");
      }
    } else {
      EXPECT_EQ(result->report.skipped, 1u) << c.row;
      ASSERT_EQ(result->report.samples.size(), 1u) << c.row;
      EXPECT_EQ(result->report.samples[0].line, 5u) << c.row;
      EXPECT_EQ(result->report.samples[0].code, c.code) << c.row;
      EXPECT_EQ(result->report.samples[0].reason, c.reason) << c.row;
    }
  }
}

TEST(RimeImport, CommentsAndHeaderLinesAreNeverRows) {
  const auto result = imported(dictionary("name: x\n甲\tab\n", "# comment\n\n乙\tab\n丙\tab # x\n"));
  EXPECT_EQ(result.table.entries, (std::vector<Entry>{{"ab", "乙", 0}}));
  // After the header a '#' inside a row belongs to the row.
  EXPECT_EQ(result.report.skipped, 1u);
  EXPECT_EQ(result.report.samples[0].code, "ab#x");
  EXPECT_EQ(result.report.samples[0].line, 9u);
}

TEST(RimeImport, TooManyInvalidRows) {
  auto body = [](int good, int bad) {
    std::string out;
    // The text is the same in each row and the codes repeat after 26, so 1000 good rows leave just
    // 26 entries.
    for (int i = 0; i < good; ++i) out += "字\t" + std::string(1, static_cast<char>('a' + i % 26)) + "\t" + std::to_string(i) + "\n";
    for (int i = 0; i < bad; ++i) out += "字\tX\n";
    return out;
  };
  // Rows with one code and one text merge, so count accepted rows, not entries.
  EXPECT_TRUE(import_rime_dictionary_with_report(dictionary("", body(1000, 100))));
  // 101 bad rows beside 1000 good ones are too many, yet 150 beside 2000 pass, so the allowance
  // grows with the number of accepted rows.
  auto failed = import_rime_dictionary_with_report(dictionary("", body(1000, 101)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ImportError::too_many_invalid_rows(1000, 101));
  EXPECT_TRUE(import_rime_dictionary_with_report(dictionary("", body(2000, 150))));
  // 100 bad rows are within the allowance even with no good row, so the error is the empty table
  // and not the bad rows.
  EXPECT_EQ(import_rime_dictionary_with_report(dictionary("", body(0, 100))).error(), ImportError::no_entries());
}

TEST(RimeImport, NameLengthAgainstTheHeaderField) {
  const std::string tmpl = table_fixtures::template_image();
  auto written = [&](std::size_t name_units, bool marker) {
    const std::string header = "name: " + std::string(name_units, 'n') + "\n" +
                               (marker ? "velto_phrase_codes: table_only\n" : "");
    const RimeImport result = imported(dictionary(header, "甲\tab\n"));
    // The import itself succeeds with a long name; it is the writer that refuses it.
    auto image = vl_table::import::write_varive_mb(result.table, tmpl);
    return image ? std::string("ok") : image.error().message();
  };
  // The prefix "Rime 词典：" takes 8 UTF-16 units, so 123 letters make 131, the longest description
  // that fits.
  EXPECT_EQ(written(123, false), "ok");
  EXPECT_EQ(written(124, false), "码表说明 太长，无法写入Varive容器头部");
  // The marker line adds 35 units with its line break: 88 + 8 + 35 is again 131.
  EXPECT_EQ(written(88, true), "ok");
  EXPECT_EQ(written(89, true), "码表说明 太长，无法写入Varive容器头部");
}

// ---- Real data --------------------------------------------------------------

std::optional<std::string> read_text(const char* path) {
  // Callers turn the empty optional into a skipped test. A file that exists but cannot be read
  // does not take this path.
  if (!std::filesystem::exists(path)) return std::nullopt;
  return vl_base::read_file(path, 64u << 20).value();
}

// The ASSERT lines leave only this helper, so the calling test goes on after a failure here.
void expect_round_trip(const vl_table::mb::Table& table) {
  auto image = vl_table::import::write_varive_mb(table, table_fixtures::template_image());
  ASSERT_TRUE(image) << image.error().message();
  auto back = vl_table::mb::Table::parse(*image);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->description, table.description);
  EXPECT_EQ(back->alphabet, table.alphabet);
  EXPECT_EQ(back->phrase_rules, table.phrase_rules);
  // The importer already grouped the rows by code, so the writer keeps them.
  EXPECT_TRUE(back->entries == table.entries);
}

TEST(RimeImportRealData, Wubi86) {
  const auto text = read_text(table_fixtures::kWubi86Dictionary);
  if (!text) GTEST_SKIP() << "rime-data-wubi is not installed";
  auto result = import_rime_dictionary_with_report(*text);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->report.skipped, 0u);
  // This number belongs to the installed dictionary, so different data can fail the test with the
  // importer unchanged.
  EXPECT_EQ(result->table.entries.size(), 136'753u);
  EXPECT_EQ(result->table.description, "Rime 词典：wubi86");
  EXPECT_EQ(result->table.alphabet, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(result->metadata.phrase_rules, (std::vector<std::string>{"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZa"}));
  auto group = [&](const std::string& code) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : result->table.entries) {
      if (e.code == code) out.emplace_back(e.text, e.flag);
    }
    return out;
  };
  // Flags are scaled against the heaviest row of the whole dictionary, not of the group, so even
  // the leading word of this code has just 20, or 17 + 3.
  EXPECT_EQ(group("wqvb"), (std::vector<std::pair<std::string, int>>{{"你好", 20}, {"您好", 18}, {"𠛈", 0}}));
  // front() on an empty group would be undefined, so the test stops here if the code is missing.
  ASSERT_FALSE(group("khlg").empty());
  EXPECT_EQ(group("khlg").front(), (std::pair<std::string, int>{"中国", 84}));
  expect_round_trip(result->table);
}

TEST(RimeImportRealData, Stroke) {
  const auto text = read_text("/usr/share/rime-data/stroke.dict.yaml");
  if (!text) GTEST_SKIP() << "rime-data-stroke is not installed";
  auto result = import_rime_dictionary_with_report(*text);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->table.entries.size(), 114'950u);
  EXPECT_TRUE(std::all_of(result->table.entries.begin(), result->table.entries.end(),
                          [](const Entry& e) { return e.flag == 0; }));
  // The one refused row has a digit in its code.
  EXPECT_EQ(result->report.skipped, 1u);
  EXPECT_EQ(result->report.display_summary(),
            "第 91692 行编码 \"pznnn6zznzn\"：只支持小写字母、空格分隔的音节和 , . ; /");
  expect_round_trip(result->table);
}

}  // namespace
