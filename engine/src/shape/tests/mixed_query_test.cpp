// The mixed lexicon's read side: walking the trie, how typed codes type a
// word, the orders and cuts of the query, and the query itself. Lexicons
// are built from explicit full codes over small sentence indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <tuple>

#include "shape_fixture.hpp"
#include "shape_real_data.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_mixed_query.hpp"

namespace sm = vl_engine::shape_mixed;
namespace qo = vl_engine::shape_mixed::query_order;
using shape_fixture::Row;
using vl_engine::index::Index;
using vl_engine::index::RowId;

namespace {

using Personal = std::vector<std::pair<std::string, std::uint32_t>>;
using QueryRow = std::tuple<std::string, std::string, std::uint32_t>;
using QueryRows = std::vector<QueryRow>;

// Sentence words (word, weight) and each character's full codes.
sm::ShapeMixedLexicon lexicon(const std::vector<std::pair<std::string, std::uint32_t>>& words, sm::FullCodes full) {
  std::vector<Row> rows;
  for (const auto& [word, weight] : words) rows.push_back({"zz", word, weight, 100});
  auto sentence = std::make_shared<const Index>(shape_fixture::table(rows));
  return sm::ShapeMixedLexicon::from_full_codes(std::move(sentence), std::move(full));
}

QueryRows rows_of(const Index& index) {
  QueryRows out;
  for (std::uint32_t r = 0; r < index.row_count(); ++r) {
    const auto e = index.entry(r);
    out.emplace_back(std::string(e.code), std::string(e.word), e.weight);
  }
  return out;
}

bool holds(const Index& index, std::string_view code, std::string_view word) {
  for (std::uint32_t r = 0; r < index.row_count(); ++r) {
    if (index.entry(r).code == code && index.entry(r).word == word) return true;
  }
  return false;
}

std::optional<std::int64_t> adjustment_of(const Index& index, std::string_view code, std::string_view word) {
  for (std::uint32_t r = 0; r < index.row_count(); ++r) {
    if (index.entry(r).code == code && index.entry(r).word == word) return index.sentence_adjustment(r);
  }
  return std::nullopt;
}

// Fifty characters typed aa and every word of two of them, and 庚 typed bb:
// each start in a run of a's visits about 2,551 states.
sm::ShapeMixedLexicon limit_lexicon() {
  std::vector<std::pair<std::string, std::uint32_t>> words;
  sm::FullCodes full;
  for (char32_t a = 0; a < 50; ++a) {
    full[0x4E00 + a] = {"aa"};
    for (char32_t b = 0; b < 50; ++b) words.emplace_back(shape_fixture::u8(0x4E00 + a) + shape_fixture::u8(0x4E00 + b), 1);
  }
  full[U'庚'] = {"bb"};
  words.emplace_back("庚庚", 1);
  return lexicon(words, full);
}

// 甲 abcd, 乙 a, 丙 cd, 丁 ab; the words 丁丙 (weight 10000) and 甲丙 (9999).
sm::ShapeMixedLexicon navigation_lexicon() {
  return lexicon({{"丁丙", 10000}, {"甲丙", 9999}, {"丁", 5}},
                 {{U'甲', {"abcd"}}, {U'乙', {"a"}}, {U'丙', {"cd"}}, {U'丁', {"ab"}}});
}

}  // namespace

// ---- navigation and coverage ---------------------------------------------------

TEST(MixedNavigation, ChildAndChildCount) {
  const auto lex = navigation_lexicon();
  EXPECT_EQ(lex.child(0, U'乙'), std::nullopt) << "a character that begins no word";
  EXPECT_EQ(lex.child_count(0), 2U) << "丁 and 甲 begin words";
  const auto ding = lex.child(0, U'丁');
  ASSERT_TRUE(ding);
  EXPECT_EQ(lex.child_count(*ding), 1U);
  const auto ding_bing = lex.child(*ding, U'丙');
  ASSERT_TRUE(ding_bing);
  EXPECT_EQ(lex.nodes[*ding_bing].ch, U'丙');
  EXPECT_EQ(lex.child(*ding, U'甲'), std::nullopt);
  EXPECT_THROW((void)lex.child(static_cast<std::uint32_t>(lex.nodes.size()), U'丙'), vl_engine::index::InvariantFailure);
}

TEST(MixedNavigation, PrefixEnds) {
  const auto lex = navigation_lexicon();
  const std::size_t zero[] = {0};
  const std::size_t both[] = {4, 0};
  using Ends = std::vector<std::size_t>;
  EXPECT_EQ(lex.prefix_ends("abcdx", U'甲', zero), (Ends{2, 3, 4}));
  EXPECT_EQ(lex.prefix_ends("abcdx", U'乙', zero), (Ends{1})) << "a one-letter code types itself";
  EXPECT_EQ(lex.prefix_ends("a", U'甲', zero), Ends{}) << "one letter of a longer code is no accepted prefix";
  EXPECT_EQ(lex.prefix_ends("abcdab", U'丁', both), (Ends{2, 6})) << "every start, ascending";
  EXPECT_EQ(lex.prefix_ends("abcd", U'戊', zero), Ends{}) << "no full codes";
  EXPECT_EQ(lex.prefix_ends("abcd", U'甲', {}), Ends{});
}

