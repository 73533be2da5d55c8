// The shape candidate passes: promotion of complete candidates, the word
// order with its two orderings and the protected exact word, and the removal
// of guessed readings, over small tables and a mixed lexicon given by tables
// of answers.
#include "../shape_order.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "../../index/tests/index_fixture.hpp"
#include "session_fixture.hpp"
#include "velto/base/utf8.hpp"

namespace so = vl_engine::session::shape_order;
using index_fixture::Row;
using vl_engine::index::Index;
using vl_engine::session::Candidate;
using vl_engine::session::CandidateSource;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// A mixed lexicon answering from tables; complete codes are computed from
// the full codes.
struct FakeMixed : so::MixedView {
  std::size_t longest = 4;
  std::map<char32_t, std::vector<std::string>> full;
  std::map<std::string, std::size_t> coverage;
  std::map<std::string, std::uint64_t> full_counts;
  std::set<std::string> dictionary;  // complete dictionary words (whatever the input)
  std::set<std::string> spans;       // texts with a whole span

  std::size_t longest_code() const override { return longest; }
  void full_codes(char32_t c, std::vector<std::string_view>& out) const override {
    out.clear();
    if (auto it = full.find(c); it != full.end()) out.assign(it->second.begin(), it->second.end());
  }
  std::size_t word_coverage(std::string_view text) const override {
    auto it = coverage.find(std::string(text));
    return it == coverage.end() ? 0 : it->second;
  }
  std::optional<std::uint64_t> full_count(std::string_view, std::string_view text) const override {
    auto it = full_counts.find(std::string(text));
    if (it == full_counts.end()) return std::nullopt;
    return it->second;
  }
  bool complete_from(std::string_view input, const std::u32string& chars, std::size_t i) const {
    if (i == chars.size()) return input.empty();
    std::vector<std::string_view> codes;
    full_codes(chars[i], codes);
    for (const std::string_view code : codes) {
      if (input.starts_with(code) && complete_from(input.substr(code.size()), chars, i + 1)) return true;
    }
    return false;
  }
  bool matches_complete_codes(std::string_view input, std::string_view text) const override {
    std::u32string chars;
    for (char32_t c : vl_base::Scalars(text)) chars.push_back(c);
    return !input.empty() && !chars.empty() && complete_from(input, chars, 0);
  }
  bool matches_complete_dictionary_word(std::string_view input, std::string_view text) const override {
    return dictionary.contains(std::string(text)) && matches_complete_codes(input, text);
  }
  bool whole_span(std::string_view, std::span<const char32_t> text) const override {
    std::string s;
    for (char32_t c : text) s += vl_base::to_utf8(c);
    return spans.contains(s);
  }
};

std::vector<Candidate> list(std::initializer_list<const char*> texts) {
  std::vector<Candidate> out;
  for (const char* t : texts) out.push_back(Candidate{t, CandidateSource::MainIndex});
  return out;
}

std::vector<std::string> texts(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.text);
  return out;
}

using Texts = std::vector<std::string>;

std::shared_ptr<const Index> owned(const std::vector<Row>& rows) {
  return std::make_shared<const Index>(index_fixture::owned(kLetters, rows));
}

// Tables and lexicon that a test fills; inputs() points into them.
struct World {
  std::shared_ptr<const Index> main = owned({});
  std::shared_ptr<const Index> sentence;
  std::shared_ptr<const Index> query;
  FakeMixed mixed;
  bool with_mixed = true;
  so::CharSet exact_prefix;
  std::optional<so::ArcMap> arcs;

  so::Inputs inputs(std::string_view input) const {
    so::Inputs in;
    in.input = input;
    in.main = main.get();
    in.sentence = sentence.get();
    in.query = query;
    in.mixed = with_mixed ? &mixed : nullptr;
    in.exact_prefix = &exact_prefix;
    in.arcs = arcs ? &*arcs : nullptr;
    return in;
  }
};

}  // namespace

// ---- promotion of complete candidates ------------------------------------------

