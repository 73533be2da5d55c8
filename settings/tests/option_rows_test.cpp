// The option tables against the real core: every row names a key the core
// knows, every shown default fits its control, and every choice is a value
// the core stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "velto/base/testing/scratch.hpp"
#include "velto/desktop/config_access.hpp"
#include "velto/desktop/session.hpp"
#include "velto/settings/option_pages.hpp"

namespace {

namespace fs = std::filesystem;

// The tests that write pass different names, "choices" and "spins", so neither works on values the
// other has stored.
fs::path freshRoot(const std::string& name) { return vl_base::testing::scratch_dir("settings-rows", name); }

// The span borrows the page's own array, so a pointer to one of its rows outlives the span. The
// spin list and the find lambda below keep such pointers.
std::span<const velto::Setting> rowsOf(const velto::SettingsPage& page) { return {page.rows, page.count}; }

// The titles fix the order as well as the names, since the last test picks pages by position. The
// counts add up as 2 + 7 + 25 + 28 + 11 + 6 + 16 + 4 + 4 = 103.
TEST(OptionRows, NinePagesOf103RowsInTheirOrder) {
  const char* titles[] = {"输入模式", "候选设置", "拼音", "形码", "选词与翻页", "查找与容错", "快捷键", "输入行为", "标点与符号"};
  const std::uint64_t counts[] = {2, 7, 25, 28, 11, 6, 16, 4, 4};
  std::uint64_t total = 0;
  // The bound comes from kPages, so both literal arrays need an entry for every page.
  for (std::size_t i = 0; i < std::size(velto::kPages); ++i) {
    EXPECT_STREQ(velto::kPages[i].title, titles[i]);
    EXPECT_EQ(velto::kPages[i].count, counts[i]) << titles[i];
    total += velto::kPages[i].count;
  }
  EXPECT_EQ(total, 103u);
}

TEST(OptionRows, EveryKeyHasADefaultThatItsControlCanShow) {
  for (const velto::SettingsPage& page : velto::kPages) {
    for (const velto::Setting& row : rowsOf(page)) {
      SCOPED_TRACE(std::string(page.title) + " " + row.key);
      const std::optional<std::string> value = velto::configDefault(row.key);
      // This has to stop the test, because the value is dereferenced in every case below that
      // reads it.
      ASSERT_TRUE(value.has_value()) << velto::Session::lastError();
      switch (row.kind) {
        case velto::KindSwitch:
          EXPECT_TRUE(*value == "true" || *value == "false") << *value;
          break;
        case velto::KindSpin: {
          // std::stoi throws when the text does not start with a number, so a default of that sort
          // also fails the test.
          const int number = std::stoi(*value);
          EXPECT_LE(row.min, number);
          EXPECT_GE(row.max, number);
          // Strictly less: with equal bounds the control would have nothing to change.
          EXPECT_LT(row.min, row.max);
          break;
        }
        case velto::KindCombo: {
          // The set drops repeats, so three choices with values a, b, a give size 2 against a
          // count of 3. The same set then tells whether the default is one of the choices.
          std::set<std::string> values;
          for (std::uint64_t i = 0; i < row.count; ++i) values.insert(row.choices[i].value);
          EXPECT_EQ(values.size(), row.count) << "a choice is listed twice";
          EXPECT_TRUE(values.contains(*value)) << *value;
          break;
        }
        case velto::KindEntry:
          EXPECT_EQ(row.choices, nullptr);
          break;
        default:
          // A new kind of control fails here until it gets a case of its own.
          ADD_FAILURE() << "unknown control kind " << row.kind;
      }
      EXPECT_LE(row.scope, 2u);
    }
  }
}

// Each value makes a round trip through configSet and configGet. All of them go into one root, so
// a value is stored on top of those set before it.
TEST(OptionRows, EveryChoiceIsStoredByTheCoreOnAFreshRoot) {
  const std::string root = freshRoot("choices").string();
  for (const velto::SettingsPage& page : velto::kPages) {
    for (const velto::Setting& row : rowsOf(page)) {
      if (row.kind != velto::KindCombo) continue;
      for (std::uint64_t i = 0; i < row.count; ++i) {
        const std::string value = row.choices[i].value;
        SCOPED_TRACE(std::string(row.key) + " = " + value);
        // The custom auxiliary table is only valid with its file named.
        if (value == "custom") {
          ASSERT_TRUE(velto::configSet(root, "pinyin.auxiliary.custom_file", "auxiliary/a.tsv"));
        }
        ASSERT_TRUE(velto::configSet(root, row.key, value)) << velto::Session::lastError();
        EXPECT_EQ(velto::configGet(root, row.key), value);
      }
    }
  }
}

TEST(OptionRows, SpinBoundsAreStoredByTheCore) {
  const std::string root = freshRoot("spins").string();
  // Pointers are collected first because the rows are walked twice, in opposite directions.
  std::vector<const velto::Setting*> spins;
  for (const velto::SettingsPage& page : velto::kPages)
    for (const velto::Setting& row : rowsOf(page))
      if (row.kind == velto::KindSpin) spins.push_back(&row);
  // Highest values in page order, then lowest in reverse: the page sizes
  // grow before the space candidate does and shrink after it.
  auto check = [&](const velto::Setting& row, int value) {
    SCOPED_TRACE(std::string(row.key) + " = " + std::to_string(value));
    // Expectations rather than assertions, so one refused bound does not keep the remaining rows
    // from being tried.
    EXPECT_TRUE(velto::configSet(root, row.key, std::to_string(value))) << velto::Session::lastError();
    EXPECT_EQ(velto::configGet(root, row.key), std::to_string(value));
  };
  for (const velto::Setting* row : spins) check(*row, row->max);
  for (auto it = spins.rbegin(); it != spins.rend(); ++it) check(**it, (*it)->min);
}

// A key may stand on two pages. Three such pairs must agree in scope, while
// candidates.punctuation_commit has a narrower scope on the pinyin page than on the shape page.
TEST(OptionRows, LinkedRowsShareKeyAndScopeWhereTheyShouldAndTheUnlinkedPairDiffers) {
  // Gives the first row with the key, or null when the page has none, so callers check before
  // reading the scope.
  auto find = [](const velto::SettingsPage& page, const char* key) -> const velto::Setting* {
    for (const velto::Setting& row : rowsOf(page))
      if (std::string_view(row.key) == key) return &row;
    return nullptr;
  };
  // Positions 1, 2 and 3 are 候选设置, 拼音 and 形码 in the order the first test fixes.
  const auto& candidates = velto::kPages[1];
  const auto& pinyin = velto::kPages[2];
  const auto& shape = velto::kPages[3];
  for (auto [first, second, key] : {std::tuple{&candidates, &shape, "candidates.page_size"},
                                    std::tuple{&candidates, &pinyin, "pinyin.page_size"},
                                    std::tuple{&candidates, &pinyin, "pinyin.code_display"}}) {
    const velto::Setting* a = find(*first, key);
    const velto::Setting* b = find(*second, key);
    ASSERT_TRUE(a && b) << key;
    EXPECT_EQ(a->scope, b->scope) << key;
  }
  const velto::Setting* pinyinCommit = find(pinyin, "candidates.punctuation_commit");
  const velto::Setting* shapeCommit = find(shape, "candidates.punctuation_commit");
  ASSERT_TRUE(pinyinCommit && shapeCommit);
  EXPECT_EQ(pinyinCommit->scope, velto::ScopePinyin);
  EXPECT_EQ(shapeCommit->scope, velto::ScopeBoth);
}

}  // namespace