TEST(MixedNavigation, WholeSpan) {
  const auto lex = navigation_lexicon();
  const struct {
    std::string_view input;
    std::u32string text;
    bool whole;
  } cases[] = {
      {"abcd", U"丁丙", true},
      {"abc", U"丁丙", false},      // one letter of 丙's code is no accepted prefix
      {"abcdx", U"丁丙", false},    // the input goes past the word
      {"abcd", U"甲丙", true},      // two two-letter prefixes
      {"abcd", U"丙丁", false},     // no such word
      {"abcdab", U"丁丙丁", false}, // a sentence, not a word
      {"ab", U"丁", false},         // one character is never a word here
      {"", U"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lex.whole_span(c.input, c.text), c.whole) << c.input;
}

TEST(MixedNavigation, WordSpans) {
  const auto lex = navigation_lexicon();
  const std::u32string ding_bing = U"丁丙";
  const std::u32string jia_bing = U"甲丙";
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(lex.word_spans("abcd", ding_bing, 0, 0), (Spans{{2, 4}}));
  EXPECT_EQ(lex.word_spans("abcd", jia_bing, 0, 0), (Spans{{2, 4}})) << "two two-letter prefixes";
  EXPECT_EQ(lex.word_spans("xxabcd", ding_bing, 0, 2), (Spans{{2, 6}}));
  EXPECT_EQ(lex.word_spans("abcd", ding_bing, 1, 2), Spans{}) << "the last character begins no word of two";
  EXPECT_EQ(lex.word_spans("ab", std::u32string(U"丁"), 0, 0), Spans{}) << "one character is never a word here";
  EXPECT_EQ(lex.word_spans("abce", ding_bing, 0, 0), Spans{});
}

TEST(MixedNavigation, GroupedInput) {
  // X abcd; Y cdef or def; P abc; Q cde or de.
  const auto lex = lexicon({}, {{U'丁', {"ab"}},
                                {U'丙', {"cd"}},
                                {U'甲', {"abcd"}},
                                {U'乙', {"cdef", "def"}},
                                {U'戊', {"abc"}},
                                {U'己', {"cde", "de"}}});
  std::string typed128;
  std::string word64;
  for (int i = 0; i < 64; ++i) {
    typed128 += "ab";
    word64 += "丁";
  }
  struct Case {
    std::string input;
    std::string word;
    std::optional<std::string> groups;
  };
  const Case cases[] = {
      {"abcd", "丁丙", "ab cd"},
      {"abc", "丁丙", "ab c"},          // the last group may be any leading part
      {"abcdx", "丁丙", "ab cd x"},     // a leftover letter is a group of its own
      {"abcdxy", "丁丙", std::nullopt},  // two letters left over
      {"abcde", "戊己", "abc de"},      // two complete codes beat one
      {"abcdef", "甲乙", "ab cdef"},    // equal counts: the first found
      {"abcd", "丁戊", std::nullopt},
      {"abcd", "丁癸", std::nullopt},   // 癸 has no full codes
      {"abcd", "", std::nullopt},
      {"ab\xC3\xA9", "丁丙", std::nullopt},
      {typed128, word64, std::nullopt},  // filled in below
      {typed128 + "a", word64, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.input == typed128) {
      const auto groups = lex.grouped_input(c.input, c.word);
      ASSERT_TRUE(groups) << "128 bytes are accepted";
      EXPECT_EQ(std::count(groups->begin(), groups->end(), ' '), 63);
      continue;
    }
    EXPECT_EQ(lex.grouped_input(c.input, c.word), c.groups) << c.input << " " << c.word;
  }
}

TEST(MixedNavigation, WordCoverageCountsHeavyWordsOfTwoOrMore) {
  const auto lex = navigation_lexicon();
  EXPECT_EQ(lex.word_coverage("丁丙"), 2U) << "weight 10000 counts";
  EXPECT_EQ(lex.word_coverage("甲丙"), 0U) << "weight 9999 does not";
  EXPECT_EQ(lex.word_coverage("丁"), 0U) << "a single character covers nothing";
  EXPECT_EQ(lex.word_coverage("甲丁丙丁丙乙"), 4U);
  EXPECT_EQ(lex.word_coverage(""), 0U);
  // Past 128 bytes the characters no longer fit on the stack.
  std::string long_text;
  for (int i = 0; i < 50; ++i) long_text += "丁丙";
  EXPECT_EQ(lex.word_coverage(long_text), 100U);
  EXPECT_EQ(lex.word_coverage("甲" + long_text + "甲"), 100U);
}

// Going on from a text that shares the first characters gives the walk's
// values a fresh walk gives, so that texts can go on from each other in turn.
TEST(MixedNavigation, WordCoverageGoesOnFromASharedBeginning) {
  // Words that run past the shared characters, one too light to count.
  const auto lex = lexicon({{"丁丙", 10000}, {"丁丙甲乙", 20000}, {"丙甲", 12000}, {"甲丙", 9999}, {"乙丁丙", 10000}},
                           {{U'甲', {"abcd"}}, {U'乙', {"a"}}, {U'丙', {"cd"}}, {U'丁', {"ab"}}});
  struct Walk {
    std::u32string chars;
    std::vector<std::uint32_t> covered;
    std::vector<std::uint32_t> stops;
    std::size_t coverage = 0;
  };
  const auto bytes = [](const std::u32string& text) {
    std::string out;
    for (char32_t ch : text) out += shape_fixture::u8(ch);
    return out;
  };
  const auto walk = [&](const std::u32string& text, const Walk* from, std::size_t kept) {
    Walk w{text, std::vector<std::uint32_t>(text.size() + 1, 99), std::vector<std::uint32_t>(text.size(), 99), 0};
    for (std::size_t i = 0; from && i < kept; ++i) {
      w.covered[i + 1] = from->covered[i + 1];
      w.stops[i] = from->stops[i];
    }
    w.coverage = lex.word_coverage(w.chars, from ? kept : 0, w.covered, w.stops);
    return w;
  };
  const struct {
    std::u32string from;
    std::u32string text;
    std::size_t kept;
  } cases[] = {
      {U"丁丙", U"丁丙甲乙", 2},        // the longer word ends past the shared two
      {U"丁丙甲", U"丁丙甲乙", 3},      // ... and is met again one character on
      {U"丁丙甲乙", U"丁丙甲", 3},      // a shorter text: its own end stops the walk
      {U"丁丙甲丁", U"丁丙甲乙", 3},    // the last character replaced
      {U"乙丁丙丁", U"乙丁丙甲", 3},    // a word within the shared part, another past it
      {U"甲丙甲", U"甲丙甲乙丁丙", 3},  // a light word and a heavy one across the cut
      {U"丙", U"丙甲", 1},
      {U"", U"丁丙", 0},
  };
  for (const auto& c : cases) {
    const Walk before = walk(c.from, nullptr, 0);
    const Walk resumed = walk(c.text, &before, c.kept);
    const Walk fresh = walk(c.text, nullptr, 0);
    const std::string label = bytes(c.from) + " -> " + bytes(c.text);
    EXPECT_EQ(resumed.coverage, fresh.coverage) << label;
    EXPECT_EQ(resumed.covered, fresh.covered) << label;
    EXPECT_EQ(resumed.stops, fresh.stops) << label;
    EXPECT_EQ(fresh.coverage, lex.word_coverage(bytes(c.text))) << label;
  }
  // One character at a time, each text going on from the one before.
  const std::u32string sentence = U"乙丁丙甲乙甲丙甲丁丙甲乙丁丙";
  Walk last = walk(sentence.substr(0, 1), nullptr, 0);
  for (std::size_t n = 2; n <= sentence.size(); ++n) {
    const Walk next = walk(sentence.substr(0, n), &last, n - 1);
    EXPECT_EQ(next.covered, walk(sentence.substr(0, n), nullptr, 0).covered) << n;
    last = next;
  }
  // 丁丙甲乙, 丙甲, 丁丙甲乙 and 丁丙 (乙丁丙 first would leave three uncovered).
  EXPECT_EQ(last.coverage, 12U);
  EXPECT_EQ(lex.word_coverage(bytes(sentence)), 12U);
}

TEST(MixedNavigation, CompleteCodes) {
  const auto lex = navigation_lexicon();
  EXPECT_TRUE(lex.matches_complete_codes("abcd", "丁丙"));
  EXPECT_FALSE(lex.matches_complete_codes("abc", "丁丙")) << "c is only a prefix of cd";
  EXPECT_FALSE(lex.matches_complete_codes("abcdcd", "丁丙"));
  EXPECT_FALSE(lex.matches_complete_codes("abcd", "丁癸"));
  EXPECT_FALSE(lex.matches_complete_codes("", "丁丙"));
  // Long inputs, around the bounds of a 64-bit word of positions and past
  // the short inputs' room: whole when the codes end with the input, not
  // with a letter over or short.
  for (const std::size_t pairs : {16U, 31U, 32U, 47U, 48U, 49U, 64U}) {
    std::string input;
    std::string word;
    for (std::size_t i = 0; i < pairs; ++i) {
      input += "abcd";
      word += "丁丙";
    }
    EXPECT_TRUE(lex.matches_complete_codes(input, word)) << input.size() << " bytes";
    EXPECT_FALSE(lex.matches_complete_codes(input + "c", word)) << input.size() + 1 << " bytes";
    EXPECT_FALSE(lex.matches_complete_codes(input.substr(0, input.size() - 1), word)) << input.size() - 1 << " bytes";
  }
  // Against every cut of the input tried one by one: characters of several
  // codes (丙's second code a suffix of its first), a character known to no
  // code, and words whose last bytes are not one well-formed character.
  const auto several = lexicon({{"丁丙", 10000}}, {{U'甲', {"abcd"}},
                                                   {U'乙', {"a"}},
                                                   {U'丙', {"cd", "bcd", "d"}},
                                                   {U'丁', {"ab", "abc"}}});
  const std::map<char32_t, std::vector<std::string>> codes = {
      {U'甲', {"abcd"}}, {U'乙', {"a"}}, {U'丙', {"cd", "bcd", "d"}}, {U'丁', {"ab", "abc"}}};
  const auto cuts = [&](const auto& self, std::string_view input, std::span<const char32_t> chars) -> bool {
    if (chars.empty()) return input.empty();
    const auto it = codes.find(chars.front());
    if (it == codes.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& code) {
      return input.starts_with(code) && self(self, input.substr(code.size()), chars.subspan(1));
    });
  };
  const std::vector<std::string> words = {"丁", "丙", "丁丙", "丙丙", "乙丙", "甲乙", "丁乙丙", "乙丁丙丙", "丙丁",
                                          "丁癸", "癸丙", "丁\xE4\xB8", "\xB8\xAD", "丁\xAD", "\xE4丙", "丁x"};
  const std::vector<std::string> inputs = {"ab", "abc", "abcd", "abd", "abbcd", "aabcd", "abcdd", "abcdcd", "acd",
                                           "d", "cd", "abcabcd", "aabd", "abcda", "abx"};
  for (const std::string& word : words) {
    // A malformed byte reads as U+FFFD, which no code types.
    std::u32string chars;
    for (char32_t c : vl_base::Scalars(word)) chars.push_back(c);
    for (const std::string& input : inputs) {
      const bool expected = cuts(cuts, input, chars);
      EXPECT_EQ(several.matches_complete_codes(input, word), expected) << input << " " << word;
    }
  }
  EXPECT_TRUE(lex.matches_complete_dictionary_word("abcd", "丁丙"));
  EXPECT_FALSE(lex.matches_complete_dictionary_word("ab", "丁")) << "a single character, though complete";
  EXPECT_FALSE(lex.matches_complete_dictionary_word("cdab", "丙丁")) << "complete codes, but no word";
}

// ---- orders and cuts -------------------------------------------------------------

namespace {

// A completion's code: the input it reads, then its suffix.
std::string code_of(const qo::Completion& c, std::string_view input) {
  return std::string(input.substr(c.start, c.end - c.start)) + std::string(c.suffix.data(), 2);
}

// The best 256 by one sort of all of them.
std::vector<qo::Completion> best_by_sorting(std::vector<qo::Completion> all, std::string_view input,
                                            const Index& sentence) {
  std::sort(all.begin(), all.end(), [&](const qo::Completion& a, const qo::Completion& b) {
    return qo::completion_before(a, b, input, sentence);
  });
  if (all.size() > qo::kKeptCompletions) all.resize(qo::kKeptCompletions);
  return all;
}

// Each completion a run of its own, as a node that offers one.
std::vector<qo::Completion> best_of_single_runs(const std::vector<qo::Completion>& all, std::string_view input,
                                                const Index& sentence) {
  std::vector<qo::NodeCompletion> lists;
  for (const qo::Completion& c : all) lists.push_back({.weight = c.weight, .suffix = c.suffix, .row = c.row});
  std::vector<qo::CompletionRun> runs;
  for (std::size_t i = 0; i < all.size(); ++i) {
    runs.push_back({std::span(lists).subspan(i, 1), all[i].start, all[i].end});
  }
  return qo::best_of_runs(runs, input, sentence);
}

}  // namespace

TEST(MixedQueryOrder, StepsByLengthThenCharacterOnceEach) {
  std::vector<qo::Step> steps{{4, U'国', 17}, {2, U'国', 17}, {4, U'中', 5}, {2, U'中', 5}, {2, U'国', 17}};
  qo::sort_steps(steps);
  EXPECT_EQ(steps, (std::vector<qo::Step>{{2, U'中', 5}, {2, U'国', 17}, {4, U'中', 5}, {4, U'国', 17}}));
}

TEST(MixedQueryOrder, CompletionsKeepTheBest256InOrder) {
  const Index sentence = shape_fixture::table({{"zz", "甲"}, {"zz", "乙"}});
  std::vector<qo::Completion> many;
  for (std::uint32_t w = 0; w < 300; ++w) many.push_back({w, 0, 1, {'a', 'b'}, 0});
  std::shuffle(many.begin(), many.end(), std::mt19937(7));
  many = best_of_single_runs(many, "abc", sentence);
  ASSERT_EQ(many.size(), 256U);
  for (std::size_t i = 0; i < many.size(); ++i) EXPECT_EQ(many[i].weight, 299 - i);

  // Equal weights: the code (a code before its extensions), then the word.
  std::vector<qo::Completion> ties{{50, 0, 0, {'a', 'b'}, 0},   // ab 甲
                                   {50, 0, 1, {'b', 'c'}, 1},   // abc 乙
                                   {50, 0, 0, {'a', 'b'}, 1}};  // ab 乙
  ties = best_of_single_runs(ties, "abc", sentence);
  std::vector<std::pair<std::string, std::uint32_t>> order;
  for (const auto& c : ties) order.emplace_back(code_of(c, "abc"), c.row);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint32_t>>{{"ab", 1}, {"ab", 0}, {"abc", 1}}));
}

