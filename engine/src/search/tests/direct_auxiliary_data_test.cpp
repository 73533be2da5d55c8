// The direct auxiliary decoder on the default pinyin index and grammar:
// toned zrlong keys and natural double pinyin with the built-in Wubi
// auxiliary table, and the incremental driver against the full decode on
// real data.
#include <gtest/gtest.h>

#include <random>

#include "default_data.hpp"
#include "direct_auxiliary_fixture.hpp"
#include "velto/pinyin_learning/auxiliary_table.hpp"

namespace {

using namespace direct_fixture;

std::shared_ptr<const vl_engine::index::Index> default_index() {
  return {&default_data::pinyin_index(), [](const vl_engine::index::Index*) {}};
}

std::shared_ptr<const QueryCodeAdapter> zrlong() {
  return std::make_shared<const QueryCodeAdapter>(std::make_shared<const vl_pinyin_learning::PinyinLearningMapper>(
      vl_pinyin_learning::PinyinLearningMapper::for_decoder(vl_pinyin_learning::DoublePinyinDecoder::toned(
          "zrlong", vl_pinyin_learning::TonedSource::builtin(false)))));
}

std::shared_ptr<const vl_engine::query::AuxiliaryMatcher> wubi() {
  auto table = vl_pinyin_learning::pinyin_auxiliary::builtin_table(vl_config::PinyinAuxiliaryTable::wubi_first_two);
  if (!table) throw std::runtime_error(table.error().display());
  return vl_engine::query::auxiliary_code_table(*table);
}

Decoder real(std::shared_ptr<const QueryCodeAdapter> adapter, bool with_wubi) {
  Decoder d;
  d.index = default_index();
  d.adapter = std::move(adapter);
  if (with_wubi) d.table = wubi();
  d.grammar = default_data::grammar();
  return d;
}

TEST(DirectDefaultData, ZrlongTypesNihao) {
  Decoder d = real(zrlong(), false);
  const auto paths = d.decode("nghx");
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front().text, "你好");
  EXPECT_EQ(paths.front().code, "nihao");
  EXPECT_EQ(paths.front().grouped("nghx"), "ng hx");
  const auto prefixes = da::toned_prefixes("nghx", *d.index, *d.adapter, false, d.sounds);
  ASSERT_FALSE(prefixes.empty());
  EXPECT_EQ(prefixes.front().word, "你好");
  EXPECT_EQ(prefixes.front().consumed, 4u);
}

TEST(DirectDefaultData, NaturalWithWubiLetters) {
  Decoder d = real(layout("morla-double-natural.vlx"), true);
  const auto paths = d.decode("niwqhk");
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front().text, "你好");
  EXPECT_EQ(paths.front().input_ends, (std::vector<std::size_t>{4, 6}));
  EXPECT_EQ(paths.front().grouped("niwqhk"), "niwq hk");
  const auto only = d.decode("niwq");
  ASSERT_FALSE(only.empty());
  EXPECT_EQ(only.front().text, "你");
}

// The two real layouts typed at random: natural double pinyin with Wubi
// letters, and a layout without them; keys are those real words use.
struct LayoutCase {
  std::shared_ptr<const QueryCodeAdapter> adapter;
  bool wubi;
  std::string keys;
};

std::vector<LayoutCase> layout_cases() {
  return {
      {layout("morla-double-natural.vlx"), true, "nihkwqvbdeuiwojsgo"},
      {zrlong(), false, "nghxwojfdezivsgo"},
  };
}

// Typing and deleting realistic keys: the incremental answers are the full
// decode's.
TEST(DirectDefaultData, IncrementalAnswersEqualTheFullDecode) {
  for (const LayoutCase& c : layout_cases()) {
    Decoder d = real(c.adapter, c.wubi);
    std::mt19937 random(85);
    std::string input;
    for (int step = 0; step < 200; ++step) {
      if (random() % 3 != 0 && input.size() < 12) {
        input.push_back(c.keys[random() % c.keys.size()]);
      } else if (!input.empty()) {
        input.pop_back();
      }
      if (input.empty()) continue;
      ASSERT_EQ(d.decode(input), d.uncached(input)) << input;
    }
  }
}

// Keys typed, taken back, replaced in the middle, and the all-characters
// flag switched, through one workspace and one code rows cache: every
// answer is the full decode's.
TEST(DirectDefaultData, EditedInputsEqualTheFullDecode) {
  for (const LayoutCase& c : layout_cases()) {
    Decoder d = real(c.adapter, c.wubi);
    std::mt19937 random(86);
    std::string input;
    bool all = false;
    for (int step = 0; step < 160; ++step) {
      const auto roll = random() % 10;
      if (roll < 5 && input.size() < 14) {
        input.push_back(c.keys[random() % c.keys.size()]);
      } else if (roll < 7 && !input.empty()) {
        input.pop_back();
      } else if (roll < 9 && !input.empty()) {
        input[random() % input.size()] = c.keys[random() % c.keys.size()];
      } else {
        all = !all;
      }
      if (input.empty()) continue;
      ASSERT_EQ(d.decode(input, all), d.uncached(input, all)) << input << (all ? " (all characters)" : "");
    }
  }
}

}  // namespace

namespace {

// Typing, deleting and retyping zrlong keys, and switching the
// all-characters flag now and then: the toned prefixes searched through one
// kept workspace are those of a search from scratch.
TEST(DirectDefaultData, TonedPrefixesThroughAWorkspaceEqualAFreshSearch) {
  Decoder d = real(zrlong(), false);
  const std::string keys = "nghxwojfdezivsgoml";
  da::TonedPrefixWorkspace workspace;
  std::mt19937 random(64);
  std::string input;
  bool all = false;
  std::size_t answered = 0;
  for (int step = 0; step < 300; ++step) {
    const auto roll = random() % 8;
    if (roll < 5 && input.size() < 16) {
      input.push_back(keys[random() % keys.size()]);
    } else if (roll < 7 && !input.empty()) {
      input.pop_back();
    } else if (roll == 7) {
      all = !all;
    }
    da::SoundsCache fresh_sounds;
    const auto fresh = da::toned_prefixes(input, *d.index, *d.adapter, all, fresh_sounds);
    ASSERT_EQ(da::toned_prefixes(input, *d.index, *d.adapter, all, d.sounds, workspace), fresh)
        << input << (all ? " (all characters)" : "");
    if (!fresh.empty() && input.size() >= 4) ++answered;
  }
  EXPECT_GE(answered, 50u) << "the inputs spell words";
}

}  // namespace
