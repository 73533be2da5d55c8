// The shape sentence tables and derivation over real data: rime-data-wubi's
// Wubi 86 table and the default pinyin index.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mixed_trie_walk.hpp"
#include "shape_real_data.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace ss = vl_engine::shape_sentence;
using shape_real_data::default_pinyin;
using shape_real_data::wubi86;
using vl_engine::parallel::testing::ParallelismOverride;

// The argument 2 cuts codes to two letters: the mixed trie test below reads 中's code as khk and
// 国's as lgyi, and here they must come out as kh and lg.
TEST(ShapeRealData, Wubi86MainCodesAndExactPrefixes) {
  const auto wubi = wubi86();
  if (!wubi) GTEST_SKIP() << "rime-data-wubi is not installed";
  const auto main = ss::shape_prefix_map(*wubi, 2);
  const std::vector<std::pair<char32_t, std::string>> expected = {
      {U'中', "kh"}, {U'国', "lg"}, {U'你', "wq"}, {U'好', "vb"}};
  for (const auto& [c, code] : expected) {
    ASSERT_TRUE(main.contains(c));
    EXPECT_EQ(main.at(c), code);
  }
  // A character counts as exact when its two-letter prefix is itself one of its codes in the
  // table, so the set is judged against the prefixes in main, not against full codes.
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
  // 长 has more than one reading. Each is searched for by itself, so neither their order nor a
  // further reading in the data can fail the test.
  EXPECT_NE(std::find(chang.begin(), chang.end(), "chang"), chang.end());
  EXPECT_NE(std::find(chang.begin(), chang.end(), "zhang"), chang.end());
}

TEST(ShapeRealData, Wubi86CharCodesSpellEveryMainCodeCharacter) {
  const auto wubi = wubi86();
  if (!wubi) GTEST_SKIP() << "rime-data-wubi is not installed";
  const auto main = ss::shape_prefix_map(*wubi, 2);
  const auto others = ss::shape_prefix_alternatives(*wubi, 2, main);
  const auto readings = ss::single_character_readings(*default_pinyin());
  const auto phonetics = ss::Phonetics::learn(main, others, readings);
  const auto codes = ss::CharCodes::build(main, {}, readings, phonetics);
  // Equal sizes, together with a successful lookup of each main character below, show that the
  // build neither dropped a character nor added one.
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

TEST(ShapeRealData, Wubi86SentenceIndexSpellsWordsWithTwoLettersPerCharacter) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) GTEST_SKIP() << "rime-data-wubi is not installed";
  // The index code is the characters' two-letter codes joined in word order: kh for 中 and lg for 国
  // give khlg, wq for 你 and vb for 好 give wqvb.
  EXPECT_TRUE(sentence->contains("khlg", "中国"));
  EXPECT_TRUE(sentence->contains("wqvb", "你好"));
  // The two samples would survive a derivation that lost most of the lexicon; this floor would
  // not.
  EXPECT_GT(sentence->row_count(), 100'000U);
}

TEST(ShapeRealData, DerivationBytesDoNotDependOnTheThreadCount) {
  const auto wubi = wubi86();
  if (!wubi) GTEST_SKIP() << "rime-data-wubi is not installed";
  // The bytes of the default thread count (one processor under the taskset
  // run of this test) against one and eight workers.
  const std::string& reference = shape_real_data::sentence_image();
  for (std::size_t threads : {1, 8}) {
    // Lives for one pass of the loop, so the override covers a single derivation. Another worker
    // count splits the rows into other ranges and shards, and none of that may show in the bytes.
    ParallelismOverride count(threads);
    const auto image = ss::derive_shape_sentence_vlx(*wubi, *default_pinyin(), 2,
                                                     vl_index_cache::digest(std::string_view("wubi86")));
    ASSERT_TRUE(image.has_value());
    // Comparing with == keeps a failure from printing both whole images, as EXPECT_EQ would.
    EXPECT_TRUE(image->bytes == reference) << threads << " workers";
  }
  // Only the variable's presence counts, so an empty value also turns the check on. It comes after
  // the loop, when this test's overrides have ended and the real processor count shows.
  if (std::getenv("VELTO_EXPECT_ONE_PROCESSOR")) {
    EXPECT_EQ(vl_engine::parallel::available_parallelism(), 1U);
  }
}

