/*
 * Runs whole sentence searches over small indexes built from rows of code, text and weight, and
 * checks which texts come back, in what order and with what score. A path covers the query with
 * arcs placed end to end and its score is the sum of theirs, so the expected numbers can be worked
 * by hand from the rows. The cases bring in tail completion, joins, a syllable plan, initials and
 * the user's own entries in turn. The last test uses the default data and looks at abbreviation
 * counts instead of exact scores.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../../index/tests/index_fixture.hpp"
#include "default_data.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using index_fixture::Row;
using vl_engine::grammar::Grammar;
using vl_engine::query::PinyinQueryPlan;

namespace {

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz'";

Index pinyin(const std::vector<Row>& rows) { return index_fixture::owned(kLetters, rows, "Morla全拼"); }

struct Expected {
  std::string text;
  std::int64_t score;
  std::uint64_t abbreviations;
  std::uint64_t words;
  bool operator==(const Expected&) const = default;
};

// gtest prints a failed comparison through this operator, which it finds because it shares a
// namespace with Expected.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
  return os << e.text << " " << e.score << " a" << e.abbreviations << " w" << e.words;
}

std::vector<Expected> described(const std::vector<SentenceCandidate>& list) {
  std::vector<Expected> out;
  for (const auto& c : list) out.push_back({c.text, c.score, c.abbreviation_count, c.word_count});
  return out;
}

std::vector<std::string> texts(const std::vector<SentenceCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.text);
  return out;
}

// Fixes the arguments that stay the same, so each test states only what it varies. It holds a
// reference to the index, which must outlive it, but its own grammar.
struct Search {
  const Index& index;
  Grammar grammar;
  std::vector<SentenceCandidate> operator()(std::string_view query, std::size_t limit = 64, bool abbreviations = false,
                                            const PersonalPinyinEntries* entries = nullptr,
                                            const PinyinQueryPlan* plan = nullptr,
                                            std::optional<std::size_t> arcs = std::nullopt) const {
    return index.sentence_candidates_with_personal_for_query_and_arcs(query, false, limit, grammar, abbreviations,
                                                                      entries, plan, arcs);
  }
};

const std::vector<Row> kBase = {{"ni", "你", 1000}, {"hao", "好", 1000}, {"nihao", "你好", 5000}, {"ma", "吗", 100}};

}  // namespace

TEST(SentenceSearch, OnePathForNihaoma) {
  const auto index = pinyin(kBase);
  const Search search{index, {}};
  const auto result = search("nihaoma");
  // 你 + 好 + 吗 also covers the query, at −1328 − 1328 − 1520 = −4176, but a text is listed once
  // with its best path, so only the two-word reading is left.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].text, "你好吗");
  // A lexicon arc of n characters scores 64·L(w) + 96·n² − 2000, where L is the base-2 logarithm
  // rounded down. 你好 has weight 5000, so L is 12 and 768 + 384 − 2000 = −848. 吗 has weight 100, so
  // L is 6 and 384 + 96 − 2000 = −1520.
  EXPECT_EQ(result[0].score, -2368) << "你好 −848 and 吗 −1520";
  EXPECT_EQ(result[0].word_count, 2u);
  EXPECT_EQ(result[0].abbreviation_count, 0u);
  EXPECT_EQ(result[0].code, "nihaoma");
  EXPECT_EQ(result[0].last_word, "吗");
}

TEST(SentenceSearch, NothingToSearch) {
  const auto index = pinyin(kBase);
  const Search search{index, {}};
  EXPECT_TRUE(search("n").empty());
  EXPECT_TRUE(search("").empty());
  EXPECT_TRUE(search("ni你hao").empty());
  // The same query finds a path under the default limit, so the limit of 0 alone empties this
  // result.
  EXPECT_TRUE(search("nihaoma", 0).empty());
  EXPECT_TRUE(search("nihao").empty()) << "a query that is one word yields no one-word sentence, and 你+好 are no join";
  EXPECT_TRUE(search("xyz").empty()) << "no path reaches the end";
}

TEST(SentenceSearch, TailCompletionWhereNoSpanStarts) {
  auto rows = kBase;
  const std::vector<Row> sh = {{"shi", "是", 900},   {"shang", "上", 800}, {"shuo", "说", 700}, {"shen", "神", 600},
                               {"sheng", "生", 500}, {"shu", "书", 400},   {"shou", "手", 300}};
  rows.insert(rows.end(), sh.begin(), sh.end());
  const auto index = pinyin(rows);
  const Search search{index, {}};
  // No row has the code s or sh, so no span starts at offset 5 and the tail is completed instead.
  // Seven rows fit, and 手 with the lowest weight is left out. Weights from 512 to 1023 share level
  // 9, so 是 at 900 gains nothing over 上 at 800 and the text decides.
  const auto result = search("nihaosh");
  // −848 + 64·L(w) + 96 − 2300: level 9 for 上是神说, level 8 for 书生; ties by text bytes.
  EXPECT_EQ(described(result), (std::vector<Expected>{{"你好上", -2476, 0, 2},
                                                       {"你好是", -2476, 0, 2},
                                                       {"你好神", -2476, 0, 2},
                                                       {"你好说", -2476, 0, 2},
                                                       {"你好书", -2540, 0, 2},
                                                       {"你好生", -2540, 0, 2}}))
      << "six completions of sh, all ending at the end";
  for (const auto& c : result) EXPECT_TRUE(c.code.starts_with("nihaosh")) << c.code;

  // A start with a span gets no completion even though no span reaches the end.
  const auto nis = pinyin({{"ni", "你", 1000}, {"nisi", "尼斯", 9000}, {"shi", "是", 900}});
  // At offset 0 the span ni exists, so nis is not completed to nisi. At offset 2 no span starts,
  // so s is completed to shi.
  const Search nis_search{nis, {}};
  EXPECT_EQ(texts(nis_search("nis")), (std::vector<std::string>{"你是"}));
}

TEST(SentenceSearch, JoinsFillUpToTheLimit) {
  auto rows = kBase;
  const std::vector<Row> more = {{"nihao", "拟好", 10}, {"ma", "妈", 50},     {"ma", "马", 40},
                                 {"haoma", "号码", 500}, {"niha", "妮哈", 10}, {"oma", "欧玛", 10}};
  rows.insert(rows.end(), more.begin(), more.end());
  const auto index = pinyin(rows);
  const Search search{index, {}};
  // One row per span: the beam ends in three paths.
  const auto five = search("nihaoma", 5, false, nullptr, nullptr, 1);
  // The finished paths rank by score: 你好吗 −2368, 你号码 −1328 − 1104 = −2432, 妮哈欧玛 2 · −1424 = −2848.
  // With one row per span, 妈 and 马 lose to 吗 in the beam and can come back only as joins.
  EXPECT_EQ(texts(five), (std::vector<std::string>{"你好吗", "你号码", "妮哈欧玛", "你好妈", "你好马"}))
      << "the three final paths, then joins whose texts are new";
  EXPECT_EQ(five[3].word_count, 2u);
  EXPECT_EQ(five[3].code, "nihaoma");

  const auto three = search("nihaoma", 3);
  ASSERT_EQ(three.size(), 3u);
  const auto all = search("nihaoma", 64);
  // Makes begin() + 3 valid below and shows that the limit of 3 really cut something.
  ASSERT_GT(all.size(), 3u);
  EXPECT_EQ(std::vector<SentenceCandidate>(all.begin(), all.begin() + 3), three) << "exactly the three best";
}

TEST(SentenceSearch, SyllablePlanEndsSpans) {
  auto rows = kBase;
  rows.push_back({"niha", "妮哈", 10});
  rows.push_back({"oma", "欧玛", 10});
  const auto index = pinyin(rows);
  const Search search{index, {}};
  const auto has = [](const std::vector<SentenceCandidate>& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.text == text; });
  };
  EXPECT_TRUE(has(search("nihaoma"), "妮哈欧玛"));
  // The numbers are end offsets: ni ends at 2, hao at 5, ma at 7. 妮哈 would end at 4, which is not
  // among them.
  const auto plan = PinyinQueryPlan::fixed_syllables("nihaoma", {2, 5, 7}, false);
  const auto planned = search("nihaoma", 64, false, nullptr, &plan);
  EXPECT_FALSE(has(planned, "妮哈欧玛")) << "spans end only at syllable ends";
  EXPECT_TRUE(has(planned, "你好吗"));
  const auto other = PinyinQueryPlan::fixed_syllables("nihaomb", {2, 5, 7}, false);
  EXPECT_TRUE(has(search("nihaoma", 64, false, nullptr, &other), "妮哈欧玛")) << "a plan for another input is ignored";
}

TEST(SentenceSearch, AbbreviatedPhrasesAndInitials) {
  const auto index = pinyin({{"zhong", "中", 9}, {"guo", "国", 9}, {"zhongguo", "中国", 50}, {"zhong", "忠", 5},
                             {"guo", "果", 5}});
  // 中 + 国 also spells 中国, at −4112 − 2012 = −6124, but the phrase arc at −3696 is better and keeps
  // the text. In the two-word rows only the z counts as an initial; completing g does not.
  const Search search{index, {}};
  // 中国 as a phrase of two initials: 64·5 + 96·4 − 1200·2 − 2000; within the
  // allowance of 2. The others: an initial z (中 −4112, 忠 −4176) and a
  // completion of g (国 −2012, 果 −2076).
  EXPECT_EQ(described(search("zg", 64, true)), (std::vector<Expected>{{"中国", -3696, 2, 1},
                                                                       {"中果", -6188, 1, 2},
                                                                       {"忠国", -6188, 1, 2},
                                                                       {"忠果", -6252, 1, 2}}))
      << "a one-word path stays when it used initials";
  EXPECT_TRUE(search("zg", 64, false).empty()) << "no initials without the flag";

  // zhong typed in full, then g: the relaxed plan allows one initial.
  const auto zhongg = search("zhongg", 64, true);
  ASSERT_FALSE(zhongg.empty());
  // Only g stands for a whole syllable, so one phrase penalty applies: 320 + 384 − 1200 − 2000 =
  // −2496. The code is the full zhongguo, not the typed letters.
  EXPECT_EQ(zhongg[0], (SentenceCandidate{"中国", "zhongguo", "中国", -2496, 1, 1}));
}

TEST(SentenceSearch, UserEntries) {
  auto rows = kBase;
  rows.push_back({"a", "啊", 100});
  rows.push_back({"zhong", "忠", 5});
  rows.push_back({"guo", "果", 5});
  const auto index = pinyin(rows);
  const Search search{index, {}};
  // Entries are grouped under the first letter of their code.
  PersonalPinyinEntries entries;
  entries['n'] = {{"nihaom", "你好么"}, {"nihao", "你好"}};
  entries['z'] = {{"zhongguo", "忠果"}};

  // The full code ends a path where no lexicon span ends.
  const auto full = search("nihaoma", 64, false, &entries);
  const auto found = std::find_if(full.begin(), full.end(), [](const auto& c) { return c.text == "你好么啊"; });
  ASSERT_NE(found, full.end());
  EXPECT_EQ(found->code, "nihaoma");
  // A personal arc scores 96·n² − 120, without the 2000 that a lexicon arc pays, so the sum is 744
  // − 1520 = −776.
  EXPECT_EQ(found->score, 96 * 9 - 120 + (64 * 6 + 96 - 2000)) << "personal arc without weight, then 啊";

  // Through initials: n + h is 2 letters for 2 characters, k = 1, within the
  // allowance of "nhma" (2).
  const auto nh = search("nhma", 64, true, &entries);
  ASSERT_FALSE(nh.empty());
  EXPECT_EQ(nh[0].text, "你好吗");
  EXPECT_EQ(nh[0].code, "nihaoma") << "the entry's full code";
  EXPECT_EQ(nh[0].abbreviation_count, 1u);
  // The entry reached through initials gives −936 and 吗 gives −1520, together −2456.
  EXPECT_EQ(nh[0].score, (384 - 120 - 1200) + (64 * 6 + 96 - 2000));
  EXPECT_TRUE(search("nhma", 64, false, &entries).empty()) << "no abbreviated ends without the flag";

  // zh + guo: 5 letters for 2 characters, k = 3; the input needs 1 initial,
  // so 2 are excess. The rare 㐀 is read only through the user's word.
  const auto rare = pinyin({{"zhong", "㐀", 1, 16}, {"guo", "果", 5}});
  const Search rare_search{rare, {}};
  PersonalPinyinEntries rare_entries;
  rare_entries['z'] = {{"zhongguo", "㐀果"}};
  // The sum is 264 − 3600 − 4000 = −7336. This is a one-word path, and it stays because it used
  // initials.
  EXPECT_EQ(rare_search("zhguo", 64, true, &rare_entries),
            (std::vector<SentenceCandidate>{{"㐀果", "zhongguo", "㐀果", 384 - 120 - 3 * 1200 - 2 * 2000, 1, 3}}));
}

TEST(SentenceSearch, AbbreviationFlagOffNeverAbbreviatesOnRealData) {
  const Search search{default_data::pinyin_index(), {}};
  for (std::string query : {"zg", "bjdx", "nihaom", "zhongg", "woxiangqubeijing", "xian", "zhrmghg"}) {
    for (const auto& c : search(query, 64, false)) EXPECT_EQ(c.abbreviation_count, 0u) << query << " " << c.text;
  }
  const auto zg = search("zg", 64, true);
  ASSERT_FALSE(zg.empty());
  // The same zg does use initials once the flag is on, so its zero count above comes from the flag
  // and not from the data.
  EXPECT_GT(zg[0].abbreviation_count, 0u);
}
