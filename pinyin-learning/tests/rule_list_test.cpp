#include "velto/pinyin_learning/rule_list.hpp"

#include <gtest/gtest.h>

using vl_pinyin_learning::decode_syllable;
using vl_pinyin_learning::regex_replacement;
using vl_pinyin_learning::Rule;
using vl_pinyin_learning::RuleList;

namespace {

std::string apply(std::string_view pattern, std::string_view replacement, std::string_view text) {
  auto rule = Rule::compile(pattern, replacement);
  EXPECT_TRUE(rule.has_value()) << pattern << ": " << (rule ? "" : rule.error());
  return rule ? rule->replace_all(text) : std::string("<no rule>");
}

}  // namespace

TEST(RegexReplacement, BracesGroupNumbersOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"$1in", "${1}in"}, {"$1$2", "${1}${2}"}, {"0$2", "0${2}"}, {"$12x", "${12}x"}, {"a$", "a$"},
      {"$$", "$$"},       {"${1}", "${1}"},     {"", ""},         {"ü$1", "ü${1}"}, {"$a", "$a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(regex_replacement(in), out) << in;
}

TEST(Rule, ExpandsReplacementsByNumberNameAndDollar) {
  struct Case {
    std::string_view pattern, replacement, text, expected;
  };
  const Case cases[] = {
      {"(a)(b)", "${2}${1}", "ab", "ba"},
      {"(a)(b)", "$2$1", "ab", "ba"},             // bare numbers
      {"(a)(b)", "$1x", "ab", ""},                // "$1x" names the group "1x": nothing
      {"(a)(b)", "${1}x", "ab", "ax"},            // braced: group 1, then "x"
      {"(?P<init>z)h", "${init}!", "zh", "z!"},   // named group, braced
      {"(?P<init>z)h", "$init-", "zh", "z-"},     // named group, bare
      {"(a)", "$$1", "a", "$1"},                  // "$$" is one dollar sign
      {"(a)", "x$", "a", "x$"},                   // a trailing "$" is itself
      {"(a)", "$-", "a", "$-"},                   // "$" before a non-name character
      {"(a)", "${}", "a", "${}"},                 // empty braces are literal
      {"(a)", "${1", "a", "${1"},                 // unclosed braces are literal
      {"(a)", "$9", "a", ""},                     // a group that does not exist
      {"(a)|(b)", "[$1|$2]", "b", "[|b]"},        // a group that did not take part
      {"(a)", "$99999999999999999999", "a", ""},  // a number too large for any group
      {"a", "b", "xaxa", "xbxb"},                 // every match, no "$" at all
  };
  for (const Case& c : cases) EXPECT_EQ(apply(c.pattern, c.replacement, c.text), c.expected) << c.replacement;
}

TEST(Rule, ReplacesNonOverlappingMatchesLeftToRight) {
  EXPECT_EQ(apply("aa", "b", "aaaaa"), "bba");
  // Empty matches: one at every position, but none right where the previous
  // match ended.
  EXPECT_EQ(apply("x*", "-", "abc"), "-a-b-c-");
  EXPECT_EQ(apply("a*", "-", "baac"), "-b-c-");
  EXPECT_EQ(apply("", "-", "中文"), "-中-文-");  // empty matches step over whole characters
  EXPECT_EQ(apply("q", "z", "abc"), "abc");
}

TEST(Rule, AnchorsMatchOnlyAtTheEndsOfTheWholeText) {
  EXPECT_EQ(apply("^a", "x", "aaa"), "xaa");
  EXPECT_EQ(apply("a$", "x", "aaa"), "aax");
  EXPECT_EQ(apply("(^|[ '])v", "${1}zh", "va v'v"), "zha zh'zh");
  EXPECT_EQ(apply("^a", "x", "b\na"), "b\na");  // not multi-line
}

