// The self-segmenting lexicon's query: each part's characters and one-part
// words, words walked over consecutive parts, personal words, user entries,
// suppression, the walk-state cut, and the rows of the index it returns.
#include "velto/engine/shape/self_segmenting_lexicon.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "shape_fixture.hpp"
#include "velto/engine/character_scope.hpp"

namespace ss = vl_engine::shape;
using shape_fixture::Row;
using shape_fixture::u8;
using vl_engine::index::Index;

namespace {

using IndexPtr = std::shared_ptr<const Index>;
using Personal = std::vector<std::pair<std::string, std::uint32_t>>;
// code, word, weight, class byte
using Result = std::tuple<std::string, std::string, std::uint32_t, int>;

const std::string kMing = "some table\r\n  [velto-input-profile:kessa-ming-v1]\n";

// 㐀 (U+3400) is Han but outside the general standard, so its class-16 row
// is not common.
const std::vector<Row> kMain = {
    {"ka", "中", 0, 100},   {"ka", "㐀", 0, 16},     {"ka", "仲", 0, 100}, {"ka", "中a", 0, 100},
    {"ki", "国", 0, 100},   {"ki", "x", 0, 100},     {"me", "间", 0, 100}, {"me", "中间", 0, 100},
    {"po", "破坏", 0, 100}, {"zu", "中", 0, 100},    {"k", "人", 0, 100},
};
// The sentence index the word tree is built from.
const std::vector<Row> kSentence = {{"a", "中", 9},     {"b", "国", 8},     {"c", "间", 7},   {"d", "中国", 50},
                                    {"e", "中间", 30},  {"f", "㐀国", 3},   {"g", "人国", 4}};

ss::SelfSegmentingLexicon lexicon(const std::vector<Row>& main = kMain, const std::vector<Row>& sentence = kSentence,
                                  const std::string& description = kMing) {
  auto m = std::make_shared<const Index>(index_fixture::owned(shape_fixture::kLetters, main, description));
  auto s = std::make_shared<const Index>(shape_fixture::table(sentence));
  return ss::SelfSegmentingLexicon::build(s, m, std::nullopt);
}

std::vector<Result> rows_of(const Index& index) {
  std::vector<Result> out;
  for (std::size_t r = 0; r < index.row_count(); ++r) {
    const auto e = index.entry(r);
    out.emplace_back(std::string(e.code), std::string(e.word), e.weight, e.class_byte);
  }
  return out;
}

std::vector<Result> query(const ss::SelfSegmentingLexicon& lex, std::string_view input, const Personal& personal = {},
                          const vl_user_data::UserData& user = {}) {
  return rows_of(*lex.query(input, personal, user));
}

std::optional<Result> find(const std::vector<Result>& rows, std::string_view code, std::string_view word) {
  for (const Result& r : rows) {
    if (std::get<0>(r) == code && std::get<1>(r) == word) return r;
  }
  return std::nullopt;
}

vl_user_data::UserData user_with(std::vector<vl_user_data::UserDataOperation> operations) {
  vl_user_data::UserData user;
  for (const auto& op : operations) user.apply(op);
  return user;
}

}  // namespace

TEST(SelfSegmentingLexicon, FixtureRareCharacterIsNotCommon) {
  ASSERT_FALSE(vl_engine::character_scope::is_general_standard_han(U'㐀'));
}

TEST(SelfSegmentingLexicon, SinglesOnePartWordsAndWalkedWordsInCodeOrder) {
  const auto lex = lexicon();
  // ka | ki: each part's Han singles (中 and 仲 common, 㐀 not), with their
  // tree weight or 1; the walk gives 中国 and 㐀国 under the whole span, the
  // latter not common because 㐀 is not.
  const std::vector<Result> expected = {
      {"ka", "中", 9, 100},      {"ka", "㐀", 1, 16},      {"ka", "仲", 1, 100},
      {"kaki", "中国", 50, 100}, {"kaki", "㐀国", 3, 16},  {"ki", "国", 8, 100},
  };
  EXPECT_EQ(query(lex, "kaki"), expected);

  // A one-part two-character word: its tree weight, or 1 outside the tree.
  const auto me = query(lex, "me");
  EXPECT_EQ(find(me, "me", "中间"), Result("me", "中间", 30, 100));
  EXPECT_EQ(find(me, "me", "间"), Result("me", "间", 7, 100));
  EXPECT_EQ(find(query(lex, "po"), "po", "破坏"), Result("po", "破坏", 1, 100));
  // The same word typed by one part and walked over two.
  EXPECT_EQ(find(query(lex, "kame"), "kame", "中间"), Result("kame", "中间", 30, 100));
}

