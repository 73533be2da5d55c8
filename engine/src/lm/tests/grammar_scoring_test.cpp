#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::grammar {
namespace {

Grammar parse_ok(std::string_view text) {
  auto grammar = Grammar::parse(text);
  EXPECT_TRUE(grammar.has_value()) << (grammar ? "" : grammar.error().message()) << " at line "
                                   << (grammar ? 0 : grammar.error().line);
  return grammar ? std::move(*grammar) : Grammar{};
}

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (char32_t c : vl_base::Scalars(text)) out.push_back(c);
  return out;
}

// An independent model of what a grammar should answer, kept in ordered
// maps and scored straight from its definition: every character of the word
// is scored against its predecessor and pre-predecessor in text + word.
struct ReferenceModel {
  std::map<std::pair<char32_t, char32_t>, std::int32_t> bigrams;
  std::map<std::tuple<char32_t, char32_t, char32_t>, std::int32_t> trigrams;
  std::map<std::pair<std::string, std::string>, std::int32_t> pairs;

  std::int64_t score(std::optional<std::string> previous_word, const std::string& text, const std::string& word) const {
    if (word.empty()) return 0;
    std::vector<char32_t> all = characters(text);
    const std::size_t word_start = all.size();
    for (char32_t c : characters(word)) all.push_back(c);
    std::int64_t total = 0;
    for (std::size_t i = word_start; i < all.size(); ++i) {
      if (i >= 1) {
        auto b = bigrams.find({all[i - 1], all[i]});
        if (b != bigrams.end()) total += b->second;
      }
      if (i >= 2) {
        auto t = trigrams.find({all[i - 2], all[i - 1], all[i]});
        if (t != trigrams.end()) total += t->second;
      }
    }
    if (!text.empty() && previous_word) {
      auto p = pairs.find({*previous_word, word});
      if (p != pairs.end()) {
        // floor(s / 2), written without shifts.
        std::int64_t s = p->second;
        total += s >= 0 ? s / 2 : -((-s + 1) / 2);
      }
    }
    return total;
  }
};

TEST(GrammarScoring, PreparedOnePassAndReferenceAgreeOnRandomGrammars) {
  // A small alphabet, so that random texts hit stored entries often; table
  // sizes straddle the 256-entry range threshold.
  const std::vector<std::string> alphabet = {"中", "国", "人", "民", "大", "学", "生", "活", "a", "𠀀"};
  const std::vector<std::string> words = {"中国", "人民", "大学", "学生", "生活", "中", "国人", "a𠀀", "民大学"};
  std::mt19937 rng(20261213);
  auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
  std::uniform_int_distribution<int> score_dist(-50, 50);

  for (int round = 0; round < 40; ++round) {
    ReferenceModel model;
    std::string text;
    const std::size_t bigram_target = 250 + rng() % 51;
    const std::size_t trigram_target = 250 + rng() % 51;
    // Bigrams and trigrams over a 64 × 10 and 16 × 10 × 10 key space, so
    // sizes near 300 are reachable; the extra characters are CJK fillers.
    std::vector<std::string> wide = alphabet;
    for (char32_t c = 0x4E00; wide.size() < 64; ++c) wide.push_back(vl_base::to_utf8(c + 0x100));
    while (model.bigrams.size() < bigram_target) {
      const std::string a = pick(wide);
      const std::string b = pick(alphabet);
      const int s = score_dist(rng);
      model.bigrams[{characters(a)[0], characters(b)[0]}] = s;
      text += a + "\t" + b + "\t" + std::to_string(s) + "\n";
    }
    while (model.trigrams.size() < trigram_target) {
      const std::string a = pick(alphabet);
      const std::string b = pick(alphabet);
      const std::string c = pick(alphabet);
      const int s = score_dist(rng);
      model.trigrams[{characters(a)[0], characters(b)[0], characters(c)[0]}] = s;
      text += a + "\t" + b + "\t" + c + "\t" + std::to_string(s) + "\n";
    }
    for (int i = 0; i < 20; ++i) {
      const std::string u = pick(words);
      const std::string v = pick(words);
      if (characters(u).size() == 1 && characters(v).size() == 1) continue;
      const int s = score_dist(rng);
      model.pairs[{u, v}] = s;
      text += u + "\t" + v + "\t" + std::to_string(s) + "\n";
    }
    const Grammar grammar = parse_ok(text);
    ASSERT_EQ(grammar.bigrams().size(), model.bigrams.size());
    ASSERT_EQ(grammar.trigrams().size(), model.trigrams.size());
    EXPECT_EQ(grammar.bigram_ranges().empty(), model.bigrams.size() < 256);
    EXPECT_EQ(grammar.trigram_ranges().empty(), model.trigrams.size() < 256);

    for (int q = 0; q < 300; ++q) {
      std::string sentence;
      const int text_chars = static_cast<int>(rng() % 4);
      for (int i = 0; i < text_chars; ++i) sentence += pick(alphabet);
      std::string word;
      const int word_kind = static_cast<int>(rng() % 5);
      if (word_kind == 0) {
        word = "";
      } else if (word_kind <= 2) {
        word = pick(words);
      } else {
        for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) word += pick(alphabet);
      }
      std::optional<std::string> previous;
      if (rng() % 3 != 0) previous = pick(words);
      std::optional<std::string_view> previous_view;
      if (previous) previous_view = *previous;

      const auto context = grammar.prepare_context(previous_view, sentence);
      const auto segment = grammar.prepare_segment(word);
      const std::int64_t prepared = grammar.score_prepared_context(context, word, segment);
      const std::int64_t one_pass = grammar.segment_score_with_text(previous_view, sentence, word);
      const std::int64_t expected = model.score(previous, sentence, word);
      ASSERT_EQ(prepared, expected) << "text=" << sentence << " word=" << word << " prev=" << previous.value_or("-");
      ASSERT_EQ(one_pass, expected) << "text=" << sentence << " word=" << word << " prev=" << previous.value_or("-");
    }
  }
}