TEST(ShapeRealData, Wubi86MixedTrieHoldsTheSentenceWords) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) GTEST_SKIP() << "rime-data-wubi is not installed";
  const auto lexicon = vl_engine::shape_mixed::ShapeMixedLexicon::build(sentence, *wubi86());
  // The trie keeps codes longer than two letters beside the sentence words: khk here, although the
  // sentence index spells 中 as kh.
  EXPECT_EQ(lexicon.flat.code_texts(U'中'), (std::vector<std::string_view>{"khk"}));
  EXPECT_EQ(lexicon.flat.code_texts(U'国'), (std::vector<std::string_view>{"lgyi"}));
  // The root is used as an array index just below, so a missing one must end the test here.
  ASSERT_NE(lexicon.flat.root(U'中'), vl_engine::shape_mixed::kNone);
  std::uint32_t guo = vl_engine::shape_mixed::kNone;
  // Children form a linked list: child is the first, sibling the next, and kNone ends it. The node
  // for 中国 is therefore the child 国 under the root of 中.
  for (std::uint32_t c = lexicon.nodes[lexicon.flat.root(U'中')].child; c != vl_engine::shape_mixed::kNone;
       c = lexicon.nodes[c].sibling) {
    if (lexicon.nodes[c].ch == U'国') guo = c;
  }
  ASSERT_NE(guo, vl_engine::shape_mixed::kNone);
  // A node's entry is a row number of the sentence index, so the trie is only meaningful together
  // with the index it was built from.
  const auto row = sentence->entry(lexicon.nodes[guo].entry);
  EXPECT_EQ(row.code, "khlg");
  EXPECT_EQ(row.word, "中国");
  EXPECT_TRUE(mixed_trie_walk::invariants_hold(lexicon.nodes, sentence->row_count()));
  EXPECT_GT(lexicon.nodes.size(), 100'000U);
  EXPECT_FALSE(lexicon.flat.wide_lists.empty());
}

TEST(ShapeRealData, Wubi86MixedLexiconComesBackFromItsCacheUnchanged) {
  const auto sentence = shape_real_data::sentence_index();
  if (!sentence) GTEST_SKIP() << "rime-data-wubi is not installed";
  using vl_engine::shape_mixed::ShapeMixedLexicon;
  const auto path = index_fixture::scratch_file("wubi86-mixed").replace_extension("bin");
  ::testing::internal::CaptureStderr();
  // Standard error is captured over both calls, so a message from either fails the test even if
  // the lexicon it returns is right.
  const ShapeMixedLexicon built = ShapeMixedLexicon::load_or_build_cached(sentence, *wubi86(), path);
  const ShapeMixedLexicon loaded = ShapeMixedLexicon::load_or_build_cached(sentence, *wubi86(), path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Both read the file in place: the first writes it and reads it back.
  EXPECT_TRUE(built.nodes.is_mapped());
  EXPECT_TRUE(loaded.nodes.is_mapped());
  EXPECT_TRUE(loaded.flat.code_refs.is_mapped());
  // Built in memory without the cache file, as the reference for all comparisons that follow.
  const ShapeMixedLexicon fresh = ShapeMixedLexicon::build(sentence, *wubi86());
  EXPECT_FALSE(fresh.nodes.is_mapped());
  EXPECT_EQ(loaded.nodes, fresh.nodes);
  EXPECT_EQ(loaded.index, fresh.index);
  EXPECT_TRUE(loaded.flat == fresh.flat);
  // Shows that the equality above also compared wide lists with content, not two empty ones.
  EXPECT_FALSE(loaded.flat.wide_lists.empty());
  // The mapped lexicon answers queries as the built one, row for row.
  for (std::string_view input : {"khlg", "wqvbkhlg", "khlgyi", "wqiyvb", "tadd", "khkg", "yygk", "g"}) {
    const auto a = loaded.query(input, {});
    const auto b = fresh.query(input, {});
    // The loop reads the same row numbers from both results, so unequal counts must stop the test
    // first.
    ASSERT_EQ(a->row_count(), b->row_count()) << input;
    for (std::uint64_t row = 0; row < a->row_count(); ++row) {
      const auto x = a->entry(row);
      const auto y = b->entry(row);
      EXPECT_TRUE(x.code == y.code && x.word == y.word && x.weight == y.weight) << input << " row " << row;
    }
    // Kept beside the rows, so the row comparison alone would miss a difference here.
    EXPECT_EQ(a->sentence_adjustments, b->sentence_adjustments) << input;
  }
}
