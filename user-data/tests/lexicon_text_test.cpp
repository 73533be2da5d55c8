/*
 * Checks format detection, parsing, header building and rendering of word lists kept as text.
 * Detection picks a format from file name and content, parsing turns text into rows plus a report
 * of skipped lines, and rendering writes rows below comment lines that the parser passes over. A
 * malformed line costs just that line, while a text without a usable row, or with more rows than
 * the limit, fails as a whole. Tables of cases fix exact rows, line numbers and messages, and
 * round trips show that written text reads back equal.
 */
#include "velto/user_data/lexicon_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vl_user_data::lexicon_text {
namespace {

constexpr std::string_view kIllegal = "编码含非法字符（只允许字母、数字与 ; ' / -）";
constexpr std::string_view kTooFew = "列数不足，至少要有编码和词";

// A file that cannot be opened gives an empty string rather than an error, which the dictionary
// test uses to skip itself.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(LexiconText, DetectsTheFormat) {
  using F = LexiconTextFormat;
  // Every second of the 16 characters becomes a line feed, which makes eight lines of "x". The tab
  // then stands on the ninth line, too late to be looked at, so no format is found.
  std::string tab_on_line_nine(8 * 2, 'x');
  for (int i = 0; i < 8; ++i) tab_on_line_nine[i * 2 + 1] = '\n';
  tab_on_line_nine += "a\tb\n";
  std::string dots_on_line_64;
  for (int i = 0; i < 63; ++i) dots_on_line_64 += "x\n";
  struct Case {
    std::string name;
    std::string text;
    std::optional<F> expected;
  };
  // A known extension decides before the content and in any letter case: MINE.CSV is CSV despite
  // its tab. Without one the text decides, and a tab outweighs a comma even when the comma comes
  // first.
  const Case cases[] = {
      {"MINE.CSV", "a\tb\n", F::Csv},
      {"dict.YAML", "", F::Rime},
      {"dict.yml", "a,b", F::Rime},
      {"words.TXT", "a,b", F::Tsv},
      {"words.tsv", "", F::Tsv},
      {"words.dat", "a\tb", F::Tsv},
      {"", "# x\n...  \n", F::Rime},
      {"", "  name: mine\n", F::Rime},
      {"", dots_on_line_64 + "...\n", F::Rime},
      {"", dots_on_line_64 + "x\n...\n", std::nullopt},
      {"", "ni,你\nhao\t好\n", F::Tsv},
      {"", "ni,你\n", F::Csv},
      {"", tab_on_line_nine, std::nullopt},
      // Comment and blank lines are not looked at for tabs and commas: an
      // export's own 14 header lines come before its first row.
      {"", std::string(9, '#') + "\n\n#,\n#\t\n#\n#\n#\n#\n#\n#\nni\t你\n", F::Tsv},
      {"", "# a\tb\n# c,d\n", std::nullopt},
      {"", "ni 你\n", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_format(c.name, c.text), c.expected) << c.name << " / " << c.text;
  }
}

