// Scoring runs in the innermost loop of the sentence search and must not
// allocate: count every allocation made by this thread while it runs.
#include <gtest/gtest.h>

#include <string>

#include "allocation_count.hpp"
#include "test_support/grammar_pack_writer.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"

namespace vl_engine::grammar {
namespace {

TEST(GrammarAllocation, LookupsAndScoringDoNotAllocate) {
  // Over the range threshold, with word pairs whose words are too long for
  // the short-string buffer, so a stray std::string would allocate.
  std::string text;
  for (char32_t a = 0x4E00; a < 0x4E00 + 20; ++a) {
    for (char32_t b = 0x4E00; b < 0x4E00 + 20; ++b) {
      const std::string x = vl_base::to_utf8(a);
      const std::string y = vl_base::to_utf8(b);
      text += x + "\t" + y + "\t3\n" + x + "\t" + y + "\t" + x + "\t5\n";
    }
  }
  const std::string previous = "中华人民共和国国务院";
  const std::string word = "中华人民共和国成立";
  text += previous + "\t" + word + "\t-7\n";
  auto grammar = Grammar::parse(text);
  ASSERT_TRUE(grammar.has_value());
  ASSERT_GE(grammar->bigrams().size(), 256u);

  const std::string sentence = "丁七万丈三上下";
  std::int64_t sink = 0;
  std::size_t allocations = 0;
  {
    const vl_test::AllocationCount count;
    const auto context = grammar->prepare_context(std::string_view(previous), sentence);
    const auto segment = grammar->prepare_segment(word);
    sink += grammar->score_prepared_context(context, word, segment);
    sink += grammar->segment_score_with_text(std::string_view(previous), sentence, word);
    sink += grammar->character_score(U'丁', U'七') + grammar->character_trigram_score(U'丁', U'七', U'丁');
    sink += grammar->word_score(previous, word).value_or(0);
    sink += PreparedGrammarContextHash{}(context) != 0;
    allocations = count.allocations();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_NE(sink, 0);
}

TEST(GrammarAllocation, MappedLookupsDoNotAllocate) {
  const std::string previous = "中华人民共和国国务院";
  const std::string word = "中华人民共和国成立";
  auto grammar = Grammar::parse("丁\t七\t3\n丁\t七\t丁\t5\n" + previous + "\t" + word + "\t-7\n");
  ASSERT_TRUE(grammar.has_value());
  auto bytes = grammar->to_mapped({"a", ""});
  ASSERT_TRUE(bytes.has_value());
  auto mapped_grammar = mapped::mapped_grammar_from_bytes(std::move(*bytes));
  ASSERT_TRUE(mapped_grammar.has_value());
  const std::string sentence = "丁七万丈三上下";
  std::int64_t sink = 0;
  std::size_t allocations = 0;
  {
    const vl_test::AllocationCount count;
    const auto context = mapped_grammar->prepare_context(std::string_view(previous), sentence);
    sink += mapped_grammar->score_prepared_context(context, word, mapped_grammar->prepare_segment(word));
    sink += mapped_grammar->segment_score_with_text(std::string_view(previous), sentence, word);
    sink += mapped_grammar->character_score(U'丁', U'七') +
            mapped_grammar->character_trigram_score(U'丁', U'七', U'丁');
    sink += mapped_grammar->word_score(previous, "无").value_or(0);
    allocations = count.allocations();
  }
  EXPECT_EQ(allocations, 0u);
  // Twice the word after the sentence (pair −7 halved down to −4, nothing
  // else stored), then 丁七 3 and 丁七丁 5; the pair with 无 is absent.
  EXPECT_EQ(sink, -4 - 4 + 3 + 5);
}

// Counts announced by a pack bound the records, not the memory: a tiny pack
// announcing 8,000,000 records reserves only what its bytes could hold.
TEST(GrammarAllocation, AnnouncedCountsReserveNoMoreThanTheBytesHold) {
  using test_support::PackBuilder;
  const std::vector<std::vector<std::uint8_t>> packs = {
      PackBuilder::header("m").varint(8'000'000).finish(),
      PackBuilder::header("m").varint(0).varint(8'000'000).finish(),
      PackBuilder::header("m").varint(0).varint(0).varint(8'000'000).finish(),
      PackBuilder::header("m").varint(0).varint(0).varint(1).front_coded(0, "a").varint(8'000'000).finish(),
  };
  for (const auto& pack : packs) {
    ASSERT_LE(pack.size(), 64u);
    std::size_t largest = 0;
    auto decoded = [&] {
      const vl_test::AllocationCount count;
      auto result = Grammar::from_pack(pack);
      largest = count.largest();
      return result;
    }();
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, "语法数据不完整");
    EXPECT_LT(largest, 4096u) << pack.size();
  }
}

}  // namespace
}  // namespace vl_engine::grammar
