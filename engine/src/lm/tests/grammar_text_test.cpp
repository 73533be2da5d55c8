#include <gtest/gtest.h>

#include <string>

#include "velto/engine/grammar.hpp"

namespace vl_engine::grammar {
namespace {

const std::string kLayout = "应为 前词<TAB>后词<TAB>分数，或 前字<TAB>中字<TAB>后字<TAB>分数";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(GrammarText, ErrorsNameTheLineAndTheFirstFailingCheck) {
  struct Case {
    std::string text;
    std::uint64_t line;
    std::string message;
  };
  const std::string ok = "中\t国\t1\n";
  const std::vector<Case> cases = {
      {"中\t国\n", 1, kLayout},
      {"中\t国\t人\t民\t5\n", 1, kLayout},
      {"中\t\t国\t5\n", 1, kLayout},                       // two tabs in a row: an empty field
      {"中\t\u3000\t5\n", 1, kLayout},                      // a field of white space only
      {"中国人民\n", 1, kLayout},
      {ok + "\n# note\n  \n中\t国\t5 # note\n", 5, "分数不是 i32 整数"},
      {"中\t国\t2147483648\n", 1, "分数不是 i32 整数"},
      {"中\t国\t-2147483649\n", 1, "分数不是 i32 整数"},
      {"中\t国\t+\n", 1, "分数不是 i32 整数"},
      {"中\t国\t-\n", 1, "分数不是 i32 整数"},
      {"中\t国\t++5\n", 1, "分数不是 i32 整数"},
      {"中\t国\t1e3\n", 1, "分数不是 i32 整数"},
      {"中\t国\t５\n", 1, "分数不是 i32 整数"},              // full-width digit
      {"中\t国\t1000001\n", 1, "分数超过安全范围"},
      {"中\t国\t-1000001\n", 1, "分数超过安全范围"},
      {"中\t国\t-2147483648\n", 1, "分数超过安全范围"},
      {"中\t国人\t人\t5\n", 1, "三元关系的前三列必须各为一个字"},
      {"中国\t国\t人\t5\n", 1, "三元关系的前三列必须各为一个字"},
      {repeat("字", 33) + "\t国\t人\t5\n", 1, "词元过长"},  // length is checked before the trigram shape
      {"中\t" + repeat("字", 33) + "\t5\n", 1, "词元过长"},
      {repeat("字", 33) + "\t国\t5\n", 1, "词元过长"},
      {repeat("字", 33) + "\t国\t1e3\n", 1, "词元过长"},     // and before the score
      // A byte-order mark is not skipped: "\uFEFF#" is not a comment.
      {"\uFEFF# header\n" + ok, 1, kLayout},
      {ok + ok + "\r\n\r\n#\r\n中\t国\tx\r\n", 6, "分数不是 i32 整数"},
  };
  for (const Case& c : cases) {
    auto result = Grammar::parse(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().line, c.line) << c.text;
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
}

TEST(GrammarText, AcceptedScoreForms) {
  struct Case {
    std::string score;
    std::int32_t value;
  };
  for (const Case& c : {Case{"+1000000", 1000000}, Case{"-1000000", -1000000}, Case{"007", 7}, Case{"-0", 0},
                        Case{"+0", 0}, Case{"00000000000000000000042", 42}, Case{"-17", -17}}) {
    auto grammar = Grammar::parse("中\t国\t" + c.score + "\n");
    ASSERT_TRUE(grammar.has_value()) << c.score;
    EXPECT_EQ(grammar->character_score(U'中', U'国'), c.value) << c.score;
  }
}

TEST(GrammarText, RecordKindsAndTrimming) {
  const std::string text =
      "# comment\n"
      "  # a comment after spaces\n"
      "\n"
      "我\t们\t120\r\n"                   // CR LF
      "\u3000的\t时候\t35\u00A0\n"        // U+3000 and U+00A0 trimmed
      "中 国\t人 民\t-3\t\n"              // spaces inside fields stay; the trailing tab goes with trimming
      "\t中\t国\t人\t9\n"                 // a leading tab goes too
      "中\t国\t 人 \t\t";                 // trimmed to three fields, the last one not a number
  auto bad = Grammar::parse(text);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().line, 8u);
  EXPECT_EQ(bad.error().message(), "分数不是 i32 整数");

  auto grammar = Grammar::parse(text.substr(0, text.rfind("中\t国\t 人")) + "末\t尾\t2");  // no final line feed
  ASSERT_TRUE(grammar.has_value()) << grammar.error().message() << " " << grammar.error().line;
  EXPECT_EQ(grammar->character_score(U'我', U'们'), 120);
  EXPECT_FALSE(grammar->word_score("我", "们").has_value());  // two single characters are always a bigram
  EXPECT_EQ(grammar->word_score("的", "时候"), 35);
  EXPECT_EQ(grammar->word_score("中 国", "人 民"), -3);
  EXPECT_EQ(grammar->character_trigram_score(U'中', U'国', U'人'), 9);
  EXPECT_EQ(grammar->character_score(U'末', U'尾'), 2);
  EXPECT_EQ(grammar->entry_count(), 5u);
}

TEST(GrammarText, EmptyAndCommentOnlyTextsGiveTheEmptyGrammar) {
  for (std::string_view text : {"", "\n\n", "# a\n  # b\r\n\u3000\n"}) {
    auto grammar = Grammar::parse(text);
    ASSERT_TRUE(grammar.has_value()) << text;
    EXPECT_EQ(grammar->entry_count(), 0u);
    EXPECT_TRUE(grammar->bigrams().empty());
    EXPECT_TRUE(grammar->trigrams().empty());
    EXPECT_TRUE(grammar->word_pairs().empty());
  }
}

TEST(GrammarText, TokenLengthCountsCharactersNotBytes) {
  const std::string w32 = repeat("字", 32);  // 96 bytes
  auto grammar = Grammar::parse(w32 + "\t" + w32 + "\t1\n");
  ASSERT_TRUE(grammar.has_value());
  EXPECT_EQ(grammar->word_score(w32, w32), 1);
  // ASCII counts one per character too.
  auto ascii = Grammar::parse(repeat("a", 33) + "\tb\t1\n");
  ASSERT_FALSE(ascii.has_value());
  EXPECT_EQ(ascii.error().message(), "词元过长");
}

TEST(GrammarText, LaterLinesWin) {
  auto grammar = Grammar::parse(
      "中\t国\t10\n"
      "中\t国\t人\t1\n"
      "我们\t中国\t5\n"
      "中\t国\t20\n"
      "我们\t中国\t-6\n"
      "中\t国\t人\t2\n"
      "我们\t人民\t3\n");
  ASSERT_TRUE(grammar.has_value());
  EXPECT_EQ(grammar->character_score(U'中', U'国'), 20);
  EXPECT_EQ(grammar->character_trigram_score(U'中', U'国', U'人'), 2);
  EXPECT_EQ(grammar->word_score("我们", "中国"), -6);
  EXPECT_EQ(grammar->bigrams().size(), 1u);
  EXPECT_EQ(grammar->trigrams().size(), 1u);
  EXPECT_EQ(grammar->entry_count(), 4u);
}

TEST(GrammarText, TablesAreSortedByUnsignedKey) {
  // Code points above U+FFFF and ASCII mixed, given out of order.
  auto grammar = Grammar::parse(
      "𠀀\ta\t1\n"
      "a\t𠀀\t2\n"
      "a\tb\t3\n"
      "中\ta\t4\n"
      "𠀀\t中\t中\t5\n"
      "a\t中\t中\t6\n");
  ASSERT_TRUE(grammar.has_value());
  const auto& bigrams = grammar->bigrams();
  ASSERT_EQ(bigrams.size(), 4u);
  for (std::size_t i = 1; i < bigrams.size(); ++i) EXPECT_LT(bigrams[i - 1].key, bigrams[i].key);
  EXPECT_EQ(bigrams.front().key, bigram_key(U'a', U'b'));
  ASSERT_EQ(grammar->trigrams().size(), 2u);
  EXPECT_EQ(grammar->trigrams()[0].key(), trigram_key(U'a', U'中', U'中'));
  EXPECT_EQ(grammar->trigrams()[1].key(), trigram_key(U'\U00020000', U'中', U'中'));
}

TEST(GrammarText, RecordLimitCountsDuplicatesButNotBlankOrCommentLines) {
  // The limit's worth of one repeated record with blank and comment lines
  // before and after them, then one record more. Parsed once: the parser
  // stops at the first bad line, so the error's line shows that every line
  // before it was accepted and that the record over the limit is where it
  // stopped (counting blank or comment lines, or distinct records only,
  // stops elsewhere or never).
  std::string text;
  text.reserve(8'000'000 * 9 + 64);
  text += "# header\n\n";
  for (std::size_t i = 0; i < 8'000'000; ++i) text += "中\t国\t1\n";  // 9 bytes a line
  text += "# a comment after the last allowed record\n\n";
  text += "中\t国\t2\n";
  auto over = Grammar::parse(text);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "记录数超过安全上限");
  EXPECT_EQ(over.error().line, 8'000'005u);
}

}  // namespace
}  // namespace vl_engine::grammar