TEST(GrammarScoring, PairScoreEntersHalvedRoundingDown) {
  struct Case {
    int stored;
    std::int64_t contributes;
  };
  for (const Case& c : {Case{-7, -4}, Case{7, 3}, Case{1, 0}, Case{-1, -1}, Case{0, 0}, Case{-1000000, -500000}}) {
    const Grammar grammar = parse_ok("我们\t中国\t" + std::to_string(c.stored) + "\n");
    EXPECT_EQ(grammar.word_score("我们", "中国"), c.stored);
    const auto context = grammar.prepare_context(std::string_view("我们"), "我们");
    EXPECT_EQ(grammar.score_prepared_context(context, "中国", grammar.prepare_segment("中国")), c.contributes)
        << c.stored;
    EXPECT_EQ(grammar.segment_score_with_text(std::string_view("我们"), "我们", "中国"), c.contributes) << c.stored;
  }
}

TEST(GrammarScoring, EmptyGrammarScoresEverythingZero) {
  const Grammar grammar;
  EXPECT_EQ(grammar.entry_count(), 0u);
  EXPECT_EQ(grammar.character_score(U'中', U'国'), 0);
  EXPECT_EQ(grammar.character_trigram_score(U'中', U'国', U'人'), 0);
  EXPECT_FALSE(grammar.word_score("中国", "人民").has_value());
  const auto context = grammar.prepare_context(std::string_view("中国"), "我爱中国");
  EXPECT_FALSE(context.previous_word.has_value());
  EXPECT_EQ(grammar.score_prepared_context(context, "人民", grammar.prepare_segment("人民")), 0);
  EXPECT_EQ(grammar.segment_score_with_text(std::string_view("中国"), "我爱中国", "人民"), 0);
}

