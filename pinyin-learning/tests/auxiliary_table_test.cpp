/*
 * Pins down the text format of auxiliary code tables, the lookups on a parsed table and the tables
 * shipped with the library. Most tests parse a small literal text and then query the result, so
 * they need no files. Refusals are compared as complete messages, which fixes both the wording and
 * the reported line. The Wubi test is the exception: it reads a dictionary installed on the system
 * and holds the shipped table against it.
 */
#include "velto/pinyin_learning/auxiliary_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "velto/base/utf8.hpp"

using namespace vl_pinyin_learning;

namespace {

// Folds success and failure into one string, so a case table can hold "ok" beside full error
// messages.
std::string parse_error(std::string_view text) {
  auto table = AuxiliaryTable::parse(text);
  return table ? std::string("ok") : table.error().display();
}

std::string repeat(std::string_view line, std::size_t times) {
  std::string out;
  out.reserve(line.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(line);
  return out;
}

}  // namespace

TEST(AuxiliaryTableParse, RefusesWhatTheFormatDoesNotAllowWithItsLine) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"好\tab\n", "ok"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF好\tab\n", "ok"},                        // leading marks skipped
      {"好\tab\n\xEF\xBB\xBF中\tcd\n", "第 2 行：第一列必须是一个字符（支持 Unicode 扩展区）"},
      // A mark alone is no character either: stored first, it would be skipped.
      {"\xEF\xBF\xBD\tab\n\xEF\xBB\xBF\tlg\n", "第 2 行：第一列必须是一个字符（支持 Unicode 扩展区）"},
      {"#\tab\n", "ok"},                                                    // a record for "#"
      {"# comment\n\n \t \n好\tab  \r\n", "ok"},
      {"好\tab\t1\n", "第 1 行：每条记录只能有两列"},
      {"# c\n好 ab\n", "第 2 行：请使用单字、Tab、辅码两列格式"},
      {"\tab\n", "第 1 行：字符不能为空"},
      {"好好\tab\n", "第 1 行：第一列必须是一个字符（支持 Unicode 扩展区）"},
      {"\x7F\tab\n", "第 1 行：第一列必须是一个字符（支持 Unicode 扩展区）"},
      {"\xC2\x80\tab\n", "第 1 行：第一列必须是一个字符（支持 Unicode 扩展区）"},
      {"\xE3\x80\x80\tab\n", "第 1 行：字符不能为空"},  // an ideographic space is trimmed away
      {"\xFF\tab\n", "第 1 行：第一列必须是一个字符（支持 Unicode 扩展区）"},
      {"好\tAB\n", "第 1 行：辅码必须是 1-2 个小写 a-z，不接受拼音或词频列"},
      {"好\tabc\n", "第 1 行：辅码必须是 1-2 个小写 a-z，不接受拼音或词频列"},
      {"好\t\n", "第 1 行：辅码必须是 1-2 个小写 a-z，不接受拼音或词频列"},
      {"\xF0\xA0\x80\x80\tab\n", "ok"},                                     // supplementary plane
      {"a\nb\n好\tab\t\n", "第 1 行：请使用单字、Tab、辅码两列格式"},
      {"# only\n\n", "辅助码表没有有效记录"},
      {"", "辅助码表没有有效记录"},
      {"好\t" + std::string(506, ' ') + "ab  \r", "ok"},  // 512 bytes once the ends are trimmed
      {"好\t" + std::string(507, ' ') + "ab", "第 1 行：记录过长"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(AuxiliaryTableParse, SizeAndRecordLimits) {
  const std::string record = "好\tab\n";
  // The record is 7 bytes and the "#" one more, so the padding fills the text to exactly the
  // limit. The comment line is far longer than a record may be, which shows that the record length
  // limit does not apply to comments.
  std::string exact = record + "#" + std::string(kMaxAuxiliaryTableBytes - record.size() - 1, 'x');
  ASSERT_EQ(exact.size(), kMaxAuxiliaryTableBytes);
  EXPECT_EQ(parse_error(exact), "ok");
  exact.push_back('x');
  const auto too_big = AuxiliaryTable::parse(exact);
  ASSERT_FALSE(too_big);
  // The 0 goes with a refusal of the text as a whole, where there is no line to point at.
  EXPECT_EQ(too_big.error(), (AuxiliaryTableError{"辅助码文件不得超过 4 MiB", 0}));

  // Repeats count as records.
  std::string many = repeat(record, kMaxAuxiliaryRecords);
  auto table = AuxiliaryTable::parse(many);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->pairs(), 1u);
  many += record;
  EXPECT_EQ(parse_error(many), "第 250001 行：辅助码记录过多（上限 250000）");
}

TEST(AuxiliaryTable, NormalisedTextIsSortedAndParsesBackInItsOwnOrder) {
  // Six records, of which 好 cd appears twice, leave five pairs for two characters.
  auto table = AuxiliaryTable::parse("好\tcd\n# x\n中\tk\n好\tab\n好\tcd\n中\tkh\n好\ta\n");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->characters(), 2u);
  EXPECT_EQ(table->pairs(), 5u);
  // codes_for keeps the order of first appearance, while to_tsv sorts by character and then by
  // code. Parsing the sorted text therefore changes the order of the codes, but writing it out
  // again gives the same bytes.
  EXPECT_EQ(table->codes_for(U'好'), (std::vector<std::string>{"cd", "ab", "a"}));
  const std::string tsv = table->to_tsv();
  EXPECT_EQ(tsv, "中\tk\n中\tkh\n好\ta\n好\tab\n好\tcd\n");  // 中 U+4E2D before 好 U+597D
  auto again = AuxiliaryTable::parse(tsv);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->codes_for(U'好'), (std::vector<std::string>{"a", "ab", "cd"}));
  EXPECT_EQ(again->to_tsv(), tsv);
}