TEST(MixedQueryOrder, MergedRunsGiveTheSameBestAsOneSelection) {
  const Index sentence =
      shape_fixture::table({{"zz", "甲"}, {"zz", "乙"}, {"zz", "丙"}, {"zz", "丁"}, {"zz", "戊"}, {"zz", "己"}});
  const std::string input = "abcab";
  std::mt19937 random(11);
  // Run counts and lengths around the 256 kept: one run, empty runs, few
  // weights (ties decided by code and word), the same completion in two runs.
  for (const std::vector<std::size_t>& lengths : std::vector<std::vector<std::size_t>>{
           {}, {0}, {300}, {3, 0, 5}, {100, 100, 100}, {256, 256}, {1, 400, 0, 2}, {40, 40, 40, 40, 40, 40, 40}}) {
    for (const std::uint32_t weights : {3U, 1000U}) {
      // A run holds one start; all end one letter before the input's end.
      std::vector<std::vector<qo::NodeCompletion>> lists;
      std::vector<std::size_t> starts;
      for (const std::size_t length : lengths) {
        std::vector<qo::NodeCompletion>& list = lists.emplace_back();
        starts.push_back(random() % 4);
        for (std::size_t i = 0; i < length; ++i) {
          const std::array<char, 2> suffix{static_cast<char>('a' + random() % 3), static_cast<char>('a' + random() % 3)};
          list.push_back({.weight = static_cast<std::uint32_t>(random() % weights),
                          .suffix = suffix,
                          .row = static_cast<std::uint32_t>(random() % 6)});
        }
        const auto before = [&](const qo::NodeCompletion& a, const qo::NodeCompletion& b) {
          return qo::completion_before({a.weight, starts.back(), 4, a.suffix, a.row},
                                       {b.weight, starts.back(), 4, b.suffix, b.row}, input, sentence);
        };
        std::sort(list.begin(), list.end(), before);
      }
      // A run of its own repeating another's first completion.
      if (lists.size() > 1 && !lists[1].empty()) {
        lists.push_back({lists[1].front()});
        starts.push_back(starts[1]);
      }
      std::vector<qo::CompletionRun> runs;
      std::vector<qo::Completion> all;
      for (std::size_t r = 0; r < lists.size(); ++r) {
        runs.push_back({lists[r], starts[r], 4});
        for (const qo::NodeCompletion& c : lists[r]) all.push_back({c.weight, starts[r], 4, c.suffix, c.row});
      }
      all = best_by_sorting(std::move(all), input, sentence);
      const std::vector<qo::Completion> best = qo::best_of_runs(runs, input, sentence);
      ASSERT_EQ(best.size(), all.size()) << lengths.size() << " runs, " << weights << " weights";
      for (std::size_t i = 0; i < best.size(); ++i) {
        EXPECT_EQ(code_of(best[i], input), code_of(all[i], input)) << i;
        EXPECT_EQ(best[i].weight, all[i].weight) << i;
        EXPECT_EQ(best[i].row, all[i].row) << i;
      }
    }
  }
}

