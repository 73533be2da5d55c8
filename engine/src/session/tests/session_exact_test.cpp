// The exact list: sources, filters, merging, and the real pinyin table.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_config::ShapeSortOrder;
using vl_engine::index::kClassCharacterScope;
using vl_engine::index::kClassHidden;
using vl_engine::query::PinyinQueryPlan;

// Puts the plan ahead of the order, the reverse of the session method, so a test can pass a plan
// without naming an order. query is the code looked up and raw the keys as typed; all set to false
// keeps common characters only.
std::vector<Candidate> exact(const Session& s, std::string_view query, std::string_view raw, bool all = true,
                             const PinyinQueryPlan* plan = nullptr, ShapeSortOrder order = ShapeSortOrder::fixed) {
  return s.candidates_for_query_with_order_and_plan(query, raw, all, order, plan);
}

TEST(ExactRetrieval, AUserEntryThatIsAlsoARowAppearsOnce) {
  // The weights fall from 3 to 1 in row order. 乙 is both a row and a user entry, while 丁 is an
  // entry alone.
  const auto index = table("ab", {{"ab", "甲", 3}, {"ab", "乙", 2}, {"ab", "丙", 1}});
  const auto data = user_data({vl_user_data::AddUserEntry{"ab", "乙"}, vl_user_data::AddUserEntry{"ab", "丁"}});
  Session shape = session(index, data);
  // By default the row wins: 乙 keeps its place and its MainIndex source, and only 丁 is appended.
  EXPECT_EQ(exact(shape, "ab", "ab"), (std::vector<Candidate>{{"甲", CandidateSource::MainIndex},
                                                               {"乙", CandidateSource::MainIndex},
                                                               {"丙", CandidateSource::MainIndex},
                                                               {"丁", CandidateSource::UserEntry}}));
  Session pinyin = session(index, data);
  pinyin.set_pinyin_user_entries(true);
  // With pinyin user entries on, the entries lead, the last added first, so 丁 comes before 乙. 乙
  // now carries the UserEntry source, and its row is dropped further down.
  EXPECT_EQ(exact(pinyin, "ab", "ab"), (std::vector<Candidate>{{"丁", CandidateSource::UserEntry},
                                                                {"乙", CandidateSource::UserEntry},
                                                                {"甲", CandidateSource::MainIndex},
                                                                {"丙", CandidateSource::MainIndex}}));
}

TEST(ExactRetrieval, UserDataFilters) {
  const auto index = table("ab", {{"a", "你", 0, kClassCharacterScope},
                                  {"a", "㐀", 0, kClassCharacterScope},
                                  {"a", "你们"},
                                  {"a", "㐁", 0, kClassCharacterScope},
                                  {"a", "好"}});
  // 好 is suppressed and then added as an entry, so the test can tell the row from the entry of the
  // same text. 㐂 is rare and has no override, which shows that the common filter passes user
  // entries by.
  const auto data = user_data({vl_user_data::SetCommonOverride{"a", "㐁", true},
                               vl_user_data::SetCommonOverride{"a", "你们", false},
                               vl_user_data::SuppressCandidate{"a", "好"}, vl_user_data::AddUserEntry{"a", "好"},
                               vl_user_data::AddUserEntry{"a", "㐂"}});
  const Session s = session(index, data);
  // Common only: the rare 㐀 and the word marked not common go; the rare 㐁
  // marked common stays; the suppressed row goes but the user entry does
  // not, and user entries are never filtered by scope.
  EXPECT_EQ(texts(exact(s, "a", "a", false)), (std::vector<std::string>{"你", "㐁", "㐂", "好"}));
  EXPECT_EQ(texts(exact(s, "a", "a", true)), (std::vector<std::string>{"你", "㐀", "你们", "㐁", "㐂", "好"}));
  // The text alone cannot say which 好 survived. The source confirms it is the entry and not the
  // suppressed row.
  EXPECT_EQ(exact(s, "a", "a", true)[5].source, CandidateSource::UserEntry);
}