TEST(GrammarScoring, SentenceStartAndEmptyWord) {
  const Grammar grammar = parse_ok(
      "中\t国\t10\n"
      "国\t人\t20\n"
      "中\t国\t人\t300\n"
      "爱\t中\t4000\n"
      "好\t中国人\t50000\n");
  const auto segment = grammar.prepare_segment("中国人");
  EXPECT_EQ(segment.inner_score, 330);
  EXPECT_EQ(segment.first_character, U'中');
  EXPECT_EQ(segment.second_character, U'国');

  // At the start of a sentence only the word's own terms count, even with a
  // known word pair.
  const auto start = grammar.prepare_context(std::string_view("好"), "");
  EXPECT_EQ(start.previous_word, std::optional<std::string_view>("好"));
  EXPECT_EQ(grammar.score_prepared_context(start, "中国人", segment), 330);
  EXPECT_EQ(grammar.segment_score_with_text(std::string_view("好"), "", "中国人"), 330);

  // After text: the boundary bigram and the pair term join in.
  const auto after = grammar.prepare_context(std::string_view("好"), "爱");
  EXPECT_EQ(grammar.score_prepared_context(after, "中国人", segment), 330 + 4000 + 25000);

  // An empty word scores 0 whatever the context.
  EXPECT_EQ(grammar.score_prepared_context(after, "", grammar.prepare_segment("")), 0);
  EXPECT_EQ(grammar.segment_score_with_text(std::string_view("好"), "爱", ""), 0);
  EXPECT_FALSE(grammar.prepare_segment("").first_character.has_value());
}

TEST(GrammarScoring, OneCharacterWordAfterOneCharacterTextUsesNoTrigram) {
  // Trigrams that would match if the text or the word were misread as longer.
  const Grammar grammar = parse_ok(
      "我\t们\t7\n"
      "我\t们\t们\t1000\n"
      "我\t我\t们\t1000\n"
      "我\t们\t9\n");
  EXPECT_EQ(grammar.segment_score_with_text(std::nullopt, "我", "们"), 9);
  const auto context = grammar.prepare_context(std::nullopt, "我");
  EXPECT_FALSE(context.previous_character.has_value());
  EXPECT_EQ(grammar.score_prepared_context(context, "们", grammar.prepare_segment("们")), 9);
}

TEST(GrammarScoring, UnknownPreviousWordGivesTheWordlessContext) {
  const Grammar grammar = parse_ok("中国\t人民\t5\n");
  const PreparedGrammarContextHash hash;
  const auto unknown = grammar.prepare_context(std::string_view("美国"), "我们");
  const auto none = grammar.prepare_context(std::nullopt, "我们");
  EXPECT_EQ(unknown, none);
  EXPECT_EQ(hash(unknown), hash(none));

  // Equal by content, not by address.
  const std::string a = "中国";
  const std::string b = "中国";
  const auto ca = grammar.prepare_context(std::string_view(a), "我们");
  const auto cb = grammar.prepare_context(std::string_view(b), "我们");
  EXPECT_EQ(ca, cb);
  EXPECT_EQ(hash(ca), hash(cb));
  EXPECT_NE(ca, none);
  EXPECT_EQ(ca.last_character, U'们');
  EXPECT_EQ(ca.previous_character, U'我');
}

TEST(GrammarScoring, SingleCharacter) {
  EXPECT_EQ(single_character("中"), U'中');
  EXPECT_EQ(single_character("𠀀"), U'\U00020000');
  EXPECT_EQ(single_character("a"), U'a');
  EXPECT_FALSE(single_character("").has_value());
  EXPECT_FALSE(single_character("中文").has_value());
  EXPECT_FALSE(single_character("\xE4\xB8").has_value());
}

TEST(GrammarScoring, RangeThresholdGivesSameScoresBothSides) {
  // 255 bigrams are searched whole, 256 through the range map; every stored
  // bigram and a miss in each run must come back the same way.
  for (std::size_t count : {255u, 256u}) {
    std::string text;
    std::vector<std::pair<char32_t, char32_t>> keys;
    for (std::size_t i = 0; i < count; ++i) {
      const char32_t a = 0x4E00 + static_cast<char32_t>(i / 16);
      const char32_t b = 0x5000 + static_cast<char32_t>(i % 16) * 2;
      keys.emplace_back(a, b);
      text += vl_base::to_utf8(a) + "\t" + vl_base::to_utf8(b) + "\t" + std::to_string(static_cast<int>(i) - 100) + "\n";
    }
    const Grammar grammar = parse_ok(text);
    EXPECT_EQ(grammar.bigram_ranges().empty(), count < 256) << count;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(grammar.character_score(keys[i].first, keys[i].second), static_cast<int>(i) - 100);
      EXPECT_EQ(grammar.character_score(keys[i].first, keys[i].second + 1), 0);
    }
    EXPECT_EQ(grammar.character_score(0x4DFF, 0x5000), 0);
    EXPECT_EQ(grammar.character_score(0x9FFF, 0x5000), 0);
  }
}

