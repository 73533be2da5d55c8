// The per-character tables over real data: rime-data-wubi's Wubi 86 table
// and the default pinyin index.
#include <gtest/gtest.h>

#include "../../composition/tests/rime_shape_table.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace ss = vl_engine::shape_sentence;

namespace {

std::shared_ptr<const vl_engine::index::Index> default_pinyin() {
  static const auto index = [] {
    auto mapped = vl_index_cache::MappedIndex::open_deployed(VELTO_DEFAULT_PINYIN_VLX);
    return std::make_shared<const vl_engine::index::Index>(
        vl_engine::index::Index::from_mapped_exact_queries(std::move(mapped.value())));
  }();
  return index;
}

}  // namespace

TEST(ShapeRealData, Wubi86MainCodesAndExactPrefixes) {
  const auto wubi = rime_shape_table::wubi86();
  if (!wubi) GTEST_SKIP() << "rime-data-wubi is not installed";
  const auto main = ss::shape_prefix_map(*wubi, 2);
  const std::vector<std::pair<char32_t, std::string>> expected = {
      {U'中', "kh"}, {U'国', "lg"}, {U'你', "wq"}, {U'好', "vb"}};
  for (const auto& [c, code] : expected) {
    ASSERT_TRUE(main.contains(c));
    EXPECT_EQ(main.at(c), code);
  }
  const auto exact = ss::shape_exact_prefix_characters(*wubi, main);
  EXPECT_TRUE(exact.contains(U'中'));   // 中 has the two-letter code kh
  EXPECT_FALSE(exact.contains(U'国'));  // 国's short code is l
}

TEST(ShapeRealData, DefaultPinyinReadings) {
  const auto readings = ss::single_character_readings(*default_pinyin());
  ASSERT_TRUE(readings.contains(U'中'));
  EXPECT_EQ(readings.at(U'中'), (std::vector<std::string>{"zhong"}));
  ASSERT_TRUE(readings.contains(U'长'));
  const auto& chang = readings.at(U'长');
  EXPECT_NE(std::find(chang.begin(), chang.end(), "chang"), chang.end());
  EXPECT_NE(std::find(chang.begin(), chang.end(), "zhang"), chang.end());
}

TEST(ShapeRealData, Wubi86CharCodesSpellEveryMainCodeCharacter) {
  const auto wubi = rime_shape_table::wubi86();
  if (!wubi) GTEST_SKIP() << "rime-data-wubi is not installed";
  const auto main = ss::shape_prefix_map(*wubi, 2);
  const auto others = ss::shape_prefix_alternatives(*wubi, 2, main);
  const auto readings = ss::single_character_readings(*default_pinyin());
  const auto phonetics = ss::Phonetics::learn(main, others, readings);
  const auto codes = ss::CharCodes::build(main, {}, readings, phonetics);
  ASSERT_EQ(codes.infos.size(), main.size());
  for (const auto& [c, code] : main) {
    const auto* info = codes.find(c);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->code, code);
  }
  const auto* zhong = codes.find(U'中');
  ASSERT_NE(zhong, nullptr);
  EXPECT_EQ(std::vector<std::string>(zhong->readings.begin(), zhong->readings.end()),
            (std::vector<std::string>{"zhong"}));
}