// The prefix scans note a word once per scanned code: the fewest letters
// stay, and every word is found again after the table has grown several
// times, among words that share their leading bytes.
TEST(ShapeArcMap, KeepsTheFewestLettersOfEveryWordNoted) {
  so::ArcMap arcs;
  EXPECT_TRUE(arcs.empty());
  EXPECT_EQ(arcs.find("中国"), nullptr);
  std::map<std::string, std::size_t> expected;
  for (std::size_t i = 0; i < 700; ++i) {
    const std::string word = "词" + std::to_string(i % 350);
    const std::size_t letters = (i * 7) % 5;
    arcs.note(word, letters);
    const auto [at, added] = expected.try_emplace(word, letters);
    if (!added) at->second = std::min(at->second, letters);
  }
  EXPECT_EQ(arcs.size(), expected.size());
  for (const auto& [word, letters] : expected) {
    const std::size_t* found = arcs.find(word);
    ASSERT_NE(found, nullptr) << word;
    EXPECT_EQ(*found, letters) << word;
  }
  EXPECT_FALSE(arcs.contains("词350"));
  EXPECT_FALSE(arcs.contains("词"));
  EXPECT_FALSE(arcs.contains(""));
  const so::ArcMap listed{{"一", 3}, {"一二", 1}, {"一", 2}};
  EXPECT_EQ(listed.size(), 2U);
  EXPECT_EQ(*listed.find("一"), 2U);
  EXPECT_EQ(*listed.find("一二"), 1U);
}

