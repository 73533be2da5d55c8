// Provisional and automatic phrases, runs of commits, and associations.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_engine::phrase::Coined;

// Characters 一 to 五 with full codes axxx to exxx.
IndexPtr characters() {
  return table("abcdex", {{"axxx", "一"}, {"bxxx", "二"}, {"cxxx", "三"}, {"dxxx", "四"}, {"exxx", "五"}});
}

// Commits one character through the coiner and hands what it made to the
// session, as the composition does.
void commit(Session& s, const char* text, const char* code, std::uint32_t threshold = 2) {
  const auto made = s.coiner().on_segment_commit_with_code_and_existing(s.index(), text, code, true);
  s.record_observed_auto_phrases(made, threshold);
}

std::vector<std::string> queued(const Session& s) {
  std::vector<std::string> out;
  for (const auto& op : s.pending_operations()) {
    out.push_back(std::string(vl_user_data::operation_kind_name(op.kind())) + " " + op.code() + " " + op.word());
  }
  return out;
}

TEST(AutomaticPhrases, SavedOnTheSecondObservationAndUndoneByBackspace) {
  Session s = session(characters());
  commit(s, "一", "a");
  commit(s, "二", "b");
  EXPECT_TRUE(s.pending_operations().empty()) << "one observation counts, saves nothing";
  s.break_run();
  commit(s, "一", "a");
  commit(s, "二", "b");
  EXPECT_EQ(queued(s), std::vector<std::string>{"AddUserEntry axbx 一二"});
  EXPECT_EQ(s.reject_recent_auto_phrase(), "二");
  EXPECT_EQ(queued(s), (std::vector<std::string>{"AddUserEntry axbx 一二", "RemoveUserEntry axbx 一二"}));
  EXPECT_EQ(s.reject_recent_auto_phrase(), std::nullopt);
}

TEST(AutomaticPhrases, AWordThatIsAlreadyAUserEntryIsOnlyCounted) {
  Session s = session(characters(), user_data({vl_user_data::AddUserEntry{"axbx", "一二"}}));
  for (int i = 0; i < 3; ++i) {
    s.break_run();
    commit(s, "一", "a");
    commit(s, "二", "b");
  }
  EXPECT_TRUE(s.pending_operations().empty());
  EXPECT_EQ(s.reject_recent_auto_phrase(), std::nullopt);
  EXPECT_EQ(s.record_temporary_candidate_use("axbx", "一二"), 4u);
}

TEST(AutomaticPhrases, ALongerPhraseWithdrawsTheShorterSave) {
  Session s = session(characters());
  for (int i = 0; i < 2; ++i) {
    s.break_run();
    commit(s, "一", "a", 1);
    commit(s, "二", "b", 1);
    commit(s, "三", "c", 1);
  }
  // Each run saved 一二, then withdrew it for 一二三 (the second run finds
  // 一二三 already saved).
  EXPECT_EQ(queued(s), (std::vector<std::string>{"AddUserEntry axbx 一二", "RemoveUserEntry axbx 一二",
                                                 "AddUserEntry abcx 一二三", "AddUserEntry axbx 一二",
                                                 "RemoveUserEntry axbx 一二"}));
  EXPECT_TRUE(s.user_data().has_user_entry("abcx", "一二三"));
  EXPECT_FALSE(s.user_data().has_user_entry("axbx", "一二"));
}

TEST(AutomaticPhrases, AShorterPhraseStopsTheRunUntilItEnds) {
  Session s = session(characters());
  commit(s, "一", "a", 1);
  commit(s, "二", "b", 1);
  commit(s, "三", "c", 1);
  commit(s, "四", "d", 1);  // 一二三四 is the longest of this commit
  const std::size_t before = s.pending_operations().size();
  ASSERT_TRUE(s.user_data().has_user_entry("abcd", "一二三四"));
  // A run of five characters drops 一: the longest phrase is 二三四五, as
  // long as 一二三四, so the run stops and its save is withdrawn.
  commit(s, "五", "e", 1);
  EXPECT_EQ(s.pending_operations().size(), before + 1);
  EXPECT_FALSE(s.user_data().has_user_entry("abcd", "一二三四"));
  s.coiner().recent.clear();
  commit(s, "一", "a", 1);
  commit(s, "二", "b", 1);
  EXPECT_EQ(s.pending_operations().size(), before + 1) << "observation stays off";
  s.break_run();
  commit(s, "三", "c", 1);
  commit(s, "四", "d", 1);
  EXPECT_TRUE(s.user_data().has_user_entry("cxdx", "三四"));
}

TEST(AutomaticPhrases, SavesOnRequestAndCommittedSaves) {
  Session s = session(characters());
  EXPECT_FALSE(s.save_temporary_candidate("axbx", "一二")) << "not made by the coiner";
  s.coiner().on_segment_commit_with_code_and_existing(s.index(), "一", "a", false);
  s.coiner().on_segment_commit_with_code_and_existing(s.index(), "二", "b", false);
  EXPECT_TRUE(s.save_committed_temporary_candidate("axbx", "一二"));
  EXPECT_TRUE(s.save_committed_temporary_candidate("axbx", "一二"));  // already an entry
  EXPECT_EQ(queued(s), std::vector<std::string>{"AddUserEntry axbx 一二"});
  EXPECT_EQ(s.reject_recent_auto_phrase(), "二");
}