TEST(SelfSegmentingLexicon, ResultIndexIsAPlainIndexOverTheCodeAlphabet) {
  const auto index = lexicon().query("kaki", {}, {});
  EXPECT_EQ(index->alphabet, U"abcdefghijklmnopqrstuvwxyz`");
  EXPECT_FALSE(index->self_segmenting_profile);
  // Its own lookups find the rows by code.
  std::vector<std::string> words;
  for (auto row : index->exact_indexes_with_prefix("kaki").rows) words.emplace_back(index->entry(row).word);
  EXPECT_EQ(words, (std::vector<std::string>{"中国", "㐀国"}));
}

TEST(SelfSegmentingLexicon, InputsTheProfileRejectsGiveNoRows) {
  const auto lex = lexicon();
  for (std::string_view input : std::vector<std::string_view>{"", "ka1", "k``ki", "`ka", "Kaki", "\xe4\xb8\xad"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(lex.query(input, Personal{{"中国", 5}}, user_with({vl_user_data::AddUserEntry{"ka", "中"}}))->row_count(), 0U);
  }
  EXPECT_EQ(lex.query(std::string(129, 'a'), {}, {})->row_count(), 0U);
}

TEST(SelfSegmentingLexicon, APartWithoutHanSinglesBlocksWalksAndPersonalWords) {
  const auto lex = lexicon({{"ka", "中", 0, 100}, {"po", "破坏", 0, 100}, {"ki", "国", 0, 100}},
                           {{"a", "中国", 50}, {"b", "中破", 5}});
  // po has no single characters: nothing walks through it, and a personal
  // word cannot be placed over it; its one-part word stays.
  const auto rows = query(lex, "kapoki", {{"中破", 7}, {"破国", 7}});
  const std::vector<Result> expected = {{"ka", "中", 1, 100}, {"ki", "国", 1, 100}, {"po", "破坏", 1, 100}};
  EXPECT_EQ(rows, expected);
}

TEST(SelfSegmentingLexicon, ASeparatorStaysInTheCodesOfItsPart) {
  const auto lex = lexicon();
  const auto user = user_with({vl_user_data::AddUserEntry{"k", "人人"}});
  // Parts k` and ki: the separator is not part of k's letters but ends every
  // code that ends with that part; the user entry "k" still matches.
  const std::vector<Result> expected = {
      {"k`", "人人", 1'000'000, 100}, {"k`", "人", 1, 100}, {"k`ki", "人国", 4, 100}, {"ki", "国", 8, 100}};
  EXPECT_EQ(query(lex, "k`ki", {}, user), expected);
}

TEST(SelfSegmentingLexicon, PersonalWordsAtEveryAlignmentThatFits) {
  // A tree without 中国: the personal word alone places it.
  const auto lex = lexicon(kMain, {{"a", "国", 8}});
  // ka ki zu ki: 中国 fits over parts 0..1 and 2..3 (中 is typed by ka and
  // by zu); 仲 only by ka; 人 by no part.
  const auto rows = query(lex, "kakizuki", {{"中国", 70}, {"仲国", 6}, {"中国人", 9}, {"间", 5}});
  EXPECT_EQ(find(rows, "kaki", "中国"), Result("kaki", "中国", 70, 100));
  EXPECT_EQ(find(rows, "zuki", "中国"), Result("zuki", "中国", 70, 100));
  EXPECT_EQ(find(rows, "kaki", "仲国"), Result("kaki", "仲国", 6, 100));
  EXPECT_FALSE(find(rows, "zuki", "仲国"));
  EXPECT_FALSE(find(rows, "kakizu", "中国人"));
  EXPECT_FALSE(find(rows, "ka", "间"));
  // Not common when one of its characters is not.
  EXPECT_EQ(find(query(lex, "kaki", {{"㐀国", 9}}), "kaki", "㐀国"), Result("kaki", "㐀国", 9, 16));
  // Longer than the parts: never placed.
  EXPECT_FALSE(find(query(lex, "ka", {{"中国", 5}}), "ka", "中国"));
}

TEST(SelfSegmentingLexicon, APersonalWordTheWalkFoundKeepsTheLargerWeight) {
  const auto lex = lexicon();
  EXPECT_EQ(find(query(lex, "kaki", {{"中国", 70}}), "kaki", "中国"), Result("kaki", "中国", 70, 100));
  EXPECT_EQ(find(query(lex, "kaki", {{"中国", 5}}), "kaki", "中国"), Result("kaki", "中国", 50, 100));
  // The walk's flag stays: not common through 㐀.
  EXPECT_EQ(find(query(lex, "kaki", {{"㐀国", 9}}), "kaki", "㐀国"), Result("kaki", "㐀国", 9, 16));
}

TEST(SelfSegmentingLexicon, UserEntriesOverWholePartsWinWithFullWeight) {
  const auto lex = lexicon();
  const auto user = user_with({vl_user_data::AddUserEntry{"kaki", "中国"}, vl_user_data::AddUserEntry{"kaki", "㐀国"},
                               vl_user_data::AddUserEntry{"akik", "中"}, vl_user_data::AddUserEntry{"kak", "中"}});
  const auto rows = query(lex, "kaki", {{"中国", 5}}, user);
  EXPECT_EQ(find(rows, "kaki", "中国"), Result("kaki", "中国", 1'000'000, 100));
  EXPECT_EQ(find(rows, "kaki", "㐀国"), Result("kaki", "㐀国", 1'000'000, 100));
  // Codes that are not runs of whole parts match nothing.
  EXPECT_FALSE(find(rows, "kak", "中"));
  EXPECT_EQ(rows.size(), 6U);
}

TEST(SelfSegmentingLexicon, SuppressionLeavesTheSetsAndOnePartWordsButNotTheWalk) {
  const auto lex = lexicon();
  const auto user = user_with({vl_user_data::SuppressCandidate{"me", "中间"}, vl_user_data::SuppressCandidate{"kame", "中间"},
                               vl_user_data::SuppressCandidate{"ki", "国"}});
  const auto rows = query(lex, "kame", {}, user);
  EXPECT_FALSE(find(rows, "me", "中间"));
  EXPECT_EQ(find(rows, "kame", "中间"), Result("kame", "中间", 30, 100));
  // 国 suppressed under ki: gone from ki's set, so no 中国 either.
  const auto kaki = query(lex, "kaki", {}, user);
  EXPECT_FALSE(find(kaki, "ki", "国"));
  EXPECT_FALSE(find(kaki, "kaki", "中国"));
}

TEST(SelfSegmentingLexicon, CommonOverridesDecideTheFlags) {
  const auto lex = lexicon();
  const auto user = user_with({vl_user_data::SetCommonOverride{"ka", "㐀", true},
                               vl_user_data::SetCommonOverride{"ki", "国", false}});
  const auto rows = query(lex, "kaki", {}, user);
  EXPECT_EQ(find(rows, "ka", "㐀"), Result("ka", "㐀", 1, 100));
  EXPECT_EQ(find(rows, "ki", "国"), Result("ki", "国", 8, 16));
  EXPECT_EQ(find(rows, "kaki", "中国"), Result("kaki", "中国", 50, 16));
}

TEST(SelfSegmentingLexicon, TheWalkStateCutKeepsLaterSinglesAndOnePartWords) {
  // Fifty characters under "a", every pair of them a word: each walk over
  // the parts of "aaa…" takes about 2,550 states, so 128 parts pass the
  // 250,000-state cut near part 98.
  std::vector<Row> main;
  std::vector<Row> sentence;
  std::vector<std::string> chars;
  for (char32_t c = 0x4E00; c < 0x4E00 + 50; ++c) {
    chars.push_back(u8(c));
    main.push_back({"a", u8(c), 0, 100});
  }
  for (const auto& x : chars) {
    for (const auto& y : chars) sentence.push_back({"x", x + y, 2});
  }
  main.push_back({"e", "人", 0, 100});
  main.push_back({"e", "人民", 0, 100});
  sentence.push_back({"x", chars[0] + "人", 5});
  const auto lex = lexicon(main, sentence);

  const auto shorter = query(lex, "ae");
  EXPECT_TRUE(find(shorter, "ae", chars[0] + "人"));

  const std::string input = std::string(127, 'a') + "e";
  const auto rows = query(lex, input);
  EXPECT_TRUE(find(rows, "aa", chars[0] + chars[1]));  // found before the cut
  EXPECT_TRUE(find(rows, "e", "人"));
  EXPECT_TRUE(find(rows, "e", "人民"));
  EXPECT_TRUE(find(rows, "a", chars[49]));
  EXPECT_FALSE(find(rows, "ae", chars[0] + "人"));  // its walk starts after the cut
}

TEST(SelfSegmentingLexicon, AMainIndexWithoutProfileIsAnInvariantFailure) {
  EXPECT_THROW((void)lexicon(kMain, kSentence, "plain table"), vl_engine::index::InvariantFailure);
}
