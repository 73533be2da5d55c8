/*
 * Pins down the binary cache form of a grammar: the exact bytes written, what a round trip
 * preserves, which damaged inputs are refused and which unusual ones are accepted. Text goes
 * through parse and to_binary to reach the readers, while FileBuilder assembles bytes directly for
 * layouts that need exact control. The full reader and the compact reader get the same bytes in
 * the damage, limit and repetition tests, because they must agree on what they accept and answer.
 * Writer and reader must be given the same fingerprint, otherwise no grammar comes back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "velto/base/cursor.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"

namespace vl_engine::grammar {
namespace {

using Bytes = std::vector<std::uint8_t>;
// All eight bytes differ, so a change of byte order or a shifted field shows up in the layout
// comparisons.
constexpr std::uint64_t kFingerprint = 0x0123456789ABCDEFULL;

// Hand-written cache files, for layouts the writer never produces.
struct FileBuilder {
  Bytes out;
  // The counts are written as given and never compared with the records appended later, which lets
  // a test announce more or fewer than it supplies. Calls must follow the section order
  // themselves: bigrams, trigrams, then blocks, each followed by its pairs.
  FileBuilder(std::uint64_t entry_count, std::uint64_t b, std::uint64_t t, std::uint64_t p,
              std::uint64_t fingerprint = kFingerprint) {
    // Going through string_view leaves out the literal's terminating zero, so the magic takes
    // exactly 8 bytes and the version starts at offset 8.
    for (char c : std::string_view("VLGRAM01")) out.push_back(static_cast<std::uint8_t>(c));
    vl_base::put_le<std::uint32_t>(out, 1);
    vl_base::put_le<std::uint64_t>(out, fingerprint);
    for (std::uint64_t v : {entry_count, b, t, p}) vl_base::put_le<std::uint64_t>(out, v);
  }
  // A record is 12 bytes: the key, with a in its high 32 bits, then the score. Records are
  // appended in call order, so a valid file needs the caller to pass ascending keys.
  FileBuilder& bigram(char32_t a, char32_t b, std::int32_t score) {
    vl_base::put_le<std::uint64_t>(out, bigram_key(a, b));
    vl_base::put_le<std::int32_t>(out, score);
    return *this;
  }
  // A record is 20 bytes. The key is a 96-bit number stored low half first: b and c, then a
  // widened to 64 bits. The first character therefore weighs most in the sort order although it
  // comes second in the bytes.
  FileBuilder& trigram(char32_t a, char32_t b, char32_t c, std::int32_t score) {
    vl_base::put_le<std::uint64_t>(out, bigram_key(b, c));
    vl_base::put_le<std::uint64_t>(out, a);
    vl_base::put_le<std::int32_t>(out, score);
    return *this;
  }
  // The length prefix counts UTF-8 bytes, not characters: "我们" is written as 6 followed by six
  // bytes.
  FileBuilder& word(std::string_view w) {
    vl_base::put_le<std::uint32_t>(out, static_cast<std::uint32_t>(w.size()));
    out.insert(out.end(), w.begin(), w.end());
    return *this;
  }
  // Opens the entry of one previous word. The announced number of pair() calls should follow
  // directly, unless the mismatch is what the test is about.
  FileBuilder& block(std::string_view previous, std::uint32_t pairs) {
    word(previous);
    vl_base::put_le<std::uint32_t>(out, pairs);
    return *this;
  }
  FileBuilder& pair(std::string_view next, std::int32_t score) {
    word(next);
    vl_base::put_le<std::int32_t>(out, score);
    return *this;
  }
};

// ASSERT macros need a function returning void, so a parse failure is recorded with EXPECT and an
// empty grammar lets the caller carry on.
Grammar parse_ok(std::string_view text) {
  auto grammar = Grammar::parse(text);
  EXPECT_TRUE(grammar.has_value());
  return grammar ? std::move(*grammar) : Grammar{};
}

// Mixes all three kinds of entry with positive and negative scores. 𠀀 lies above U+FFFF, so its
// half of a key needs more than 16 bits, and 我们 has two next words in one block.
const char* const kSample =
    "中\t国\t10\n"
    "国\t人\t-20\n"
    "𠀀\ta\t3\n"
    "中\t国\t人\t300\n"
    "a\t𠀀\t中\t-4\n"
    "我们\t中国\t-7\n"
    "我们\t人民\t8\n"
    "的\t时候\t35\n";

// The header is 8 bytes of magic, 4 of version, 8 of fingerprint and four counts of 8 bytes, 52 in
// all.
TEST(GrammarBinary, EmptyGrammarIsExactlyTheHeader) {
  const Bytes bytes = Grammar{}.to_binary(kFingerprint);
  EXPECT_EQ(bytes, FileBuilder(0, 0, 0, 0).out);
  EXPECT_EQ(bytes.size(), 52u);
  auto back = Grammar::from_binary(bytes, kFingerprint);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->entry_count(), 0u);
  EXPECT_TRUE(back->bigrams().empty());
  EXPECT_TRUE(back->word_pairs().empty());
}

// A round trip would miss a change made alike in writer and reader; comparing with hand-built
// bytes does not.
TEST(GrammarBinary, KnownLayoutOfASmallGrammar) {
  const Grammar grammar = parse_ok("中\t国\t10\n中\t国\t人\t-3\n我们\t中国\t5\n");
  const Bytes expected = FileBuilder(3, 1, 1, 1)
                             .bigram(U'中', U'国', 10)
                             .trigram(U'中', U'国', U'人', -3)
                             .block("我们", 1)
                             .pair("中国", 5)
                             .out;
  EXPECT_EQ(grammar.to_binary(kFingerprint), expected);
}

// Builds a grammar large enough for the range maps (over 256 bigrams and
// trigrams) with many word pairs.
std::string large_text() {
  // The loops add 40 × 12 = 480 bigrams, as many trigrams and as many word pairs, which puts both
  // character tables past the threshold.
  std::string text = kSample;
  for (char32_t a = 0x4E00; a < 0x4E00 + 40; ++a) {
    for (char32_t b = 0x4E00; b < 0x4E00 + 12; ++b) {
      // The cast comes before the subtraction, since char32_t is unsigned and could not go below
      // zero. Scores run from -100 to 100: for a = b = 0x4E00 the remainder is 198, giving bigram
      // 98, trigram -98 and word pair 294.
      const int s = static_cast<int>((a * 31 + b) % 201) - 100;
      text += vl_base::to_utf8(a) + "\t" + vl_base::to_utf8(b) + "\t" + std::to_string(s) + "\n";
      text += vl_base::to_utf8(a) + "\t" + vl_base::to_utf8(b) + "\t" + vl_base::to_utf8(a) + "\t" +
              std::to_string(-s) + "\n";
      text += vl_base::to_utf8(a) + vl_base::to_utf8(b) + "\t" + vl_base::to_utf8(b) + vl_base::to_utf8(a) + "\t" +
              std::to_string(s * 3) + "\n";
    }
  }
  return text;
}

TEST(GrammarBinary, RoundTripAnswersEveryLookupAsTheTextGrammar) {
  for (const std::string& text : {std::string(kSample), large_text()}) {
    const Grammar original = parse_ok(text);
    const Bytes bytes = original.to_binary(kFingerprint);
    auto loaded = Grammar::from_binary(bytes, kFingerprint);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->entry_count(), original.entry_count());
    ASSERT_EQ(loaded->bigrams().size(), original.bigrams().size());
    ASSERT_EQ(loaded->trigrams().size(), original.trigrams().size());
    // The known layout has no section for range maps, so the loaded ones must have been rebuilt
    // from the tables.
    EXPECT_EQ(loaded->bigram_ranges().size(), original.bigram_ranges().size());
    EXPECT_EQ(loaded->trigram_ranges().size(), original.trigram_ranges().size());
    for (const auto& e : original.bigrams()) {
      const char32_t a = static_cast<char32_t>(e.key >> 32);
      const char32_t b = static_cast<char32_t>(e.key);
      EXPECT_EQ(loaded->character_score(a, b), e.score);
      // The neighbouring key may or may not be stored, so the original grammar supplies the
      // expected value. This covers misses as well as hits.
      EXPECT_EQ(loaded->character_score(a, b + 1), original.character_score(a, b + 1));
    }
    for (const auto& e : original.trigrams()) {
      const char32_t b = static_cast<char32_t>(e.low >> 32);
      const char32_t c = static_cast<char32_t>(e.low);
      EXPECT_EQ(loaded->character_trigram_score(e.first, b, c), e.score);
      EXPECT_EQ(loaded->character_trigram_score(e.first, c, b), original.character_trigram_score(e.first, c, b));
    }
    ASSERT_EQ(loaded->word_pairs().size(), original.word_pairs().size());
    for (const auto& [previous, nexts] : original.word_pairs()) {
      for (const auto& [next, score] : nexts) {
        EXPECT_EQ(loaded->word_score(previous, next), score);
        EXPECT_EQ(loaded->segment_score_with_text(std::string_view(previous), previous, next),
                  original.segment_score_with_text(std::string_view(previous), previous, next));
      }
    }
    // Another fingerprint: no grammar.
    EXPECT_FALSE(Grammar::from_binary(bytes, kFingerprint + 1).has_value());
  }
}

// Each case carries a single kind of damage, so a refusal can be traced to one rule. Both readers
// must refuse it; the compact one may not turn damage into a fallback to the full tables.
TEST(GrammarBinary, DamagedFilesAreRefused) {
  const Bytes good = parse_ok(kSample).to_binary(kFingerprint);
  ASSERT_TRUE(Grammar::from_binary(good, kFingerprint).has_value());
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change) {
    Bytes b = good;
    change(b);
    cases.push_back({what, std::move(b)});
  };
  // The offsets used below are low bytes of little-endian header fields: 8 is the version, 28 the
  // bigram count, 44 the block count.
  with("wrong magic", [](Bytes& b) { b[0] = 'X'; });
  with("version 2", [](Bytes& b) { b[8] = 2; });
  with("last byte removed", [](Bytes& b) { b.pop_back(); });
  with("one byte appended", [](Bytes& b) { b.push_back(0); });
  with("header only", [](Bytes& b) { b.resize(52); });
  with("header cut", [](Bytes& b) { b.resize(51); });
  with("magic cut", [](Bytes& b) { b.resize(5); });
  with("one bigram too many declared", [](Bytes& b) { b[28] += 1; });
  with("one block too few declared", [](Bytes& b) { b[44] -= 1; });
  cases.push_back({"empty", {}});
  // 国 is U+56FD and 人 is U+4EBA, so the second key is smaller. Keys must rise strictly: the next
  // case repeats a key with another score and is refused too, unlike repeated words, which are
  // accepted.
  cases.push_back({"bigrams descending", FileBuilder(2, 2, 0, 0).bigram(U'中', U'国', 1).bigram(U'中', U'人', 1).out});
  cases.push_back({"bigram repeated", FileBuilder(2, 2, 0, 0).bigram(U'中', U'国', 1).bigram(U'中', U'国', 2).out});
  cases.push_back({"trigram keys equal",
                   FileBuilder(2, 0, 2, 0).trigram(U'中', U'国', U'人', 1).trigram(U'中', U'国', U'人', 1).out});
  // The low halves ascend here, from a,a to z,z, so a check that compared only them would let this
  // through.
  cases.push_back({"trigrams descending in the high half",
                   FileBuilder(2, 0, 2, 0).trigram(U'国', U'a', U'a', 1).trigram(U'中', U'z', U'z', 1).out});
  // Bits 96-127 of a trigram key are always zero; an entry with one set
  // can never be looked up, and its (first, second) run would shadow the
  // real run of the same low 32 bits in the range map.
  cases.push_back({"trigram key wider than 96 bits", [] {
                     Bytes b = FileBuilder(1, 0, 1, 0).out;
                     vl_base::put_le<std::uint64_t>(b, bigram_key(U'国', U'人'));
                     vl_base::put_le<std::uint64_t>(b, (std::uint64_t{1} << 32) | U'中');
                     vl_base::put_le<std::int32_t>(b, 1);
                     return b;
                   }()});
  // E4 B8 is the start of a three-byte sequence without its last byte; FF in the next case occurs
  // nowhere in UTF-8.
  cases.push_back({"previous word not UTF-8", FileBuilder(0, 0, 0, 1).block("\xE4\xB8", 0).out});
  cases.push_back({"next word not UTF-8", FileBuilder(0, 0, 0, 1).block("我们", 1).pair("\xFF", 1).out});
  cases.push_back({"word runs past the end", [] {
                     Bytes b = FileBuilder(0, 0, 0, 1).out;
                     vl_base::put_le<std::uint32_t>(b, 1000);
                     b.insert(b.end(), {'a', 'b'});
                     return b;
                   }()});
  cases.push_back({"pair count past the end", FileBuilder(0, 0, 0, 1).block("我们", 3).pair("中国", 1).out});
  cases.push_back({"score cut", [] {
                     Bytes b = FileBuilder(0, 0, 0, 1).block("我们", 1).pair("中国", 1).out;
                     b.pop_back();
                     return b;
                   }()});
  for (const Case& c : cases) {
    EXPECT_FALSE(Grammar::from_binary(c.bytes, kFingerprint).has_value()) << c.what;
    EXPECT_FALSE(Grammar::from_binary_compact(c.bytes, kFingerprint).has_value()) << c.what << " (compact)";
  }
  // The unchanged bytes must load, otherwise the compact refusals above would prove nothing.
  ASSERT_TRUE(Grammar::from_binary_compact(good, kFingerprint).has_value());
  EXPECT_FALSE(Grammar::from_binary_compact(good, kFingerprint + 1).has_value());
}

TEST(GrammarBinary, HugeDeclaredCountsAreRefusedBeforeAllocating) {
  // With ASan, an attempt to reserve 2^60 records aborts the test.
  for (int section = 0; section < 3; ++section) {
    // At 20 bytes per trigram, 2^60 records come to more than 64 bits can hold, so a size check
    // that simply multiplies would wrap.
    const std::uint64_t huge = std::uint64_t{1} << 60;
    Bytes bytes = FileBuilder(0, section == 0 ? huge : 0, section == 1 ? huge : 0, section == 2 ? huge : 0).out;
    // The 48 bytes after the header hold at most four bigrams or two trigrams, far below the
    // announced count.
    bytes.resize(100, 0);
    EXPECT_FALSE(Grammar::from_binary(bytes, kFingerprint).has_value()) << section;
    EXPECT_FALSE(Grammar::from_binary_compact(bytes, kFingerprint).has_value()) << section;
  }
  // The same for a pair count inside a block.
  Bytes block = FileBuilder(0, 0, 0, 1).block("我们", 0xFFFFFFFFu).out;
  // Header and block opening take 66 bytes, leaving 54 zeros. A pair needs at least 8 bytes, so no
  // more than six could fit.
  block.resize(120, 0);
  EXPECT_FALSE(Grammar::from_binary(block, kFingerprint).has_value());
  EXPECT_FALSE(Grammar::from_binary_compact(block, kFingerprint).has_value());
}

TEST(GrammarBinary, ReaderTakesWhatTheWriterNeverWrites) {
  // Repeated words, an empty block, and an entry count that does not match
  // the tables: all accepted as the format allows. The long block repeats a
  // word too.
  FileBuilder file(999, 1, 0, 6);
  file.bigram(U'中', U'国', 4)
      .block("我们", 2)
      .pair("中国", 1)
      .pair("中国", 2)  // a repeated next word replaces the score
      .block("他们", 1)
      .pair("人民", 5)
      .block("他们", 1)  // a repeated previous word replaces the whole block
      .pair("学生", 6)
      .block("大家", 0)
      .block("一个", 12);
  // Eleven distinct words plus the repeated 词3 make up the 12 announced pairs.
  for (int i = 0; i < 11; ++i) file.pair("词" + std::to_string(i), i);
  file.pair("词3", 33).block("我们", 1).pair("学生", 7);  // "我们" again, now after a long block
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    auto grammar =
        compact ? Grammar::from_binary_compact(file.out, kFingerprint) : Grammar::from_binary(file.out, kFingerprint);
    ASSERT_TRUE(grammar.has_value());
    // Shows that the compact form really was kept; after a fallback, the second pass would only
    // repeat the first.
    EXPECT_EQ(grammar->mapped() != nullptr, compact);
    EXPECT_EQ(grammar->entry_count(), 999u);
    EXPECT_EQ(grammar->character_score(U'中', U'国'), 4);
    // The last "我们" block holds only 学生, so 中国 from the first block must be gone rather than
    // merged in.
    EXPECT_FALSE(grammar->word_score("我们", "中国").has_value());
    EXPECT_EQ(grammar->word_score("我们", "学生"), 7);
    EXPECT_FALSE(grammar->word_score("他们", "人民").has_value());
    EXPECT_EQ(grammar->word_score("他们", "学生"), 6);
    EXPECT_EQ(grammar->word_score("一个", "词3"), 33);
    EXPECT_EQ(grammar->word_score("一个", "词10"), 10);
    EXPECT_FALSE(grammar->word_score("一个", "词11").has_value());
    // A block without pairs makes its word a known previous word, yet no pair
    // scores.
    EXPECT_EQ(grammar->prepare_context(std::string_view("大家"), "大家").previous_word,
              std::optional<std::string_view>("大家"));
    EXPECT_FALSE(grammar->word_score("大家", "好").has_value());
    EXPECT_FALSE(grammar->prepare_context(std::string_view("你们"), "大家").previous_word.has_value());
  }
  // The first "我们" block alone: its later pair wins.
  const Bytes short_block = FileBuilder(0, 0, 0, 1).block("我们", 2).pair("中国", 1).pair("中国", 2).out;
  EXPECT_EQ(Grammar::from_binary_compact(short_block, kFingerprint)->word_score("我们", "中国"), 2);
}

// What the compact form cannot hold is read into the full tables; the
// answers are the same either way, and the limits themselves still fit.
TEST(GrammarBinary, CompactReaderFallsBackWhereTheFormEnds) {
  // Yields n + 1 distinct words, since 前 differs from every next word. Scores stay below 100, so
  // only the number of words can decide whether the compact form fits.
  auto many_words = [](std::size_t n) {
    FileBuilder file(0, 0, 0, 1);
    file.block("前", static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) file.pair("w" + std::to_string(i), static_cast<std::int32_t>(i % 100));
    return file.out;
  };
  // The compact flag says whether the mapped form is expected; where it is false, loading must
  // still succeed through the full tables.
  const struct {
    const char* what;
    Bytes bytes;
    bool compact;
  } cases[] = {
      {"scores at the 16-bit limits",
       FileBuilder(2, 2, 0, 1).bigram(U'中', U'人', -32768).bigram(U'中', U'国', 32767).block("我们", 1).pair("中国", -32768).out,
       true},
      {"bigram score over 16 bits", FileBuilder(1, 1, 0, 0).bigram(U'中', U'国', 32768).out, false},
      {"trigram score under 16 bits", FileBuilder(1, 0, 1, 0).trigram(U'中', U'国', U'人', -32769).out, false},
      {"pair score over 16 bits", FileBuilder(1, 0, 0, 1).block("我们", 1).pair("中国", 1'000'000).out, false},
      {"key half beyond Unicode", FileBuilder(1, 1, 0, 0).bigram(U'中', 0x110000, 5).out, false},
      {"65,534 next words and the previous one", many_words(65534), true},
      {"65,535 next words and the previous one", many_words(65535), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto full = Grammar::from_binary(c.bytes, kFingerprint);
    auto compact = Grammar::from_binary_compact(c.bytes, kFingerprint);
    ASSERT_TRUE(full.has_value());
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(compact->mapped() != nullptr, c.compact);
    // The full grammar supplies the entries to ask for, so the same loops work whether or not the
    // compact reader fell back.
    for (const auto& e : full->bigrams()) {
      EXPECT_EQ(compact->character_score(static_cast<char32_t>(e.key >> 32), static_cast<char32_t>(e.key)), e.score);
    }
    for (const auto& e : full->trigrams()) {
      EXPECT_EQ(compact->character_trigram_score(e.first, static_cast<char32_t>(e.low >> 32),
                                                 static_cast<char32_t>(e.low)),
                e.score);
    }
    for (const auto& [previous, nexts] : full->word_pairs()) {
      // ASSERT stops at the first mismatch, where EXPECT could report tens of thousands for the
      // large word lists.
      for (const auto& [next, score] : nexts) ASSERT_EQ(compact->word_score(previous, next), score);
    }
    // "w" is a prefix of stored words such as "w0" but is not stored itself, so a lookup must
    // compare whole words.
    EXPECT_EQ(compact->word_score("前", "w"), std::nullopt);
  }
}

}  // namespace
}  // namespace vl_engine::grammar
