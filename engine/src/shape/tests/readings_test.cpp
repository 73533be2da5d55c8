#include <gtest/gtest.h>

#include "shape_fixture.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace ss = vl_engine::shape_sentence;
using shape_fixture::Row;
using shape_fixture::table;
using vl_engine::parallel::testing::ParallelismOverride;

namespace {

using Strings = std::vector<std::string>;

// Characters of one sample group: `count` characters that all read
// `reading` and have the main code `code` alone.
struct Group {
  std::string reading;
  std::string code;
  int count;
};

// Single-reading characters built from groups, each character new.
struct Learned {
  ss::MainCodes main;
  ss::OtherCodes others;
  ss::Readings readings;
  char32_t next = 0x4E00;

  explicit Learned(const std::vector<Group>& groups) {
    for (const auto& g : groups) {
      for (int i = 0; i < g.count; ++i) {
        main.emplace(next, g.code);
        readings.emplace(next, Strings{g.reading});
        ++next;
      }
    }
  }
  ss::Phonetics learn() const { return ss::Phonetics::learn(main, others, readings); }
};

std::vector<std::string_view> views(const Strings& list) { return {list.begin(), list.end()}; }

}  // namespace

TEST(ShapeReadings, DistinctReadingsOfSingleCharactersInRowOrderWhateverTheRanges) {
  std::vector<Row> rows = {{"zhong", "中"}, {"zhong", "中"}, {"zhong4", "中"}, {"Zhong", "中"},
                           {"zhongguo", "中国"}, {"chang", "长"}};
  for (int i = 0; i < 40; ++i) rows.push_back({"yi", "一"});
  rows.push_back({"zhang", "长"});
  rows.push_back({"", "空"});
  const auto pinyin = table(rows);
  for (std::size_t threads : {1, 2, 8}) {
    ParallelismOverride count(threads);
    const ss::Readings readings = ss::single_character_readings(pinyin);
    EXPECT_EQ(readings, (ss::Readings{{U'中', Strings{"zhong"}}, {U'长', Strings{"chang", "zhang"}},
                                      {U'一', Strings{"yi"}}}))
        << threads;
  }
}

TEST(ShapeReadings, InitialKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh", "zh"}, {"zhang", "zh"}, {"chi", "ch"}, {"shi", "sh"}, {"z", "z"}, {"zang", "z"}, {"yang", "y"},
      {"w", "w"},   {"a", "∅a"},     {"an", "∅a"},  {"ou", "∅o"},  {"er", "∅e"}, {"", ""},
  };
  for (const auto& [reading, key] : cases) EXPECT_EQ(ss::initial_key(reading), key) << reading;
}

TEST(ShapePhonetics, NothingIsLearnedWithoutSamples) {
  EXPECT_TRUE(Learned({}).learn().learned_nothing());
  EXPECT_TRUE(Learned({}).learn().common_letters.empty());
  // Two readings each: no single-reading character.
  ss::MainCodes main{{U'长', "ta"}};
  ss::Readings readings{{U'长', Strings{"chang", "zhang"}}};
  EXPECT_TRUE(ss::Phonetics::learn(main, {}, readings).learned_nothing());
}

TEST(ShapePhonetics, ASyllableNeedsThreeSamplesAndNinetyPercent) {
  // Ten accepted filler readings of three samples on distinct letters keep
  // the coverage above 70 % whatever happens to the reading under test, and
  // no letter leads the codes of half the characters.
  std::vector<Group> filler;
  for (int i = 0; i < 10; ++i) {
    filler.push_back({"f" + std::string(1, char('a' + i)), std::string(1, char('a' + i)) + "z", 3});
  }
  struct Case {
    std::vector<Group> groups;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{{"ba", "kh", 9}, {"ba", "mn", 1}}, true},    // 10 × 9 ≥ 9 × 10
      {{{"ba", "kh", 8}, {"ba", "mn", 1}}, false},   // 80 < 81
      {{{"ba", "kh", 2}}, false},                     // only two samples
      {{{"ba", "kh", 3}}, true},
  };
  for (const auto& c : cases) {
    auto groups = filler;
    groups.insert(groups.end(), c.groups.begin(), c.groups.end());
    const auto p = Learned(groups).learn();
    EXPECT_EQ(p.syllable_codes.contains("ba"), c.accepted) << c.groups.front().count;
    if (c.accepted) {
      EXPECT_EQ(p.syllable_codes.at("ba"), "kh");
    }
    EXPECT_EQ(p.syllable_codes.at("fa"), "az");
  }
}