TEST(ShapeCompletePromotion, MovesQualifyingCandidatesOfTheFirstFive) {
  World w;
  // 甲乙 … are typed with complete codes; 子丑 is too but its coverage ratio
  // (0 of 2) is more than a quarter below the first's (2 of 2).
  w.mixed.full_counts = {{"甲乙", 2}, {"丙丁", 2}, {"戊己", 2}, {"庚辛", 2}, {"子丑", 2}, {"寅卯", 1}};
  w.mixed.coverage = {{"甲乙", 2}, {"丙丁", 2}, {"戊己", 2}, {"庚辛", 2}, {"xx", 2}};
  struct Case {
    std::string input;
    Texts before;
    bool promoted;
    Texts after;
  };
  const std::vector<Case> cases = {
      {"abcd", {"xx", "甲乙"}, false, {"xx", "甲乙"}},                             // 4 bytes: never
      {"abcde", {"甲乙", "寅卯", "xx"}, true, {"甲乙", "寅卯", "xx"}},               // first complete: order kept
      {"abcde", {"xx", "寅卯", "寅卯", "寅卯", "丙丁", "戊己"}, true,                 // only the fifth in the window
       {"丙丁", "xx", "寅卯", "寅卯", "寅卯", "戊己"}},
      {"abcde", {"甲乙", "子丑"}, true, {"甲乙", "子丑"}},
      {"abcde", {"xx", "子丑", "寅卯"}, false, {"xx", "子丑", "寅卯"}},              // coverage too low, none else
      {"abcde", {"庚辛"}, true, {"庚辛"}},
      {"abcde", {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " " + testing::PrintToString(c.before));
    std::vector<Candidate> candidates;
    for (const auto& t : c.before) candidates.push_back({t, CandidateSource::MainIndex});
    EXPECT_EQ(so::promote_complete_candidates(w.inputs(c.input), candidates), c.promoted);
    EXPECT_EQ(texts(candidates), c.after);
  }
  w.with_mixed = false;
  auto candidates = list({"xx", "甲乙"});
  EXPECT_FALSE(so::promote_complete_candidates(w.inputs("abcdef"), candidates));
}

TEST(ShapeCompletePromotion, ACoverageJustAQuarterBelowStillQualifies) {
  World w;
  // First: coverage 4 of 4 characters. A 4-character word with coverage 3
  // is exactly a quarter below (4 x 4 >= 4 x (16 - 12)); coverage 2 is not.
  w.mixed.full_counts = {{"一二三四", 4}, {"五六七八", 4}};
  w.mixed.coverage = {{"xxxx", 4}, {"一二三四", 3}, {"五六七八", 2}};
  auto candidates = list({"xxxx", "五六七八", "一二三四"});
  EXPECT_TRUE(so::promote_complete_candidates(w.inputs("abcdefgh"), candidates));
  EXPECT_EQ(texts(candidates), (Texts{"一二三四", "xxxx", "五六七八"}));
}

// ---- the exact-code ordering ------------------------------------------------------

TEST(ShapeExactCodeOrder, GroupsByHowExactlyTheCandidateAnswersTheCode) {
  World w;
  w.main = owned({{"ab", "甲"}, {"ab", "乙"}, {"ab", "甲"}});
  w.query = owned({{"ab", "丙丁"}, {"ab", "戊己"}});
  w.mixed.full = {{U'丙', {"a"}}, {U'丁', {"b"}}};  // 丙丁 is ab in complete codes
  w.arcs = so::ArcMap{{"one", 1}, {"zero", 0}, {"two", 2}};
  auto candidates = list({"zero", "two", "other", "one", "戊己", "丙丁", "乙", "user", "甲"});
  candidates[7].source = CandidateSource::UserEntry;
  so::promote_exact_code_candidates(w.inputs("ab"), candidates);
  EXPECT_EQ(texts(candidates), (Texts{"user", "甲", "乙", "丙丁", "戊己", "one", "other", "zero", "two"}));

  // Without an arc map the prefix-scan words are like any other.
  w.arcs.reset();
  candidates = list({"zero", "other", "one"});
  so::promote_exact_code_candidates(w.inputs("ab"), candidates);
  EXPECT_EQ(texts(candidates), (Texts{"zero", "other", "one"}));
}

// ---- the word order ----------------------------------------------------------------

TEST(ShapeWordOrder, TheCodeLengthChoosesTheOrdering) {
  // Z other, Y a sentence exact word, X one letter short: the exact-code
  // ordering puts X first, the sentence ordering Y first and X last.
  struct Case {
    std::string input;
    bool mixed;
    bool exact_prefix;
    Texts after;
  };
  const std::vector<Case> cases = {
      {"a", true, true, {"Z", "Y", "X"}},        // one letter: neither
      {"ab", true, true, {"X", "Z", "Y"}},       // 2..longest code: exact-code
      {"abcd", true, true, {"X", "Z", "Y"}},
      {"abcde", true, true, {"Y", "Z", "X"}},    // past it: sentence
      {"abcde", true, false, {"Z", "Y", "X"}},   // ... only with exact-prefix characters
      {"ab", false, true, {"Y", "Z", "X"}},      // no mixed lexicon: sentence from 2 letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.mixed ? " mixed" : "") + (c.exact_prefix ? " prefix" : ""));
    World w;
    w.sentence = owned({{c.input, "Y"}});
    w.arcs = so::ArcMap{{"X", 1}};
    w.with_mixed = c.mixed;
    if (c.exact_prefix) w.exact_prefix = {U'中'};
    auto candidates = list({"Z", "Y", "X"});
    so::apply_word_order(w.inputs(c.input), candidates, 0);
    EXPECT_EQ(texts(candidates), c.after);
  }
  World w;
  for (auto candidates : {list({}), list({"Z"})}) {
    const auto before = candidates;
    so::apply_word_order(w.inputs("abcde"), candidates, 0);
    EXPECT_EQ(candidates, before);
  }
}

TEST(ShapeWordOrder, SentencesSpelledTwoLettersACharacterRankFirst) {
  struct Case {
    std::string input;
    bool mixed;
    std::size_t coverage;  // of the candidate 中国; the first candidate has 1 of 1
    bool first;            // whether 中国 moves first
  };
  const std::vector<Case> cases = {
      {"abcd", false, 0, true},
      {"abcdefghij", false, 0, false},  // 10 letters and more: never
      {"abcdefghi", false, 0, true},    // 9 letters: four characters
      {"abcdef", true, 0, false},       // with a mixed lexicon coverage 0 never
      {"abcdef", true, 3, true},        // ... and a ratio at least the first's
      {"abcdef", true, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.mixed ? " mixed" : ""));
    World w;
    w.with_mixed = c.mixed;
    w.exact_prefix = {U'中', U'国', U'人', U'民', U'好'};
    const std::map<std::size_t, std::string> words = {{4, "中国"}, {6, "中国人"}, {9, "中国人民"}, {10, "中国人民好"}};
    const std::string word = words.at(c.input.size());
    w.mixed.coverage = {{"x", 1}, {word, c.coverage}};
    auto candidates = list({"x", word.c_str()});
    so::apply_word_order(w.inputs(c.input), candidates, 0);
    EXPECT_EQ(candidates.front().text, c.first ? word : "x");
  }
  // Two letters without a mixed lexicon: one character of the set.
  World w;
  w.with_mixed = false;
  w.exact_prefix = {U'中'};
  auto candidates = list({"x", "中"});
  so::apply_word_order(w.inputs("ab"), candidates, 0);
  EXPECT_EQ(texts(candidates), (Texts{"中", "x"}));
  // A character outside the set keeps the candidate among the others.
  candidates = list({"x", "国"});
  so::apply_word_order(w.inputs("ab"), candidates, 0);
  EXPECT_EQ(texts(candidates), (Texts{"x", "国"}));
}

