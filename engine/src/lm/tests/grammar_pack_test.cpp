#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "test_support/grammar_pack_writer.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"

namespace vl_engine::grammar {
namespace {

using mapped::GrammarPackInfo;
using test_support::PackBuilder;
using Bytes = std::vector<std::uint8_t>;

std::string decode_error(const Bytes& pack) {
  auto decoded = Grammar::from_pack(pack);
  return decoded ? std::string("accepted") : decoded.error().message;
}

// A header with the id "m" and no terms, ready for the tables.
PackBuilder header() { return PackBuilder::header("m", ""); }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(GrammarPack, DecodesEveryTableWithItsInfo) {
  auto pack = PackBuilder::header("advanced-7", "仅供个人使用")
                  .varint(2)
                  .varint(bigram_key(U'中', U'国')).score(197)
                  .varint(bigram_key(U'国', U'人') - bigram_key(U'中', U'国')).score(-1'000'000)
                  .varint(1)
                  .varint(test_support::pack_trigram_key(U'中', U'国', U'人')).score(1'000'000)
                  .varint(2)
                  .front_coded(0, "中国").varint(2).front_coded(0, "人民").score(-7).front_coded(0, "政府").score(8)
                  .front_coded(3, "文").varint(1).front_coded(0, "a").score(0)
                  .finish();
  auto decoded = Grammar::from_pack(pack);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->info, (GrammarPackInfo{"advanced-7", "仅供个人使用"}));
  const Grammar& g = decoded->grammar;
  EXPECT_EQ(g.entry_count(), 2u + 1u + 3u);
  EXPECT_EQ(g.mapped(), nullptr);
  EXPECT_EQ(g.character_score(U'中', U'国'), 197);
  EXPECT_EQ(g.character_score(U'国', U'人'), -1'000'000);
  EXPECT_EQ(g.character_trigram_score(U'中', U'国', U'人'), 1'000'000);
  EXPECT_EQ(g.word_score("中国", "人民"), -7);
  EXPECT_EQ(g.word_score("中国", "政府"), 8);
  // The second previous word keeps the first one's three bytes: 中 + 文.
  EXPECT_EQ(g.word_score("中文", "a"), 0);
  EXPECT_EQ(g.word_pairs().size(), 2u);
}

TEST(GrammarPack, EmptyTablesGiveAnEmptyGrammar) {
  auto decoded = Grammar::from_pack(header().varint(0).varint(0).varint(0).finish());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->grammar.entry_count(), 0u);
  EXPECT_TRUE(decoded->grammar.bigrams().empty());
  EXPECT_TRUE(decoded->grammar.word_pairs().empty());
}

TEST(GrammarPack, WrittenGrammarDecodesToTheSameLookups) {
  // Over the range threshold, words sharing prefixes inside multi-byte
  // characters, and scores at both limits.
  std::string text;
  for (char32_t a = 0x4E00; a < 0x4E00 + 17; ++a) {
    for (char32_t b = 0x4E00; b < 0x4E00 + 17; ++b) {
      const std::string x = vl_base::to_utf8(a);
      const std::string y = vl_base::to_utf8(b);
      const int score = static_cast<int>((a * 31 + b * 7) % 2'000'001) - 1'000'000;
      text += x + "\t" + y + "\t" + std::to_string(score) + "\n";
      text += x + "\t" + y + "\t" + x + "\t" + std::to_string(-score) + "\n";
    }
  }
  text += "中国\t人民\t-7\n中国\t人\t5\n中\t国人\t1\n中华\t人民\t9\n𠀀\ta\t3\n";
  auto parsed = Grammar::parse(text);
  ASSERT_TRUE(parsed.has_value());
  const GrammarPackInfo info{"id", "terms"};
  auto decoded = Grammar::from_pack(test_support::write_pack(*parsed, info));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->info, info);
  EXPECT_EQ(decoded->grammar.entry_count(), parsed->entry_count());
  ASSERT_EQ(decoded->grammar.bigrams().size(), parsed->bigrams().size());
  for (std::size_t i = 0; i < parsed->bigrams().size(); ++i) {
    EXPECT_EQ(decoded->grammar.bigrams()[i].key, parsed->bigrams()[i].key);
    EXPECT_EQ(decoded->grammar.bigrams()[i].score, parsed->bigrams()[i].score);
  }
  ASSERT_EQ(decoded->grammar.trigrams().size(), parsed->trigrams().size());
  for (std::size_t i = 0; i < parsed->trigrams().size(); ++i) {
    EXPECT_EQ(decoded->grammar.trigrams()[i].key(), parsed->trigrams()[i].key());
    EXPECT_EQ(decoded->grammar.trigrams()[i].score, parsed->trigrams()[i].score);
  }
  EXPECT_EQ(decoded->grammar.word_pairs(), parsed->word_pairs());
  EXPECT_FALSE(decoded->grammar.bigram_ranges().empty());
  EXPECT_EQ(decoded->grammar.character_score(0x4E05, 0x4E07), parsed->character_score(0x4E05, 0x4E07));
}