TEST(ExactRetrieval, SyllableCountAndPlan) {
  const auto index = table("abcdefghijklmnopqrstuvwxyz", {{"xian", "西安"},
                                                          {"xian", "先"},
                                                          {"xian", "西安市"},
                                                          {"xian", "xi安"},
                                                          {"xian", "ＸＡ"}});
  Session s = session(index);
  // The numbers are the end offsets of the syllables: 2 and 4 cut xian into xi and an. The same
  // letters read as one syllable would call for one-character words instead.
  const PinyinQueryPlan two = PinyinQueryPlan::fixed_syllables("xian", {2, 4}, false);
  // Two syllables: the one- and three-character all-Han words go; a word
  // with a Latin letter or a full-width symbol is not held to the count.
  EXPECT_EQ(texts(exact(s, "xian", "xian", true, &two)), (std::vector<std::string>{"西安", "xi安", "ＸＡ"}));
  // Without a plan or an adapter there is no count; with a double-pinyin
  // adapter the typed keys' syllables count (natural xm is one: xian).
  EXPECT_EQ(exact(s, "xian", "xm").size(), 5u);
  s.set_query_code_adapter(adapter("morla-double-natural.vlx"));
  // One syllable now keeps 先 and drops 西安 and 西安市, the reverse of the plan above for the first
  // two. The mixed words stay in both cases.
  EXPECT_EQ(texts(exact(s, "xian", "xm")), (std::vector<std::string>{"先", "xi安", "ＸＡ"}));
}

TEST(ExactRetrieval, SupplementalLexiconsByRawCodeAndQuery) {
  // 你好 also stands in both lists set below, and must come out once, with the main index as its
  // source.
  Session s = session(table("abcdefghijklmnopqrstuvwxyz", {{"nihao", "你好"}}));
  // 泥蒿 is filed under the query nihao and not the typed nihk, so it must not appear. 霓虹 in the
  // next list is the mirror case: it sits under nihk where only nihao is looked up.
  s.set_supplemental_indexes({table("abcdefghijklmnopqrstuvwxyz", {{"nihk", "拟好"}, {"nihao", "泥蒿"}, {"nihk", "你好"}})});
  s.set_standard_pinyin_supplemental_indexes(
      {table("abcdefghijklmnopqrstuvwxyz", {{"nihao", "妮好"}, {"nihk", "霓虹"}, {"nihao", "你好"}})});
  // Typed nihk, queried as nihao: supplemental rows by the typed keys,
  // standard-pinyin rows by the query; the main index's word stays first.
  EXPECT_EQ(exact(s, "nihao", "nihk"), (std::vector<Candidate>{{"你好", CandidateSource::MainIndex},
                                                                {"拟好", CandidateSource::Supplemental},
                                                                {"妮好", CandidateSource::StandardPinyinSupplemental}}));
}

TEST(ExactRetrieval, HiddenRowsOfTheMainIndexOnlyWithTolerantCodes) {
  Session s = session(table("ab", {{"ab", "甲"}, {"ab", "乙", 0, kClassHidden}}));
  // 丙 is hidden too, but in a supplemental table. It stays in both results, so the setting below
  // filters the main index alone.
  s.set_supplemental_indexes({table("ab", {{"ab", "丙", 0, kClassHidden}})});
  EXPECT_EQ(texts(exact(s, "ab", "ab")), (std::vector<std::string>{"甲", "乙", "丙"}));
  s.set_tolerant_codes(false);
  EXPECT_EQ(texts(exact(s, "ab", "ab")), (std::vector<std::string>{"甲", "丙"}));
}

TEST(ExactRetrieval, ProvisionalPhrasesOfTheCoiner) {
  const auto index = table("abcx", {{"axxx", "一"}, {"bxxx", "二"}, {"cxxx", "三"}, {"axbx", "甲"}});
  Session s = session(index);
  // The two commits, in this order, let the coiner join 一 and 二. Their codes axxx and bxxx give ax
  // and bx, hence the phrase code axbx, which the row 甲 already uses. The table word stays ahead
  // of the coined one.
  s.coiner().on_segment_commit_with_code_and_existing(s.index(), "一", "a", false);
  s.coiner().on_segment_commit_with_code_and_existing(s.index(), "二", "b", false);
  EXPECT_EQ(exact(s, "axbx", "axbx"), (std::vector<Candidate>{{"甲", CandidateSource::MainIndex},
                                                               {"一二", CandidateSource::ProvisionalPhrase}}));
}

