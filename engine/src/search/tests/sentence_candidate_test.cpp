/*
 * Checks how competing sentence paths are ranked, put one at a time into a bounded list, and
 * merged from one list into another. The ranking comes first because the rest leans on it:
 * sorting, the cut at the limit and the choice between two paths of the same text are all expected
 * to follow it. The last word takes no part in the ranking, so the tests use it as a marker that
 * shows which of two tied paths survived.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/engine/index/sentence_candidate.hpp"

using vl_engine::index::compare_sentence_candidates;
using vl_engine::index::insert_sentence_path;
using vl_engine::index::merge_sentence_paths;
using vl_engine::index::SentenceCandidate;
using vl_engine::index::sort_sentence_candidates;

namespace {

// Fills in the fields a case cares about; the shared default code keeps code from deciding unless
// it is set. An empty last becomes nullopt.
SentenceCandidate path(std::string text, std::int64_t score, std::uint64_t abbreviations = 0, std::uint64_t words = 1,
                       std::string code = "c", std::string last = "") {
  SentenceCandidate p;
  p.text = std::move(text);
  p.code = std::move(code);
  p.last_word = last.empty() ? std::nullopt : std::optional<std::string>(std::move(last));
  p.score = score;
  p.word_count = words;
  p.abbreviation_count = abbreviations;
  return p;
}

std::vector<std::string> texts(const std::vector<SentenceCandidate>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.text);
  return out;
}

}  // namespace

TEST(SentenceOrder, KeysInTurn) {
  struct Case {
    SentenceCandidate first;
    SentenceCandidate second;
    const char* why;
  };
  // In the first four rows the winner's text is b and the loser's a, so text order would give the
  // opposite answer and an earlier key must have decided. The byte row needs unsigned comparison:
  // 0xe4 is 228 and sorts after 0x7f (127), but as a signed char it would be -28 and sort before
  // it.
  const Case cases[] = {
      {path("b", 10), path("a", 9), "higher score first"},
      {path("b", -1), path("a", -2), "signed scores"},
      {path("b", 5, 0, 3), path("a", 5, 1, 2), "fewer abbreviated syllables before fewer words"},
      {path("b", 5, 0, 1), path("a", 5, 0, 2), "fewer words"},
      {path("a", 5), path("ab", 5), "a proper prefix first"},
      {path("\x7f", 5), path("\xe4\xbd\xa0", 5), "text by unsigned bytes"},
      {path("a", 5, 0, 1, "x"), path("a", 5, 0, 1, "y"), "code decides last"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_sentence_candidates(c.first, c.second), std::strong_ordering::less) << c.why;
    EXPECT_EQ(compare_sentence_candidates(c.second, c.first), std::strong_ordering::greater) << c.why;
  }
  EXPECT_EQ(compare_sentence_candidates(path("a", 1, 0, 1, "c", "x"), path("a", 1, 0, 1, "c", "y")),
            std::strong_ordering::equal)
      << "the last word is never compared";
}

TEST(SentenceOrder, SortIsStableForEqualPaths) {
  std::vector<SentenceCandidate> paths;
  // The pair i % 2 and i % 3 repeats every six steps, so the 30 paths form six groups of five
  // equal ones. The last word records the starting position.
  for (int i = 0; i < 30; ++i) paths.push_back(path(i % 2 ? "b" : "a", i % 3, 0, 1, "c", std::to_string(i)));
  sort_sentence_candidates(paths);
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const auto order = compare_sentence_candidates(paths[i - 1], paths[i]);
    ASSERT_NE(order, std::strong_ordering::greater);
    // Equal paths end up side by side, so checking neighbours covers a whole group. Positions are
    // compared as numbers because "10" sorts before "9" as text.
    if (order == std::strong_ordering::equal) {
      EXPECT_LT(std::stoi(*paths[i - 1].last_word), std::stoi(*paths[i].last_word)) << "equal paths keep their order";
    }
  }
}

TEST(InsertSentencePath, Cases) {
  // A full list of three under limit 3.
  const std::vector<SentenceCandidate> full = {path("a", 30), path("b", 20), path("c", 10)};
  struct Case {
    std::vector<SentenceCandidate> list;
    SentenceCandidate candidate;
    std::size_t limit;
    std::vector<std::string> expected;
    const char* why;
  };
  // With d at 15 the order is a 30, b 20, d 15, c 10, and the limit of 3 cuts c. With c at 40 its
  // own old path at 10 goes instead, so a and b both stay although the list was full.
  const Case cases[] = {
      {{}, path("x", 1), 0, {}, "limit 0 on an empty list"},
      {full, path("x", 99), 0, {"a", "b", "c"}, "limit 0 leaves the list"},
      {full, path("d", 10, 0, 1, "d"), 3, {"a", "b", "c"}, "a new text equal to the full list's last is dropped"},
      {full, path("d", 5), 3, {"a", "b", "c"}, "a new text after the last is dropped"},
      {full, path("d", 15), 3, {"a", "b", "d"}, "a better new text goes in and the last falls out"},
      {full, path("c", 40), 3, {"c", "a", "b"}, "a better path of a present text replaces it in a full list"},
      {full, path("b", 5), 3, {"a", "b", "c"}, "a worse path of a present text is dropped"},
      {{path("b", 5)}, path("a", 5), 3, {"a", "b"}, "text order at equal score and counts"},
      {{path("a", 5, 1)}, path("a", 5, 0), 3, {"a"}, "fewer initials replace at equal score"},
  };
  for (const auto& c : cases) {
    auto list = c.list;
    insert_sentence_path(list, c.candidate, c.limit);
    EXPECT_EQ(texts(list), c.expected) << c.why;
  }

  std::vector<SentenceCandidate> list = {path("a", 30, 0, 1, "c", "old"), path("b", 20)};
  insert_sentence_path(list, path("a", 30, 0, 1, "c", "new"), 3);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].last_word, "old") << "an exact tie keeps the path that was there first";

  // c rises from 10 to 25, so it must move up between a at 30 and b at 20 without leaving its old
  // entry behind.
  list = {path("a", 30), path("b", 20), path("c", 10)};
  insert_sentence_path(list, path("c", 25), 3);
  EXPECT_EQ(list[1].score, 25);
  EXPECT_EQ(list.size(), 3u);
}

TEST(MergeSentencePaths, Cases) {
  // Texts run from j down to a while scores rise from 0 to 9, the exact reverse of sorted order,
  // so any sorting or cutting would show.
  std::vector<SentenceCandidate> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(path(std::string(1, static_cast<char>('j' - i)), i));
  auto untouched = ten;
  std::vector<SentenceCandidate> none;
  merge_sentence_paths(untouched, none, 5);
  EXPECT_EQ(untouched, ten) << "an empty incoming list neither sorts nor cuts";

  std::vector<SentenceCandidate> paths = {path("a", 10), path("b", 5, 0, 1, "c", "kept")};
  // The incoming scores 7, 3, 6 are out of order, so a merge may not rely on sorted input. b
  // improves from 5 to 7, a keeps its 10 against 3, and c is new.
  std::vector<SentenceCandidate> incoming = {path("b", 7, 0, 1, "c", "better"), path("a", 3), path("c", 6)};
  merge_sentence_paths(paths, incoming, 10);
  EXPECT_TRUE(incoming.empty());
  EXPECT_EQ(texts(paths), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(paths[0].score, 10) << "the best path of each text, whichever list held it";
  EXPECT_EQ(paths[1].last_word, "better");

  paths = {path("a", 1, 0, 1, "c", "first")};
  incoming = {path("a", 1, 0, 1, "c", "second")};
  merge_sentence_paths(paths, incoming, 10);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].last_word, "first") << "an exact tie keeps the path already in the list";

  paths = ten;
  incoming = {path("z", 100)};
  merge_sentence_paths(paths, incoming, 3);
  EXPECT_EQ(texts(paths), (std::vector<std::string>{"z", "a", "b"}));

  paths = ten;
  incoming = {path("z", 100)};
  // Unlike insertion, where limit 0 leaves the list as it was, a merge with limit 0 drops what was
  // already there.
  merge_sentence_paths(paths, incoming, 0);
  EXPECT_TRUE(paths.empty()) << "limit 0 with something incoming empties the list";
}
