// The personal entries filed by first letter.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using vl_engine::index::PersonalPinyinEntry;
using vl_user_data::AddUserEntry;

// Three of the eight entries are filed. The codes with a capital, a space or a digit stay out, as
// do the one-character 你 and the seven-character word, while the six-character one is filed under
// z.
TEST(PersonalEntries, PinyinWordsByFirstLetter) {
  const auto data = user_data({AddUserEntry{"nihao", "你好"}, AddUserEntry{"Nihao", "你好"},
                               AddUserEntry{"ni hao", "你好"}, AddUserEntry{"nh", "你好"}, AddUserEntry{"ni", "你"},
                               AddUserEntry{"zhonghuarenmingo", "中华人民共和国"}, AddUserEntry{"zhrmgh", "中华人民共和"},
                               AddUserEntry{"n1", "你呀"}});
  Session s = session(table("abcdefghijklmnopqrstuvwxyz", {}), data);
  s.rebuild_personal_abbreviation_entries();
  EXPECT_TRUE(s.personal_pinyin_entries().empty()) << "only with pinyin user entries on";

  s.set_pinyin_user_entries(true);
  s.rebuild_personal_abbreviation_entries();
  // Stored order (code, then word): nh before nihao.
  EXPECT_EQ(std::vector<PersonalPinyinEntry>(s.personal_pinyin_entries_for("n").begin(),
                                             s.personal_pinyin_entries_for("n").end()),
            (std::vector<PersonalPinyinEntry>{{"nh", "你好"}, {"nihao", "你好"}}));
  // A lookup goes by the first letter of the query, so zz reaches the list filed under z although
  // no code starts with zz.
  EXPECT_EQ(s.personal_pinyin_entries_for("zz").size(), 1u);
  EXPECT_EQ(s.personal_pinyin_entries_for("zz").front().word, "中华人民共和");
  EXPECT_EQ(s.personal_pinyin_entries().size(), 2u);  // n and z only: N and the others are not filed
  EXPECT_TRUE(s.personal_pinyin_entries_for("").empty());
  EXPECT_TRUE(s.personal_pinyin_entries_for("x").empty());
}

// The session has shape codes and a user entry but sets no sentence index, so both shape views
// stay empty after the rebuild. The pinyin list is empty too, as pinyin user entries are off.
TEST(PersonalEntries, ShapeViewsNeedASentenceIndex) {
  const auto data = user_data({AddUserEntry{"wqvb", "你好"}});
  Session s = session(table("abcdefghijklmnopqrstuvwxyz", {{"wqiy", "你"}, {"vbg", "好"}}), data);
  s.rebuild_personal_abbreviation_entries();
  EXPECT_TRUE(s.shape_personal_entries().empty());
  EXPECT_TRUE(s.shape_personal_words().empty());
  EXPECT_TRUE(s.personal_pinyin_entries().empty());
}

}  // namespace