TEST(GrammarScoring, ScoringCountsIntoTheProbeOnlyWhenSwitchedOn) {
  const Grammar grammar = parse_ok("中\t国\t1\n");
  auto tally = [] {
    for (const auto& entry : probe::entries()) {
      if (entry.label == "组句评分") return entry.count;
    }
    return std::uint64_t{0};
  };
  const std::uint64_t before = tally();
  const auto context = grammar.prepare_context(std::nullopt, "中");
  const auto segment = grammar.prepare_segment("国");
  grammar.score_prepared_context(context, "国", segment);
  EXPECT_EQ(tally(), before);

  probe::ENABLED = true;
  grammar.score_prepared_context(context, "国", segment);
  grammar.segment_score_with_text(std::nullopt, "中", "国");
  probe::ENABLED = false;
  EXPECT_EQ(tally(), before + 2);
}

// A stand-in for the mapped tables: answers from fixed values and records
// what it was asked.
class FixedLookups : public MappedLookups {
 public:
  std::optional<std::int32_t> bigram(Character previous, Character next) const noexcept override {
    return previous == U'中' && next == U'国' ? std::optional<std::int32_t>(11) : std::nullopt;
  }
  std::optional<std::int32_t> trigram(Character a, Character b, Character c) const noexcept override {
    return a == U'中' && b == U'国' && c == U'人' ? std::optional<std::int32_t>(100) : std::nullopt;
  }
  // 我们 has one row, 国人.
  std::optional<WordRowRange> word_pairs(std::string_view previous) const noexcept override {
    return previous == "我们" ? std::optional<WordRowRange>(WordRowRange{4, 5}) : std::nullopt;
  }
  std::optional<std::int32_t> next_word_score(WordRowRange rows, std::string_view next) const noexcept override {
    return rows == WordRowRange{4, 5} && next == "国人" ? std::optional<std::int32_t>(-9) : std::nullopt;
  }
  std::expected<mapped::GrammarPackInfo, mapped::GrammarPackError> info() const override {
    return mapped::GrammarPackInfo{"fixed", ""};
  }
};

TEST(GrammarScoring, MappedGrammarDelegatesEveryLookup) {
  const Grammar grammar = Grammar::with_mapped(std::make_shared<FixedLookups>(), 42);
  EXPECT_EQ(grammar.entry_count(), 42u);
  EXPECT_EQ(grammar.character_score(U'中', U'国'), 11);
  EXPECT_EQ(grammar.character_score(U'国', U'中'), 0);
  EXPECT_EQ(grammar.character_trigram_score(U'中', U'国', U'人'), 100);
  EXPECT_EQ(grammar.word_score("我们", "国人"), -9);
  EXPECT_FALSE(grammar.word_score("你们", "国人").has_value());
  const auto context = grammar.prepare_context(std::string_view("我们"), "我们中");
  EXPECT_EQ(context.previous_word, std::optional<std::string_view>("我们"));
  EXPECT_FALSE(grammar.prepare_context(std::string_view("你们"), "中").previous_word.has_value());
  // 中|国人: bigram 中国 11, trigram 中国人 100, pair −9 → −5.
  EXPECT_EQ(grammar.score_prepared_context(context, "国人", grammar.prepare_segment("国人")), 106);
  EXPECT_EQ(grammar.segment_score_with_text(std::string_view("我们"), "我们中", "国人"), 106);
  EXPECT_EQ(grammar.mapped_info(), (mapped::GrammarPackInfo{"fixed", ""}));
  EXPECT_EQ(Grammar{}.mapped_info(), std::nullopt);
}

}  // namespace
}  // namespace vl_engine::grammar