TEST(LexiconText, ParsesRowsAndSkipsWhatIsNotAnEntry) {
  using F = LexiconTextFormat;
  const std::string code64(64, 'a');
  // 词 takes three bytes in UTF-8, so this word has 64 characters but 192 bytes. It is accepted
  // below, which shows that the limit counts characters.
  const std::string word64 = [] {
    std::string w;
    for (int i = 0; i < 64; ++i) w += "词";
    return w;
  }();
  struct Case {
    const char* what;
    std::string text;
    F format;
    std::vector<LexiconTextRow> rows;
    std::vector<SkippedRow> skipped;
  };
  // A bad count costs the count, not the row: 4294967296 does not fit 32 bits and 0 counts as
  // none, while +7 is 7. Skipped rows carry line numbers that start at 1 and include comments and
  // blank lines. CSV drops a leading line of column names, but the same text further down is a
  // row. Rime has the word before the code, starts after "..." and joins syllables: "ni hao"
  // becomes nihao and "n'g" becomes ng, while TSV keeps the apostrophe.
  const Case cases[] = {
      {"three columns", "ni\t你\t3\n", F::Tsv, {{"ni", "你", 3}}, {}},
      {"no count", "ni\t你\n", F::Tsv, {{"ni", "你", std::nullopt}}, {}},
      {"counts that are not counts",
       "a\tb\tabc\na\tb\t-1\na\tb\t+\na\tb\t1.5\na\tb\t4294967296\na\tb\t0\na\tb\t+7\na\tb\t4294967295\n",
       F::Tsv,
       {{"a", "b", std::nullopt},
        {"a", "b", std::nullopt},
        {"a", "b", std::nullopt},
        {"a", "b", std::nullopt},
        {"a", "b", std::nullopt},
        {"a", "b", std::nullopt},
        {"a", "b", 7},
        {"a", "b", 4294967295U}},
       {}},
      {"capitals kept", "Ni\t你\n", F::Tsv, {{"Ni", "你", std::nullopt}}, {}},
      {"fields trimmed, CRLF", " ni \t\u3000你 \t 2 \r\n", F::Tsv, {{"ni", "你", 2}}, {}},
      {"code characters", "a;'/-9Z\t词\n", F::Tsv, {{"a;'/-9Z", "词", std::nullopt}}, {}},
      {"inner space", "ni hao\t你好\nok\t好\n", F::Tsv, {{"ok", "好", std::nullopt}}, {{kIllegal, 1}}},
      {"too few", "ni\nhao\t\nok\t好\n", F::Tsv, {{"ok", "好", std::nullopt}}, {{kTooFew, 1}, {kTooFew, 2}}},
      {"64 and 65 characters",
       code64 + "\tw\n" + code64 + "b\tw\nc\t" + word64 + "\nc\t" + word64 + "x\n",
       F::Tsv,
       {{code64, "w", std::nullopt}, {"c", word64, std::nullopt}},
       {{"编码过长", 2}, {"词过长", 4}}},
      {"control characters", "c\tw\x7f\nc\tw\xc2\x85x\nc\tw\xc2\xa0x\n", F::Tsv, {{"c", "w\xc2\xa0x", std::nullopt}},
       {{"词含控制字符", 1}, {"词含控制字符", 2}}},
      {"comments count as lines", "# head\n\n   \nbad code\tx\nok\tw\n", F::Tsv, {{"ok", "w", std::nullopt}},
       {{kIllegal, 4}}},
      {"byte-order mark", "\xef\xbb\xbfni\t你\nhao\t好\n", F::Tsv, {{"hao", "好", std::nullopt}}, {{kIllegal, 1}}},
      {"csv header", "Code,Word,Count\nni,你,4\n", F::Csv, {{"ni", "你", 4}}, {}},
      {"csv chinese header", "# c\n编码,词,使用次数\nni,你\n", F::Csv, {{"ni", "你", std::nullopt}}, {}},
      {"csv header prefix", "coder,x\nni,你\n", F::Csv, {{"ni", "你", std::nullopt}}, {}},
      {"csv first line is data", "ni,你\ncode,x\n", F::Csv, {{"ni", "你", std::nullopt}, {"code", "x", std::nullopt}},
       {}},
      {"csv quoting", "code,x\n\"a,b\",\"say \"\"hi\"\"\",7\nq,\"x,y\",2\nr,\"open,end\n", F::Csv,
       {{"q", "x,y", 2}, {"r", "open,end", std::nullopt}}, {{kIllegal, 2}}},
      {"rime", "---\nname: x\n...\n你\tni\t100\n你好\tni hao\t5\n嗯\tn'g\n", F::Rime,
       {{"ni", "你", 100}, {"nihao", "你好", 5}, {"ng", "嗯", std::nullopt}}, {}},
      {"rime header ends at the dots", "你\tni\t1\n...\n好\thao\t2\n", F::Rime, {{"hao", "好", 2}}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text, c.format);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
    EXPECT_EQ(parsed->rows, c.rows) << c.what;
    EXPECT_EQ(parsed->report.skipped, c.skipped) << c.what;
    // rows_read counts the rows kept; skipped lines are not part of it.
    EXPECT_EQ(parsed->report.rows_read, c.rows.size()) << c.what;
  }
}