TEST(AuxiliaryTable, MatchesTypedLetters) {
  auto table = AuxiliaryTable::parse("好\tab\n中\ta\n国\tlg\n");
  ASSERT_TRUE(table);
  struct Case {
    char32_t character;
    std::string_view typed;
    bool expected;
  };
  // Typed letters match when one of the character's codes begins with them: "a" fits "ab", but
  // "ab" does not fit "a". Empty input matches even a character the table lacks, and capitals are
  // not folded.
  const Case cases[] = {
      {U'好', "a", true},   {U'中', "a", true},  {U'好', "ab", true},  {U'中', "ab", false},
      {U'好', "b", false},  {U'国', "", true},   {U'人', "", true},    {U'人', "a", false},
      {U'好', "abc", false}, {U'好', "A", false}, {U'好', "a1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table->matches(c.character, c.typed), c.expected) << vl_base::to_utf8(c.character) << c.typed;
  }
}

TEST(AuxiliaryTable, ReverseLookup) {
  auto table = AuxiliaryTable::parse("好\tab\n好\tcd\n中\tkh\n\xF0\xA0\x80\x80\tzz\n");
  ASSERT_TRUE(table);
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // A single character lists all its codes joined by "/"; a longer text gives the first code of
  // each character, so 中好 yields "kh ab" without "cd". One unknown character voids the whole
  // result, and so does a text of more than 32 characters.
  const Case cases[] = {
      {"好", "ab/cd"},
      {" 好\t", "ab/cd"},
      {"中好", "kh ab"},
      {"好\xF0\xA0\x80\x80", "ab zz"},
      {"好人", std::nullopt},
      {"中 好", std::nullopt},  // the inner space is a character the table lacks
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"好\x01", std::nullopt},
      {repeat("好", 32), repeat("ab ", 31) + "ab"},
      {repeat("好", 33), std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(table->reverse_lookup_code(c.text), c.expected) << c.text;
}

TEST(BuiltinAuxiliaryTable, CustomKindNeedsAnImport) {
  auto custom = pinyin_auxiliary::builtin_table(vl_config::PinyinAuxiliaryTable::custom);
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().display(), "请先导入自定义辅助码");
}

// The shipped Wubi table against the dictionary it comes from: every
// character's full code (its longest) begins with one of its table codes.
TEST(BuiltinAuxiliaryTable, WubiFirstTwoFollowsTheDictionary) {
  auto first = pinyin_auxiliary::builtin_table(vl_config::PinyinAuxiliaryTable::wubi_first_two);
  auto second = pinyin_auxiliary::builtin_table(vl_config::PinyinAuxiliaryTable::wubi_first_two);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second);
  // Equal addresses show that the second call hands out the same table instead of building
  // another.
  EXPECT_EQ(first->get(), second->get());
  const AuxiliaryTable& table = **first;
  EXPECT_TRUE(AuxiliaryTable::parse(table.to_tsv()));

  std::ifstream in("/usr/share/rime-data/wubi86.dict.yaml");
  ASSERT_TRUE(in) << "rime-data-wubi is installed by scripts/install-deps.sh";
  std::map<char32_t, std::string> longest;
  bool body = false;
  for (std::string line; std::getline(in, line);) {
    // Entries start after the "..." line that closes the YAML header; tabs before it are ignored.
    if (line == "...") {
      body = true;
      continue;
    }
    const auto tab = line.find('\t');
    if (!body || tab == std::string::npos) continue;
    const std::string word = line.substr(0, tab);
    std::string code = line.substr(tab + 1);
    // Cuts off further columns, so that just the code remains.
    code = code.substr(0, code.find('\t'));
    if (vl_base::scalar_count(word) != 1 || code.size() < 2 || code[0] == 'z') continue;
    std::size_t pos = 0;
    const char32_t c = *vl_base::next_scalar(word, pos);
    // A character seen for the first time gets an empty string here, which a code of two or more
    // letters beats. Among codes of equal length the first one stays.
    if (code.size() > longest[c].size()) longest[c] = code;
  }
  // Guards the loop below, which would pass without checking anything on an empty map.
  ASSERT_GT(longest.size(), 20000u);
  EXPECT_EQ(table.characters(), longest.size());
  for (const auto& [c, code] : longest) {
    // ASSERT stops at the first mismatch, so a wrong table does not print thousands of failures.
    ASSERT_TRUE(table.matches(c, code.substr(0, 2))) << vl_base::to_utf8(c) << " " << code;
  }
  EXPECT_EQ(table.reverse_lookup_code("码"), "dc");
  EXPECT_EQ(table.reverse_lookup_code("中国"), "kh lg");
}

TEST(BuiltinAuxiliaryTable, KindsWithoutShippedDataSaySo) {
  auto natural = pinyin_auxiliary::builtin_table(vl_config::PinyinAuxiliaryTable::natural);
  ASSERT_FALSE(natural);
  EXPECT_EQ(natural.error().display(), "本版本未附带内置辅助码表 natural，请导入自定义辅助码");
}