TEST(ShapePhonetics, SyllableCodesNeedSeventyPercentCoverage) {
  // 100 samples: accepted readings of ten samples each, the rest in readings
  // of two samples that are never accepted. Codes rotate over many letters.
  auto build = [](int accepted_groups, int accepted_extra) {
    std::vector<Group> groups;
    int covered = 0;
    for (int i = 0; i < accepted_groups; ++i) {
      groups.push_back({"s" + std::to_string(i), std::string(1, char('a' + i)) + "a", 10});
      covered += 10;
    }
    if (accepted_extra) {
      groups.push_back({"extra", "ya", accepted_extra});
      covered += accepted_extra;
    }
    for (int i = 0; covered < 100; ++i) {
      const int count = std::min(2, 100 - covered);
      groups.push_back({"u" + std::to_string(i), std::string(1, char('k' + i % 14)) + "b", count});
      covered += count;
    }
    return Learned(groups).learn();
  };
  const auto seventy = build(7, 0);
  EXPECT_EQ(seventy.syllable_codes.size(), 7U);
  const auto sixty_nine = build(6, 9);
  EXPECT_TRUE(sixty_nine.syllable_codes.empty());
}

TEST(ShapePhonetics, InitialLettersFirstPassNeedsTwentySamplesTheSecondFive) {
  // Three initials of 25 samples each are accepted in the first pass and
  // cover 75 of 103 samples; the second pass then takes b (19) and l (5) but
  // never m (4).
  const std::vector<Group> groups = {{"da", "pa", 25}, {"ga", "qa", 25}, {"ha", "ra", 25},
                                     {"ba", "xa", 19}, {"la", "wa", 5},  {"ma", "va", 4}};
  const auto p = Learned(groups).learn();
  EXPECT_EQ(p.initial_letters, (std::unordered_map<std::string, char32_t>{
                                   {"d", U'p'}, {"g", U'q'}, {"h", U'r'}, {"b", U'x'}, {"l", U'w'}}));
  // Without the first-pass initials covering 70 % nothing is kept.
  const auto weak = Learned({{"da", "pa", 25}, {"ba", "xa", 19}, {"la", "wa", 5}, {"ma", "va", 4}, {"ga", "qa", 1},
                             {"gb", "sa", 1}, {"gc", "ta", 1}, {"gd", "ua", 1}, {"ge", "ya", 1}})
                        .learn();
  EXPECT_TRUE(weak.initial_letters.empty());
}

TEST(ShapePhonetics, CommonLettersLeadTheCodesOfMoreThanHalfTheCharacters) {
  // Four single-reading characters; u leads a code of three, k of two.
  ss::MainCodes main{{U'一', "ua"}, {U'二', "ub"}, {U'三', "kc"}, {U'四', "md"}};
  ss::OtherCodes others{{U'三', Strings{"ue"}}, {U'四', Strings{"kf"}}};
  ss::Readings readings{{U'一', Strings{"yi"}}, {U'二', Strings{"er"}}, {U'三', Strings{"san"}},
                        {U'四', Strings{"si"}}};
  const auto p = ss::Phonetics::learn(main, others, readings);
  EXPECT_EQ(p.common_letters, (std::unordered_set<char32_t>{U'u'}));
}

TEST(ShapePhonetics, ChooseFollowsSyllableThenInitialThenCommonLetters) {
  ss::Phonetics syllable;
  syllable.syllable_codes = {{"zhong", "ab"}};
  syllable.initial_letters = {{"zh", U'c'}};
  ss::Phonetics initial;
  initial.initial_letters = {{"zh", U'v'}};
  ss::Phonetics common;
  common.common_letters = {U'u'};
  struct Case {
    const ss::Phonetics* phonetics;
    std::string reading;
    Strings candidates;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {&syllable, "zhong", {"xy", "ab"}, "ab"},
      {&syllable, "zhong", {"xy", "cd"}, "cd"},   // no equal candidate: the initial step decides
      {&initial, "zhong", {"vq", "vk"}, std::nullopt},
      {&initial, "zhong", {"aq", "vk", "vm"}, "vk"},
      {&initial, "zhong", {"aq", "bk"}, std::nullopt},
      {&initial, "an", {"aq", "vk"}, std::nullopt},
      {&common, "an", {"ub", "kx"}, "kx"},
      {&common, "an", {"ub", "kx", "mx"}, std::nullopt},
      {&common, "an", {"kb", "mx"}, std::nullopt},
      {&common, "an", {"ub", "uc"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto candidates = views(c.candidates);
    const auto chosen = c.phonetics->choose(c.reading, candidates);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.reading << " " << c.candidates.front();
    if (!chosen) continue;
    EXPECT_EQ(*chosen, *c.chosen);
    // The answer is one of the candidates' own views, not a copy.
    EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                            [&](std::string_view v) { return v.data() == chosen->data(); }));
  }
}
