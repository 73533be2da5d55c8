/*
 * Checks how CharCodes::build joins main codes, other codes, readings and phonetics into one
 * record per character, and how find reaches it. Characters below U+40000 are looked up in an
 * array indexed by code point, later ones in a hash map, and a character without a main code gives
 * null either way. The reading tests separate an absent list of reading codes from a present but
 * empty one. Records point into the maps given to build, so those maps must outlive them.
 */
#include <gtest/gtest.h>

#include "velto/engine/shape/shape_sentence.hpp"

namespace ss = vl_engine::shape_sentence;

namespace {

using Strings = std::vector<std::string>;
using Views = std::vector<std::string_view>;

// Stands for phonetics that learned a single syllable, leaving others such as chong without a
// code.
ss::Phonetics learned_zhong_xy() {
  ss::Phonetics p;
  p.syllable_codes = {{"zhong", "xy"}};
  return p;
}

}  // namespace

TEST(ShapeCharCodes, CharactersBelowU40000AreFoundDirectly) {
  const ss::MainCodes main{{U'中', "kh"}, {U'\U00020000', "ab"}};
  const auto codes = ss::CharCodes::build(main, {}, {}, {});
  // The array ends right after the highest character present: index 0x20000 needs 0x20001 places.
  EXPECT_EQ(codes.direct.size(), 0x20001U);
  EXPECT_TRUE(codes.sparse.empty());
  ASSERT_NE(codes.find(U'中'), nullptr);
  EXPECT_EQ(codes.find(U'中')->code, "kh");
  ASSERT_NE(codes.find(U'\U00020000'), nullptr);
  EXPECT_EQ(codes.find(U'\U00020000')->code, "ab");
  // Below the end of `direct` but without a main code.
  EXPECT_EQ(codes.direct[U'国'], ss::CharCodes::kNone);
  EXPECT_EQ(codes.find(U'国'), nullptr);
  // Past the end of the array, where find must answer null and not read beyond it.
  EXPECT_EQ(codes.find(U'\U00040001'), nullptr);
}

TEST(ShapeCharCodes, CharactersFromU40000OnGoThroughTheHashMap) {
  const ss::MainCodes main{{U'\U000F0000', "zz"}};
  const auto codes = ss::CharCodes::build(main, {}, {}, {});
  // One high character must not make the array grow up to its code point.
  EXPECT_TRUE(codes.direct.empty());
  EXPECT_EQ(codes.sparse.size(), 1U);
  ASSERT_NE(codes.find(U'\U000F0000'), nullptr);
  EXPECT_EQ(codes.find(U'\U000F0000')->code, "zz");
  EXPECT_EQ(codes.find(U'\U000F0001'), nullptr);
  EXPECT_EQ(codes.find(U'中'), nullptr);
}

TEST(ShapeCharCodes, ReadingCodesFollowTheChoicesAndFallBackToTheMainCode) {
  const ss::MainCodes main{{U'中', "kh"}, {U'种', "tk"}, {U'国', "lg"}};
  const ss::OtherCodes others{{U'中', Strings{"xy"}}, {U'种', Strings{"xy"}}};
  const ss::Readings readings{{U'中', Strings{"zhong", "chong"}}, {U'国', Strings{"guo"}}};
  const auto codes = ss::CharCodes::build(main, others, readings, learned_zhong_xy());
  const auto* zhong = codes.find(U'中');
  ASSERT_NE(zhong, nullptr);
  EXPECT_EQ(Strings(zhong->readings.begin(), zhong->readings.end()), (Strings{"zhong", "chong"}));
  ASSERT_TRUE(zhong->reading_codes.has_value());
  // The list runs parallel to the readings: zhong was learned as xy, which is among 中's other
  // codes, while chong was not learned and falls back to the main code kh.
  EXPECT_EQ(*zhong->reading_codes, (Views{"xy", "kh"}));
  // Other codes without a reading: a present, empty list.
  const auto* zhong_other = codes.find(U'种');
  ASSERT_TRUE(zhong_other->reading_codes.has_value());
  EXPECT_TRUE(zhong_other->reading_codes->empty());
  // Readings without other codes: the code does not depend on the reading.
  const auto* guo = codes.find(U'国');
  EXPECT_FALSE(guo->reading_codes.has_value());
  EXPECT_EQ(guo->readings.size(), 1U);
  // The records borrow the maps' strings.
  EXPECT_EQ(zhong->code.data(), main.at(U'中').data());
  // The phonetics were a temporary that ended with the build call, so the view has to point into
  // others, not into the learned syllable code.
  EXPECT_EQ((*zhong->reading_codes)[0].data(), others.at(U'中')[0].data());
}

TEST(ShapeCharCodes, PhoneticsThatLearnedNothingLeaveEveryReadingCodeAbsent) {
  const ss::MainCodes main{{U'中', "kh"}, {U'种', "tk"}};
  const ss::OtherCodes others{{U'中', Strings{"xy"}}, {U'种', Strings{"xy"}}};
  const ss::Readings readings{{U'中', Strings{"zhong"}}};
  ss::Phonetics nothing;
  nothing.common_letters = {U'k'};  // common letters alone are not learning
  const auto codes = ss::CharCodes::build(main, others, readings, nothing);
  for (const auto& info : codes.infos) EXPECT_FALSE(info.reading_codes.has_value()) << info.code;
  // Without this count the loop above would also pass on an empty list.
  EXPECT_EQ(codes.infos.size(), 2U);
}