TEST(MixedQueryOrder, RowsGivenHeavierFirstNeedOnlyTheirCodesOrdered) {
  // Rows listed as completions are chosen (heavier, then code, then word),
  // with codes that end inside their first eight bytes, run past them or
  // are prefixes of one another: ordered by code alone, keeping that order,
  // they are in result order.
  const std::vector<std::string> codes{"a", "ab", "abc", "abcdefgh", "abcdefghi", "abcdefghij", "abcdefgz", "b", "ba"};
  const std::vector<std::string> words{"甲", "乙", "丙"};
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<qo::ResultRow> rows;
    for (const std::string& code : codes) {
      for (const std::string& word : words) {
        if (random() % 3 == 0) continue;
        rows.push_back({code, word, static_cast<std::uint32_t>(random() % 4)});
      }
    }
    std::sort(rows.begin(), rows.end(), [](const qo::ResultRow& a, const qo::ResultRow& b) {
      return std::tie(b.weight, a.code, a.word) < std::tie(a.weight, b.code, b.word);
    });
    // Numbers against the codes' order (and one past the last, never met),
    // so that only the codes can give the order.
    std::vector<std::uint32_t> numbers;
    for (const qo::ResultRow& row : rows) {
      const auto at = std::find(codes.begin(), codes.end(), row.code) - codes.begin();
      numbers.push_back(static_cast<std::uint32_t>(codes.size()) - static_cast<std::uint32_t>(at));
    }
    EXPECT_EQ(qo::stable_code_order(rows, numbers, codes.size() + 2), qo::result_order(rows)) << round;
  }
}

TEST(MixedQueryOrder, RowsSetAndRaiseWeightsAndSortByCodeWeightWord) {
  qo::QueryRows rows;
  rows.set("ab", "甲", 40);
  EXPECT_EQ(rows.weight("ab", "甲"), 40U);
  rows.set("cd", "乙", 10);
  EXPECT_EQ(rows.weight("cd", "乙"), 10U);
  rows.raise("cd", "乙", 1'000'000);
  rows.raise("cd", "乙", 5);
  EXPECT_EQ(rows.weight("cd", "乙"), 1'000'000U);

  std::vector<qo::ResultRow> result{{"ab", "乙", 10}, {"ab", "甲", 90}, {"aa", "丙", 1}};
  qo::sort_result_rows(result);
  EXPECT_EQ(result, (std::vector<qo::ResultRow>{{"aa", "丙", 1}, {"ab", "甲", 90}, {"ab", "乙", 10}}));
}

TEST(MixedQueryOrder, RowsSortBytewiseWhateverTheirFirstEightBytes) {
  // Codes that share their first eight bytes, end inside them or run past
  // them, given in several orders.
  const std::vector<qo::ResultRow> expected{{"ab", "庚", 1},         {"abcdefgh", "戊", 9},   {"abcdefgh", "丁", 5},
                                            {"abcdefgh", "丙", 5},   {"abcdefgha", "己", 1},  {"abcdefghi", "乙", 1},
                                            {"abcdefghij", "甲", 1}, {"abcdefgz", "辛", 1},   {"b", "壬", 1}};
  std::vector<qo::ResultRow> rows = expected;
  std::mt19937 shuffle(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(rows.begin(), rows.end(), shuffle);
    qo::sort_result_rows(rows);
    EXPECT_EQ(rows, expected) << "round " << round;
  }
}

// Many rows through every way in, in a random order and with room made
// part way: each keeps the weight its stages give it, and the rows come out
// in the plain order of (code bytewise, heavier, word bytewise), codes
// sharing long heads, running past sixteen bytes and holding zero bytes.
TEST(MixedQueryOrder, ManyRowsKeepTheirWeightsAndSortAsThePlainOrder) {
  std::mt19937 random(17);
  const std::string letters("ab\0", 3);
  std::vector<std::string> codes;
  for (int i = 0; i < 160; ++i) {
    std::string code = i % 3 == 0 ? "aaaaaaaaaaaaaaa" : (i % 3 == 1 ? "abababab" : "");
    const std::size_t tail = random() % 6 + (i % 4 == 0 ? 0 : 1);
    for (std::size_t k = 0; k < tail; ++k) code += letters[random() % letters.size()];
    codes.push_back(code);
  }
  const std::vector<std::string> words{"甲", "乙", "丙丁", "丙", "戊己庚"};
  std::map<std::pair<std::string, std::string>, std::uint32_t> expected;
  qo::QueryRows rows;
  for (int step = 0; step < 4000; ++step) {
    if (step == 1000) rows.reserve(3000);
    const std::string& code = codes[random() % codes.size()];
    const std::string& word = words[random() % words.size()];
    const auto weight = static_cast<std::uint32_t>(random() % 7);
    const auto key = std::pair{code, word};
    const auto held = expected.find(key);
    if (random() % 2 == 0) {
      rows.set(code, word, weight);
      expected[key] = weight;
    } else {
      rows.raise(code, word, weight);
      expected[key] = held == expected.end() ? weight : std::max(held->second, weight);
    }
  }
  ASSERT_EQ(rows.size(), expected.size());
  std::vector<qo::ResultRow> plain;
  for (const auto& [key, weight] : expected) {
    EXPECT_EQ(rows.weight(key.first, key.second), weight) << key.first << " " << key.second;
    plain.push_back({key.first, key.second, weight});
  }
  EXPECT_EQ(rows.weight("abababab", "癸"), std::nullopt);
  std::sort(plain.begin(), plain.end(), [](const qo::ResultRow& a, const qo::ResultRow& b) {
    if (a.code != b.code) return a.code < b.code;
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.word < b.word;
  });
  std::vector<qo::ResultRow> sorted;
  for (const std::uint32_t i : rows.sorted_order()) sorted.push_back(rows.rows()[i]);
  for (auto& row : sorted) row.adjustment.reset();
  EXPECT_EQ(sorted, plain);
}

