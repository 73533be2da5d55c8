/*
 * Checks how a typed code is cut into parts under the two profiles, and how a table's description
 * selects a profile. Cases are compared as short strings made by describe, so one table can hold
 * accepted and refused codes alike. The tests of grouped and plan build on the same cuts, and the
 * last test follows the profile into an Index, built from owned rows and from a mapped file.
 */
#include "velto/engine/shape/self_segmenting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../index/tests/index_fixture.hpp"

namespace ss = vl_engine::self_segmenting;
using ss::SelfSegmentingProfile;

namespace {

// Parts written as "text start end" with a trailing "+" when complete.
std::vector<std::string> describe(const std::optional<std::vector<ss::Part>>& parts) {
  std::vector<std::string> out;
  // A refused code becomes the one string "none", which keeps it apart from an empty list of
  // parts.
  if (!parts) return {"none"};
  for (const auto& p : *parts) {
    out.push_back(std::string(p.text) + " " + std::to_string(p.start) + " " + std::to_string(p.end) +
                  (p.complete ? "+" : ""));
  }
  return out;
}

}  // namespace

TEST(SelfSegmentingProfile, DescriptionMarkersStandAloneOnTheirLine) {
  const std::string ming(ss::kMingMarker);
  const std::string ling(ss::kLingMarker);
  struct Case {
    std::string description;
    std::optional<SelfSegmentingProfile> profile;
  };
  const std::vector<Case> cases = {
      {ming, SelfSegmentingProfile::Ming},
      {"五笔\n  \t" + ming + "\r\nmore", SelfSegmentingProfile::Ming},
      {"x\n" + ling, SelfSegmentingProfile::Ling},
      {ming + "\n" + ling, std::nullopt},      // both: none
      {"note " + ming, std::nullopt},          // shares its line
      {ming + "x", std::nullopt},
      {"", std::nullopt},
      {"\u3000" + ling + "\u3000", SelfSegmentingProfile::Ling},  // Unicode white space trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(ss::from_description(c.description), c.profile) << c.description;
}

TEST(SelfSegmentingProfile, CutsCodesIntoParts) {
  struct Case {
    SelfSegmentingProfile profile;
    std::string code;
    std::vector<std::string> parts;
  };
  const auto M = SelfSegmentingProfile::Ming;
  const auto L = SelfSegmentingProfile::Ling;
  // A part ends after a vowel or at its full length, five letters under Ming and four under Ling:
  // bcdfgh gives bcdfg + h or bcdf + gh. A separator also completes a part. It is left out of the
  // text but counted in the end, so the b of "ab`" runs from 1 to 3.
  const std::vector<Case> cases = {
      {M, "zhongguo", {"zho 0 3+", "nggu 3 7+", "o 7 8+"}},
      {M, "bcdfgh", {"bcdfg 0 5+", "h 5 6"}},
      {L, "bcdfgh", {"bcdf 0 4+", "gh 4 6"}},
      {M, "abc", {"a 0 1+", "bc 1 3"}},
      {M, "ab`", {"a 0 1+", "b 1 3+"}},
      {M, "a`b", {"a 0 2+", "b 2 3"}},
      {M, "k", {"k 0 1"}},
      {M, "`a", {"none"}},
      {M, "b``a", {"none"}},
      {M, "aB", {"none"}},
      {M, "a1", {"none"}},
      {M, "a\xC3\xA9", {"none"}},
      {M, "", {"none"}},
      {M, std::string(129, 'b'), {"none"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(ss::parts(c.profile, c.code)), c.parts) << c.code;
  // 128 is the longest code accepted: 25 parts of five letters and a last one of three make 26.
  EXPECT_EQ(ss::parts(M, std::string(128, 'b'))->size(), 26u);
}

TEST(SelfSegmentingProfile, GroupedAndPlanFollowTheParts) {
  EXPECT_EQ(ss::grouped(SelfSegmentingProfile::Ming, "zhongguo"), "zho nggu o");
  EXPECT_EQ(ss::grouped(SelfSegmentingProfile::Ming, "ab`c"), "a b c");
  EXPECT_EQ(ss::grouped(SelfSegmentingProfile::Ming, "`"), std::nullopt);
  auto plan = ss::plan(SelfSegmentingProfile::Ling, "ab`cd");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->input, "ab`cd");
  // The ends are offsets into the input with its separator: a ends at 1, b` at 3 and cd at 5.
  EXPECT_EQ(plan->syllable_ends, (std::vector<std::size_t>{1, 3, 5}));
  EXPECT_TRUE(plan->boundaries_only);
  EXPECT_FALSE(plan->lone_initial);
  EXPECT_FALSE(plan->auxiliary);
  EXPECT_FALSE(ss::plan(SelfSegmentingProfile::Ling, "1"));
}

TEST(SelfSegmentingProfile, IndexKeepsTheProfileOfItsDescription) {
  const std::string description = "形码\n" + std::string(ss::kLingMarker) + "\n";
  auto owned = index_fixture::owned("abc", {{"a", "工"}}, description);
  EXPECT_EQ(owned.self_segmenting_profile, SelfSegmentingProfile::Ling);
  auto mapped = index_fixture::mapped("abc", {{"a", "工"}}, description);
  EXPECT_EQ(mapped.self_segmenting_profile, SelfSegmentingProfile::Ling);
  EXPECT_FALSE(index_fixture::owned("abc", {{"a", "工"}}).self_segmenting_profile);
}
