#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "grammar_stats.hpp"
#include "velto/engine/grammar.hpp"
#include "word_model.hpp"

namespace vl_grammar_build {
namespace {

TEST(ModelDump, ReadsProbabilitiesAndSortsBigrams) {
  const std::string dump =
      "\\0-gram\\1\n"
      "  12.2  15.9 (0,0)\n"
      "\\1-gram\\2\n"
      "        0   0.693147180559945  -0.000000000000 (0,0)\n"
      "        2   1.000000000000   0.500000000000 (0,0)\n"
      "\\2-gram\\2\n"
      "        2         0   0.100000000000   0.200000000000 (1,1)\n"
      "        0         2   0.300000000000  -0.000000000000 (1,2)\n"
      "\\3-gram\\1\n"
      "        0         2         0   0.400000000000 (1,0)\n";
  auto model = parse_model_dump(dump, 3);
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_NEAR(model->unigrams[0].probability, 0.5, 1e-12);
  EXPECT_NEAR(model->unigrams[0].backoff, 1.0, 1e-12);
  EXPECT_NEAR(model->unigrams[2].probability, std::exp(-1.0), 1e-12);
  EXPECT_NEAR(model->unigrams[2].backoff, std::exp(-0.5), 1e-12);
  EXPECT_EQ(model->unigrams[1].probability, 0.0);
  ASSERT_EQ(model->bigrams.size(), 2u);
  EXPECT_EQ(model->bigrams[0].first, 0u);
  EXPECT_NEAR(model->bigrams[0].probability, std::exp(-0.3), 1e-12);
  EXPECT_EQ(model->bigrams[1].first, 2u);
  EXPECT_NEAR(model->bigrams[1].backoff, std::exp(-0.2), 1e-12);
  ASSERT_EQ(model->trigrams.size(), 1u);
  EXPECT_NEAR(model->trigrams[0].probability, std::exp(-0.4), 1e-12);
}

TEST(ModelDump, RefusesDamagedLines) {
  struct Case {
    std::string dump;
    std::string message;
  };
  for (const Case& c : {
           Case{"\\1-gram\\1\n 3 1.0 0.0 (0,0)\n", "model dump line 2: bad unigram"},  // id past the dictionary
           Case{"\\1-gram\\1\n 1 x 0.0 (0,0)\n", "model dump line 2: bad unigram"},
           Case{"\\2-gram\\1\n 1 2 0.5\n", "model dump line 2: bad bigram"},       // backoff missing
           Case{"\\3-gram\\1\n 1 2 1\n", "model dump line 2: bad trigram"},
           Case{" 1 2 0.5 0.1\n", "model dump line 1: n-gram before any section line"},
           Case{"\\9-gram\\1\n", "model dump line 1: unknown n-gram level"},
       }) {
    auto model = parse_model_dump(c.dump, 3);
    ASSERT_FALSE(model.has_value()) << c.dump;
    EXPECT_EQ(model.error(), c.message);
  }
}

// A small model: "中国" is often followed by "人", "好" by "人民", and
// "美国" by "天", so that after "国" the character "人" depends on the one
// before.
WordModel small_model() {
  WordModel model;
  model.words = {U"", U"中国", U"人", U"中", U"国", U"好", U"人民", U"你好", U"天", U"，", U"美国"};
  const double p[] = {0.1, 0.15, 0.1, 0.05, 0.05, 0.1, 0.1, 0.1, 0.1, 0.05, 0.1};
  for (double v : p) model.unigrams.push_back(Unigram{v, 1.0});
  model.bigrams = {
      {1, 2, 0.6, 1.0},  // 中国 → 人: six times its unigram
      {3, 4, 0.02, 1.0},
      {5, 6, 0.5, 1.0},  // 好 → 人民: five times
      {7, 8, 0.1, 1.0},  // 你好 → 天: no information
      {10, 8, 0.5, 1.0},
  };
  return model;
}

TEST(GrammarStats, WordPairsFollowTheConditionalAndTheLexicon) {
  // "你好" is not in the lexicon; "中" → "国" is two single characters.
  const std::unordered_set<std::string> lexicon = {"中国", "人", "中", "国", "好", "人民", "天"};
  const GrammarRecords records = build_grammar(small_model(), lexicon);
  ASSERT_EQ(records.word_pairs.size(), 2u);
  // 2 · round(32 · log2 6) = 2 · 83 and 2 · round(32 · log2 5) = 2 · 74.
  EXPECT_EQ(records.word_pairs[0].previous, "中国");
  EXPECT_EQ(records.word_pairs[0].next, "人");
  EXPECT_EQ(records.word_pairs[0].score, 166);
  EXPECT_EQ(records.word_pairs[1].previous, "好");
  EXPECT_EQ(records.word_pairs[1].next, "人民");
  EXPECT_EQ(records.word_pairs[1].score, 148);

  // With "你好" in the lexicon its pair still scores 0 and is pruned.
  auto wide = lexicon;
  wide.insert("你好");
  EXPECT_EQ(build_grammar(small_model(), wide).word_pairs.size(), 2u);
}

TEST(GrammarStats, CharacterEntriesCarryWordAndJunctionEvidence) {
  const GrammarRecords records = build_grammar(small_model(), {});
  auto bigram = [&](char32_t a, char32_t b) -> std::optional<std::int32_t> {
    for (const auto& e : records.bigrams) {
      if (e.previous == a && e.next == b) return e.score;
    }
    return std::nullopt;
  };
  auto trigram = [&](char32_t a, char32_t b, char32_t c) -> std::optional<std::int32_t> {
    for (const auto& e : records.trigrams) {
      if (e.first == a && e.second == b && e.third == c) return e.score;
    }
    return std::nullopt;
  };
  EXPECT_GT(bigram(U'中', U'国').value_or(0), 0);  // inside 中国
  EXPECT_GT(bigram(U'国', U'人').value_or(0), 0);  // the explicit 中国 → 人
  EXPECT_GT(bigram(U'好', U'人').value_or(0), 0);  // the explicit 好 → 人民
  EXPECT_GT(trigram(U'中', U'国', U'人').value_or(0), 0);
  // Punctuation breaks the text: it never enters a character entry.
  for (const auto& e : records.bigrams) {
    EXPECT_NE(e.previous, U'，');
    EXPECT_NE(e.next, U'，');
  }
  // Every kept entry is at least 16 away from 0, and tables come sorted.
  for (const auto& e : records.bigrams) EXPECT_GE(std::abs(e.score), 16);
  for (const auto& e : records.trigrams) EXPECT_GE(std::abs(e.score), 16);
  for (std::size_t i = 1; i < records.bigrams.size(); ++i) {
    const auto& a = records.bigrams[i - 1];
    const auto& b = records.bigrams[i];
    EXPECT_TRUE(a.previous < b.previous || (a.previous == b.previous && a.next < b.next));
  }

  // A mass floor above every entry leaves nothing.
  BuildOptions strict;
  strict.min_mass = 1.0;
  const GrammarRecords none = build_grammar(small_model(), {"中国", "人"}, strict);
  EXPECT_TRUE(none.bigrams.empty());
  EXPECT_TRUE(none.trigrams.empty());
  EXPECT_TRUE(none.word_pairs.empty());
}

TEST(GrammarStats, CharacterScoresFollowTheConditionalOverTheMarginal) {
  // Words 中国人, 美国 and 人, each a third of the word positions, drawn
  // independently (no n-grams beyond unigrams, back-off weight 1). Per word
  // position the text holds 2 characters: 中 1/3, 国 2/3, 人 2/3, 美 1/3.
  // Worked out by hand from the character text this model generates:
  //   中→国: P(国|中) = 1,   P(国) = 1/3: 32·log2 3   = 50.7 → 51
  //   国→人: P(人|国) = 2/3, P(人) = 1/3: 32·log2 2   = 32
  //   人→美: P(美|人) = 1/3, P(美) = 1/6: 32·log2 2   = 32
  //   国→中: P(中|国) = 1/6, P(中) = 1/6: 0, pruned
  //   中国→人: P(人|中国) = 1, P(人|国) = 2/3: 32·log2 1.5 = 18.7 → 19
  WordModel model;
  model.words = {U"中国人", U"美国", U"人"};
  model.unigrams.assign(3, Unigram{1.0 / 3, 1.0});
  const GrammarRecords records = build_grammar(model, {});
  std::map<std::pair<char32_t, char32_t>, std::int32_t> bigrams;
  for (const auto& e : records.bigrams) bigrams[{e.previous, e.next}] = e.score;
  EXPECT_EQ(bigrams[std::pair(U'中', U'国')], 51);
  EXPECT_EQ(bigrams[std::pair(U'美', U'国')], 51);
  EXPECT_EQ(bigrams[std::pair(U'国', U'人')], 32);
  EXPECT_EQ(bigrams[std::pair(U'人', U'美')], 32);
  EXPECT_FALSE(bigrams.contains(std::pair(U'国', U'中')));
  ASSERT_EQ(records.trigrams.size(), 1u);
  EXPECT_EQ(records.trigrams[0].first, U'中');
  EXPECT_EQ(records.trigrams[0].second, U'国');
  EXPECT_EQ(records.trigrams[0].third, U'人');
  EXPECT_EQ(records.trigrams[0].score, 19);
}

TEST(GrammarStats, RenderedTextParsesBack) {
  const GrammarRecords records = build_grammar(small_model(), {"中国", "人", "好", "人民"});
  const std::string text = render_grammar_text(records, "first note\nsecond note");
  EXPECT_EQ(text.rfind("# first note\n# second note\n", 0), 0u);
  auto grammar = vl_engine::grammar::Grammar::parse(text);
  ASSERT_TRUE(grammar.has_value()) << grammar.error().message() << " line " << grammar.error().line;
  EXPECT_EQ(grammar->entry_count(), records.bigrams.size() + records.trigrams.size() + records.word_pairs.size());
  EXPECT_EQ(grammar->word_score("中国", "人"), 166);
  for (const auto& e : records.trigrams) {
    EXPECT_EQ(grammar->character_trigram_score(e.first, e.second, e.third), e.score);
  }
}

}  // namespace
}  // namespace vl_grammar_build