TEST(LexiconText, FailsWithoutRowsOrAboveTheLimit) {
  struct Case {
    std::string text;
    LexiconTextFormat format;
    std::string error;
  };
  // Comments are not counted as skipped, so the three lines of the second case give 2. In the
  // third no "..." ends the header, so the row is passed over as header text and not reported
  // either.
  const Case cases[] = {
      {"", LexiconTextFormat::Tsv, "没有读到任何词条（跳过 0 行）。请确认文件格式与列顺序。"},
      {"a b\tc\nonly\n# c\n", LexiconTextFormat::Tsv, "没有读到任何词条（跳过 2 行）。请确认文件格式与列顺序。"},
      {"你\tni\t1\n", LexiconTextFormat::Rime, "没有读到任何词条（跳过 0 行）。请确认文件格式与列顺序。"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text, c.format);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }

  std::string million;
  million.reserve(kMaxLexiconTextRows * 6 + 16);
  for (std::size_t i = 0; i < kMaxLexiconTextRows; ++i) million += "a\tb\n";
  // The malformed line does not use up the limit: with exactly the maximum of good rows the parse
  // succeeds and reports one skipped line. One more good row then fails the whole text.
  million += "bad code\tx\n";
  auto exactly = parse(million, LexiconTextFormat::Tsv);
  ASSERT_TRUE(exactly);
  EXPECT_EQ(exactly->rows.size(), kMaxLexiconTextRows);
  EXPECT_EQ(exactly->report.skipped.size(), 1u);
  million += "a\tb\n";
  auto over = parse(million, LexiconTextFormat::Tsv);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "词库超过 100 万条安全上限，拒绝导入");
}

TEST(LexiconText, SummaryListsTheFirstThreeSkippedLines) {
  TextImportReport none{{}, 12};
  EXPECT_EQ(none.summary(), "读到 12 条词。");
  auto parsed = parse("a b\tx\nok\tw\n\tx\nc\t\nd d\tx\ne e\tx\n", LexiconTextFormat::Tsv);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->report.summary(),
            "读到 1 条词，跳过 5 行。第 1 行：编码含非法字符（只允许字母、数字与 ; ' / -）；第 3 行：列数不足，"
            "至少要有编码和词；第 4 行：列数不足，至少要有编码和词");
}

TEST(LexiconText, RealRimeDictionaries) {
  const std::string luna = read_text("/usr/share/rime-data/luna_pinyin.dict.yaml");
  const std::string simp = read_text("/usr/share/rime-data/pinyin_simp.dict.yaml");
  if (luna.empty() || simp.empty()) GTEST_SKIP() << "rime-data-luna-pinyin and rime-data-pinyin-simp are not installed";
  ASSERT_EQ(detect_format("", luna), LexiconTextFormat::Rime);
  auto luna_rows = parse(luna, LexiconTextFormat::Rime);
  ASSERT_TRUE(luna_rows) << luna_rows.error();
  // These totals and the line number depend on the content of the installed dictionaries, so
  // another edition of them can change the figures.
  EXPECT_EQ(luna_rows->report.summary(),
            "读到 70759 条词，跳过 1 行。第 17155 行：编码含非法字符（只允许字母、数字与 ; ' / -）");
  auto simp_rows = parse(simp, *detect_format("", simp));
  ASSERT_TRUE(simp_rows) << simp_rows.error();
  EXPECT_EQ(simp_rows->report.summary(), "读到 65123 条词。");
  // A count of 0 gives no count, never a merge of nothing.
  for (const auto& row : simp_rows->rows) ASSERT_NE(row.count, std::optional<std::uint32_t>(0));

  // Both written formats read back to the same rows.
  for (auto format : {LexiconTextFormat::Tsv, LexiconTextFormat::Csv}) {
    // Detection gets no file name here, so it has to look past the comment header, whose CSV
    // column line contains commas, to the rows themselves.
    const auto header = header_lines("全拼", "拼音", simp_rows->rows.size(), format);
    auto text = render(simp_rows->rows, header, format);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(detect_format("", *text), format);
    auto back = parse(*text, format);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->rows, simp_rows->rows);
    EXPECT_TRUE(back->report.skipped.empty());
  }
}