struct PackCase {
  const char* name;
  Bytes pack;
  std::string message;
};

std::vector<PackCase> edge_cases() {
  const std::string b33 = repeat("字", 33);
  const std::string id129(129, 'i');
  auto one_bigram = [] { return header().varint(1).varint(bigram_key(U'中', U'国')); };
  auto groups = [] { return header().varint(0).varint(0); };
  Bytes forty_four = PackBuilder().raw("VLGPACK1").u32(1).finish();
  Bytes both_wrong = header().varint(0).varint(0).varint(0).finish();
  both_wrong[0] = 'X';
  both_wrong.back() ^= 1;
  Bytes spare = header().varint(0).varint(0).varint(0).byte(0).finish();
  return {
      {"44 bytes", forty_four, "语法数据不完整"},
      {"43 bytes", Bytes(43, 0), "语法压缩包不完整"},
      {"wrong magic and digest", both_wrong, "语法压缩包校验失败，文件已损坏或被改动"},
      {"wrong magic", PackBuilder::header("m", "", 1, "VLGPACK2").varint(0).varint(0).varint(0).finish(),
       "不是Mivora语法压缩包"},
      {"version 0", PackBuilder::header("m", "", 0).varint(0).varint(0).varint(0).finish(),
       "语法压缩包版本过新，请先升级Mivora输入法"},
      {"version 2", PackBuilder::header("m", "", 2).varint(0).varint(0).varint(0).finish(),
       "语法压缩包版本过新，请先升级Mivora输入法"},
      {"id of 0 bytes", PackBuilder::header("").varint(0).varint(0).varint(0).finish(), "模型标识为空或过长"},
      {"id of 129 bytes", PackBuilder::header(id129).varint(0).varint(0).varint(0).finish(), "语法文件头的文字过长"},
      {"terms of 4097 bytes", PackBuilder::header("m", std::string(4097, 't')).finish(), "语法文件头的文字过长"},
      {"id not UTF-8", PackBuilder::header("\xC3").varint(0).varint(0).varint(0).finish(), "语法文件头不是 UTF-8"},
      {"score 1,000,001 (zigzag 2,000,002)", one_bigram().varint(2'000'002).varint(0).varint(0).finish(),
       "语法分数超过安全范围"},
      {"score -1,000,001 (zigzag 2,000,001)", one_bigram().varint(2'000'001).varint(0).varint(0).finish(),
       "语法分数超过安全范围"},
      {"score varint 2^32", one_bigram().varint(std::uint64_t{1} << 32).varint(0).varint(0).finish(), "语法分数越界"},
      {"zero bigram delta",
       header().varint(2).varint(bigram_key(U'中', U'国')).score(1).varint(0).score(1).varint(0).varint(0).finish(),
       "语法压缩包的二元关系没有严格排序"},
      {"bigram key past 2^64-1",
       header().varint(2).varint(bigram_key(0x10FFFF, 0x10FFFF)).score(1).varint(~std::uint64_t{0}).finish(),
       "二元键溢出"},
      {"bigram low half U+D800", header().varint(1).varint(bigram_key(U'中', 0xD800)).score(1).finish(),
       "二元关系里有无效字符"},
      {"zero trigram delta",
       header().varint(0).varint(2).varint(test_support::pack_trigram_key(1, 2, 3)).score(0).varint(0).score(0).finish(),
       "语法压缩包的三元关系没有严格排序"},
      {"trigram key past 2^64-1",
       header().varint(0).varint(2).varint(test_support::pack_trigram_key(1, 2, 3)).score(0).varint(~std::uint64_t{0})
           .finish(),
       "三元键溢出"},
      {"trigram c1 one past U+10FFFF",
       header().varint(0).varint(1).varint(test_support::pack_trigram_key(0x110000, 1, 1)).score(0).finish(),
       "三元关系里有无效字符"},
      {"no next words", groups().varint(1).front_coded(0, "中国").varint(0).finish(), "语法压缩包里有空的词级关系"},
      {"bigram count past 8,000,000", header().varint(8'000'001).finish(), "语法记录数超过安全上限"},
      {"trigram count past what bigrams leave", header().varint(1).varint(bigram_key(1, 1)).score(0).varint(7'999'999 + 1)
                                                    .finish(),
       "语法记录数超过安全上限"},
      {"next words past 8,000,000 in total",
       header().varint(0).varint(0).varint(2).front_coded(0, "a").varint(1).front_coded(0, "b").score(0)
           .front_coded(0, "c").varint(7'999'999 + 1).finish(),
       "语法记录数超过安全上限"},
      {"repeated previous word",
       groups().varint(2).front_coded(0, "中国").varint(1).front_coded(0, "a").score(0)
           .front_coded(6, "").varint(1).front_coded(0, "a").score(0).finish(),
       "语法压缩包的词级关系没有严格排序"},
      {"previous words descending",
       groups().varint(2).front_coded(0, "b").varint(1).front_coded(0, "a").score(0)
           .front_coded(0, "a").varint(1).front_coded(0, "a").score(0).finish(),
       "语法压缩包的词级关系没有严格排序"},
      {"repeated next word",
       groups().varint(1).front_coded(0, "中国").varint(2).front_coded(0, "人民").score(0).front_coded(6, "").score(0)
           .finish(),
       "语法压缩包的词级关系没有严格排序"},
      {"first previous word with a prefix", groups().varint(1).front_coded(1, "a").finish(), "语法记录数超过安全上限"},
      {"suffix of 129 bytes", groups().varint(1).front_coded(0, std::string(129, 'a')).finish(), "语法记录数超过安全上限"},
      {"33-character word", groups().varint(1).front_coded(0, b33).finish(), "词级关系的词为空或过长"},
      {"empty word", groups().varint(1).front_coded(0, "").finish(), "词级关系的词为空或过长"},
      {"word not UTF-8", groups().varint(1).front_coded(0, "\xE4\xB8").finish(), "词级关系不是 UTF-8"},
      {"one spare byte", spare, "语法压缩包末尾有多余字节"},
      {"cut inside the tables", header().varint(3).varint(bigram_key(U'中', U'国')).finish(), "语法数据不完整"},
  };
}

