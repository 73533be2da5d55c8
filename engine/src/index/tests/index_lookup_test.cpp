/*
 * Checks the lookups an index answers: exact codes, longer codes under a prefix, completions,
 * codes that use up the front of a query, wildcard patterns and word continuations. Most tests
 * spell out a small table and the expected words in order, since filter, tie-break and limit all
 * show in that order. The random tests compare hint lists with scans, and scans with a plain
 * filter and sort. They take rows already in code order, because ties end on the row id and owned
 * and mapped indexes number the rows alike only then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "index_fixture.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"

using namespace vl_engine::index;
using namespace index_fixture;
using vl_config::ShapeSortOrder;

namespace {

const char* const kRare = "㐀";

std::vector<std::string> words_of(const std::vector<IndexEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.word);
  return out;
}

std::vector<std::string> codes_of(const std::vector<IndexEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.code);
  return out;
}

// A random table over a small alphabet with ties in weight and class, some
// rare class-16 rows and some codes that repeat.
std::vector<Row> random_rows(std::mt19937& rng, int n) {
  static const char* const kWords[] = {"中", "国", "人", "大", "小", "㐀", "中国", "人民", "大小", "国人"};
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    std::string code;
    const int len = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < len; ++k) code.push_back("abcd"[rng() % 4]);
    // Only class 16 puts a row under the character scope. With it, 㐀 and the two-character words
    // vanish when the query does not ask for all rows; the other three classes let them through.
    const std::uint8_t cls = std::array<std::uint8_t, 4>{0, 16, 100, 254}[rng() % 4];
    rows.push_back({code, kWords[rng() % 10], static_cast<std::uint32_t>(rng() % 4), cls});
  }
  // In code order (byte order for a-d), so that owned and mapped indexes
  // number the rows alike and their tie-breaks compare.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
  return rows;
}

}  // namespace

TEST(IndexExactLookups, FrequencyOrderBreaksTiesByClassThenRow) {
  // By frequency 丙 leads with 7, then 乙 beats 中 at weight 5 because class 100 is above 16. The
  // fixed order is simply row order. 㐀 has the highest weight but is not common, so it appears
  // only when the second argument is true.
  const auto index = owned("ab", {{"a", "中", 5, 16}, {"a", "乙", 5, 100}, {"a", "丙", 7, 0}, {"a", kRare, 9, 16}});
  EXPECT_EQ(words_of(index.candidates_with_order("a", false, ShapeSortOrder::frequency)),
            (std::vector<std::string>{"丙", "乙", "中"}));
  EXPECT_EQ(words_of(index.candidates_with_order("a", false, ShapeSortOrder::fixed)),
            (std::vector<std::string>{"中", "乙", "丙"}));
  EXPECT_EQ(words_of(index.candidates_with_order("a", true, ShapeSortOrder::single_first)),
            (std::vector<std::string>{"中", "乙", "丙", kRare}));
  EXPECT_TRUE(index.candidates("b", true).empty());
}

TEST(IndexExactLookups, ExactWordEntrySkipsHiddenRowsAndPrefersLowerRow) {
  // Rows 0 and 2 tie at weight 3, and here the class byte does not decide: class 100 would win in
  // a frequency lookup, yet row 0 is returned. The b row at 50 belongs to another code.
  const auto index = owned("ab", {{"a", "字", 3, 0}, {"a", "字", 9, kClassHidden}, {"a", "字", 3, 100}, {"b", "字", 50}});
  auto e = index.exact_word_entry("a", "字");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->class_byte, 0) << "equal weights: the lower row wins; the hidden row never";
  EXPECT_FALSE(owned("a", {{"a", "字", 3, kClassHidden}}).exact_word_entry("a", "字").has_value());
  EXPECT_FALSE(index.exact_word_entry("a", "词").has_value());
}

TEST(IndexExactLookups, SinglePrefixedAndPreferredCodes) {
  // A prefix lookup for single characters includes the code equal to the prefix, so a is found
  // along with ab and ac, while the phrase 中国 under ab is left out.
  const auto index = owned("abc", {{"a", "中", 9}, {"ab", "中", 8}, {"b", "中", 7}, {"ac", "中", 6},
                                   {"ab", "中国", 99}, {"ba", "国", 1}});
  std::vector<std::string> found;
  for (RowId r : index.single_prefixed_indexes("a")) found.emplace_back(index.entry(r).code);
  EXPECT_EQ(found, (std::vector<std::string>{"a", "ab", "ac"}));
  EXPECT_TRUE(index.single_prefixed_indexes("cc").empty());
  // Readings by weight: a, ab, b, ac.
  EXPECT_EQ(codes_of(index.preferred_single_codes(U'中')), (std::vector<std::string>{"a", "ab", "b", "ac"}));
  // Adjacent equal codes collapse, a later repeat stays: a, a, b, a -> a, b, a.
  const auto repeats = owned("ab", {{"a", "中", 9}, {"a", "中", 8}, {"b", "中", 7}, {"a", "中", 6}});
  EXPECT_EQ(codes_of(repeats.preferred_single_codes(U'中')), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(repeats.preferred_single_codes(U'国').empty());
}

TEST(IndexExactLookups, HasLongerCodeHonoursTheScope) {
  // The only code longer than a belongs to 㐀 in class 16, so the answer for a depends on whether
  // rows outside the scope are admitted.
  const auto index = owned("ab", {{"a", "中"}, {"ab", kRare, 1, 16}});
  EXPECT_FALSE(index.has_longer_code("a", false));
  EXPECT_TRUE(index.has_longer_code("a", true));
  EXPECT_FALSE(index.has_longer_code("ab", true));
}

TEST(IndexPrefixLookups, ExtensionsOnlyAndLimits) {
  // 甲 never appears, heavy as it is, because its code equals the prefix. Fixed order is code
  // order, ab, abc, ac, and the limit cuts after it. By frequency 丁 and 丙 tie at 5 and class 100
  // puts 丁 first.
  const auto index = owned("abc", {{"a", "甲", 99}, {"ab", "乙", 1}, {"ac", "丙", 5}, {"abc", "丁", 5, 100}});
  EXPECT_EQ(words_of(index.prefix_entries_with_order("a", false, 10, ShapeSortOrder::fixed)),
            (std::vector<std::string>{"乙", "丁", "丙"}));
  EXPECT_EQ(words_of(index.prefix_entries_with_order("a", false, 2, ShapeSortOrder::fixed)),
            (std::vector<std::string>{"乙", "丁"}));
  EXPECT_EQ(words_of(index.prefix_entries_with_order("a", false, 10, ShapeSortOrder::frequency)),
            (std::vector<std::string>{"丁", "丙", "乙"}));
  EXPECT_TRUE(index.prefix_entries_with_order("a", false, 0, ShapeSortOrder::frequency).empty());
  EXPECT_TRUE(index.prefix_entries_with_order("abc", true, 10, ShapeSortOrder::frequency).empty());
}

// The precomputed lists (owned index) and the scans (mapped index, no lists)
// must agree wherever both apply; the lists also cover queries the scan
// answers the same way for other limits.
TEST(IndexPrefixLookups, TablePathEqualsScanPathOnRandomTables) {
  std::mt19937 rng(11);
  for (int round = 0; round < 15; ++round) {
    const auto rows = random_rows(rng, 50 + static_cast<int>(rng() % 400));
    const auto with_lists = owned("abcd", rows);
    const auto scanning = mapped("abcd", rows);
    for (const char* q : {"a", "b", "ab", "dc", "abc", ""}) {
      // A hint list holds at most 160 rows, so 160 is the last limit a list can fill and 161 asks
      // for one row more than it can hold.
      for (std::uint64_t limit : {1u, 5u, 160u, 161u}) {
        for (bool all : {false, true}) {
          const auto a = with_lists.prefix_entries_with_order(q, all, limit, ShapeSortOrder::frequency);
          const auto b = scanning.prefix_entries_with_order(q, all, limit, ShapeSortOrder::frequency);
          ASSERT_EQ(a, b) << q << " limit " << limit << " all " << all << " round " << round;
        }
      }
    }
  }
}

TEST(IndexCompletion, PrecomputedListsEqualScansOnRandomTables) {
  std::mt19937 rng(5);
  for (int round = 0; round < 15; ++round) {
    const auto rows = random_rows(rng, 50 + static_cast<int>(rng() % 400));
    const auto full = mapped("abcd", rows);
    const auto thin = light("abcd", rows);
    // The light index has no singles, so single-character completions are
    // compared with the owned index, which fills singles but no lists.
    const auto own = owned("abcd", rows, "", true);
    for (const char* q : {"a", "c", "ab", "db", "abc", "bbd", ""}) {
      for (std::uint64_t limit : {1u, 3u, 96u, 97u}) {
        for (bool all : {false, true}) {
          ASSERT_EQ(full.completion_entries(q, all, limit), thin.completion_entries(q, all, limit))
              << q << " limit " << limit << " round " << round;
          ASSERT_EQ(codes_of(full.completion_single_character_entries(q, all, limit)),
                    codes_of(own.completion_single_character_entries(q, all, limit)))
              << q << " limit " << limit << " round " << round;
          ASSERT_EQ(words_of(full.completion_single_character_entries(q, all, limit)),
                    words_of(own.completion_single_character_entries(q, all, limit)));
        }
      }
    }
  }
}

// The ranked scans against a plain filter-and-sort of the rows, on every
// kind of storage: owned rows (which also answer from their hint lists),
// a fully verified mapping, and a layout-only mapping whose records are
// decoded with checks.
TEST(IndexRankedScans, AgreeWithSortingEveryQualifyingRow) {
  // Holds its own strings, so rows of the input and entries of an index become comparable values;
  // the defaulted comparison covers all four fields.
  struct Expected {
    std::string code;
    std::string word;
    std::uint32_t weight;
    std::uint8_t class_byte;
    bool operator==(const Expected&) const = default;
  };
  const auto as_expected = [](const std::vector<IndexEntry>& entries) {
    std::vector<Expected> out;
    for (const auto& e : entries) out.push_back({std::string(e.code), std::string(e.word), e.weight, e.class_byte});
    return out;
  };
  // Rows come in code order, so row numbers are positions in `rows` for
  // every storage.
  const auto reference = [](const std::vector<Row>& rows, const std::string& q, bool all, std::uint64_t limit,
                            bool by_class, auto&& accept) {
    std::vector<std::size_t> picked;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& row = rows[r];
      // starts_with is also true for an equal code, so the length test is what restricts the
      // result to real extensions of the query.
      if (!row.code.starts_with(q) || row.code.size() <= q.size()) continue;
      const IndexEntry e{row.code, row.word, row.weight, row.class_byte};
      if ((all || e.common()) && accept(row)) picked.push_back(r);
    }
    // The row number as last key makes the order total. Without it std::sort could leave tied rows
    // in either order and the comparison with the index would be unreliable.
    std::sort(picked.begin(), picked.end(), [&](std::size_t a, std::size_t b) {
      if (rows[a].weight != rows[b].weight) return rows[a].weight > rows[b].weight;
      if (by_class && rows[a].class_byte != rows[b].class_byte) return rows[a].class_byte > rows[b].class_byte;
      return a < b;
    });
    std::vector<Expected> out;
    for (std::size_t i = 0; i < picked.size() && i < limit; ++i) {
      const auto& row = rows[picked[i]];
      out.push_back({row.code, row.word, row.weight, row.class_byte});
    }
    return out;
  };
  const auto any_row = [](const Row&) { return true; };
  // The numbers are syllable ends within the text: 1 and 2 split ab into two syllables of one
  // letter each.
  const auto plan = vl_engine::query::PinyinQueryPlan::fixed_syllables("ab", {1, 2}, false);
  // Under that plan an all-Han word needs at least two characters.
  const auto two_or_more = [](const Row& r) { return vl_base::scalar_count(r.word) >= 2; };
  const auto one_character = [](const Row& r) { return vl_base::scalar_count(r.word) == 1; };
  const auto never = [](const Row&) { return false; };

  std::mt19937 rng(23);
  for (int round = 0; round < 12; ++round) {
    const auto rows = random_rows(rng, 30 + static_cast<int>(rng() % 500));
    std::vector<Index> indexes;
    indexes.push_back(owned("abcd", rows));
    indexes.push_back(mapped("abcd", rows));
    indexes.push_back(Index::from_mapped_exact_queries(
        vl_index_cache::MappedIndex::open_deployed(deployed_file("abcd", rows)).value()));
    for (const auto& index : indexes) {
      // The empty query lets every row qualify, since no code is empty, and e is a letter no code
      // contains, so it must find nothing.
      for (const char* q : {"", "a", "b", "ab", "dc", "abc", "bbd", "e"}) {
        // A table here has at most 529 rows, so the limit 1000 returns the full ranking uncut.
        for (std::uint64_t limit : {1u, 2u, 7u, 160u, 161u, 1000u}) {
          for (bool all : {false, true}) {
            const std::string where =
                std::string(q) + " limit " + std::to_string(limit) + " all " + std::to_string(all);
            ASSERT_EQ(as_expected(index.prefix_entries_with_order(q, all, limit, ShapeSortOrder::frequency)),
                      reference(rows, q, all, limit, true, any_row))
                << where;
            // Completions break equal weights by row alone, while the frequency order above puts
            // the higher class byte first; the by_class argument carries that difference.
            ASSERT_EQ(as_expected(index.completion_entries(q, all, limit)),
                      reference(rows, q, all, limit, false, any_row))
                << where;
            ASSERT_EQ(as_expected(index.auxiliary_completion_entries(q, all, limit, plan, false)),
                      reference(rows, q, all, limit, false, two_or_more))
                << where;
            // Single characters only, and the plan wants two or more.
            ASSERT_EQ(as_expected(index.auxiliary_completion_entries(q, all, limit, plan, true)),
                      reference(rows, q, all, limit, false, never))
                << where;
            const auto plain = vl_engine::query::PinyinQueryPlan::plain("ab");
            // A plain plan sets no minimum word length, so the last argument alone decides and
            // one-character words remain.
            ASSERT_EQ(as_expected(index.auxiliary_completion_entries(q, all, limit, plain, true)),
                      reference(rows, q, all, limit, false, one_character))
                << where;
          }
        }
      }
    }
  }
}

TEST(IndexCompletion, TiesAndFilters) {
  // 一 has weight 99 but its code is the query itself, so it does not complete anything. The rest
  // rank as 中 at 9, 中国 at 7, then the four rows of weight 5 in row order.
  const auto index = mapped("abcd", {{"ab", "乙", 5, 100},
                                     {"ab", "甲", 5, 0},
                                     {"abc", "丁", 5, 16},
                                     {"abc", "中", 5, 16},
                                     {"abd", "中", 9, 16},
                                     {"abdd", "中国", 7, 100},
                                     {"a", "一", 99}});
  // Equal weights come in row order; the class byte does not break the tie.
  EXPECT_EQ(words_of(index.completion_entries("a", false, 10)),
            (std::vector<std::string>{"中", "中国", "乙", "甲", "丁", "中"}));
  EXPECT_EQ(codes_of(index.completion_single_character_entries("a", true, 10)),
            (std::vector<std::string>{"abd", "ab", "ab", "abc"}))
      << "中 appears once, with its heaviest row";
  EXPECT_EQ(index.completion_code_for("a", "中", false), std::optional<std::string_view>("abd"));
  EXPECT_EQ(index.completion_code_for("abd", "中", false), std::nullopt) << "the code must extend the prefix";
  EXPECT_TRUE(index.completion_entries("abdd", true, 10).empty());
  EXPECT_TRUE(index.completion_entries("a", true, 0).empty());

  const auto plan = vl_engine::query::PinyinQueryPlan::plain("a");
  // Unlike the single-character completions above, this lookup does not merge repeats: 中 comes
  // back for abd at weight 9 and again for abc at weight 5.
  EXPECT_EQ(words_of(index.auxiliary_completion_entries("a", false, 10, plan, true)),
            (std::vector<std::string>{"中", "乙", "甲", "丁", "中"}));
  EXPECT_EQ(index.auxiliary_completion_entries("a", false, 2, plan, false).size(), 2u);
}

TEST(IndexConsumable, PrefixEndsAndSingleCharacterRest) {
  // For the query abc the usable codes are a and ab, since something has to be left over. 甲 occurs
  // under both and keeps weight 7 from ab, so the order is 甲 7, 乙 5, 乙丁 4.
  const auto index = owned("abcq", {{"a", "甲", 3},
                                    {"ab", "乙", 5},
                                    {"ab", "甲", 7},
                                    {"abc", "丙", 9},
                                    {"ab", "乙丁", 4}});
  EXPECT_EQ(words_of(index.consumable_prefix_entries_for_query("abc", false, 10, nullptr)),
            (std::vector<std::string>{"甲", "乙", "乙丁"}))
      << "abc itself is never consumable; 甲 keeps its heavier ab row";
  EXPECT_EQ(index.consumable_prefix_code_for_query("abc", "甲", false, nullptr), std::optional<std::string_view>("ab"));
  EXPECT_TRUE(index.consumable_prefix_entries_for_query("", false, 10, nullptr).empty());
  EXPECT_TRUE(index.consumable_prefix_single_character_entries_for_query("abq", false, 10, nullptr).empty())
      << "no code starts with q";
  // The row for q makes the rest after ab usable, which turns the empty result above into 乙. 乙丁
  // also has the code ab and a higher weight, but it is not a single character.
  const auto with_q = owned("abcq", {{"a", "甲", 3}, {"ab", "乙", 5}, {"ab", "乙丁", 6}, {"q", "丘", 1}});
  EXPECT_EQ(words_of(with_q.consumable_prefix_single_character_entries_for_query("abq", false, 10, nullptr)),
            (std::vector<std::string>{"乙"}))
      << "end 1 leaves bq, which starts no code; end 2 leaves q";
}

TEST(IndexConsumable, PlanSyllableEndsChooseThePrefixes) {
  const auto index = owned("abcdefghijklmnopqrstuvwxyz",
                           {{"xia", "下", 9, 16}, {"xian", "先", 5, 16}, {"xianzai", "现在", 7}, {"x", "系", 1}});
  // The ends 4 and 7 split the query into xian and zai. End 7 is the whole query, so only the code
  // xian is left. Without a plan x, xia and xian all qualify and rank by weight 9, 5 and 1.
  const auto plan = vl_engine::query::PinyinQueryPlan::fixed_syllables("xianzai", {4, 7}, false);
  EXPECT_EQ(words_of(index.consumable_prefix_entries_for_query("xianzai", false, 10, &plan)),
            (std::vector<std::string>{"先"}));
  EXPECT_EQ(words_of(index.consumable_prefix_entries_for_query("xianzai", false, 10, nullptr)),
            (std::vector<std::string>{"下", "先", "系"}));
}

TEST(IndexWildcard, PatternsAndLongerCodes) {
  // The wildcard stands for exactly one letter: a*c fits abc and axc, but not ab, which is
  // shorter, abcd, which is longer, or bbc, which starts differently. The limit applies to
  // patterns only; a query without a wildcard returns its three exact rows even with limit 1.
  const auto index = owned("abcdx", {{"abc", "1"}, {"axc", "2"}, {"ab", "3"}, {"abcd", "4"}, {"bbc", "5"},
                                     {"ab", "6"}, {"ab", "7"}});
  EXPECT_EQ(words_of(index.wildcard_candidates("a*c", U'*', true, 10)), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(words_of(index.wildcard_candidates("a*c", U'*', true, 1)), (std::vector<std::string>{"1"}));
  EXPECT_EQ(index.wildcard_candidates("ab", U'*', true, 1).size(), 3u) << "no wildcard: every exact row";
  // A wildcard in first place matches nothing, although abc and bbc would both fit the pattern
  // letter by letter.
  EXPECT_TRUE(index.wildcard_candidates("*bc", U'*', true, 10).empty());
  EXPECT_TRUE(index.wildcard_candidates("a*c", U'*', true, 0).empty());
  EXPECT_TRUE(index.wildcard_candidates("a*é", U'*', true, 10).empty());
  EXPECT_TRUE(index.wildcard_has_longer_code("a*", U'*', true));
  EXPECT_TRUE(index.wildcard_has_longer_code("ab*", U'*', true));
  // abcd fits the pattern at its full length of four, but no code goes on beyond it. For ab* the
  // same abcd is the longer code that makes the answer true.
  EXPECT_FALSE(index.wildcard_has_longer_code("abc*", U'*', true));
  EXPECT_FALSE(index.wildcard_has_longer_code("*b", U'*', true));
  EXPECT_FALSE(index.wildcard_has_longer_code("", U'*', true));
  EXPECT_FALSE(owned("ab", {{"ab", "x"}}).wildcard_has_longer_code("a*", U'*', true));
}

TEST(IndexAssociation, ContinuationsByWeightLengthAndBytes) {
  // 中国人 occurs twice and counts once, with weight 9 from its b row. 中国队 and 中国人民 tie at 5 and the
  // shorter word goes first; by bytes alone 中国人民 would lead, since 人 (E4) sorts before 队 (E9).
  const auto index = owned("abc/", {{"a", "中国", 5},
                                    {"a", "中国人", 5},
                                    {"a", "中国队", 5},
                                    {"a", "中国人民", 5},
                                    {"b", "中国人", 9},
                                    {"a", "中间", 1},
                                    {"/a", "中国话", 99},
                                    {"a", "中国a", 50},
                                    {"a", "中", 50}});
  EXPECT_EQ(words_of(index.association_entries("中国", 10)),
            (std::vector<std::string>{"中国人", "中国队", "中国人民"}))
      << "the text itself, wildcard-coded and non-Han words never; 中国人 at weight 9";
  // With room for one result, the weight shows that the heavier of the two 中国人 rows was kept
  // before the limit cut.
  const auto best_one = index.association_entries("中国", 1);
  ASSERT_EQ(best_one.size(), 1u);
  EXPECT_EQ(best_one[0].weight, 9u);
  // Empty text is continued by any association word. 中国人 leads with 9, and 中国 is the shortest of
  // those at 5; the single character 中 is left out despite its weight of 50.
  EXPECT_EQ(words_of(index.association_entries("", 2)), (std::vector<std::string>{"中国人", "中国"}));
  EXPECT_TRUE(index.association_entries("中国", 0).empty());
  // The text has to stand at the start of the word, so 国 inside 中国 gives no continuation.
  EXPECT_TRUE(index.association_entries("国", 5).empty());
}