TEST(LexiconText, HeaderLinesAndRendering) {
  // Checks further down pick lines by index, 2 for the scheme and 5 for the columns, so a line
  // inserted above them shifts those checks.
  const std::vector<std::string> expected = {
      "Mivora输入法 个人词库",
      "",
      "方案：五笔86（形码族）",
      "条数：2",
      "",
      "列：编码<TAB>词<TAB>使用次数",
      "  编码 —— 该方案的标准编码。拼音族一律是**全拼**，不是双拼键位；",
      "         所以同一份文件在全拼和双拼之间可以直接搬。",
      "  词   —— 词条本身，不能含制表符或换行。",
      "  使用次数 —— 调频计数，**可以留空或整列不写**。缺了词照样导得进去，",
      "             只是这条不带调频记录。",
      "",
      "以 # 开头的行是注释，导入时会跳过。手工编辑请保持 UTF-8 编码。",
      "这份文件只有自造词与调频；手动词序、屏蔽项等完整状态请用 .vllex 导出。",
  };
  const auto tsv_header = header_lines("五笔86", "形码", 2, LexiconTextFormat::Tsv);
  EXPECT_EQ(tsv_header, expected);
  EXPECT_EQ(header_lines("x", "y", 0, LexiconTextFormat::Csv)[5], "列：编码,词,使用次数");
  // Control characters of a scheme name stay inside its comment line: a
  // line feed would start a row the import reads back.
  const std::string scheme = "方案\nab\tcd\r\x7f";
  // Each control character becomes one space. The carriage return and the delete character at the
  // end give the two spaces before the bracket.
  EXPECT_EQ(header_lines(scheme, "形码", 0, LexiconTextFormat::Tsv)[2], "方案：方案 ab cd  （形码族）");
  for (auto format : {LexiconTextFormat::Tsv, LexiconTextFormat::Csv}) {
    const std::vector<LexiconTextRow> one = {{"a", "啊", 1}};
    auto text = render(one, header_lines(scheme, "形码", 1, format), format);
    ASSERT_TRUE(text);
    auto back = parse(*text, format);
    ASSERT_TRUE(back);
    // With the line feed left in, "ab", tab, "cd" would stand on a line of its own and come back
    // as a second row.
    EXPECT_EQ(back->rows, one);
    EXPECT_TRUE(back->report.skipped.empty());
  }

  // The second row has a quote, a comma and no count. TSV writes both characters as they are; CSV
  // wraps the two fields and doubles the quote. The missing count leaves an empty last column in
  // both.
  const std::vector<LexiconTextRow> rows = {{"wq", "你们", 3}, {"a\"b", "x,y", std::nullopt}};
  const std::vector<std::string> short_header = {"title", ""};
  auto tsv = render(rows, short_header, LexiconTextFormat::Tsv);
  ASSERT_TRUE(tsv);
  EXPECT_EQ(*tsv, "# title\n#\nwq\t你们\t3\na\"b\tx,y\t\n");
  auto csv = render(rows, short_header, LexiconTextFormat::Csv);
  ASSERT_TRUE(csv);
  // CSV puts a row of column names after the comments, which TSV does not have. An empty header
  // line becomes a bare # without a trailing space.
  EXPECT_EQ(*csv, "# title\n#\n编码,词,使用次数\nwq,你们,3\n\"a\"\"b\",\"x,y\",\n");

  auto full = render(rows, tsv_header, LexiconTextFormat::Tsv);
  ASSERT_TRUE(full);
  // Cutting at wq, the first row's code, leaves just the comment header to compare.
  EXPECT_EQ(full->substr(0, full->find("wq")),
            "# Mivora输入法 个人词库\n#\n# 方案：五笔86（形码族）\n# 条数：2\n#\n# 列：编码<TAB>词<TAB>使用次数\n"
            "#   编码 —— 该方案的标准编码。拼音族一律是**全拼**，不是双拼键位；\n"
            "#          所以同一份文件在全拼和双拼之间可以直接搬。\n"
            "#   词   —— 词条本身，不能含制表符或换行。\n"
            "#   使用次数 —— 调频计数，**可以留空或整列不写**。缺了词照样导得进去，\n"
            "#              只是这条不带调频记录。\n#\n"
            "# 以 # 开头的行是注释，导入时会跳过。手工编辑请保持 UTF-8 编码。\n"
            "# 这份文件只有自造词与调频；手动词序、屏蔽项等完整状态请用 .vllex 导出。\n");

  // Rime can be read but not written: rendering fails even with no rows.
  auto rime = render({}, {}, LexiconTextFormat::Rime);
  ASSERT_FALSE(rime);
  EXPECT_EQ(rime.error(), "Rime 词库不支持导出");

  // Export uses the same limit as import: exactly that many rows are rendered, and one more is
  // refused.
  std::vector<LexiconTextRow> many(kMaxLexiconTextRows, LexiconTextRow{"a", "b", std::nullopt});
  EXPECT_TRUE(render(many, {}, LexiconTextFormat::Tsv));
  many.push_back(many.back());
  auto over = render(many, {}, LexiconTextFormat::Csv);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "个人词库超过 100 万条安全上限，拒绝导出");
}

// A field is quoted when it holds a comma, a quote, a carriage return or a line feed, and quotes
// inside are doubled. An empty field stays empty, without quotes.
TEST(LexiconText, CsvField) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
}

}  // namespace
}  // namespace vl_user_data::lexicon_text