TEST(GrammarPack, RefusesEachBrokenPackWithItsMessage) {
  for (const PackCase& c : edge_cases()) {
    EXPECT_EQ(decode_error(c.pack), c.message) << c.name;
  }
}

TEST(GrammarPack, SizeIsCheckedBeforeAnythingElse) {
  Bytes pack = header().varint(0).varint(0).varint(0).finish();
  pack.resize(mapped::kMaxPackBytes + 1, 0);
  EXPECT_EQ(decode_error(pack), "语法压缩包超过安全上限");
}

TEST(GrammarPack, AcceptsTheLimitsThemselves) {
  const std::string b32 = repeat("字", 32);
  const std::string id128(128, 'i');
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"scores of ±1,000,000",
       header().varint(2).varint(bigram_key(1, 1)).score(1'000'000).varint(1).score(-1'000'000).varint(0).varint(0)
           .finish()},
      {"id of 128 bytes and terms of 4096", PackBuilder::header(id128, std::string(4096, 't')).varint(0).varint(0)
                                               .varint(0).finish()},
      {"32-character words", header().varint(0).varint(0).varint(1).front_coded(0, b32).varint(1).front_coded(0, b32)
                                 .score(0).finish()},
      // The prefix may end inside a character as long as the word is whole.
      {"prefix inside a character",
       header().varint(0).varint(0).varint(2).front_coded(0, "中").varint(1).front_coded(0, "a").score(0)
           .front_coded(2, "\xBE").varint(1).front_coded(0, "a").score(0).finish()},
      {"non-minimal varint", header().byte(0x80).byte(0x00).varint(0).varint(0).finish()},
  };
  for (const auto& [name, pack] : cases) {
    auto decoded = Grammar::from_pack(pack);
    EXPECT_TRUE(decoded.has_value()) << name << ": " << (decoded ? "" : decoded.error().message);
  }
  // 中 is E4 B8 AD; keeping two bytes and adding BE gives 举 (E4 B8 BE).
  auto decoded = Grammar::from_pack(cases[3].second);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->grammar.word_score("举", "a"), 0);
}