TEST(ShapeWordOrder, SentenceRanksOfExactWords) {
  World w;
  w.with_mixed = false;
  w.exact_prefix = {U'丑'};
  w.main = owned({{"abc", "M"}, {"abcd", "M4"}});
  w.sentence = owned({{"abc", "S"}, {"abcd", "S4"}});
  w.arcs = so::ArcMap{{"A", 3}};
  // Three letters: a main exact word ranks 1, before sentence exact words.
  auto candidates = list({"A", "o", "S", "M"});
  so::promote_sentence_candidates(w.inputs("abc"), candidates);
  EXPECT_EQ(texts(candidates), (Texts{"M", "S", "o", "A"}));
  candidates = list({"A", "o", "S4", "M4"});
  so::promote_sentence_candidates(w.inputs("abcd"), candidates);
  EXPECT_EQ(texts(candidates), (Texts{"S4", "M4", "o", "A"}));
}

TEST(ShapeWordOrder, CompleteDictionaryWordsLeadTheFirstFiveShownSlots) {
  World w;
  w.mixed.longest = 2;
  w.mixed.full = {{U'甲', {"ab"}}, {U'乙', {"cd"}}, {U'丙', {"ef"}}};
  w.mixed.dictionary = {"甲乙丙", "乙丙"};
  // 㐀 is hidden by the general-standard scope and keeps its slot.
  auto candidates = list({"x", "㐀", "y", "z", "w", "甲乙丙", "v"});
  so::apply_word_order(w.inputs("abcdef"), candidates, 2);
  EXPECT_EQ(texts(candidates), (Texts{"甲乙丙", "㐀", "x", "y", "z", "w", "v"}));
  // Words and others each keep their order.
  w.mixed.full[U'丁'] = {"cdef"};
  w.mixed.dictionary.insert("甲丁");
  candidates = list({"x", "甲丁", "y", "甲乙丙"});
  so::apply_word_order(w.inputs("abcdef"), candidates, 2);
  EXPECT_EQ(texts(candidates), (Texts{"甲丁", "甲乙丙", "x", "y"}));
  // Past the fifth shown slot nothing moves.
  candidates = list({"x", "y", "z", "w", "u", "甲乙丙"});
  so::apply_word_order(w.inputs("abcdef"), candidates, 2);
  EXPECT_EQ(texts(candidates), (Texts{"x", "y", "z", "w", "u", "甲乙丙"}));
  // A main exact word turns the step off.
  w.main = owned({{"abcdef", "m"}});
  candidates = list({"x", "甲乙丙"});
  so::apply_word_order(w.inputs("abcdef"), candidates, 2);
  EXPECT_EQ(texts(candidates), (Texts{"x", "甲乙丙"}));
}

