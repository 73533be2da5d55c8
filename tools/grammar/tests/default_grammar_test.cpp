// Checks over the default grammar that the build derives from
// sunpinyin-data (built into the build tree before this test runs).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "velto/base/io.hpp"
#include "velto/engine/grammar.hpp"

namespace {

using vl_engine::grammar::Grammar;

const Grammar& default_grammar() {
  static const Grammar grammar = [] {
    auto text = vl_base::read_file(VELTO_DEFAULT_GRAMMAR, std::uint64_t{1} << 30);
    EXPECT_TRUE(text.has_value());
    if (!text) return Grammar{};
    auto parsed = Grammar::parse(*text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message() << " at line " << parsed.error().line;
    return parsed ? std::move(*parsed) : Grammar{};
  }();
  return grammar;
}

TEST(DefaultGrammar, ParsesWithinTheFormatsLimits) {
  const Grammar& grammar = default_grammar();
  // About two million records; the format allows eight.
  EXPECT_GT(grammar.entry_count(), 1'000'000u);
  EXPECT_LT(grammar.entry_count(), 8'000'000u);
  EXPECT_GT(grammar.bigrams().size(), 100'000u);
  EXPECT_GT(grammar.trigrams().size(), 100'000u);
  std::size_t pairs = 0;
  for (const auto& [previous, nexts] : grammar.word_pairs()) pairs += nexts.size();
  EXPECT_GT(pairs, 100'000u);
  EXPECT_FALSE(grammar.bigram_ranges().empty());
}

TEST(DefaultGrammar, CommonCharacterSequencesScorePositive) {
  const Grammar& grammar = default_grammar();
  EXPECT_GT(grammar.character_score(U'中', U'国'), 0);
  EXPECT_GT(grammar.character_trigram_score(U'中', U'国', U'人'), 0);
  // And a sentence reads better in its own order than reversed.
  EXPECT_GT(grammar.segment_score_with_text(std::nullopt, "", "中国人民"),
            grammar.segment_score_with_text(std::nullopt, "", "民人国中"));
}

TEST(DefaultGrammar, FrequentCollocationsOfTheModelHavePositivePairScores) {
  // The word bigrams of the source model with the highest expected counts
  // among two-word pairs of the pinyin lexicon.
  const Grammar& grammar = default_grammar();
  struct Pair {
    const char* previous;
    const char* next;
  };
  for (const Pair& p : {Pair{"支持", "支持"}, Pair{"谢谢", "楼主"}, Pair{"这个", "帖子"}, Pair{"如果", "没有"},
                        Pair{"我们", "可以"}, Pair{"一个", "问题"}, Pair{"传说", "中的"}}) {
    auto score = grammar.word_score(p.previous, p.next);
    ASSERT_TRUE(score.has_value()) << p.previous << " " << p.next;
    EXPECT_GT(*score, 0) << p.previous << " " << p.next;
    EXPECT_EQ(*score % 2, 0) << "pair scores are stored doubled";
  }
  // Rare words of the lexicon and the model, without any relation.
  EXPECT_FALSE(grammar.word_score("量子", "芭蕾").has_value());
  EXPECT_FALSE(grammar.word_score("芭蕾", "量子").has_value());
}

#if defined(VELTO_GRAMMAR_REBUILD_COMMAND)
TEST(DefaultGrammar, RebuildIsByteIdentical) {
  const char* tmp = std::getenv("VELTO_TEST_TMP");
  const std::filesystem::path dir = tmp ? tmp : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  const std::filesystem::path again = dir / "default-grammar-rebuild.tsv";
  const std::string command = std::string(VELTO_GRAMMAR_REBUILD_COMMAND) + " '" + again.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto first = vl_base::read_file(VELTO_DEFAULT_GRAMMAR, std::uint64_t{1} << 30);
  auto second = vl_base::read_file(again, std::uint64_t{1} << 30);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first == *second);
  std::filesystem::remove(again);
}
#endif

}  // namespace