TEST(GrammarPack, TenByteVarints) {
  const Bytes nines(9, 0xFF);
  struct Case {
    std::uint8_t last;
    std::optional<std::uint64_t> value;
  };
  for (const Case& c : {Case{0x01, ~std::uint64_t{0}}, Case{0x02, ~std::uint64_t{0} >> 1}, Case{0x81, std::nullopt}}) {
    Bytes bytes = nines;
    bytes.push_back(c.last);
    mapped::PackCursor cursor(bytes, 0);
    auto v = cursor.varint();
    if (c.value) {
      ASSERT_TRUE(v.has_value()) << int(c.last);
      EXPECT_EQ(*v, *c.value);
      EXPECT_TRUE(cursor.at_end());
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().message, "语法数据里的变长整数过长");
    }
  }
  // The same bytes as a bigram delta after key 1: the first overflows, the
  // second lands on 2^63, whose previous half is no character.
  auto with_delta = [&](std::uint8_t last) {
    PackBuilder b = header().varint(2).varint(1).score(0);
    for (std::uint8_t byte : nines) b.byte(byte);
    return b.byte(last).score(0).varint(0).varint(0).finish();
  };
  EXPECT_EQ(decode_error(with_delta(0x01)), "二元键溢出");
  EXPECT_EQ(decode_error(with_delta(0x02)), "二元关系里有无效字符");
  EXPECT_EQ(decode_error(with_delta(0x81)), "语法数据里的变长整数过长");
  mapped::PackCursor short_cursor(nines, 0);
  EXPECT_EQ(short_cursor.varint().error().message, "语法数据不完整");
}

TEST(GrammarPack, CheckInfoAndTrigramKeys) {
  EXPECT_TRUE(mapped::check_info({"m", std::string(4096, 't')}).has_value());
  EXPECT_EQ(mapped::check_info({"", ""}).error().message, "模型标识为空或过长");
  EXPECT_EQ(mapped::check_info({std::string(129, 'i'), ""}).error().message, "模型标识为空或过长");
  EXPECT_EQ(mapped::check_info({"m", std::string(4097, 't')}).error().message, "使用条款过长");

  EXPECT_EQ(mapped::unpack_trigram_key(test_support::pack_trigram_key(U'中', U'国', 0x10FFFF)),
            trigram_key(U'中', U'国', 0x10FFFF));
  EXPECT_EQ(mapped::unpack_trigram_key(test_support::pack_trigram_key(1, 0xDFFF, 1)), std::nullopt);
  EXPECT_EQ(mapped::unpack_trigram_key(test_support::pack_trigram_key(1, 1, 0x110000)), std::nullopt);
}

}  // namespace
}  // namespace vl_engine::grammar