TEST(MixedQueryOrder, CutGroupsAndCoverage) {
  const std::size_t ends[] = {2, 4, 6};
  EXPECT_EQ(qo::cut_groups("abcdef", ends), "ab cd ef");
  qo::QueryRows rows;
  rows.set("ab", "甲", 1);
  rows.set("abc", "乙", 1);
  rows.set("de", "丙", 1);
  EXPECT_TRUE(rows.covers("abcde"));
  EXPECT_TRUE(rows.covers("abab"));
  EXPECT_FALSE(rows.covers("abcd"));
}

// Rows of a query view their codes in the input, often the very same bytes
// for several words: each code counts once, and a longer code from the same
// start still counts.
TEST(MixedQueryOrder, CoverageCountsEveryCodeOfRowsViewingTheInput) {
  const std::string typed = "abcde";
  const std::string_view in(typed);
  qo::QueryRows rows;
  rows.set(in.substr(0, 2), "甲", 1);
  rows.set(in.substr(0, 2), "乙", 1);
  rows.set(in.substr(0, 3), "丙", 1);
  rows.set(in.substr(3, 2), "丁", 1);
  rows.set(in.substr(3, 2), "戊", 1);
  EXPECT_TRUE(rows.covers(typed)) << "abc + de";
  EXPECT_TRUE(rows.covers("abde")) << "codes are compared by their bytes";
  EXPECT_FALSE(rows.covers("abcd"));
  EXPECT_FALSE(rows.covers("abcdea"));
}

// ---- the query -----------------------------------------------------------------------

TEST(MixedQuery, LengthAndByteLimits) {
  const auto lex = lexicon({{"丁丁", 5}}, {{U'丁', {"ab"}}});
  std::string typed;
  for (int i = 0; i < 64; ++i) typed += "ab";
  const auto full = lex.query(typed, {});
  EXPECT_TRUE(holds(*full, "abab", "丁丁")) << "128 bytes are searched";
  for (const std::string& refused : {typed + "a", std::string("ab\xE4\xB8\xAD" "ab")}) {
    const auto none = lex.query(refused, {});
    EXPECT_EQ(none->row_count(), 0U);
    EXPECT_EQ(none->alphabet, full->alphabet);
  }
  EXPECT_EQ(lex.query("", {})->row_count(), 0U);
}

TEST(MixedQuery, WordsUnderTheStretchesThatTypeThem) {
  const auto lex = lexicon({{"丁丙", 50}}, {{U'丁', {"ab"}}, {U'丙', {"cde"}}});
  EXPECT_EQ(rows_of(*lex.query("zzabcdzabcde", {})),
            (QueryRows{{"abcd", "丁丙", 50}, {"abcde", "丁丙", 50}}))
      << "from the middle of the input, and from two starts under two codes";
  EXPECT_EQ(rows_of(*lex.query("zzabcdz", {})), (QueryRows{{"abcd", "丁丙", 50}}))
      << "ab+cd reached once, whatever the cut";
}

// The sentence search passes over starts whose pieces are longer than any
// code the answer holds under their first letter.
TEST(MixedQuery, AnAnswerKnowsItsLongestCodeUnderEachFirstLetter) {
  const auto lex = lexicon({{"丁丙", 50}, {"丙", 40}}, {{U'丁', {"ab"}}, {U'丙', {"cde"}}});
  const auto answer = lex.query("zzabcdezcde", {});
  ASSERT_TRUE(holds(*answer, "abcde", "丁丙"));
  ASSERT_TRUE(holds(*answer, "cde", "丙"));
  EXPECT_EQ(answer->longest_code_from('a'), 5u);
  EXPECT_EQ(answer->longest_code_from('c'), 3u);
  EXPECT_EQ(answer->longest_code_from('z'), 0u) << "no code begins with z";
  const Index plain = index_fixture::owned(shape_fixture::kLetters, {{"abcde", "丁丙", 50, 100}}, "", false);
  EXPECT_EQ(plain.longest_code_from('a'), std::nullopt) << "only an answer gathers its codes";
}

// A node with many children keeps them in one sorted list, looked up for
// each character a fragment names. Eighty characters typed c + two letters
// of a..h (so each two-letter fragment names ten of them, spread over the
// list), and two-character words 丁X for two X in three: under 丁 (ab), the
// query types exactly the words whose second code begins with the rest.
TEST(MixedQuery, AWideNodeFindsEveryChildAFragmentNames) {
  std::vector<std::pair<std::string, std::uint32_t>> words;
  sm::FullCodes full{{U'丁', {"ab"}}};
  std::map<std::string, std::vector<std::string>> typed_by;  // a code's words
  for (std::uint32_t i = 0; i < 80; ++i) {
    const char32_t x = 0x4E00 + 200 + i;
    const std::string code{'c', static_cast<char>('a' + i % 8), static_cast<char>('a' + i / 8 % 8)};
    full[x] = {code};
    if (i % 3 == 1) continue;
    const std::string word = "丁" + shape_fixture::u8(x);
    words.emplace_back(word, 100 + i);
    typed_by["ab" + code.substr(0, 2)].push_back(word);
    typed_by["ab" + code].push_back(word);
  }
  const auto lex = lexicon(words, full);
  const auto ding = lex.child(0, U'丁');
  ASSERT_TRUE(ding && lex.flat.wide(*ding));
  std::size_t checked = 0;
  for (char second = 'a'; second <= 'h'; ++second) {
    for (const std::string& rest : {std::string{'c', second}, std::string{'c', second, 'a'},
                                   std::string{'c', second, 'h'}}) {
      const std::string input = "ab" + rest;
      std::vector<std::string> found;
      for (const auto& [code, word, weight] : rows_of(*lex.query(input, {}))) {
        if (code == input && vl_base::scalar_count(word) == 2) found.push_back(word);
      }
      std::vector<std::string> expected = typed_by[input];
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(found, expected) << input;
      checked += expected.size();
    }
  }
  EXPECT_GT(checked, 53U) << "each word under its two-letter fragment, some under three letters";
}