TEST(AutomaticPromotion, WordsOfTheCodeOnly) {
  Session s = session(table("ab", {{"ab", "甲乙"}, {"ab", "乙丙"}, {"ab", "丙"}, {"ab", "丁戊"}}));
  EXPECT_FALSE(s.auto_promote_phrase_candidate("ab", Candidate{"丙", CandidateSource::MainIndex}));
  EXPECT_FALSE(s.auto_promote_phrase_candidate("ab", Candidate{"甲丙", CandidateSource::MainIndex}));
  EXPECT_FALSE(s.auto_promote_phrase_candidate("ab", Candidate{"乙丙", CandidateSource::UserEntry}));
  auto list = [&] {
    return texts(s.candidates_for_query_with_order_and_plan("ab", "ab", true, vl_config::ShapeSortOrder::fixed,
                                                            nullptr));
  };
  EXPECT_EQ(list(), (std::vector<std::string>{"甲乙", "乙丙", "丙", "丁戊"}));
  EXPECT_TRUE(s.auto_promote_phrase_candidate("ab", Candidate{"乙丙", CandidateSource::MainIndex}));
  EXPECT_EQ(list(), (std::vector<std::string>{"乙丙", "甲乙", "丙", "丁戊"}));
  EXPECT_TRUE(s.auto_promote_phrase_candidate("ab", Candidate{"丁戊", CandidateSource::MainIndex}));
  EXPECT_EQ(list(), (std::vector<std::string>{"丁戊", "甲乙", "乙丙", "丙"}));
  EXPECT_TRUE(s.pending_operations().empty());
}

TEST(Runs, BreakingARunResetsObservation) {
  Session s = session(characters());
  commit(s, "一", "a", 1);
  s.set_run_evidence(true);
  s.break_run();
  EXPECT_TRUE(s.coiner().recent.empty());
  EXPECT_FALSE(s.run_evidence());
  commit(s, "二", "b", 1);
  EXPECT_TRUE(s.pending_operations().empty()) << "一 is no longer part of the run";
}

// Associations ------------------------------------------------------------

std::vector<std::string> continuations(const std::vector<vl_engine::session::association::Association>& found) {
  std::vector<std::string> out;
  for (const auto& a : found) out.push_back(a.continuation);
  return out;
}

TEST(Associations, TheLongestHanTailFirst) {
  Session s = session(table("abcdefghijklmnopqrstuvwxyz", {{"a", "中华人民共和国", 5},
                                                          {"b", "华人民众", 9},
                                                          {"c", "民众", 7},
                                                          {"d", "众人", 3},
                                                          {"e", "人民日报", 8}}),
                      user_data({vl_user_data::AddUserEntry{"x", "人民"}, vl_user_data::AddUserEntry{"y", "众a"}}));
  EXPECT_TRUE(s.phrase_associations("中华人民a", 10).empty());
  EXPECT_TRUE(s.phrase_associations("", 10).empty());
  EXPECT_TRUE(s.phrase_associations("人民", 0).empty());
  // Five characters: the last four are tried first and answer alone.
  EXPECT_EQ(continuations(s.phrase_associations("中中华人民", 10)), std::vector<std::string>{"共和国"});
  EXPECT_EQ(continuations(s.phrase_associations("华人民", 10)), std::vector<std::string>{"众"});
  // 人民 finds 人民日报; the shorter 民 (民众) is not consulted.
  EXPECT_EQ(continuations(s.phrase_associations("人民", 10)), std::vector<std::string>{"日报"});
  EXPECT_EQ(continuations(s.phrase_associations("民", 10)), std::vector<std::string>{"众"});
  // The user's 人民 ranks by its weight 4294967295; the entry equal to the
  // suffix and the one with a Latin letter are never offered.
  EXPECT_EQ(continuations(s.phrase_associations("xx人", 10)), (std::vector<std::string>{"民", "民日报"}));
  EXPECT_EQ(continuations(s.phrase_associations("众", 10)), std::vector<std::string>{"人"});
}

TEST(Associations, RankingAndDuplicates) {
  const auto index = table("abcdefghijklmnopqrstuvwxyz", {{"a", "天气", 5},
                                                         {"b", "天气", 9},
                                                         {"c", "天空", 5},
                                                         {"d", "天下", 5},
                                                         {"e", "天地", 1},
                                                         {"f", "天天向上", 2}});
  const auto data = user_data(join({uses("e", "天地", 3), uses("d", "天下", 2, 50), uses("c", "天空", 2, 60),
                                    {vl_user_data::SuppressCandidate{"a", "天气"}, vl_user_data::AddUserEntry{"u", "天下"}}}));
  Session s = session(index, data);
  // Learned first (天地 3 uses, then 天空 and 天下 by last use), the rest by
  // weight; 天气 hidden under a is still offered under b; the user's 天下
  // is one continuation with the row's.
  auto found = s.phrase_associations("天", 10);
  EXPECT_EQ(continuations(found), (std::vector<std::string>{"地", "空", "下", "气", "天向上"}));
  EXPECT_EQ(found[3].code, "b");
  EXPECT_EQ(continuations(s.phrase_associations("天", 2)), (std::vector<std::string>{"地", "空"}));

  s.set_persistent_frequency(false);
  found = s.phrase_associations("天", 10);
  // By weight: the user entry first, then weight, shorter continuation,
  // word bytes.
  EXPECT_EQ(continuations(found), (std::vector<std::string>{"下", "气", "空", "天向上", "地"}));
  EXPECT_EQ(found[0].source, CandidateSource::UserEntry);
  EXPECT_EQ(found[0].weight, 4294967295u);

  // The index offers a word's heaviest row only: hiding it hides the word.
  const Session hidden = session(index, user_data({vl_user_data::SuppressCandidate{"b", "天气"}}));
  EXPECT_EQ(continuations(hidden.phrase_associations("天", 10)), (std::vector<std::string>{"下", "空", "天向上", "地"}));
}

}  // namespace
