/*
 * Checks what a composition offers after keys are typed: pages, hints for longer codes, word
 * policies, date texts, completion order and the character scope filter. Each composition test
 * builds a small table with compose, adjusts the settings through shape_config, types with push
 * and compares the visible texts in order. The order of the rows matters, because entries that tie
 * on the sort rule are expected in table order. The last test stands apart and covers a switch
 * read from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "composition_fixture.hpp"
#include "velto/engine/router/symbol_series.hpp"

using namespace composition_fixture;
using vl_engine::composition::CandidatePage;
using vl_engine::composition::PrefixHint;

namespace {

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the calling
// test runs on with the keys typed so far. Keys are widened byte by byte, so they must be ASCII.
void push(Composition& c, std::string_view keys) {
  for (char k : keys) ASSERT_TRUE(c.push_code(static_cast<char32_t>(k))) << k;
}

// Joins each hint with the keys still to type, so 工:c means that 工 appears after one more c.
std::vector<std::string> hint_texts(const std::vector<PrefixHint>& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.text + ":" + h.remaining_code);
  return out;
}

}  // namespace

TEST(CandidatePage, PagesCutTheVisibleList) {
  std::vector<Row> rows;
  const std::vector<std::string> words = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
  // All ten words share one code, so the pages must show them in row order.
  for (const auto& w : words) rows.push_back({"a", w});
  // Ten words at four to a page make three pages, the last with two words.
  Composition c = compose("a", rows, shape_config([](auto& r) { r.page_size = 4; }));
  push(c, "a");
  struct Expect {
    std::size_t page;
    std::vector<std::string> texts;
    std::uint64_t number;
  };
  for (const Expect& e : {Expect{0, {"一", "二", "三", "四"}, 1}, Expect{1, {"五", "六", "七", "八"}, 2},
                          Expect{2, {"九", "十"}, 3}, Expect{7, {"九", "十"}, 3}}) {  // past the end: the last page
    // set_page counts from 0 while page_number counts from 1. Page 7 does not exist, and the last
    // page is shown with number 3.
    c.set_page(e.page);
    const CandidatePage page = c.candidate_page();
    EXPECT_EQ(texts(page.candidates), e.texts) << e.page;
    EXPECT_EQ(page.page_number, e.number);
    EXPECT_EQ(page.page_count, 3u);
    EXPECT_EQ(page.total, 10u);
  }
}

TEST(CandidatePage, EmptyListStillCarriesHints) {
  // No row has exactly the code ab and completions are off, so the candidate list is empty. The
  // hints still look ahead to abc and abcd-length codes, giving c and cb as the keys left.
  Composition c = compose("abc", {{"abc", "工"}, {"abcb", "式"}},
                          shape_config([](auto& r) { r.shape_completion_candidates = false; }));
  push(c, "ab");
  const CandidatePage page = c.candidate_page();
  EXPECT_TRUE(page.candidates.empty());
  // An empty list has page number 0 and page count 0, so the number is not forced up to 1.
  EXPECT_EQ(page.page_number, 0u);
  EXPECT_EQ(page.page_count, 0u);
  EXPECT_EQ(page.total, 0u);
  EXPECT_EQ(hint_texts(page.hints), (std::vector<std::string>{"工:c", "式:cb"}));
}

TEST(CandidatePage, ShapePolicyKeepsWordsToFullCodes) {
  const std::vector<Row> rows = {{"abc", "工"}, {"abc", "工人"}, {"abcd", "式"}, {"abcd", "工人们"},
                                 {"abcde", "了"}, {"abcde", "主要"}};
  struct Case {
    bool single_word_only;
    bool phrase_on_full_code;
    std::string description;
    std::string code;
    std::vector<std::string> visible;
  };
  // With this description phrases first show at five keys instead of four: under
  // phrase_on_full_code, 工人们 shows at abcd without it and is hidden with it, while 主要 shows at
  // abcde.
  const std::string ming = "[velto-input-profile:kessa-ming-v1]";
  const std::vector<Case> cases = {
      {false, false, "", "abc", {"工", "工人"}},
      {false, true, "", "abc", {"工"}},
      {false, true, "", "abcd", {"式", "工人们"}},
      {true, false, "", "abcd", {"式"}},
      {false, true, ming, "abcd", {"式"}},
      {false, true, ming, "abcde", {"了", "主要"}},
  };
  for (const Case& k : cases) {
    Composition c = compose("abcde", rows, shape_config([&](auto& r) {
                              // Completions are off so that only rows with exactly the typed code
                              // are listed, and a missing phrase can be put down to the policy
                              // alone.
                              r.shape_completion_candidates = false;
                              r.single_word_only = k.single_word_only;
                              r.phrase_on_full_code = k.phrase_on_full_code;
                            }),
                            k.description);
    push(c, k.code);
    EXPECT_EQ(texts(c.visible_candidates()), k.visible) << k.code << " " << k.single_word_only;
  }
  // Hints and wildcard matches follow the same policy.
  Composition single = compose("abcde", rows, shape_config([](auto& r) {
                                 r.single_word_only = true;
                                 r.wildcard = U'*';
                               }));
  push(single, "ab");
  // The phrases 工人, 工人们 and 主要 are missing from the hints, although their codes also start with
  // ab.
  EXPECT_EQ(hint_texts(single.visible_prefix_hints()), (std::vector<std::string>{"工:c", "式:cd", "了:cde"}));
  // Clears the typed ab, so that the next push starts a new code.
  single.cancel();
  push(single, "ab*");
  // The wildcard stands for one key here: abc matches, abcd and abcde do not, and 工人 is held back
  // by single_word_only.
  EXPECT_EQ(texts(single.visible_candidates()), (std::vector<std::string>{"工"}));
  EXPECT_TRUE(single.visible_prefix_hints().empty());  // no hints for wildcard codes
}

TEST(CandidatePage, HintsSkipExactWordsRepeatsAndHiddenRows) {
  // 工 is already an exact word for a, so its row at ab gives no hint. 式 has two longer codes and
  // is hinted once, with the first. The ab row for 了, with 254 in its fourth field, is hinted only
  // when tolerant_codes is on.
  const std::vector<Row> rows = {{"a", "工"},           {"ab", "工"},     {"ab", "了", 0, 254},
                                 {"abc", "式"},         {"abd", "式"},    {"ac", "主"},
                                 {"acd", "要", 0, 0},   {"ace", "在"}};
  struct Case {
    bool tolerant;
    std::size_t limit;
    std::vector<std::string> hints;
  };
  // The limit applies after skipping: with 2, the hints are 了 and 式, and the skipped 工 takes up no
  // place.
  for (const Case& k : {Case{true, 8, {"了:b", "式:bc", "主:c", "要:cd", "在:ce"}},
                        Case{false, 8, {"式:bc", "主:c", "要:cd", "在:ce"}}, Case{true, 2, {"了:b", "式:bc"}}}) {
    Composition c = compose("abcde", rows, shape_config([&](auto& r) {
                              r.tolerant_codes = k.tolerant;
                              r.prefix_hint_limit = k.limit;
                            }));
    push(c, "a");
    EXPECT_EQ(hint_texts(c.candidate_page().hints), k.hints) << k.tolerant << " " << k.limit;
  }
  Composition off = compose("abcde", rows, shape_config([](auto& r) { r.show_prefix_hints = false; }));
  push(off, "a");
  EXPECT_TRUE(off.candidate_page().hints.empty());
}

TEST(CandidatePage, QuickDateTimeComesFirstWithoutDedup) {
  // The format has no placeholder, so it renders as itself and equals a table word on purpose.
  // Both stay in the list, the date text first.
  Composition c = compose("adet", {{"date", "今天"}, {"date", "日"}},
                          shape_config([](auto& r) { r.quick_datetime.date = {"今天"}; }));
  push(c, "date");
  const auto visible = c.visible_candidates();
  EXPECT_EQ(texts(visible), (std::vector<std::string>{"今天", "今天", "日"}));
  // The sources tell the two equal texts apart: the first is made from the format, the second
  // comes from the table.
  EXPECT_EQ(visible[0].source, CandidateSource::Synthetic);
  EXPECT_EQ(visible[1].source, CandidateSource::MainIndex);
  EXPECT_EQ(texts(c.visible_candidates_without_datetime()), (std::vector<std::string>{"今天", "日"}));
}

TEST(CandidatePage, ShapeCompletionsFollowTheExactWords) {
  // The third field is the weight that frequency order sorts by. 工 has the exact code a and stays
  // first with weight 1, and its second row at ac is dropped as a repeat despite weight 9.
  const std::vector<Row> rows = {{"a", "工", 1}, {"ab", "了", 5}, {"ac", "工", 9}, {"ad", "主要", 7},
                                 {"ae", "式", 3}};
  struct Case {
    vl_config::ShapeSortOrder order;
    std::vector<std::string> visible;
  };
  using vl_config::ShapeSortOrder;
  // The completions are 了 5, 主要 7 and 式 3. Fixed order keeps the table order, frequency gives 主要,
  // 了, 式, and single_first moves 主要 behind the single characters.
  for (const Case& k : {Case{ShapeSortOrder::fixed, {"工", "了", "主要", "式"}},
                        Case{ShapeSortOrder::frequency, {"工", "主要", "了", "式"}},
                        Case{ShapeSortOrder::single_first, {"工", "了", "式", "主要"}}}) {
    Composition c = compose("abcde", rows, shape_config([&](auto& r) {
                              r.shape_completion_candidates = true;
                              r.shape_candidate_order = k.order;
                            }));
    push(c, "a");
    EXPECT_EQ(texts(c.visible_candidates()), k.visible) << static_cast<int>(k.order);
  }
}

TEST(CandidatePage, PunctuationCompletionsFollowTheSeries) {
  // Frequency order puts 、 first; the series puts 。 ， 、 in its own order
  // into the places the punctuation rows hold.
  const std::vector<Row> rows = {{"zzbd", "、", 9}, {"zzbe", "又", 8}, {"zzbd", "，", 7}, {"zzbd", "。", 5}};
  Composition c = compose("bdez", rows, shape_config([](auto& r) {
                            r.shape_completion_candidates = true;
                            r.shape_candidate_order = vl_config::ShapeSortOrder::frequency;
                          }));
  push(c, "zzb");
  // By weight the order is 、 又 ， 。 with punctuation in places 1, 3 and 4. Those places are
  // refilled in series order, and 又 keeps place 2.
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"。", "又", "，", "、"}));
  const auto series = vl_engine::router::series_symbols("zzbd");
  // Must stop the test on failure, since the next lines dereference the result.
  ASSERT_TRUE(series);
  EXPECT_TRUE(series->starts_with("。，、"));
  EXPECT_EQ(vl_base::scalar_count(*series), 46u);
  EXPECT_FALSE(vl_engine::router::series_symbols("zzbe"));
}

TEST(CandidatePage, CharacterScopeFiltersLast) {
  // U+20000 is outside the general-standard set.
  const std::vector<Row> rows = {{"a", "工"}, {"a", "\U00020000"}, {"b", "\U00020000"}};
  Composition c = compose("ab", rows, shape_config([](auto& r) {
                            r.character_scope = vl_config::CharacterScope::general_standard;
                            r.search_non_general_on_empty = true;
                          }));
  push(c, "a");
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"工"}));
  // The pool keeps the rare character that the visible list drops, so the scope filter does not
  // touch the pool.
  EXPECT_EQ(texts(c.exact_candidate_pool()), (std::vector<std::string>{"工", "\U00020000"}));
  c.cancel();
  push(c, "b");  // nothing common: the rare character stands in
  EXPECT_EQ(texts(c.visible_candidates()), (std::vector<std::string>{"\U00020000"}));
}

TEST(CandidatePage, TableCodeTests) {
  // The second row carries 16 in its fourth field, and its code must count all the same.
  Composition c = compose("abc", {{"ab", "工"}, {"abc", "了", 0, 16}});
  EXPECT_TRUE(c.table_uses_exact_code("ab"));
  EXPECT_TRUE(c.table_uses_exact_code("abc"));  // any row, whatever its class
  EXPECT_FALSE(c.table_uses_exact_code("a"));
  EXPECT_TRUE(c.table_uses_code_prefix("a"));
  // The letter b occurs inside both codes but starts neither, so it is no prefix.
  EXPECT_FALSE(c.table_uses_code_prefix("b"));
}

TEST(ShapeRefinementSwitch, OffOnlyForExactlyZero) {
  using vl_engine::composition::shape_sentence_refinement_from;
  EXPECT_FALSE(shape_sentence_refinement_from("0"));
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "00", "off", "false", "0 ", "\xFF"}) {
    // Streaming a null char pointer is undefined, so the unset case is named by a word instead.
    EXPECT_TRUE(shape_sentence_refinement_from(value)) << (value ? value : "unset");
  }
  // Compares against the variable as it is in the test's own environment, so the result does not
  // depend on whether it is set.
  EXPECT_EQ(vl_engine::composition::shape_sentence_refinement_enabled(),
            shape_sentence_refinement_from(std::getenv("VELTO_SHAPE_REFINEMENT")));
}