TEST(MixedQuery, OneMoreLetterCompletesWords) {
  const auto lex = lexicon({{"丁丙", 30}, {"丁己", 20}, {"丙", 5}, {"己", 7}, {"丁", 9}, {"庚", 3}},
                           {{U'丁', {"ab"}}, {U'丙', {"cd"}}, {U'己', {"ce"}}, {U'庚', {"bc"}}});
  EXPECT_EQ(rows_of(*lex.query("abc", {})), (QueryRows{{"ab", "丁", 9},
                                                        {"abcd", "丁丙", 30},
                                                        {"abce", "丁己", 20},
                                                        {"bc", "庚", 3},
                                                        {"cd", "丙", 5},
                                                        {"ce", "己", 7}}));
  EXPECT_EQ(rows_of(*lex.query("abbc", {})), (QueryRows{{"ab", "丁", 9}, {"bc", "庚", 3}}))
      << "longer than any code and covered end to end: no completions";
}

TEST(MixedQuery, ShortInputEndsFromTheRootOnCompleteCodesOnly) {
  const auto lex = lexicon({{"甲", 10}, {"丁", 9}}, {{U'甲', {"abcd"}}, {U'丁', {"ab"}}});
  EXPECT_EQ(rows_of(*lex.query("ab", {})), (QueryRows{{"ab", "丁", 9}})) << "ab is 丁's code, only a prefix of 甲's";
  EXPECT_EQ(rows_of(*lex.query("abc", {})), (QueryRows{{"ab", "甲", 10}, {"ab", "丁", 9}, {"abc", "甲", 10}}))
      << "ab not at the end follows every code it begins";
}

TEST(MixedQuery, PersonalWords) {
  const auto lex = lexicon({{"丁丙", 50}}, {{U'丁', {"ab"}}, {U'丙', {"cde"}}});
  const Personal personal{{"丁丙", 1'000'000}, {"丙丁", 1'000'000}, {"丁癸", 1'000'000}, {"", 1'000'000}};
  EXPECT_EQ(rows_of(*lex.query("abcdab", personal)),
            (QueryRows{{"abcd", "丁丙", 1'000'000}, {"cdab", "丙丁", 1'000'000}}))
      << "a dictionary word keeps the greater weight; 癸 has no full codes";
  EXPECT_EQ(rows_of(*lex.query("abcdeab", Personal{{"丙丁", 7}, {"丙丁", 9}})),
            (QueryRows{{"abcd", "丁丙", 50}, {"abcde", "丁丙", 50}, {"cdeab", "丙丁", 9}}))
      << "the greater of a word's two weights";
}

TEST(MixedQuery, TheSearchLimitStopsLaterStarts) {
  // Fifty characters typed aa and every word of two of them: each start
  // in a run of a's visits about 2,551 states.
  const auto lex = limit_lexicon();
  const std::string first_word = shape_fixture::u8(0x4E00) + shape_fixture::u8(0x4E00);
  const auto short_run = lex.query(std::string(20, 'a') + "bbbb", {});
  EXPECT_TRUE(holds(*short_run, "bbbb", "庚庚"));
  const auto long_run = lex.query(std::string(120, 'a') + "bbbb", {});
  EXPECT_TRUE(holds(*long_run, "aaaa", first_word)) << "what was found before the cut stays";
  EXPECT_FALSE(holds(*long_run, "bbbb", "庚庚")) << "starts after the cut are not searched";
}

TEST(MixedQuery, AdjustmentsRankCompleteCodesAbovePrefixes) {
  const auto lex = lexicon({{"丁甲", 50}}, {{U'丁', {"ab"}}, {U'甲', {"abcd"}}});
  EXPECT_EQ(adjustment_of(*lex.query("ababcd", {}), "ababcd", "丁甲"), 2 * 512 - 2 * 1024);
  EXPECT_EQ(adjustment_of(*lex.query("abab", {}), "abab", "丁甲"), 512 - 2 * 1024);
  EXPECT_EQ(adjustment_of(*lex.query("ababc", {}), "ababc", "丁甲"), 512 - 2 * 1024);
}

TEST(MixedQuery, SentenceSearchPrefersArcsTypedWithCompleteCodes) {
  // 甲's code is ab, 乙's abc: under ab, 乙 (row 0) is typed by a prefix.
  const auto lex = lexicon({{"甲", 100}, {"乙", 100}}, {{U'甲', {"ab"}}, {U'乙', {"abc"}}});
  const auto query = lex.query("abab", {});
  ASSERT_EQ(rows_of(*query), (QueryRows{{"ab", "乙", 100}, {"ab", "甲", 100}}));
  const vl_engine::grammar::Grammar grammar;
  auto first = [&](const Index& index) {
    const auto found =
        index.sentence_candidates_with_personal_for_query_and_arcs("abab", false, 8, grammar, false, nullptr, nullptr, 1);
    return found.empty() ? std::string() : found.front().text;
  };
  EXPECT_EQ(first(*query), "甲甲");
  const Index plain =
      index_fixture::owned(shape_fixture::kLetters, {{"ab", "乙", 100, 100}, {"ab", "甲", 100, 100}}, "", false);
  EXPECT_EQ(first(plain), "乙乙") << "without adjustments the lower row wins";
}

// ---- real data ------------------------------------------------------------------------

TEST(MixedQuery, Wubi86TypesZhongguoWithCompleteCodesAndPrefixes) {
  const auto lex = shape_real_data::mixed_lexicon();
  if (!lex) GTEST_SKIP() << "rime-data-wubi is not installed";
  EXPECT_EQ(adjustment_of(*lex->query("khklgyi", {}), "khklgyi", "中国"), -1024);
  EXPECT_EQ(adjustment_of(*lex->query("khlg", {}), "khlg", "中国"), -2048);
  EXPECT_EQ(lex->grouped_input("khklgyi", "中国"), "khk lgyi");
  EXPECT_TRUE(lex->matches_complete_dictionary_word("khklgyi", "中国"));
}

// The whole-span check against its meaning: the word's spans from the
// input's start include one over all of it. Real words of two to four
// characters, each over its complete codes, their leading parts, one
// letter more or less, and another word's input.
TEST(MixedQuery, WholeSpanIsASpanOverAllTheInput) {
  const auto lex = shape_real_data::mixed_lexicon();
  if (!lex) GTEST_SKIP() << "rime-data-wubi is not installed";
  const Index& sentence = *lex->index;
  std::vector<std::u32string> words;
  for (RowId r = 0; r < sentence.row_count() && words.size() < 400; r += 97) {
    std::u32string chars;
    for (char32_t c : vl_base::Scalars(sentence.entry(r).word)) chars.push_back(c);
    if (chars.size() >= 2 && chars.size() <= 4) words.push_back(chars);
  }
  ASSERT_GT(words.size(), 50U);
  std::size_t whole = 0;
  std::string previous = "khlg";
  for (const std::u32string& chars : words) {
    std::string typed;
    std::string leading;
    for (char32_t c : chars) {
      const auto codes = lex->flat.codes(c);
      if (codes.empty()) break;
      const std::string_view code = lex->flat.text(codes.front());
      typed += code;
      leading += code.substr(0, std::min<std::size_t>(2, code.size()));
    }
    for (const std::string& input :
         {typed, leading, typed + "a", typed.substr(0, typed.size() - 1), leading + typed, previous}) {
      const auto spans = lex->word_spans(input, chars, 0, 0);
      const bool expected =
          std::find(spans.begin(), spans.end(), std::pair{chars.size(), input.size()}) != spans.end();
      EXPECT_EQ(lex->whole_span(input, chars), expected) << input;
      whole += expected ? 1 : 0;
    }
    previous = typed;
  }
  EXPECT_GT(whole, words.size() / 2) << "most words span their own complete codes";
}