TEST(ShapeWordOrder, TheProtectedExactWordIsRestored) {
  // 中国人 answers the query index exactly and leads; the sentence ordering
  // ranks the sentence exact word 甲乙丙 above it.
  struct Case {
    std::string name;
    std::vector<Row> main;
    std::vector<Row> query;
    Texts after;
  };
  const std::vector<Case> cases = {
      {"restored", {}, {{"abcdef", "中国人"}}, {"中国人", "甲乙丙", "x"}},
      {"the new leader is a query exact word", {}, {{"abcdef", "中国人"}, {"abcdef", "甲乙丙"}},
       {"甲乙丙", "中国人", "x"}},
      {"the new leader is spelled pair by pair",
       {{"ab", "甲"}, {"cd", "乙"}, {"ef", "丙"}, {"ef", "丁"}},
       {{"abcdef", "中国人"}},
       {"甲乙丙", "中国人", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.main = owned(c.main);
    w.query = owned(c.query);
    w.sentence = owned({{"abcdef", "甲乙丙"}});
    w.exact_prefix = {U'子'};
    auto candidates = list({"中国人", "x", "甲乙丙"});
    so::apply_word_order(w.inputs("abcdef"), candidates, 0);
    EXPECT_EQ(texts(candidates), c.after);
  }
  // A main exact word: nothing is protected.
  World w;
  w.main = owned({{"abcdef", "m"}});
  w.query = owned({{"abcdef", "中国人"}});
  w.sentence = owned({{"abcdef", "甲乙丙"}});
  w.exact_prefix = {U'子'};
  auto candidates = list({"中国人", "x", "甲乙丙"});
  so::apply_word_order(w.inputs("abcdef"), candidates, 0);
  EXPECT_EQ(texts(candidates), (Texts{"甲乙丙", "中国人", "x"}));
}

// ---- guessed readings ------------------------------------------------------------

TEST(ShapeGuessedReadings, GuessedWordsGoUnlessAllAreGuessed) {
  World w;
  w.main = owned({{"ab", "甲"}, {"cd", "乙"}});
  w.mixed.full = {{U'中', {"abcd"}}, {U'国', {"efgh"}}};
  struct Case {
    std::string name;
    so::ArcMap arcs;
    Texts before;
    Texts after;
  };
  const std::vector<Case> cases = {
      {"two letters short", {{"g2", 2}}, {"x", "g2"}, {"x"}},
      {"all guessed", {{"g2", 2}, {"h3", 3}}, {"g2", "h3"}, {"g2", "h3"}},
      {"one letter short without a complete candidate", {{"g1", 1}}, {"x", "g1"}, {"x", "g1"}},
      {"one letter short beside a complete candidate", {{"g1", 1}}, {"中国", "g1"}, {"中国"}},
      {"arc value 0", {{"g0", 0}}, {"x", "g0"}, {"x", "g0"}},
      {"read by the main table's codes", {{"甲乙", 2}}, {"x", "甲乙"}, {"x", "甲乙"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.arcs = c.arcs;
    std::vector<Candidate> candidates;
    for (const auto& t : c.before) candidates.push_back({t, CandidateSource::MainIndex});
    // 中国 is complete for abcdefgh only; the other cases type abcd.
    const std::string input = c.before.front() == "中国" ? "abcdefgh" : "abcd";
    so::drop_guessed_readings(w.inputs(input), candidates);
    EXPECT_EQ(texts(candidates), c.after);
  }
}

TEST(ShapeGuessedReadings, ExactWordsWholeSpansAndOtherSourcesStay) {
  World w;
  w.main = owned({{"abcd", "main"}});
  w.query = owned({{"abcd", "query"}});
  w.mixed.spans = {"span"};
  w.arcs = so::ArcMap{{"main", 2}, {"query", 2}, {"span", 2}, {"user", 2}, {"g", 2}};
  auto candidates = list({"x", "main", "query", "span", "user", "g"});
  candidates[4].source = CandidateSource::UserEntry;
  so::drop_guessed_readings(w.inputs("abcd"), candidates);
  EXPECT_EQ(texts(candidates), (Texts{"x", "main", "query", "span", "user"}));
}

TEST(ShapeGuessedReadings, WeakWordsGoBesideACompleteCandidate) {
  World w;
  w.main = owned({{"ab", "甲乙"}});
  w.mixed.full = {{U'中', {"abcd"}}, {U'国', {"efgh"}}};
  w.mixed.coverage = {{"中国", 2}, {"强强", 3}};
  // A stale arc cache: only the weak-word step runs.
  auto candidates = list({"丙丁", "中国", "弱弱", "强强", "x", "丙丁"});
  candidates.push_back({"用户", CandidateSource::UserEntry});
  so::drop_guessed_readings(w.inputs("abcdefgh"), candidates);
  // 丙丁 leads and stays (with its copy); 弱弱 has coverage 0 <= 2 and no
  // reading; 强强 covers more than the complete candidate.
  EXPECT_EQ(texts(candidates), (Texts{"丙丁", "中国", "强强", "x", "丙丁", "用户"}));
}

// Both removals in one list: what the first leaves is judged by the second
// with each candidate's own complete-code check, wherever the guessed word
// stood.
TEST(ShapeGuessedReadings, GuessedAndWeakWordsGoInOneList) {
  World w;
  w.main = owned({{"ab", "甲乙"}});
  w.mixed.full = {{U'中', {"abcd"}}, {U'国', {"efgh"}}, {U'甲', {"abcd"}}, {U'丙', {"efgh"}}};
  w.mixed.coverage = {{"中国", 2}};
  w.arcs = so::ArcMap{{"g2", 2}, {"弱弱", 0}, {"甲丙", 0}};
  struct Case {
    Texts before;
    Texts after;
  };
  const std::vector<Case> cases = {
      {{"x", "g2", "中国", "弱弱"}, {"x", "中国"}},
      {{"x", "中国", "g2", "弱弱"}, {"x", "中国"}},
      {{"x", "g2", "弱弱", "中国"}, {"x", "中国"}},
      {{"x", "g2", "中国", "弱弱", "g2", "弱弱"}, {"x", "中国"}},
      // Complete as well, with less coverage than the bound: stays.
      {{"x", "g2", "甲丙", "弱弱", "中国"}, {"x", "甲丙", "中国"}},
      // The first left after the guessed word goes stays.
      {{"g2", "弱弱", "中国"}, {"弱弱", "中国"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before));
    std::vector<Candidate> candidates;
    for (const auto& t : c.before) candidates.push_back({t, CandidateSource::MainIndex});
    so::drop_guessed_readings(w.inputs("abcdefgh"), candidates);
    EXPECT_EQ(texts(candidates), c.after);
  }
}

TEST(ShapeGuessedReadings, CodesOutsideLowercaseLettersRemoveNothing) {
  World w;
  w.arcs = so::ArcMap{{"g", 2}};
  for (std::string input : {"abC", "ab1", "ab'c"}) {
    auto candidates = list({"x", "g"});
    so::drop_guessed_readings(w.inputs(input), candidates);
    EXPECT_EQ(texts(candidates), (Texts{"x", "g"})) << input;
  }
  w.with_mixed = false;
  auto candidates = list({"x", "g"});
  so::drop_guessed_readings(w.inputs("abc"), candidates);
  EXPECT_EQ(texts(candidates), (Texts{"x", "g"}));
}

TEST(ShapeGuessedReadings, ReadingsSplitTheWholeCodeIntoFullCodesAndTableCodes) {
  World w;
  w.main = owned({{"ab", "中"}, {"cde", "国人"}, {"c", "国"}});
  w.mixed.full = {{U'中', {"abxy"}}, {U'国', {"cdgh"}}, {U'人', {"e"}}, {U'民', {"fg"}}};
  struct Case {
    std::string input;
    std::u32string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"abcde", U"中国人", true},    // ab (table), cde (a two-character word)
      {"abcdghe", U"中国人", true},  // ab, cdgh (full code), e
      {"abcdg", U"中国人", false},   // cdg is neither
      {"abcfg", U"中国民", true},    // ab, c, fg
      {"abc", U"中国人", false},     // 人 has nothing left
      {"abcdefg", U"中国", false},   // letters left over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const so::Inputs in = w.inputs(c.input);
    so::ReadingMemo memo(in, 4);
    EXPECT_EQ(so::reads_without_guessing(in, memo, c.text), c.reads);
  }
  // One memo carried through every input, as from key to key, forwards and
  // back: it keeps readings by piece, so each input reads as with none.
  so::Memo carried;
  for (std::size_t k = 0; k < 2 * cases.size(); ++k) {
    const Case& c = cases[k < cases.size() ? k : 2 * cases.size() - 1 - k];
    SCOPED_TRACE("carried " + c.input);
    so::Inputs in = w.inputs(c.input);
    in.memo = &carried;
    so::ReadingMemo memo(in, 4);
    EXPECT_EQ(so::reads_without_guessing(in, memo, c.text), c.reads);
  }
}

// One reading memo asked about text after text, as the candidates of one
// list are, reads each as a fresh one does: texts sharing their first
// characters, words of the table that run past the shared ones, texts that
// are the start of the last one, and the empty text.
TEST(ShapeGuessedReadings, TextsReadOneAfterAnotherReadAsAlone) {
  World w;
  w.main = owned({{"ab", "中"}, {"cde", "国人"}, {"c", "国"}, {"cdef", "国人民"}, {"e", "人"}, {"fg", "民"}});
  w.mixed.full = {{U'中', {"abxy"}}, {U'国', {"cdgh"}}, {U'人', {"e"}}, {U'民', {"fg"}}};
  const std::vector<std::u32string> texts = {U"中国",     U"中国人民", U"中国人",   U"中国民",   U"中国人民民",
                                             U"中国人民", U"中",       U"",         U"中国人民", U"中国人人",
                                             U"中国人民", U"国人民",   U"中国人民", U"中国人"};
  for (const std::string input : {"abcdef", "abcdefg", "abcdefgfg", "abcde", "abcfg", "abcdghefg", "abcdeefg"}) {
    const so::Inputs in = w.inputs(input);
    for (const bool backwards : {false, true}) {
      so::ReadingMemo carried(in, 4);
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::u32string& text = texts[backwards ? texts.size() - 1 - k : k];
        std::string shown = input + " ";
        for (const char32_t c : text) shown += vl_base::to_utf8(c);
        SCOPED_TRACE(shown + (backwards ? " backwards" : ""));
        so::ReadingMemo fresh(in, 4);
        EXPECT_EQ(so::reads_without_guessing(in, carried, text), so::reads_without_guessing(in, fresh, text));
      }
    }
  }
}

// The passes with one memo carried over a run of keys (letters added, taken
// back, a letter changed) order and keep what they do with none.
TEST(ShapeOrderMemo, CarriedFromKeyToKeyChangesNoList) {
  World w;
  w.main = owned({{"ab", "中"}, {"cd", "国"}, {"abcd", "中国"}, {"ef", "人"}, {"cde", "国人"}, {"gh", "民"}});
  w.query = owned({{"abcd", "甲乙"}, {"abcdef", "中国人"}});
  w.mixed.full = {{U'中', {"abxy", "ab"}}, {U'国', {"cd"}}, {U'人', {"ef", "e"}}, {U'民', {"gh"}}, {U'甲', {"ab"}},
                  {U'乙', {"cd"}}};
  w.mixed.coverage = {{"中国", 2}, {"中国人", 3}, {"国人", 2}, {"甲乙", 1}};
  w.mixed.full_counts = {{"中国", 2}, {"中国人", 3}, {"甲乙", 2}, {"中国民", 1}};
  w.mixed.dictionary = {"中国", "中国人"};
  w.exact_prefix = {U'中', U'国'};
  const Texts candidates = {"甲乙", "中国人", "中国", "国人", "中国民", "中", "民人", "人"};
  const std::vector<std::string> keys = {"ab", "abc", "abcd", "abcde", "abcdef", "abcde", "abcdeg", "abcdegh", "abcd",
                                         "abce", "abcdef", "abcdefgh"};
  // Whole codes count only under inputs of even length: what the memo keeps
  // of one input is not another's.
  struct EvenCounts : FakeMixed {
    std::optional<std::uint64_t> full_count(std::string_view input, std::string_view text) const override {
      if (input.size() % 2 != 0) return std::nullopt;
      return FakeMixed::full_count(input, text);
    }
  } mixed;
  static_cast<FakeMixed&>(mixed) = w.mixed;
  so::Memo carried;
  for (const std::string& input : keys) {
    SCOPED_TRACE(input);
    // The arcs a prefix scan of this input would leave.
    w.arcs = so::ArcMap{{"国人", input.size() % 3}, {"民人", 2}, {"中国民", 1}};
    std::vector<Candidate> fresh;
    for (const auto& t : candidates) fresh.push_back({t, CandidateSource::MainIndex});
    std::vector<Candidate> kept = fresh;
    const auto passes = [&](std::vector<Candidate>& list, so::Memo* memo) {
      so::Inputs in = w.inputs(input);
      in.mixed = &mixed;
      in.memo = memo;
      const bool promoted = so::promote_complete_candidates(in, list);
      so::apply_word_order(in, list, 0);
      so::drop_guessed_readings(in, list);
      return promoted;
    };
    EXPECT_EQ(passes(kept, &carried), passes(fresh, nullptr));
    EXPECT_EQ(texts(kept), texts(fresh));
  }
}

// Readings carried from key to key: letters typed, taken back, changed
// before the end (as with the caret moved), and pieces of every length up to
// the longest reaching the changed letter, each input reads as with a fresh
// memo.
TEST(ShapeOrderMemo, ReadingsCarriedKeyByKeyReadAsFresh) {
  World w;
  w.main = owned({{"a", "甲"}, {"bcdx", "乙"}, {"bcdy", "丙"}, {"ab", "丁"}, {"cdy", "戊"}, {"cd", "己"}, {"dy", "庚"},
                  {"y", "辛"}, {"x", "壬"}, {"b", "癸"}, {"c", "子"}, {"d", "丑"}});
  w.mixed.full = {{U'甲', {"abcd"}}, {U'丙', {"ey"}}};
  const std::vector<std::u32string> texts = {U"甲乙", U"甲丙", U"丁戊", U"丁己辛", U"丁己壬", U"甲癸子丑",
                                             U"甲癸子庚", U"甲癸戊", U"丁子庚", U"甲丙甲", U"甲乙甲", U"甲"};
  const std::vector<std::string> keys = {"a",      "ab",    "abc",   "abcd",  "abcdx", "abcd",  "abcdy", "abcdya",
                                         "abcdy",  "abxdy", "abcdy", "abcdx", "abcdy", "abey",  "abcdy", "a",
                                         "abcdya", "abcdy"};
  for (const std::size_t longest : {std::size_t{4}, std::size_t{5}}) {
    so::Memo carried;
    for (const std::string& input : keys) {
      SCOPED_TRACE(input + " longest " + std::to_string(longest));
      so::Inputs kept = w.inputs(input);
      kept.memo = &carried;
      const so::Inputs fresh = w.inputs(input);
      for (const std::u32string& text : texts) {
        so::ReadingMemo fresh_memo(fresh, longest);
        const bool expected = so::reads_without_guessing(fresh, fresh_memo, text);
        so::ReadingMemo kept_memo(kept, longest);
        EXPECT_EQ(so::reads_without_guessing(kept, kept_memo, text), expected) << vl_base::to_utf8(text.front());
      }
    }
  }
}

// Coverage asked through the memo goes on from the longest text asked before
// that the new one begins with, at most four characters shorter, and answers
// as the view does afresh. The view here counts, over each leading part, the
// characters 丁 that follow a 甲 anywhere before them: every cell depends on
// the cells before it, so a cell not carried over shows.
TEST(ShapeOrderMemo, CoverageGoesOnFromTheLongestTextAskedBefore) {
  struct CountingView : FakeMixed {
    mutable std::vector<std::size_t> kept_asked;
    static std::size_t count(const std::u32string& text) {
      std::size_t covered = 0;
      bool seen = false;
      for (char32_t c : text) {
        covered += seen && c == U'丁';
        seen = seen || c == U'甲';
      }
      return covered;
    }
    std::size_t word_coverage(std::string_view text) const override {
      std::u32string chars;
      for (char32_t c : vl_base::Scalars(text)) chars.push_back(c);
      return count(chars);
    }
    std::optional<std::size_t> resumed_word_coverage(std::span<const char32_t> chars, std::size_t kept,
                                                     std::span<std::uint32_t> covered,
                                                     std::span<std::uint32_t> stops) const override {
      kept_asked.push_back(kept);
      // stops[i] is 1 + the first 甲 at or before i (0: none yet).
      covered[0] = 0;
      for (std::size_t i = kept; i < chars.size(); ++i) {
        const std::uint32_t before = i == 0 ? 0 : stops[i - 1];
        stops[i] = before != 0 ? before : (chars[i] == U'甲' ? static_cast<std::uint32_t>(i + 1) : 0);
        covered[i + 1] = covered[i] + (before != 0 && chars[i] == U'丁' ? 1 : 0);
      }
      return covered[chars.size()];
    }
  };
  CountingView view;
  so::Memo memo;
  const struct {
    std::string_view text;
    std::size_t kept;  // the characters of the text it goes on from
  } asks[] = {
      {"甲丁", 0},            // nothing asked yet
      {"甲丁丁", 2},          // one character on
      {"甲丁丁乙丁", 3},      // two on
      {"甲丁丁乙丁丁丁丁", 5},  // three on
      {"甲丁丁乙丁丁丁丁丁丁丁丁丁", 0},  // five past any text asked: afresh
      {"甲丁丁乙丙", 3},      // the last character differs: from the text before it
      {"乙丁丁", 0},          // begins as no text asked
      {"乙丁丁甲丁", 3},
      {"甲", 0},              // one character goes on from nothing
      {"甲丁丁乙丙丁", 5},
  };
  for (const auto& ask : asks) {
    SCOPED_TRACE(std::string(ask.text));
    view.kept_asked.clear();
    EXPECT_EQ(memo.word_coverage(view, ask.text), view.word_coverage(ask.text));
    EXPECT_EQ(view.kept_asked, std::vector<std::size_t>{ask.kept});
    // Asked again: from the memo, without the view.
    EXPECT_EQ(memo.word_coverage(view, ask.text), view.word_coverage(ask.text));
    EXPECT_EQ(view.kept_asked.size(), 1U);
  }
  memo.clear();
  view.kept_asked.clear();
  EXPECT_EQ(memo.word_coverage(view, "甲丁丁乙丁丁"), 4U);
  EXPECT_EQ(view.kept_asked, std::vector<std::size_t>{0}) << "a cleared memo goes on from nothing";
}

// ---- through the session ---------------------------------------------------------

TEST(ShapeOrderSession, ReadsWithoutGuessingThroughTheSessionTable) {
  const auto session = session_fixture::session(session_fixture::table(kLetters, {{"ab", "中"}, {"cde", "国人"}}));
  EXPECT_TRUE(session.reads_without_guessing("abcde", std::u32string(U"中国人")));
  EXPECT_FALSE(session.reads_without_guessing("abcdf", std::u32string(U"中国人")));
  // Without a mixed lexicon the passes leave every list as it was.
  auto candidates = list({"x", "中国人", "y"});
  session.apply_shape_sentence_word_order("abcde", candidates, 0);
  session.drop_guessed_shape_readings("abcde", candidates);
  EXPECT_FALSE(session.promote_complete_shape_candidates("abcde", candidates));
  EXPECT_EQ(texts(candidates), (Texts{"x", "中国人", "y"}));
}