TEST(ExactRetrieval, StaticOrderAndLearnedOrder) {
  const auto index = table("ab", {{"a", "你们"}, {"a", "你"}, {"a", "好"}, {"a", "好的"}});
  const auto data = user_data(join({uses("a", "好的", 2), {vl_user_data::SetManualPromotion{"a", "好"}},
                                    {vl_user_data::SetCandidateOrder{"a", "你们", 1}}}));
  const Session s = session(index, data);
  // Single characters first, then the learned word, then the manual
  // promotion in front, and the stored position last.
  EXPECT_EQ(texts(exact(s, "a", "a", true, nullptr, ShapeSortOrder::single_first)),
            (std::vector<std::string>{"好", "你们", "好的", "你"}));
  // Starting from the row order, the same steps pass through 好, 好的, 你们, 你 and then meet the list
  // above. Both orders agree because user data outranks the static order for these words.
  EXPECT_EQ(texts(exact(s, "a", "a", true, nullptr, ShapeSortOrder::fixed)),
            (std::vector<std::string>{"好", "你们", "好的", "你"}));
}

TEST(ExactRetrieval, PersonalCandidatesAndStaticEntries) {
  const auto data = user_data(join({{vl_user_data::AddUserEntry{"ab", "乙"}, vl_user_data::AddUserEntry{"ab", "甲"},
                                     vl_user_data::AddUserEntry{"ab", "丙"}},
                                    uses("ab", "甲", 3)}));
  Session s = session(table("ab", {{"ab", "甲"}}), data);
  // The three uses put 甲 first. The others have none, so the last added comes first: 丙 before 乙.
  EXPECT_EQ(texts(s.exact_personal_candidates("ab")), (std::vector<std::string>{"甲", "丙", "乙"}));
  EXPECT_TRUE(s.has_exact_personal_candidate("ab", "乙"));
  // The code must match in full; a is only the start of ab.
  EXPECT_FALSE(s.has_exact_personal_candidate("a", "乙"));

  s.set_standard_pinyin_supplemental_indexes({table("ab", {{"ab", "丁", 7}, {"ab", "甲", 9}})});
  EXPECT_EQ(s.static_entry("ab", "丁")->weight, 7u);
  // The supplemental table lists 甲 with weight 9, so 0 shows that the main index is asked first.
  EXPECT_EQ(s.static_entry("ab", "甲")->weight, 0u);  // the main index's row
  // 乙 exists only as a user entry, and those do not count as static entries.
  EXPECT_FALSE(s.static_entry("ab", "乙"));
}

#ifdef VELTO_DEFAULT_PINYIN_VLX
// Built only when the build defines the table's path. The checks before each dereference stop the
// test early if the table cannot be opened or read.
TEST(ExactRetrieval, NihaoOnTheDefaultPinyinTable) {
  auto file = vl_index_cache::MappedIndex::open(VELTO_DEFAULT_PINYIN_VLX, std::nullopt, std::nullopt);
  ASSERT_TRUE(file.has_value());
  auto index = vl_engine::index::Index::from_mapped(std::move(*file));
  ASSERT_TRUE(index.has_value());
  Session s = session(std::make_shared<const vl_engine::index::Index>(std::move(*index)));
  s.set_pinyin_user_entries(true);
  s.set_tolerant_codes(false);
  const auto candidates = exact(s, "nihao", "nihao", false);
  // Needed before front(), which is undefined on an empty list.
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), (Candidate{"你好", CandidateSource::MainIndex}));
  // Ends at 2 and 5 cut nihao into ni and hao. 你好 has two characters, so the syllable filter must
  // leave it in front.
  const PinyinQueryPlan plan = PinyinQueryPlan::fixed_syllables("nihao", {2, 5}, false);
  EXPECT_EQ(exact(s, "nihao", "nihao", false, &plan).front().text, "你好");
}
#endif

}  // namespace