// Each row's grammar-term key names its word: the word's row in the
// sentence index, or for a personal word a number past the index's rows by
// its place in the list, so that searches over answers of other keys may
// share the terms. Rows found by the search, by the personal words and by
// completions, on both lexicons.
TEST(MixedQuery, TermKeysNameEachRowsWord) {
  const auto check = [](const sm::ShapeMixedLexicon& lex, const std::vector<std::string>& typed,
                        const Personal& personal) -> std::size_t {
    const Index& sentence = *lex.index;
    std::size_t personal_rows = 0;
    for (const std::string& input : typed) {
      const auto answer = lex.query(input, personal);
      if (answer->term_keys.size() != answer->row_count()) {
        ADD_FAILURE() << input << ": " << answer->term_keys.size() << " keys for " << answer->row_count() << " rows";
        continue;
      }
      EXPECT_EQ(answer->term_keys_of(), &sentence);
      for (RowId r = 0; r < answer->row_count(); ++r) {
        const RowId key = answer->term_key(r);
        const std::string_view word = answer->entry(r).word;
        if (key < sentence.row_count()) {
          EXPECT_EQ(sentence.entry(key).word, word) << input << " row " << r;
        } else {
          const std::size_t place = key - sentence.row_count();
          if (place == 0 || place > personal.size()) {
            ADD_FAILURE() << input << " row " << r << ": key " << key << " names no word";
            continue;
          }
          EXPECT_EQ(personal[place - 1].first, word) << input << " row " << r;
          ++personal_rows;
        }
      }
    }
    return personal_rows;
  };
  const auto small = lexicon({{"丁丙", 50}, {"丁己", 20}, {"丙", 5}, {"己", 7}, {"丁", 9}},
                             {{U'丁', {"ab"}}, {U'丙', {"cd"}}, {U'己', {"ce"}}});
  EXPECT_GT(check(small, {"abc", "abcd", "abcdab", "cdabce"}, Personal{{"", 3}, {"丙丁", 1'000'000}}), 0U);
  const auto lex = shape_real_data::mixed_lexicon();
  if (!lex) GTEST_SKIP() << "rime-data-wubi is not installed";
  EXPECT_GT(check(*lex, {"khk", "khklgy", "khklgyw", "khlgw", "wqiyvbkhklgyi", "wkhklgyi", "wwwwkhlg"},
                  Personal{{"中国人", 1'000'000}, {"人中国", 1'000'000}}),
            0U);
}

// ---- the search memo ---------------------------------------------------------------

namespace {

// Each row with its adjustment, term key and whether the answer lists it
// among its single characters (a memo carries that flag with its rows).
using AdjustedRows =
    std::vector<std::tuple<std::string, std::string, std::uint32_t, std::int64_t, std::uint32_t, bool>>;

AdjustedRows adjusted_rows_of(const Index& index) {
  std::vector<bool> single(index.row_count(), false);
  for (const RowId r : index.singles) single.at(r) = true;
  AdjustedRows out;
  for (std::uint32_t r = 0; r < index.row_count(); ++r) {
    const auto e = index.entry(r);
    out.emplace_back(std::string(e.code), std::string(e.word), e.weight, index.sentence_adjustment(r),
                     index.term_key(r), single[r]);
  }
  return out;
}

// Whether the answer's longest code under each first byte is at least that
// of its rows: the sentence search passes over starts by it.
bool bounds_its_codes(const Index& index) {
  std::array<std::size_t, 256> longest{};
  for (std::uint32_t r = 0; r < index.row_count(); ++r) {
    const std::string_view code = index.entry(r).code;
    if (!code.empty()) {
      std::size_t& at = longest[static_cast<unsigned char>(code.front())];
      at = std::max(at, code.size());
    }
  }
  for (std::size_t b = 0; b < longest.size(); ++b) {
    const auto bound = index.longest_code_from(static_cast<char>(b));
    if (bound && *bound < longest[b]) return false;
  }
  return true;
}

// Each input of `typed` asked through one memo, in order, against a fresh
// query of it; the number of inputs whose answers differ (or whose
// longest codes are not bounded).
int memo_differences(const sm::ShapeMixedLexicon& lex, const std::vector<std::string>& typed,
                     const Personal& personal = {}) {
  sm::SearchMemo memo;
  int differences = 0;
  for (const std::string& input : typed) {
    const auto answer = lex.query(input, personal, &memo);
    if (!bounds_its_codes(*answer)) {
      ++differences;
      ADD_FAILURE() << "after the memo, " << input << " has a code longer than its bound";
    }
    const auto remembered = adjusted_rows_of(*answer);
    const auto fresh = adjusted_rows_of(*lex.query(input, personal));
    if (remembered != fresh) {
      ++differences;
      ADD_FAILURE() << "after the memo, " << input << " gives " << remembered.size() << " rows, fresh "
                    << fresh.size();
    }
  }
  return differences;
}

// Typing `text` letter by letter, with one Backspace and the letter again
// after every third letter, then Backspace down to one letter.
void type_with_backspaces(std::string_view text, std::vector<std::string>& out) {
  for (std::size_t n = 1; n <= text.size(); ++n) {
    out.emplace_back(text.substr(0, n));
    if (n % 3 == 0 && n >= 2) {
      out.emplace_back(text.substr(0, n - 1));
      out.emplace_back(text.substr(0, n));
    }
  }
  for (std::size_t n = text.size(); n-- > 1;) out.emplace_back(text.substr(0, n));
}

}  // namespace

