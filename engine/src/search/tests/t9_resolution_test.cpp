/*
 * Checks how a string of keypad digits becomes a ranked list of pinyin codes, each with a word and
 * scores. Small indexes built row by row keep the scores simple enough to work out by hand, while
 * random digit strings on the default table are compared with reference(), a plain rewrite of the
 * same rules. That rewrite extends paths position by position, picks a word for each finished
 * path, then ranks and cuts the list. It relies on the index's own look-ups, prune_t9_paths and
 * t9_word_segmentation_score, the last of which has its own test with worked numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "default_data.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/search/pinyin_tables.hpp"

using namespace vl_engine::index;
using index_fixture::Row;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

// The last argument matters: RefusedInput builds an index without it, which has no T9 lexicon and
// resolves nothing.
Index pinyin(const std::vector<Row>& rows) { return index_fixture::owned(kLetters, rows, "Morla全拼"); }

// Keeps the order of the list, so comparing the result checks the ranking as well as the codes.
std::vector<std::string> codes(const std::vector<T9CodeResolution>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.code);
  return out;
}

// The resolution as its rules read, with whole strings for every path: the
// optimised lattice must give exactly this.
std::vector<T9CodeResolution> reference(const Index& index, std::string_view digits, std::size_t limit) {
  if (!index.t9 || digits.empty() || digits.size() > 96 || limit == 0) return {};
  for (char c : digits) {
    if (c < '2' || c > '9') return {};
  }
  const auto& lexicon = *index.t9;
  const std::size_t n = digits.size();
  std::vector<std::vector<T9PartialPath>> lists(n + 1);
  // lists[p] holds the paths that spell exactly the first p digits. The empty path seeds position
  // 0; without it every list would stay empty.
  lists[0].push_back({});
  const auto append = [](const T9PartialPath& p, std::string_view piece, std::int64_t step) {
    T9PartialPath q = p;
    q.code += piece;
    if (!q.syllables.empty()) q.syllables += ' ';
    q.syllables += piece;
    q.score += step;
    ++q.syllable_count;
    return q;
  };
  for (std::size_t p = 0; p < n; ++p) {
    if (lists[p].empty()) continue;
    // Paths are only added to later positions, so lists[p] is complete when its turn comes and can
    // be pruned once before it is extended.
    prune_t9_paths(lists[p]);
    const auto from = lists[p];
    const std::string_view rest = digits.substr(p);
    for (auto id : lexicon.by_first_digit[rest[0] - '0']) {
      const auto& syllable = lexicon.syllables[id];
      // A syllable scores 64 for each level above the lexicon's base and loses 64 for each below.
      // With base 10 and level 3 that is −448, making −544 for a full syllable and −768 for a cut
      // one.
      const std::int64_t s = (vl_engine::search::weight_level(syllable.top_score) - lexicon.base) * 64;
      if (rest.starts_with(syllable.digits)) {
        auto& target = lists[p + syllable.digits.size()];
        for (const auto& path : from) target.push_back(append(path, syllable.reading, s - 96));
        // A list that many syllables reach is also pruned while it fills, as soon as it passes 768
        // paths, instead of growing until its turn.
        if (target.size() > 768) prune_t9_paths(target);
      } else if (std::string_view(syllable.digits).starts_with(rest)) {
        for (const auto& path : from) {
          // Here the syllable needs more digits than are left, so only its first letters are kept
          // and the path goes straight to the end: for 94, xia (942) gives xi. A cut syllable is
          // therefore always the last of its path.
          lists[n].push_back(append(path, std::string_view(syllable.reading).substr(0, rest.size()), s - 320));
        }
      }
    }
  }
  // The loop stops before position n, so the finished paths still need their own pruning.
  prune_t9_paths(lists[n]);
  std::vector<T9CodeResolution> out;
  T9SegmentationCache cache;
  for (const auto& path : lists[n]) {
    T9CodeResolution r{path.code, path.syllables, "", path.score, 0, path.syllable_count, 0, false};
    std::optional<std::pair<std::uint32_t, RowId>> best;
    for (RowId row : index.exact_indexes_with_prefix(path.code).rows) {
      const auto e = index.entry(row);
      // The comparison is strict, so of common rows with equal weight the first one stays.
      if (e.common() && (!best || e.weight > best->first)) best = std::pair{e.weight, row};
    }
    if (best) {
      r.word = std::string(index.entry(best->second).word);
      r.word_weight = best->first;
      r.exact = true;
    } else {
      // Without a common exact row the word comes from up to eight completions. One syllable of at
      // most four letters, such as zhu, looks at single characters only; zhuang or zhu shi may
      // complete to any entry.
      const auto found = path.syllable_count == 1 && path.code.size() < 5
                             ? index.completion_single_character_entries(path.code, false, 8)
                             : index.completion_entries(path.code, false, 8);
      for (const auto& e : found) {
        // The first completion is taken whatever its weight; after that an equal weight replaces
        // the word, so weights 5, 9, 9 give the third. This is the opposite of the exact rows
        // above, where the earlier of two equals stays.
        if (r.word.empty() && r.word_weight == 0 ? true : e.weight >= r.word_weight) {
          r.word = std::string(e.word);
          r.word_weight = e.weight;
        }
      }
    }
    r.segmentation_score = index.t9_word_segmentation_score(path.syllables, lexicon.base, cache);
    out.push_back(r);
  }
  // Ranking comes before the cut to limit, so the entries dropped are the lowest ranked. The code
  // as last key settles the order of entries equal in everything else.
  std::stable_sort(out.begin(), out.end(), [](const T9CodeResolution& a, const T9CodeResolution& b) {
    if (a.word_weight != b.word_weight) return a.word_weight > b.word_weight;
    if (a.segmentation_score != b.segmentation_score) return a.segmentation_score > b.segmentation_score;
    if (a.path_score != b.path_score) return a.path_score > b.path_score;
    if (a.syllable_count != b.syllable_count) return a.syllable_count < b.syllable_count;
    return a.code < b.code;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace

TEST(T9Resolution, RefusedInput) {
  const auto index = pinyin({{"a", "啊", 10}, {"ba", "八", 10}});
  // One digit outside 2 to 9 refuses the whole string, wherever it stands, and 97 digits are one
  // more than the longest accepted.
  for (std::string digits : std::vector<std::string>{"", "1", "20", "2*", "2a", std::string(97, '2')}) {
    EXPECT_TRUE(index.t9_code_resolutions(digits, 10).empty()) << "'" << digits << "'";
  }
  EXPECT_TRUE(index.t9_code_resolutions("2", 0).empty());
  EXPECT_FALSE(index.t9_code_resolutions(std::string(96, '2'), 10).empty()) << "96 digits are resolved";
  const auto no_lexicon = index_fixture::owned(kLetters, {{"a", "啊", 10}});
  EXPECT_TRUE(no_lexicon.t9_code_resolutions("2", 10).empty());
}

TEST(T9Resolution, SingleDigitAndCutSyllables) {
  // Digit 2: the syllable a, and a, b, c as cut starts of ai, ba, ca.
  const auto index = pinyin({{"a", "啊", 8}, {"ai", "爱", 1024}, {"ba", "八", 64}, {"ca", "擦", 2}});
  const auto list = index.t9_code_resolutions("2", 10);
  // Heavier words first: 八 (64, completing b), 啊 (8), 擦 (2).
  EXPECT_EQ(codes(list), (std::vector<std::string>{"b", "a", "c"}));
  const auto a = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.code == "a"; });
  // base 10 (ai): the cut ai (0 − 320) beats the full a ((3 − 10)·64 − 96 = −544).
  EXPECT_EQ(a->path_score, -320);
  // The winning path was cut from ai, yet its code a has a common row of its own, so the word is
  // exact.
  EXPECT_EQ(a->word, "啊");
  EXPECT_TRUE(a->exact);
}

TEST(T9Resolution, FullAndCutReachingTheSameCode) {
  const auto strong_cut = pinyin({{"xi", "西", 1}, {"xia", "下", 1024}});
  auto list = strong_cut.t9_code_resolutions("94", 10);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, "xi");
  EXPECT_EQ(list[0].path_score, -320) << "the cut xia: (10 − 10)·64 − 320";
  const auto strong_full = pinyin({{"xi", "西", 1024}, {"xia", "下", 1024}});
  list = strong_full.t9_code_resolutions("94", 10);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path_score, -96) << "the full xi";
}

TEST(T9Resolution, NoPathToTheEnd) {
  // a covers the 2, but nothing starts with 7, and ba (22) does not begin with 27, so no path
  // reaches the end.
  const auto index = pinyin({{"a", "啊", 8}, {"ba", "八", 64}});
  EXPECT_TRUE(index.t9_code_resolutions("27", 10).empty()) << "no syllable for 7";
}

TEST(T9Resolution, WordsExactCompletionsAndOrder) {
  const std::string rare = "㐀";
  const auto index = pinyin({{"zhuang", "装", 9},
                             {"zhuangshi", "装饰", 50},
                             {"zhu", "猪", 30},
                             {"zhu", rare, 500, 16},
                             {"zhuyi", "注意", 900},
                             {"zhun", "准", 40},
                             {"shi", "是", 100},
                             {"yi", "一", 0}});
  // 948 is zhu: the rare exact row does not count; one syllable of three
  // letters completes to single characters only (准, not 注意).
  auto list = index.t9_code_resolutions("948", 10);
  auto zhu = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.code == "zhu"; });
  ASSERT_NE(zhu, list.end());
  // The rare row weighs 500 against 30 and would win if it were counted.
  EXPECT_EQ(zhu->word, "猪") << "the common row";
  EXPECT_TRUE(zhu->exact);
  // zhuang (6 letters) completes to any entry.
  list = index.t9_code_resolutions("948264", 10);
  auto zhuang = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.code == "zhuang"; });
  ASSERT_NE(zhuang, list.end());
  // 装饰 weighs 50 against 9, but completions are not consulted once a common exact row is found.
  EXPECT_EQ(zhuang->word, "装");
  // Syllables come from common single characters, so the code whose exact
  // rows are all rare is one of two syllables (zhu shi).
  const auto without_exact =
      pinyin({{"zhu", "猪", 30}, {"shi", "是", 100}, {"zhushi", rare, 9, 16}, {"zhushiqi", "注视器", 50}});
  list = without_exact.t9_code_resolutions("948744", 10);
  const auto zhushi = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.code == "zhushi"; });
  ASSERT_NE(zhushi, list.end());
  EXPECT_EQ(zhushi->word, "注视器") << "a rare exact row: the word comes from the completions";
  EXPECT_FALSE(zhushi->exact);
  // Only zhun is a syllable here, so the code zhu is reached as its cut start. 注意 at 900 would
  // outrank 准 at 40 if longer words were let in.
  const auto single = pinyin({{"zhu", rare, 9, 16}, {"zhun", "准", 40}, {"zhuyi", "注意", 900}});
  list = single.t9_code_resolutions("948", 10);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].word, "准") << "a short one-syllable code completes to single characters only";

  // 94 is yi (weight 0) or cut starts of other syllables: heavier words first.
  list = index.t9_code_resolutions("94", 10);
  ASSERT_GE(list.size(), 2u);
  EXPECT_GT(list.front().word_weight, 0u);
  EXPECT_EQ(list.back().word_weight, 0u);
}

TEST(T9Segmentation, UncoveredSyllablesAndWordValues) {
  // The weight of p is 2 to the 31st, level 31, so with base 31 its level costs nothing and only
  // the fixed 160 per word remains.
  const auto index = pinyin({{"p", "甲", std::uint32_t{1} << 31}, {"r", "乙", 1}, {"pq", "丙", 8}});
  T9SegmentationCache cache;
  EXPECT_EQ(index.t9_word_segmentation_score("", 31, cache), 0);
  EXPECT_EQ(index.t9_word_segmentation_score("zz qq", 31, cache), -4096) << "2048 per uncovered syllable";
  EXPECT_EQ(index.t9_word_segmentation_score("p", 31, cache), -160);
  // p q r: best[1] = −160; q alone is no word but pq is ((3 − 31)·64 − 160 =
  // −1952); r is a word of (0 − 31)·64 − 160 = −2144 after best[2].
  EXPECT_EQ(index.t9_word_segmentation_score("p  q r", 31, cache), -1952 - 2144)
      << "the word value stands even below the fallback";
  EXPECT_EQ(index.t9_word_segmentation_score("q", 31, cache), -2048);
  // Words are cached under their syllables joined without spaces.
  EXPECT_TRUE(cache.contains("pq"));
}

TEST(T9Resolution, MatchesTheRulesOnTheDefaultTable) {
  const auto& index = default_data::pinyin_index();
  const auto nihao = index.t9_code_resolutions("64426", 10);
  ASSERT_FALSE(nihao.empty());
  EXPECT_EQ(nihao[0].code, "nihao");
  EXPECT_EQ(nihao[0].word, "你好");
  std::mt19937 random(96);
  std::uniform_int_distribution<int> digit(2, 9);
  for (int round = 0; round < 120; ++round) {
    // The first 100 rounds use 1 to 14 digits. The last 20 use 83 to 96 and then 40 to 45, so the
    // longest accepted length is reached but never passed.
    const std::size_t length = round < 100 ? 1 + round % 14 : 40 + round % 57;
    std::string digits;
    for (std::size_t i = 0; i < length; ++i) digits.push_back(static_cast<char>('0' + digit(random)));
    ASSERT_EQ(index.t9_code_resolutions(digits, 96), reference(index, digits, 96)) << digits;
  }
}