TEST(Rule, PerlClassesAreUnicode) {
  struct Case {
    std::string_view pattern, text, expected;
  };
  const Case cases[] = {
      {R"((\w)v)", "üv中v'v v_v", "!!'v v!"},
      {R"(\W)", "a'b c中", "a!b!c中"},
      {R"([\w;]x)", "ax;xüx'x", "!!!'x"},
      {R"([^\w])", "a-ü", "a!ü"},
      {R"(\d)", "1٣x", "!!x"},  // U+0663 ARABIC-INDIC DIGIT THREE
      {R"([\D])", "1a٣", "1!٣"},
      {R"(\s)", "a b\u3000c", "a!b!c"},
      {R"(\S)", "a b", "! !"},
      {R"(\Q\w\E)", R"(a\wb)", "a!b"},  // quoted text stays literal
      {R"(\\w)", R"(\w)", "!"},         // an escaped backslash, then "w"
      {R"([]w])", "w]", "!!"},          // "]" first in a class is literal
      {R"([[:digit:]\w])", "5ü", "!!"},
      // ASCII text takes a cheaper program that must agree with the Unicode one.
      {R"([\D])", "1a;", "1!!"},
      {R"(\s)", "a\vb\tc", "a!b!c"},
      {R"(\W)", "a'b_", "a!b_"},
      {R"([^\d\s])", "1 x", "1 !"},
  };
  for (const Case& c : cases) {
    auto rule = Rule::compile(c.pattern, "!");
    ASSERT_TRUE(rule.has_value()) << c.pattern << ": " << rule.error();
    EXPECT_EQ(rule->replace_all(c.text), c.expected) << c.pattern;
  }
}

TEST(Rule, OneRuleAnswersAsciiAndUnicodeTextAlike) {
  auto rule = Rule::compile(R"((\w)g)", "${1}eng");
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->replace_all("ag"), "aeng");
  EXPECT_EQ(rule->replace_all("üg"), "üeng");
  EXPECT_EQ(rule->replace_all("，g"), "，g");
  EXPECT_EQ(rule->replace_all("'g"), "'g");
}

TEST(Rule, RefusesWhatTheDialectDoesNotHave) {
  const std::string_view refused[] = {
      R"(([aoe])\1(\w))",  // back-reference
      "a(?=b)",            // look-ahead
      "(?<=a)b",           // look-behind
      "(a",                // syntax error
      R"([\W;])",          // a negated Unicode class inside a class
      R"([^\S])",
  };
  for (std::string_view p : refused) {
    auto rule = Rule::compile(p, "x");
    EXPECT_FALSE(rule.has_value()) << p;
    if (!rule) {
      EXPECT_FALSE(rule.error().empty()) << p;
    }
  }
}

TEST(Rule, TransliterationIsLiteralOnBothSides) {
  auto dot = Rule::transliteration(".", "$");
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(dot->replace_all("a.b.c"), "a$b$c");
  auto han = Rule::transliteration("中", "1");
  ASSERT_TRUE(han.has_value());
  EXPECT_EQ(han->replace_all("中文中"), "1文1");
  EXPECT_FALSE(Rule::transliteration("\xff", "a").has_value());
}

TEST(DecodeSyllable, AppliesRulesOneAfterAnotherToTheWholeText) {
  EXPECT_EQ(decode_syllable({}, "Ab;"), "Ab;");
  RuleList rules;
  for (auto [p, r] : {std::pair{"(\\w)h", "${1}ang"}, std::pair{"(^|[ '])i", "${1}ch"}}) {
    rules.push_back(*Rule::compile(p, r));
  }
  EXPECT_EQ(decode_syllable(rules, "ih"), "chang");  // the second rule sees the first one's output
  EXPECT_EQ(decode_syllable(rules, ""), "");
  const RuleList copy = rules;  // copies share the compiled expressions
  EXPECT_EQ(&copy[0].pattern(), &rules[0].pattern());
}

TEST(DecodeSyllable, RulesThatKeepGrowingTheTextDecodeNothing) {
  RuleList doubling(40, *Rule::compile("(.)", "${1}${1}"));
  EXPECT_EQ(decode_syllable(doubling, "ab"), "ab");
  const RuleList few(3, doubling.front());
  EXPECT_EQ(decode_syllable(few, "ab"), std::string(8, 'a') + std::string(8, 'b'));
}
