// The last ordering pass of a visible list.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_user_data::AddUserEntry;
using vl_user_data::SetCandidateOrder;

const std::string kLetters = "abcdefghijklmnopqrstuvwxyz;";

// A session with direct auxiliary input active: a double-pinyin adapter, an
// auxiliary table and the direct switch; "nihk" decodes into 你好, 拟好 and
// 尼好 (among others), learned under "nihao".
Session direct_session(vl_user_data::UserData data) {
  // The weights 5, 4 and 3 rank the three nihao words 你好, 拟好, 尼好, so a result with 拟好 ahead of 你好
  // cannot come from the table's weights.
  Session s = session(table(kLetters, {{"ni", "你", 9}, {"hao", "好", 9}, {"nihao", "你好", 5}, {"nihao", "拟好", 4}, {"nihao", "尼好", 3}}, "Morla全拼"),
                      std::move(data));
  s.set_query_code_adapter(adapter("morla-double-natural.vlx"));
  s.set_pinyin_auxiliary(std::make_shared<const AnyAuxiliary>(), U';');
  s.set_direct_pinyin_auxiliary(true);
  return s;
}

}  // namespace

TEST(VisibleOrder, ChosenDirectPathsComeBack) {
  // The uses are stored under the full code nihao while the user entry is stored under the typed
  // code nihk, so one list exercises both keys.
  auto data = user_data(join({uses("nihao", "拟好", 4), uses("nihao", "你好", 2), {AddUserEntry{"nihk", "你号"}}}));
  Session s = direct_session(data);
  ASSERT_GE(s.direct_paths("nihk", false)->size(), 3u);
  // The list starts with the unused 尼好 ahead of both used words and the user entry fourth, so a
  // pass that did nothing would fail. 拟好 with 4 uses must overtake 你好 with 2, and 其他, which has no
  // uses, must stay last.
  std::vector<Candidate> list = {{"尼好", CandidateSource::MainIndex},
                                 {"你好", CandidateSource::MainIndex},
                                 {"拟好", CandidateSource::MainIndex},
                                 {"你号", CandidateSource::UserEntry},
                                 {"其他", CandidateSource::MainIndex}};
  s.apply_visible_candidate_order("nihk", list);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"你号", "拟好", "你好", "尼好", "其他"}))
      << "the exact user entry first, then the more used paths, then the rest in order";

  // The same session still holds 4 uses of 拟好, yet under nihj it must not pass the unused 尼好.
  std::vector<Candidate> other = {{"尼好", CandidateSource::MainIndex}, {"拟好", CandidateSource::MainIndex}};
  s.apply_visible_candidate_order("nihj", other);
  EXPECT_EQ(texts(other), (std::vector<std::string>{"尼好", "拟好"})) << "paths of another input do nothing";
}

TEST(VisibleOrder, OrdinaryPassesAlwaysRun) {
  // Position 0 is the front of the list, so 乙 moves from index 1 to index 0 and 甲 and 丙 keep their
  // relative order.
  auto data = user_data({SetCandidateOrder{"nihao", "乙", 0}});
  Session s = session(table(kLetters, {}, "Morla全拼"), data);
  std::vector<Candidate> list = main_candidates({"甲", "乙", "丙"});
  s.apply_visible_candidate_order("nihao", list);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"乙", "甲", "丙"})) << "explicit order without direct input";

  Session direct = direct_session(user_data({}));
  // Paths must exist here, otherwise the unchanged list below would say nothing about missing use
  // counts.
  ASSERT_FALSE(direct.direct_paths("nihk", false)->empty());
  std::vector<Candidate> plain = main_candidates({"甲", "乙", "丙"});
  direct.apply_visible_candidate_order("nihk", plain);
  EXPECT_EQ(texts(plain), (std::vector<std::string>{"甲", "乙", "丙"})) << "no frequency rows: nothing moves";
}