TEST(MixedQueryMemo, TypingAndBackspacesAnswerAsFreshQueriesOnWubi86) {
  const auto lex = shape_real_data::mixed_lexicon();
  if (!lex) GTEST_SKIP() << "rime-data-wubi is not installed";
  std::vector<std::string> typed;
  for (const char* sentence : {"我们是中国人", "今天天气很好", "中华人民共和国", "这个问题很重要", "经济发展"}) {
    std::string complete;
    std::string prefixes;
    std::string mixed;
    std::size_t i = 0;
    for (char32_t c : vl_base::Scalars(sentence)) {
      const auto codes = lex->flat.code_texts(c);
      ASSERT_FALSE(codes.empty());
      const std::string code(codes.front());
      complete += code;
      prefixes += code.substr(0, 2);
      mixed += i++ % 2 == 0 ? code : code.substr(0, 2);
    }
    // After a "z", which no code holds, no cut covers the input: every
    // longer input takes completions too.
    for (const std::string& input : {complete, prefixes, mixed, prefixes + "z" + mixed}) {
      type_with_backspaces(input, typed);
    }
    // A letter changed in the middle, the rest kept: the states before it
    // serve, those after it go.
    std::string edited = complete;
    edited[edited.size() / 2] = edited[edited.size() / 2] == 'a' ? 'b' : 'a';
    typed.push_back(complete);
    typed.push_back(edited);
    typed.push_back(complete);
  }
  ASSERT_GT(typed.size(), 500U);
  EXPECT_EQ(memo_differences(*lex, typed, Personal{{"中国人", 1'000'000}, {"很重要", 1'000'000}}), 0);
  // Without personal words, a covered input's answer holds the memo's rows
  // alone.
  EXPECT_EQ(memo_differences(*lex, typed), 0);
}

TEST(MixedQueryMemo, AnAnswerKeepsItsRowsWhileTheMemoGoesOn) {
  // An answer's rows view texts it holds: neither the memo's next inputs
  // (letters added, a letter changed, Backspaces, other letters) nor the
  // caller's input and personal words, dropped after the query, change
  // them. Without personal words, the covered inputs' answers hold the
  // memo's rows alone, which the memo goes on from.
  const auto lex = shape_real_data::mixed_lexicon();
  if (!lex) GTEST_SKIP() << "rime-data-wubi is not installed";
  const std::vector<std::string> typed = {"wqvbkhklgyiw",   "wqvbkhklgyiwq",    "wqvbkhklgyiwqz",
                                          "wqvbkhklgyiwtr", "wqvbkhklgyiwtrwu", "wqvbkhklgyiwtrwukh",
                                          "wqvbkhkl"};
  for (const Personal& words : {Personal{{"中国人", 1'000'000}, {"们中", 5}}, Personal{}}) {
    sm::SearchMemo memo;
    std::vector<std::shared_ptr<const Index>> answers;
    std::vector<AdjustedRows> at_the_time;
    for (const std::string& input : typed) {
      auto personal = std::make_unique<Personal>(words);
      std::string owned = input;
      answers.push_back(lex->query(owned, *personal, &memo));
      at_the_time.push_back(adjusted_rows_of(*answers.back()));
      std::fill(owned.begin(), owned.end(), 'x');
      for (auto& [word, weight] : *personal) std::fill(word.begin(), word.end(), 'x');
    }
    for (const char* input : {"wqvbkhklgyiwtrwukhkl", "wqvbkhklgyiwtrwukhklgy", "wqvbkhyy", "wqvbkhylgyiw",
                              "aaaaaaaaaa"}) {
      (void)lex->query(input, words, &memo);
    }
    for (std::size_t i = 0; i < typed.size(); ++i) {
      EXPECT_EQ(adjusted_rows_of(*answers[i]), at_the_time[i]) << typed[i] << ", " << words.size() << " personal";
      const auto fresh = lex->query(typed[i], words);
      EXPECT_EQ(adjusted_rows_of(*answers[i]), adjusted_rows_of(*fresh)) << typed[i] << ", " << words.size()
                                                                          << " personal";
    }
  }
}

TEST(MixedQueryMemo, ASearchCutByTheLimitIsNotGoneOnFrom) {
  // As TheSearchLimitStopsLaterStarts: each start in the run of a's visits
  // about 2,551 states, so the limit cuts the search near 98 a's.
  const auto lex = limit_lexicon();
  std::vector<std::string> typed;
  for (std::size_t n = 90; n <= 110; ++n) typed.push_back(std::string(n, 'a') + "bb");
  for (std::size_t n = 110; n >= 90; n -= 4) typed.push_back(std::string(n, 'a'));
  EXPECT_EQ(memo_differences(lex, typed), 0);
}

TEST(MixedQueryMemo, IsDroppedForAnotherLexiconAndShortInputs) {
  const auto first = lexicon({{"丁丙", 50}, {"丁", 9}}, {{U'丁', {"ab"}}, {U'丙', {"cde"}}});
  const auto second = lexicon({{"丙丁", 40}, {"丙", 8}}, {{U'丁', {"ab"}}, {U'丙', {"cde"}}});
  sm::SearchMemo memo;
  (void)first.query("abcdeab", {}, &memo);
  EXPECT_EQ(rows_of(*second.query("abcdeabc", {}, &memo)), rows_of(*second.query("abcdeabc", {})));
  // The completions a trie node offers are the memo's for one lexicon only:
  // the root completes the last "c" with 丙 in the second, with nothing in
  // the first.
  (void)first.query("abcdec", {}, &memo);
  const auto completed = second.query("abcdec", {}, &memo);
  EXPECT_TRUE(holds(*completed, "cd", "丙"));
  EXPECT_EQ(rows_of(*completed), rows_of(*second.query("abcdec", {})));
  // Inputs of a longest code or less end from the root on complete codes
  // only: going on from "ab" to "abc" takes 甲 over "ab" too, and back from
  // "abc" to "ab" drops it again.
  const auto short_codes = lexicon({{"甲", 10}, {"丁", 9}}, {{U'甲', {"abcd"}}, {U'丁', {"ab"}}});
  EXPECT_EQ(memo_differences(short_codes, {"a", "ab", "abc", "abcd", "abcda", "abcdab", "abc", "abcdabcd"}), 0);
  EXPECT_EQ(memo_differences(short_codes, {"ab", "abc", "ab", "abc", "abcd", "ab", "abcd", "abc"}), 0);
}

// Short inputs go on from each other: every page of a run typed letter by
// letter, with Backspaces and a changed letter, answers as a fresh query,
// where a word's first character is typed by the prefix that ends a short
// input (甲 over "ab" in "abcd" types 甲丙, and "abc" has 甲 under "ab"
// while "ab" has only 丁).
TEST(MixedQueryMemo, ShortInputsGoOnAsFreshQueries) {
  const auto lex = lexicon({{"丁丙", 10000}, {"甲丙", 9999}, {"丁", 5}, {"甲", 7}},
                           {{U'甲', {"abcd"}}, {U'乙', {"a"}}, {U'丙', {"cd"}}, {U'丁', {"ab"}}});
  std::vector<std::string> typed;
  for (const std::string_view text : {"abcdab", "abcdcd", "cdabcd", "aabcd"}) type_with_backspaces(text, typed);
  for (const char* input : {"ab", "abc", "abcd", "abd", "abcd", "ab", "a", "abcd", "xbcd", "abcd"}) {
    typed.push_back(input);
  }
  EXPECT_EQ(memo_differences(lex, typed), 0);
  EXPECT_EQ(memo_differences(lex, typed, Personal{{"甲丙", 1'000'000}, {"丁甲", 1'000'000}}), 0);
}
