/*
 * Compares the stored forms of a grammar with the tables parsed from text: the mapped file made by
 * to_mapped, the binary cache read into its compact form, and the compact file written from that
 * form. The usual path is to make text, parse it, turn it into bytes, load the bytes and put the
 * same questions to both grammars through expect_same_answers. Other tests pin exact bytes and
 * slots, or damage chosen fields and look at the refusal or the answers. Files on disk go into a
 * directory named for the test and the process, removed when the test reaches its end. The parsed
 * default grammar is the only state the tests share, and they skip it or do without it when it
 * cannot be read.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support/grammar_pack_writer.hpp"
#include "velto/base/cursor.hpp"
#include "velto/base/io.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"

namespace vl_engine::grammar {
namespace {

namespace fs = std::filesystem;
using mapped::GrammarPackInfo;
using mapped::Layout;
using Bytes = std::vector<std::uint8_t>;

// The helpers that return a value use EXPECT, because GoogleTest's ASSERT macros return early and
// compile only in functions returning void. A text that does not parse therefore records a failure
// and yields an empty grammar, and the calling test runs on.
Grammar parse_ok(std::string_view text) {
  auto grammar = Grammar::parse(text);
  EXPECT_TRUE(grammar.has_value());
  return grammar ? std::move(*grammar) : Grammar{};
}

// The default info carries a one-letter id because to_mapped refuses an empty one; the terms may
// be empty. On failure the result is an empty byte vector, which later steps then see as a file of
// size 0.
Bytes to_mapped_ok(const Grammar& grammar, const GrammarPackInfo& info = {"a", ""}) {
  auto bytes = grammar.to_mapped(info);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
  return bytes ? std::move(*bytes) : Bytes{};
}

// Takes the bytes by value and moves them on, so a caller that passes an lvalue keeps its own copy
// to compare or damage further.
Grammar map_ok(Bytes bytes) {
  auto grammar = mapped::mapped_grammar_from_bytes(std::move(bytes));
  EXPECT_TRUE(grammar.has_value()) << (grammar ? "" : grammar.error().message);
  return grammar ? std::move(*grammar) : Grammar{};
}

// Folds both outcomes into one string, so that a table of cases can expect either "accepted" or an
// exact refusal message with the same comparison.
std::string map_error(Bytes bytes) {
  auto grammar = mapped::mapped_grammar_from_bytes(std::move(bytes));
  return grammar ? std::string("accepted") : grammar.error().message;
}

// File fields are little-endian at fixed byte offsets. These readers and the writer below check no
// bounds, so the caller must know that the whole field lies inside the vector.
std::uint64_t u64_at(const Bytes& b, std::size_t at) { return vl_base::load_le<std::uint64_t>(b.data() + at); }
std::uint32_t u32_at(const Bytes& b, std::size_t at) { return vl_base::load_le<std::uint32_t>(b.data() + at); }
void put_u64_at(Bytes& b, std::size_t at, std::uint64_t v) {
  // The lowest byte goes first: writing 24 gives 0x18 followed by seven zero bytes, whatever the
  // byte order of the host.
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

fs::path temp_dir(std::string_view name) {
  const char* base = std::getenv("VELTO_TEST_TMP");
  // The process id keeps test processes that run at the same time out of each other's files.
  // VELTO_TEST_TMP, when set, takes the place of the system's temporary directory.
  fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                 (std::string(name) + "-" + std::to_string(::getpid()));
  // Process ids are reused, so a directory left by an earlier run that stopped halfway may have
  // the same name and must be emptied first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  // The stream is closed when this function returns, so the bytes have left its buffer before a
  // caller opens or maps the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// With no entries the only sizes left are the 128-byte header, three directories of 16 slots at 16
// bytes each, and the info block: 128 + 3 * 256 + 16 = 912. Changing any of these numbers changes
// the file format, and files already written would no longer be read.
TEST(GrammarMapped, EmptyGrammarFileFieldByField) {
  const Bytes file = to_mapped_ok(Grammar{}, {"a", ""});
  ASSERT_EQ(file.size(), 912u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "VLGMAP01");
  EXPECT_EQ(u32_at(file, 8), 1u);
  EXPECT_EQ(u32_at(file, 12), 0u);
  // entry count, B, T, three slot counts, W, S, I, file size.
  const std::uint64_t header[] = {0, 0, 0, 16, 16, 16, 0, 0, 9, 912};
  // The ten values are consecutive 64-bit fields from byte 16, so the file size, number 9, sits at
  // 16 + 8 * 9 = 88. The validation cases below reach the same fields by their byte offsets.
  for (std::size_t i = 0; i < std::size(header); ++i) EXPECT_EQ(u64_at(file, 16 + 8 * i), header[i]) << i;
  for (std::size_t at = 96; at < 128; ++at) EXPECT_EQ(file[at], 0) << at;
  auto layout = Layout::validate(file);
  ASSERT_TRUE(layout.has_value());
  // Each directory starts 256 bytes after the one before. Word rows and strings are empty here, so
  // three sections share the offset 896.
  EXPECT_EQ(layout->bigram_directory_at, 128u);
  EXPECT_EQ(layout->trigram_directory_at, 384u);
  EXPECT_EQ(layout->word_directory_at, 640u);
  EXPECT_EQ(layout->word_rows_at, 896u);
  EXPECT_EQ(layout->string_area_at, 896u);
  EXPECT_EQ(layout->info_at, 896u);
  EXPECT_EQ(layout->end, 912u);
  // Empty slots carry only their markers.
  for (std::size_t slot = 0; slot < 16; ++slot) {
    const std::size_t b = 128 + 16 * slot;
    EXPECT_EQ(u32_at(file, b), 0xFFFFFFFFu);
    // The OR is zero only when all three fields are zero, so one comparison covers the rest of the
    // slot.
    EXPECT_EQ(u32_at(file, b + 4) | u32_at(file, b + 8) | u32_at(file, b + 12), 0u);
    const std::size_t t = 384 + 16 * slot;
    EXPECT_EQ(u64_at(file, t), ~std::uint64_t{0});
    EXPECT_EQ(u64_at(file, t + 8), 0u);
    const std::size_t w = 640 + 16 * slot;
    EXPECT_EQ(u32_at(file, w), 0u);
    // In a word slot the marker stands in the second field, the length, not in the first: offset 0
    // is a real place in the string area and could not tell an empty slot from a used one.
    EXPECT_EQ(u32_at(file, w + 4), 0xFFFFFFFFu);
    EXPECT_EQ(u64_at(file, w + 8), 0u);
  }
  // Info block: u32 1, "a", u32 0, then alignment zeros.
  const Bytes info(file.begin() + 896, file.end());
  EXPECT_EQ(info, (Bytes{1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const Grammar g = map_ok(file);
  EXPECT_EQ(g.entry_count(), 0u);
  // Absence reads differently by kind: a character pair or triple that is not stored scores 0,
  // while an unknown word pair gives nullopt, so that callers can tell it from a stored score of
  // 0.
  EXPECT_EQ(g.character_score(U'的', U'人'), 0);
  EXPECT_EQ(g.character_trigram_score(U'的', U'人', U'民'), 0);
  EXPECT_EQ(g.word_score("a", "b"), std::nullopt);
  EXPECT_EQ(g.prepare_context(std::string_view("a"), "x").previous_word, std::nullopt);
  EXPECT_EQ(g.mapped_info(), (GrammarPackInfo{"a", ""}));
}

// Pins the hash values themselves, because they decide where a writer puts a key and where a
// reader looks for it. A changed hash would make existing files miss entries they hold.
TEST(GrammarMapped, HashesAndHomeSlots) {
  EXPECT_EQ(mapped::mix64(0x7684), 0x696d36b459fc7891ULL);
  EXPECT_EQ(mapped::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(mapped::mix64(mapped::fnv1a64("a")), 0x02c0bdbf481420f8ULL);
  struct SlotCase {
    std::uint64_t entries;
    std::uint64_t slots;
  };
  // Ten entries stay in 16 slots and eleven move to 32. Twenty-two take 64 although 32 would hold
  // them, so a directory keeps a good share of free slots, and a probe for a missing key soon
  // meets one.
  for (auto [n, slots] : {SlotCase{0, 16}, SlotCase{10, 16}, SlotCase{11, 32}, SlotCase{22, 64}, SlotCase{100, 256}}) {
    EXPECT_EQ(mapped::slot_count(n), slots) << n;
  }
  // 的 sits in bigram slot 1, the word "a" in word slot 8.
  const Bytes file = to_mapped_ok(parse_ok("的\t人\t5\na\t人民\t3\n"));
  const Layout layout = *Layout::validate(file);
  const std::size_t bigram_slot = layout.bigram_directory_at + 16 * 1;
  EXPECT_EQ(u32_at(file, bigram_slot), U'的');
  EXPECT_EQ(u32_at(file, bigram_slot + 4), 0u);  // first bigram
  EXPECT_EQ(u32_at(file, bigram_slot + 8), 1u);  // one bigram
  const std::size_t word_slot = layout.word_directory_at + 16 * 8;
  // A word slot holds the offset of its text in the string area, the text's length, its first row
  // and its number of rows. The offset is read from the file rather than fixed here, since the
  // area also holds the other word.
  const std::uint32_t offset = u32_at(file, word_slot);
  EXPECT_EQ(u32_at(file, word_slot + 4), 1u);
  EXPECT_EQ(file[layout.string_area_at + offset], 'a');
  EXPECT_EQ(u32_at(file, word_slot + 8), 0u);
  EXPECT_EQ(u32_at(file, word_slot + 12), 1u);
}

TEST(GrammarMapped, CollidingPreviousCharactersProbeInKeyOrder) {
  // Two characters with the same home slot in a 16-slot directory.
  char32_t a = 0x4E00;
  // The search ends after few steps, as about one character in sixteen shares a given home slot.
  // It only moves upwards, so b is the larger key, which the order test relies on.
  char32_t b = a + 1;
  while ((mapped::mix64(b) & 15) != (mapped::mix64(a) & 15)) ++b;
  // The larger character comes first in the text, so the slots can only come out in key order if
  // the order of the input lines plays no part in the layout.
  const Bytes file = to_mapped_ok(parse_ok(vl_base::to_utf8(b) + "\tx\t2\n" + vl_base::to_utf8(a) + "\tx\t1\n"));
  const Layout layout = *Layout::validate(file);
  const std::uint64_t home = mapped::mix64(a) & 15;
  EXPECT_EQ(u32_at(file, layout.bigram_directory_at + 16 * home), a);
  // The mask makes the probe wrap: with home slot 15, the second character would be in slot 0.
  EXPECT_EQ(u32_at(file, layout.bigram_directory_at + 16 * ((home + 1) & 15)), b);
  const Grammar g = map_ok(file);
  EXPECT_EQ(g.character_score(a, U'x'), 1);
  // This lookup must step over the slot of the other character to succeed. A reader that stopped
  // at the first used slot would give 0 here.
  EXPECT_EQ(g.character_score(b, U'x'), 2);
  EXPECT_EQ(g.character_score(b, U'y'), 0);
}

// Shows the one difference between the forms. The in-memory grammar knows the word as a previous
// word though nothing follows it, while the mapped file drops it, and with it the text that only
// this word needed.
TEST(GrammarMapped, PreviousWordWithoutNextWordsGetsNoSlot) {
  // Only a cache file can hold such a word: a block with no pairs.
  Bytes cache;
  for (char c : std::string_view("VLGRAM01")) cache.push_back(static_cast<std::uint8_t>(c));
  vl_base::put_le<std::uint32_t>(cache, 1);
  // The first value is the fingerprint that from_binary is given below, and the last one announces
  // a single block for a previous word. The counts between them are zero.
  for (std::uint64_t v : {std::uint64_t{7}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{1}}) {
    vl_base::put_le<std::uint64_t>(cache, v);
  }
  // The length counts bytes, not characters: the two characters take three UTF-8 bytes each. The
  // zero written after them is the number of next words.
  vl_base::put_le<std::uint32_t>(cache, 6);
  cache.insert(cache.end(), {0xE6, 0x88, 0x91, 0xE4, 0xBB, 0xAC});  // 我们
  vl_base::put_le<std::uint32_t>(cache, 0);
  auto grammar = Grammar::from_binary(cache, 7);
  ASSERT_TRUE(grammar.has_value());
  EXPECT_TRUE(grammar->prepare_context(std::string_view("我们"), "x").previous_word.has_value());
  const Bytes file = to_mapped_ok(*grammar);
  EXPECT_EQ(u64_at(file, 16), 0u);  // entry count B + T + W
  EXPECT_EQ(u64_at(file, 72), 0u);  // no string stored
  const Grammar g = map_ok(file);
  EXPECT_FALSE(g.prepare_context(std::string_view("我们"), "x").previous_word.has_value());
  EXPECT_EQ(g.word_score("我们", "x"), std::nullopt);
}

// Each case changes one valid file in one respect and names the message it must produce. Three
// messages tell the reader's situation apart: not this kind of file, another version, or a damaged
// one.
TEST(GrammarMapped, ValidationRefusesBrokenHeaders) {
  // One entry of each kind makes every section hold something, so B, T and W are each 1 and the
  // stored entry count is 3.
  const Bytes good = to_mapped_ok(parse_ok("中\t国\t1\n中\t国\t人\t2\n我们\t中国\t3\n"));
  ASSERT_EQ(map_error(good), "accepted");
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, std::string message, auto change) {
    // Every case starts from a fresh copy, so changes do not add up from one case to the next.
    Bytes b = good;
    change(b);
    cases.push_back({name, std::move(b), std::move(message)});
  };
  const std::string damaged = "映射语法文件损坏或不完整";
  with("one byte short", damaged, [](Bytes& b) { b.pop_back(); });
  with("one byte more", damaged, [](Bytes& b) { b.push_back(0); });
  // The header takes 128 bytes. A shorter file cannot hold it and is reported as not being of this
  // kind, unlike a file that only lost its tail.
  with("127 bytes", "不是Mivora映射语法文件", [](Bytes& b) { b.resize(127); });
  with("wrong magic", "不是Mivora映射语法文件", [](Bytes& b) { b[7] = '2'; });
  with("version 2", "映射语法版本不符，请重新下载高级模型", [](Bytes& b) { b[8] = 2; });
  // The slot counts sit at bytes 40, 48 and 56. Eight is a power of two but below the 16 that even
  // an empty directory has, 24 is no power of two, so that slots could not be found by masking,
  // and 0 leaves nowhere to probe.
  with("bigram slots 8", damaged, [](Bytes& b) { put_u64_at(b, 40, 8); });
  with("trigram slots 24", damaged, [](Bytes& b) { put_u64_at(b, 48, 24); });
  with("word slots 0", damaged, [](Bytes& b) { put_u64_at(b, 56, 0); });
  with("entry count 8,000,001", damaged, [](Bytes& b) { put_u64_at(b, 16, 8'000'001); });
  with("entry count not B + T + W", damaged, [](Bytes& b) { put_u64_at(b, 16, 4); });
  // Adding 8 keeps the stored size a multiple of 8, so it is wrong only because it differs from
  // the number of bytes given.
  with("stored size differs", damaged, [](Bytes& b) { put_u64_at(b, 88, u64_at(b, 88) + 8); });
  with("counts overflow", damaged, [](Bytes& b) {
    put_u64_at(b, 24, ~std::uint64_t{0});
    put_u64_at(b, 16, 0);
  });
  with("string area of 2^32 bytes", damaged, [](Bytes& b) { put_u64_at(b, 72, std::uint64_t{1} << 32); });
  with("info block unreadable", "语法数据不完整", [](Bytes& b) {
    const Layout layout = *Layout::validate(b);
    // The lowest byte of the length changes from 1 to 100. That is within the 128 bytes allowed
    // for an id but far past this small block, so the error is about missing data.
    b[layout.info_at] = 100;  // the id's length runs past the block
  });
  with("info block id too long", "语法文件头的文字过长", [](Bytes& b) {
    const Layout layout = *Layout::validate(b);
    // The length 129 also runs past the block, yet the message speaks of its size: the limit is
    // tested before the bytes are looked for.
    b[layout.info_at] = 129;
  });
  // Version bytes 12-15 are not examined.
  Bytes reserved = good;
  reserved[12] = 0xAB;
  EXPECT_EQ(map_error(reserved), "accepted");
  for (const Case& c : cases) EXPECT_EQ(map_error(c.bytes), c.message) << c.name;
}

// Sets each text limit from both sides, with 128 bytes of id and 4096 of terms accepted and one
// byte more refused. It then covers what cannot be converted at all.
TEST(GrammarMapped, ToMappedRefusals) {
  const Grammar small = parse_ok("中\t国\t1\n");
  EXPECT_EQ(small.to_mapped({"", ""}).error().message, "模型标识为空或过长");
  EXPECT_EQ(small.to_mapped({std::string(129, 'i'), ""}).error().message, "模型标识为空或过长");
  EXPECT_EQ(small.to_mapped({"a", std::string(4097, 't')}).error().message, "使用条款过长");
  EXPECT_TRUE(small.to_mapped({std::string(128, 'i'), std::string(4096, 't')}).has_value());

  const Grammar mapped_grammar = map_ok(to_mapped_ok(small));
  EXPECT_EQ(mapped_grammar.to_mapped({"a", ""}).error().message, "映射语法不能再生成映射文件");

  // A cache file can hold a trigram part above 21 bits; the file cannot.
  Bytes cache;
  for (char c : std::string_view("VLGRAM01")) cache.push_back(static_cast<std::uint8_t>(c));
  vl_base::put_le<std::uint32_t>(cache, 1);
  for (std::uint64_t v : {std::uint64_t{7}, std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0}}) {
    vl_base::put_le<std::uint64_t>(cache, v);
  }
  // The cache stores a trigram as one value with the second character in the upper and the third
  // in the lower 32 bits, then the first character, then the score. Here the third is 0x200000,
  // one more than the largest number 21 bits can hold.
  vl_base::put_le<std::uint64_t>(cache, (std::uint64_t{U'国'} << 32) | 0x200000);
  vl_base::put_le<std::uint64_t>(cache, U'中');
  vl_base::put_le<std::int32_t>(cache, 1);
  auto wide = Grammar::from_binary(cache, 7);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->to_mapped({"a", ""}).error().message, "三元关系里有超出 Unicode 范围的字");
}

// A random grammar over a small alphabet, so that lookups of random keys
// hit and miss alike; over the range threshold, with shared word prefixes.
Grammar random_grammar(unsigned seed, int bigrams, int trigrams, int pairs, int max_score = 1'000'000) {
  // The generated values repeat within one standard library, but uniform_int_distribution gives
  // different ones in another. Tests should therefore compare two forms of the same grammar and
  // not expect fixed scores from a seed.
  std::mt19937 rng(seed);
  // One character in four comes from beyond U+FFFF and takes four UTF-8 bytes, the others take
  // three. Words thus differ in byte length even when they have equally many characters, and code
  // that assumed 16-bit characters would fail.
  auto character = [&] { return vl_base::to_utf8(rng() % 4 == 0 ? 0x20000 + rng() % 40 : 0x4E00 + rng() % 40); };
  auto word = [&] {
    std::string w;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) w += character();
    return w;
  };
  // Tests of the compact form pass 32767 as the limit, the largest signed 16-bit number. The
  // default of a million is for the forms that keep wider scores.
  std::uniform_int_distribution<int> score(-max_score, max_score);
  std::string text;
  for (int i = 0; i < bigrams; ++i) text += character() + "\t" + character() + "\t" + std::to_string(score(rng)) + "\n";
  for (int i = 0; i < trigrams; ++i) {
    text += character() + "\t" + character() + "\t" + character() + "\t" + std::to_string(score(rng)) + "\n";
  }
  for (int i = 0; i < pairs; ++i) text += word() + "\t" + word() + "\t" + std::to_string(score(rng)) + "\n";
  return parse_ok(text);
}

// Every stored entry, and random other keys, answer alike in both forms.
void expect_same_answers(const Grammar& memory, const Grammar& mapped_grammar, unsigned seed) {
  // Ensures that the second grammar really answers from mapped tables; otherwise the comparison
  // could be between two in-memory grammars. A failed ASSERT leaves only this function, so the
  // calling test continues.
  ASSERT_NE(mapped_grammar.mapped(), nullptr);
  EXPECT_EQ(mapped_grammar.entry_count(), memory.entry_count());
  for (const auto& e : memory.bigrams()) {
    // A bigram key holds the previous character in its upper 32 bits and the next one in its lower
    // 32. The cast in the following step drops the upper half.
    const auto a = static_cast<char32_t>(e.key >> 32);
    const auto b = static_cast<char32_t>(e.key);
    ASSERT_EQ(mapped_grammar.character_score(a, b), e.score);
  }
  for (const auto& e : memory.trigrams()) {
    ASSERT_EQ(mapped_grammar.character_trigram_score(e.first, static_cast<char32_t>(e.low >> 32),
                                                     static_cast<char32_t>(e.low)),
              e.score);
  }
  for (const auto& [previous, nexts] : memory.word_pairs()) {
    // A previous word must be found even before a pair is scored, because preparing a context
    // looks it up without knowing the next word.
    ASSERT_TRUE(mapped_grammar.prepare_context(std::string_view(previous), "x").previous_word.has_value()) << previous;
    for (const auto& [next, score] : nexts) ASSERT_EQ(mapped_grammar.word_score(previous, next), score);
  }
  std::mt19937 rng(seed);
  // Draws from 45 characters where random_grammar uses 40, so offsets 40 to 44 occur in none of
  // its entries. That mixes unknown characters with pairs that are merely not stored.
  auto character = [&] { return static_cast<char32_t>(rng() % 4 == 0 ? 0x20000 + rng() % 45 : 0x4E00 + rng() % 45); };
  for (int i = 0; i < 3000; ++i) {
    const char32_t a = character(), b = character(), c = character();
    ASSERT_EQ(mapped_grammar.character_score(a, b), memory.character_score(a, b));
    ASSERT_EQ(mapped_grammar.character_trigram_score(a, b, c), memory.character_trigram_score(a, b, c));
    const std::string p = vl_base::to_utf8(a) + vl_base::to_utf8(b);
    const std::string n = vl_base::to_utf8(c);
    ASSERT_EQ(mapped_grammar.word_score(p, n), memory.word_score(p, n));
    // The previous word and the text on the left are separate arguments. Here they do not even
    // agree, which shows that neither form derives one from the other in its own way.
    ASSERT_EQ(mapped_grammar.segment_score_with_text(std::string_view(n), p, p + n),
              memory.segment_score_with_text(std::string_view(n), p, p + n));
    const auto context = mapped_grammar.prepare_context(std::string_view(p), n);
    // Contexts from the two forms must compare equal although different tables prepared them, so
    // equality may cover only what both forms can know.
    EXPECT_EQ(context, memory.prepare_context(std::string_view(p), n));
    ASSERT_EQ(mapped_grammar.score_prepared_context(context, n, mapped_grammar.prepare_segment(n)),
              memory.score_prepared_context(memory.prepare_context(std::string_view(p), n), n, memory.prepare_segment(n)));
  }
}

TEST(GrammarMapped, RandomGrammarsAnswerAsInMemory) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    // The formulas switch each table between small and large: seeds 1 to 4 ask for 420, 20, 420
    // and 20 bigrams with 30, 530, 530 and 30 trigrams. Repeated keys can leave fewer entries than
    // lines.
    const Grammar memory = random_grammar(seed, 20 + 400 * (seed % 2), 30 + 500 * (seed / 2 % 2), 50 + 300 * seed);
    const Bytes file = to_mapped_ok(memory, {"seed", "terms"});
    // Writing the same grammar twice must give the same bytes, which is what makes the byte
    // comparison after the pack round trip meaningful.
    EXPECT_EQ(to_mapped_ok(memory, {"seed", "terms"}), file);
    expect_same_answers(memory, map_ok(file), seed);
    // Through a pack, as the installer goes.
    auto decoded = Grammar::from_pack(test_support::write_pack(memory, {"seed", "terms"}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(to_mapped_ok(decoded->grammar, {"seed", "terms"}), file);
  }
}

// Directories and rows are checked as they are read (the fuzz target
// damages them at random); groups or rows that leave their sections answer
// nothing.
TEST(GrammarMapped, DamagedDirectoriesAndRowsGiveAbsentAnswers) {
  const Grammar memory = random_grammar(9, 400, 400, 300);
  const Bytes good = to_mapped_ok(memory);
  const Layout layout = *Layout::validate(good);
  // Slots pointing past their tables, and rows past the string area.
  Bytes bytes = good;
  for (std::uint64_t s = 0; s < layout.bigram_slots; ++s) {
    const std::size_t at = layout.bigram_directory_at + 16 * s;
    // A slot whose first field is all ones is empty. Writing a count into it would test nothing,
    // as a lookup stops there.
    if (u32_at(bytes, at) == 0xFFFFFFFF) continue;
    // This is the third byte of the little-endian count at offset 8, so the count grows by 65536,
    // far more than the 400 bigrams the grammar can have.
    bytes[at + 10] = 0x01;  // the group's count grows past B
  }
  for (std::uint64_t r = 0; r < layout.word_rows; ++r) {
    // Rows take 12 bytes with the length of the next word at offset 4. Byte 7 is its highest byte,
    // so the length becomes at least 0xFF000000.
    bytes[layout.word_rows_at + 12 * r + 7] = 0xFF;  // the next word's length runs past S
  }
  // The file is still accepted, because opening it examines the header and the info block but does
  // not walk the slots and rows. The range checks made by each lookup are what these answers
  // depend on.
  const Grammar damaged = map_ok(bytes);
  for (const auto& e : memory.bigrams()) {
    EXPECT_EQ(damaged.character_score(static_cast<char32_t>(e.key >> 32), static_cast<char32_t>(e.key)), 0);
  }
  for (const auto& [previous, nexts] : memory.word_pairs()) {
    for (const auto& [next, score] : nexts) EXPECT_EQ(damaged.word_score(previous, next), std::nullopt);
  }
}

// Covers the replacement of a file in use. On POSIX systems a mapping stays valid after its name
// is replaced or removed, so a running reader keeps the old contents while the next open sees the
// new ones.
TEST(GrammarMapped, OpenedFileOutlivesRenameAndDeletion) {
  const fs::path dir = temp_dir("grammar-mapped");
  const Grammar memory = random_grammar(3, 300, 300, 200);
  const fs::path path = dir / "grammar.vlgm";
  write_bytes(path, to_mapped_ok(memory, {"first", ""}));
  auto opened = Grammar::open_mapped(path);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opened->mapped_info(), (GrammarPackInfo{"first", ""}));

  // Another file renamed over it, then deleted: the opened grammar keeps
  // answering from its own mapping.
  const fs::path other = dir / "other.vlgm";
  write_bytes(other, to_mapped_ok(parse_ok("中\t国\t1\n"), {"second", ""}));
  fs::rename(other, path);
  // The same path must now yield the second grammar, which proves that the rename took effect and
  // that the first one is answering from a file without a name.
  auto reopened = Grammar::open_mapped(path);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->mapped_info(), (GrammarPackInfo{"second", ""}));
  fs::remove(path);
  expect_same_answers(memory, *opened, 3);
  EXPECT_EQ(opened->mapped_info(), (GrammarPackInfo{"first", ""}));
  EXPECT_EQ(opened->to_mapped({"x", ""}).error().message, "映射语法不能再生成映射文件");

  auto missing = Grammar::open_mapped(dir / "missing.vlgm");
  ASSERT_FALSE(missing.has_value());
  // The message carries both the path and the system's reason, so the expected text depends on the
  // C library's wording for a missing file.
  EXPECT_EQ(missing.error().message, "打不开映射语法 " + (dir / "missing.vlgm").string() + "：No such file or directory");
  write_bytes(dir / "empty.vlgm", {});
  // An empty file goes through the same refusal as one with the wrong magic and is no system
  // error.
  EXPECT_EQ(Grammar::open_mapped(dir / "empty.vlgm").error().message, "不是Mivora映射语法文件");
  fs::remove_all(dir);
}

// The binary cache read into its compact form gives every answer of the
// grammar it was written from.
TEST(GrammarCacheCompact, RandomGrammarsAnswerAsInMemory) {
  constexpr std::uint64_t kFingerprint = 0x5A5A0123;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const Grammar memory =
        random_grammar(seed, 20 + 400 * (seed % 2), 30 + 500 * (seed / 2 % 2), 50 + 300 * seed, 32767);
    auto compact = Grammar::from_binary_compact(memory.to_binary(kFingerprint), kFingerprint);
    ASSERT_TRUE(compact.has_value());
    expect_same_answers(memory, *compact, seed);
    // The compact form answers through mapped tables but carries no id or terms, since the cache
    // it was read from has none.
    EXPECT_FALSE(compact->mapped_info().has_value());
    // The fingerprint ties a cache to its source: asked for with another value, the same bytes are
    // refused, so a stale cache is not taken for a current one.
    EXPECT_FALSE(Grammar::from_binary_compact(memory.to_binary(kFingerprint), kFingerprint + 1).has_value());
  }
}

// Scoring a prepared word in a prepared context: the compact form resolves
// each side's identifiers and runs once and joins them, and must add exactly
// what the point lookups of the in-memory form add, for stored pairs and
// trigrams (through the previous word, across the join, inside the word)
// and for words and characters the grammar does not know. A side prepared
// by other tables is scored through the point lookups.
TEST(GrammarCacheCompact, ResolvedSidesScoreAsInMemory) {
  constexpr std::uint64_t kFingerprint = 0x5A5A0123;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    const Grammar memory = random_grammar(seed, 400, 500 + 200 * seed, 300 * seed, 32767);
    auto compact = Grammar::from_binary_compact(memory.to_binary(kFingerprint), kFingerprint);
    ASSERT_TRUE(compact.has_value());
    ASSERT_NE(compact->mapped(), nullptr);
    auto file = compact->to_compact_file(kFingerprint);
    ASSERT_TRUE(file.has_value());
    auto copied = Grammar::from_compact_file(*file, kFingerprint);
    ASSERT_TRUE(copied.has_value());
    // Its tables come from another seed, so identifiers resolved by it mean nothing to the grammar
    // under test. It supplies the sides prepared by other tables.
    const Grammar other = *Grammar::from_binary_compact(random_grammar(seed + 10, 400, 400, 200, 32767).to_binary(1), 1);

    // Left sides and words built from the stored entries, so that pairs and
    // trigrams of every position are met, and from characters outside them.
    std::mt19937 rng(seed);
    // Gives characters U+4E28 to U+4E2C, just above the 40 that random_grammar uses, so no stored
    // entry contains them.
    auto stray = [&] { return vl_base::to_utf8(static_cast<char32_t>(0x4E00 + 40 + rng() % 5)); };
    std::vector<std::pair<std::string, std::string>> lefts{{"", ""}, {"", "x"}};  // previous word, text
    std::vector<std::string> words{"", stray(), stray() + stray()};
    for (const auto& e : memory.trigrams()) {
      // Every left side is later scored with every word, so only about a quarter of the trigrams
      // and a third of the previous words are taken to keep the product small.
      if (rng() % 4 != 0) continue;
      const std::string a = vl_base::to_utf8(static_cast<char32_t>(e.first));
      const std::string b = vl_base::to_utf8(static_cast<char32_t>(e.low >> 32));
      const std::string c = vl_base::to_utf8(static_cast<char32_t>(e.low));
      // For a stored trigram a, b, c the join is put in both places: "ab" on the left with the
      // word "c", and a left side ending in "a" with a word starting "bc". A trigram that crosses
      // the join can be cut in only these two ways.
      lefts.push_back({"", a + b});
      lefts.push_back({"", stray() + a});
      words.push_back(c);
      words.push_back(b + c + (rng() % 2 ? stray() : c));
    }
    for (const auto& [previous, nexts] : memory.word_pairs()) {
      if (rng() % 3 != 0) continue;
      lefts.push_back({std::string(previous), stray() + std::string(previous)});
      for (const auto& [next, score] : nexts) words.emplace_back(next);
    }
    lefts.push_back({stray() + stray(), "x" + stray()});
    std::size_t joined = 0;
    for (const auto& [previous, text] : lefts) {
      const auto previous_word = previous.empty() ? std::nullopt : std::optional<std::string_view>(previous);
      const auto in_memory = memory.prepare_context(previous_word, text);
      const auto resolved = compact->prepare_context(previous_word, text);
      const auto from_file = copied->prepare_context(previous_word, text);
      ASSERT_EQ(resolved, in_memory);
      for (const std::string& word : words) {
        const std::int64_t expected = memory.score_prepared_context(in_memory, word, memory.prepare_segment(word));
        // Guards the reference itself: scoring in two prepared parts must equal scoring in one
        // call before it is used to judge the other forms.
        ASSERT_EQ(expected, memory.segment_score_with_text(previous_word, text, word)) << text << "|" << word;
        ASSERT_EQ(compact->score_prepared_context(resolved, word, compact->prepare_segment(word)), expected)
            << previous << "/" << text << "|" << word;
        ASSERT_EQ(copied->score_prepared_context(from_file, word, copied->prepare_segment(word)), expected)
            << previous << "/" << text << "|" << word;
        // A segment from other tables brings its own inner score, while the terms across the join
        // must still come from this grammar. The expected value is therefore the direct score with
        // one inner score exchanged for the other.
        ASSERT_EQ(compact->score_prepared_context(resolved, word, other.prepare_segment(word)),
                  compact->segment_score_with_text(previous_word, text, word) - compact->prepare_segment(word).inner_score +
                      other.prepare_segment(word).inner_score)
            << previous << "/" << text << "|" << word;
        // Counts the cases where the left side adds something to the word's own score. Without the
        // check after the loops, the comparisons could all pass on words that meet no stored
        // entry.
        if (!text.empty() && expected != memory.prepare_segment(word).inner_score) ++joined;
      }
    }
    EXPECT_GT(joined, words.size()) << "the cases reach stored joining terms";

    // Many contexts at once (more than one batch, some prepared by other
    // tables, some asked for and some not) score as each does alone.
    std::vector<PreparedGrammarContext> contexts;
    for (const auto& [previous, text] : lefts) {
      const auto previous_word = previous.empty() ? std::nullopt : std::optional<std::string_view>(previous);
      contexts.push_back(compact->prepare_context(previous_word, text));
      // After every fifth context one from the other tables is added, so indexes 5, 10, 15 and so
      // on are foreign and mixed among the rest.
      if (contexts.size() % 5 == 0) contexts.push_back(other.prepare_context(previous_word, text));
    }
    ASSERT_GT(contexts.size(), 40u);
    std::vector<std::uint32_t> which;
    for (std::uint32_t d = 0; d < contexts.size(); ++d) {
      // Leaves out indexes 3, 10, 17 and so on. Index 10 is foreign and left out, while 5 and 15
      // are foreign and asked for, so both combinations occur.
      if (d % 7 != 3) which.push_back(d);
    }
    // The reversed order separates a context's index from its position in the list. Results
    // written by position would land in the wrong places.
    std::reverse(which.begin(), which.end());
    for (const Grammar* scorer : std::initializer_list<const Grammar*>{&*compact, &*copied, &memory}) {
      for (const std::string& word : words) {
        const auto segment = scorer->prepare_segment(word);
        // The output has one place for each context, not for each one asked for. The preset -1
        // must survive at the indexes left out, which shows that nothing is written there.
        std::vector<std::int64_t> together(contexts.size(), -1);
        scorer->score_prepared_contexts(contexts, which, word, segment, together.data());
        for (std::uint32_t d = 0; d < contexts.size(); ++d) {
          const std::int64_t alone = d % 7 == 3 ? -1 : scorer->score_prepared_context(contexts[d], word, segment);
          ASSERT_EQ(together[d], alone) << d << "|" << word;
        }
      }
    }
  }
}

// Long runs are searched through samples of their identifiers: bigram and
// trigram-second runs of many lengths, at every offset from a sample, with
// characters between their entries that other runs hold, answer every
// first, last, inner and missing character as the parsed grammar does, by
// point lookup and through prepared sides, built or read from the file.
TEST(GrammarCacheCompact, LongRunsAnswerAsInMemory) {
  constexpr std::uint64_t kFingerprint = 0x5A5A0124;
  constexpr char32_t kFirstNext = 0x4E00;  // runs hold every other character from here
  // Apart from 700, the lengths lie just below, at and just above multiples of 16 up to 256, the
  // places where a search through evenly spaced samples is likeliest to miss by one.
  const std::vector<std::size_t> lengths = {15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 700};
  auto c = [](char32_t ch) { return vl_base::to_utf8(ch); };
  std::string text;
  std::size_t longest = 0;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    const char32_t previous = 0x6000 + static_cast<char32_t>(j);
    // The trigram seconds of a first run over lengths shifted by one, so
    // that both tables meet every offset.
    const std::size_t seconds = lengths[(j + 1) % lengths.size()];
    longest = std::max({longest, lengths[j], seconds});
    for (std::size_t i = 0; i < lengths[j]; ++i) {
      // Scores run from 1 to 90 and are never 0. The count of hits below needs this, since a score
      // of 0 could not be told from a missing entry.
      text += c(previous) + "\t" + c(kFirstNext + 2 * static_cast<char32_t>(i)) + "\t" +
              std::to_string(1 + (i * 7 + j) % 90) + "\n";
    }
    for (std::size_t i = 0; i < seconds; ++i) {
      // Each second has a single third character, changing with i: U+7000, U+7001, U+7002 and
      // round again. Asking for the first and last of these gives hits, and for every third entry
      // a miss on a second that does exist.
      text += c(previous) + "\t" + c(kFirstNext + 2 * static_cast<char32_t>(i)) + "\t" + c(0x7000 + i % 3) + "\t" +
              std::to_string(1 + (i * 5 + j) % 90) + "\n";
    }
  }
  // The characters between, so that they have identifiers inside the runs.
  for (std::size_t i = 0; i < longest; ++i) text += c(0x6FFF) + "\t" + c(kFirstNext + 2 * static_cast<char32_t>(i) + 1) + "\t1\n";
  const Grammar memory = parse_ok(text);
  auto compact = Grammar::from_binary_compact(memory.to_binary(kFingerprint), kFingerprint);
  ASSERT_TRUE(compact.has_value());
  ASSERT_NE(compact->mapped(), nullptr);
  auto copied = Grammar::from_compact_file(*compact->to_compact_file(kFingerprint), kFingerprint);
  ASSERT_TRUE(copied.has_value());
  std::size_t hits = 0;
  for (const Grammar* grammar : {&*compact, &*copied}) {
    for (std::size_t j = 0; j < lengths.size(); ++j) {
      const char32_t previous = 0x6000 + static_cast<char32_t>(j);
      const auto context = grammar->prepare_context(std::nullopt, c(previous));
      const auto memory_context = memory.prepare_context(std::nullopt, c(previous));
      // Starts one character before the first entry and ends past the longest run: its last entry
      // is at offset 1398, and the loop goes on to 1401. Shorter runs are thus also asked for many
      // characters beyond their end.
      for (char32_t next = kFirstNext - 1; next <= kFirstNext + 2 * longest + 1; ++next) {
        SCOPED_TRACE(testing::Message() << "run " << j << " next " << static_cast<std::uint32_t>(next - kFirstNext));
        ASSERT_EQ(grammar->character_score(previous, next), memory.character_score(previous, next));
        if (memory.character_score(previous, next)) ++hits;
        for (char32_t third : {char32_t{0x7000}, char32_t{0x7002}}) {
          ASSERT_EQ(grammar->character_trigram_score(previous, next, third),
                    memory.character_trigram_score(previous, next, third));
          const std::string word = c(next) + c(third);
          ASSERT_EQ(grammar->score_prepared_context(context, word, grammar->prepare_segment(word)),
                    memory.score_prepared_context(memory_context, word, memory.prepare_segment(word)));
        }
      }
    }
  }
  std::size_t stored = 0;
  for (std::size_t length : lengths) stored += length;
  // The lengths add up to 2188 and two grammars are asked, so 4376 hits are due. A smaller count
  // would mean that entries were lost while parsing, which comparing the forms alone would not
  // show.
  EXPECT_EQ(hits, 2 * stored);
}

// The default grammar, parsed once for the tests that need it.
const Grammar* default_grammar() {
  // The function-local static is set up on the first call only, and callers share the pointer,
  // which stays valid until the program ends. A file that cannot be read gives null, while one
  // that does not parse records a failure and gives an empty grammar.
  static const std::optional<Grammar> parsed = []() -> std::optional<Grammar> {
    auto text = vl_base::read_file(VELTO_DEFAULT_GRAMMAR, std::uint64_t{1} << 30);
    if (!text) return std::nullopt;
    return parse_ok(*text);
  }();
  return parsed ? &*parsed : nullptr;
}

// Every entry of the default grammar, and sentence scores around them,
// through its cache file read into the compact form.
TEST(GrammarCacheCompact, DefaultGrammarAnswersAsParsed) {
  const Grammar* parsed = default_grammar();
  if (parsed == nullptr) GTEST_SKIP() << "no default grammar in this build tree";
  auto compact = Grammar::from_binary_compact(parsed->to_binary(7), 7);
  ASSERT_TRUE(compact.has_value());
  ASSERT_NE(compact->mapped(), nullptr) << "the default grammar fits the compact form";
  expect_same_answers(*parsed, *compact, 12);
  const char* const sentences[] = {"我们一起去吃饭", "今天天气很好", "中华人民共和国", "这个问题很复杂", "的时候"};
  for (const char* sentence : sentences) {
    const std::string text = sentence;
    // The steps of 3 are whole characters, as each character of these sentences takes three UTF-8
    // bytes. A sentence with ASCII in it would be cut inside characters.
    for (std::size_t cut = 3; cut < text.size(); cut += 3) {
      const std::string_view left = std::string_view(text).substr(0, cut);
      for (std::size_t word = 3; cut + word <= text.size(); word += 3) {
        const std::string_view next = std::string_view(text).substr(cut, word);
        // Takes the last two characters, 6 bytes, as the previous word: with 9 bytes on the left
        // it starts at byte 3. When only one character is there, it takes that one.
        const std::string_view previous = left.substr(left.size() >= 6 ? left.size() - 6 : 0);
        ASSERT_EQ(compact->segment_score_with_text(previous, left, next),
                  parsed->segment_score_with_text(previous, left, next))
            << left << "|" << next;
        const auto context = compact->prepare_context(previous, left);
        ASSERT_EQ(context, parsed->prepare_context(previous, left));
        ASSERT_EQ(compact->score_prepared_context(context, next, compact->prepare_segment(next)),
                  parsed->score_prepared_context(parsed->prepare_context(previous, left), next,
                                                 parsed->prepare_segment(next)));
      }
    }
  }
}

// The default grammar, when this build tree has it: packed by the test
// writer, decoded, mapped and reopened, it answers as the parsed text does.
TEST(GrammarMapped, DefaultGrammarThroughPackAndMappedFile) {
  if (default_grammar() == nullptr) GTEST_SKIP() << "no default grammar in this build tree";
  const Grammar& parsed = *default_grammar();
  const GrammarPackInfo info{"morla-default", "测试"};
  auto decoded = Grammar::from_pack(test_support::write_pack(parsed, info));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->info, info);
  EXPECT_EQ(decoded->grammar.entry_count(), parsed.entry_count());
  ASSERT_EQ(decoded->grammar.bigrams().size(), parsed.bigrams().size());
  // The tables are compared in order, entry by entry, so the pack must restore the sorting as well
  // as the contents.
  for (std::size_t i = 0; i < parsed.bigrams().size(); ++i) {
    ASSERT_EQ(decoded->grammar.bigrams()[i].key, parsed.bigrams()[i].key);
    ASSERT_EQ(decoded->grammar.bigrams()[i].score, parsed.bigrams()[i].score);
  }
  ASSERT_EQ(decoded->grammar.trigrams().size(), parsed.trigrams().size());
  for (std::size_t i = 0; i < parsed.trigrams().size(); ++i) {
    ASSERT_EQ(decoded->grammar.trigrams()[i].key(), parsed.trigrams()[i].key());
    ASSERT_EQ(decoded->grammar.trigrams()[i].score, parsed.trigrams()[i].score);
  }
  EXPECT_TRUE(decoded->grammar.word_pairs() == parsed.word_pairs());

  const Bytes file = to_mapped_ok(decoded->grammar, info);
  EXPECT_TRUE(to_mapped_ok(decoded->grammar, info) == file);
  const fs::path dir = temp_dir("grammar-default-mapped");
  write_bytes(dir / "grammar.vlgm", file);
  auto opened = Grammar::open_mapped(dir / "grammar.vlgm");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opened->mapped_info(), info);
  // Compared with the grammar parsed from text, not with the decoded one, so an error made on the
  // way through the pack would show here too.
  expect_same_answers(parsed, *opened, 11);
  fs::remove_all(dir);
}

// The compact form kept as a file: written from the form, read back in place
// (copied or mapped), it answers as the grammar it came from, and the same
// tables always give the same bytes. Grammars without the form have no file.
TEST(GrammarCompactFile, ReadBackAnswersAsTheGrammarItCameFrom) {
  constexpr std::uint64_t kFingerprint = 0x5A5A0123;
  std::vector<std::pair<std::string, Grammar>> grammars;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    grammars.emplace_back("seed " + std::to_string(seed),
                          random_grammar(seed, 20 + 400 * (seed % 2), 30 + 500 * (seed / 2 % 2), 50 + 300 * seed, 32767));
  }
  // An empty grammar still has a compact form and a file, and so goes through the same steps as
  // the others.
  grammars.emplace_back("empty", Grammar{});
  if (default_grammar() != nullptr) grammars.emplace_back("default", *default_grammar());
  const fs::path dir = temp_dir("grammar-compact-file");
  unsigned seed = 20;
  for (const auto& [what, memory] : grammars) {
    SCOPED_TRACE(what);
    // Only the compact form can be written this way. A parsed grammar must first go through the
    // binary cache, and the end of the test shows the same for a cache read into its full form.
    EXPECT_FALSE(memory.to_compact_file(kFingerprint).has_value()) << "parsed tables have no compact file";
    auto compact = Grammar::from_binary_compact(memory.to_binary(kFingerprint), kFingerprint);
    ASSERT_TRUE(compact.has_value());
    const auto file = compact->to_compact_file(kFingerprint);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size() % 8, 0u);
    auto copied = Grammar::from_compact_file(*file, kFingerprint);
    ASSERT_TRUE(copied.has_value());
    expect_same_answers(memory, *copied, ++seed);
    // Writing again from the loaded file must give the same bytes, so loading keeps everything the
    // file held and adds nothing.
    EXPECT_EQ(copied->to_compact_file(kFingerprint), file);
    write_bytes(dir / "grammar.bin", *file);
    auto opened = Grammar::open_compact_file(dir / "grammar.bin", kFingerprint);
    ASSERT_TRUE(opened.has_value());
    fs::remove(dir / "grammar.bin");  // the mapping outlives the file
    expect_same_answers(memory, *opened, ++seed);
    EXPECT_FALSE(Grammar::from_compact_file(*file, kFingerprint + 1).has_value());
  }
  EXPECT_FALSE(Grammar::open_compact_file(dir / "missing.bin", kFingerprint).has_value());
  const auto full = Grammar::from_binary(grammars[0].second.to_binary(kFingerprint), kFingerprint);
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(full->to_compact_file(kFingerprint).has_value());
  fs::remove_all(dir);
}

// A compact file whose sections were altered and resealed (the checksum made
// to match) is refused whole, as is one damaged without resealing: every
// count, range, identifier and hash position a lookup follows is checked.
TEST(GrammarCompactFile, DamagedFilesAreRefused) {
  constexpr std::uint64_t kFingerprint = 77;
  const Grammar memory = random_grammar(5, 300, 300, 200, 32767);
  const auto compact = Grammar::from_binary_compact(memory.to_binary(kFingerprint), kFingerprint);
  ASSERT_TRUE(compact.has_value());
  // Altered files are built from copies of this one, and the positions computed below refer to it.
  const Bytes good = *compact->to_compact_file(kFingerprint);
  // Where each of the twelve sections starts, from the header's counts.
  constexpr std::size_t kSizes[12] = {2, 16, 4, 16, 2, 4, 4, 1, 4, 4, 8, 4};
  enum Section { kCharacters, kBigramRuns, kBigrams, kTrigramFirsts, kSeconds, kStarts, kTrigrams,
                 kWordBytes, kWordAt, kWordSlots, kRows, kPairs };
  std::size_t at[12];
  std::uint64_t count[12];
  // Twelve 8-byte counts from byte 40 end the header at 40 + 8 * 12 = 136, where the first section
  // begins.
  std::size_t offset = 136;
  for (std::size_t i = 0; i < 12; ++i) {
    count[i] = vl_base::load_le<std::uint64_t>(&good[40 + 8 * i]);
    // Each section starts at the next multiple of 8: one that would begin at 141 begins at 144,
    // with three bytes of padding before it.
    offset = (offset + 7) / 8 * 8;
    at[i] = offset;
    offset += count[i] * kSizes[i];
  }
  // Proves that the sizes and the order above describe this file. If they did not, the later cases
  // would change bytes other than the ones they name.
  ASSERT_EQ((offset + 7) / 8 * 8, good.size());
  // Works on its own copy and stores the checksum in bytes 16 to 23, lowest byte first. Resealed
  // cases get past the checksum, so their refusal has to come from the checks on the contents.
  const auto seal = [](Bytes bytes) {
    const std::uint64_t sum = compact_file_checksum(bytes);
    for (std::size_t i = 0; i < 8; ++i) bytes[16 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    return bytes;
  };
  const auto put32 = [](Bytes bytes, std::size_t where, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[where + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
  };
  // The first used slot of a range map section.
  const auto used_slot = [&](Section section) {
    for (std::size_t s = 0; s < count[section]; ++s) {
      // A range map slot ends with the start of its run at byte 8 and the end at byte 12. A used
      // slot has an end above 0, so zero there marks a free one.
      if (vl_base::load_le<std::uint32_t>(&good[at[section] + 16 * s + 12]) != 0) return at[section] + 16 * s;
    }
    // Zero can stand for "none found" because it lies in the header, where no section starts.
    return std::size_t{0};
  };
  // Two words in their home slots, the second after a free slot, so that
  // once swapped neither is found where a lookup probes.
  const auto word_slot = [&](std::size_t s) { return vl_base::load_le<std::uint32_t>(&good[at[kWordSlots] + 4 * s]); };
  const auto at_home = [&](std::size_t s) {
    // Slots hold word numbers counted from 1, with 0 for a free slot. Word n has its text between
    // entries n - 1 and n of the position table, which therefore has one entry more than there are
    // words.
    const std::uint32_t id = word_slot(s);
    if (id == 0) return false;
    const auto begin = vl_base::load_le<std::uint32_t>(&good[at[kWordAt] + 4 * (id - 1)]);
    const auto end = vl_base::load_le<std::uint32_t>(&good[at[kWordAt] + 4 * id]);
    const std::string_view text(reinterpret_cast<const char*>(&good[at[kWordBytes] + begin]), end - begin);
    // Masking finds the home slot only because the number of slots is a power of two. A word
    // pushed further by a collision fails this test.
    return (hash_word(text) & (count[kWordSlots] - 1)) == s;
  };
  std::size_t slot_a = 0;
  std::size_t slot_b = 0;
  for (std::size_t s = 1; s < count[kWordSlots]; ++s) {
    if (!at_home(s)) continue;
    if (slot_a == 0) {
      slot_a = at[kWordSlots] + 4 * s;
    } else if (word_slot(s - 1) == 0) {
      // After the swap, a lookup of the first word starts at its old slot, moves forward and ends
      // at the free slot just before this one, so it does not reach its new place.
      slot_b = at[kWordSlots] + 4 * s;
      break;
    }
  }
  // A word given the text of the word in the slot right before it (same
  // length, so that nothing else moves): its probe now meets that word first.
  const auto word_text_at = [&](std::uint32_t id) {
    const auto begin = vl_base::load_le<std::uint32_t>(&good[at[kWordAt] + 4 * (id - 1)]);
    const auto end = vl_base::load_le<std::uint32_t>(&good[at[kWordAt] + 4 * id]);
    return std::pair<std::size_t, std::size_t>(at[kWordBytes] + begin, end - begin);
  };
  Bytes respelt;
  for (std::size_t s = 1; s < count[kWordSlots] && respelt.empty(); ++s) {
    const std::uint32_t before = word_slot(s - 1);
    const std::uint32_t id = word_slot(s);
    if (before == 0 || id == 0) continue;
    const auto [from, length] = word_text_at(before);
    const auto [to, own_length] = word_text_at(id);
    // Texts of different length would shift the words behind them and break the position table,
    // and the file would then be refused for another reason.
    if (length != own_length || std::equal(good.begin() + from, good.begin() + from + length, good.begin() + to)) {
      continue;
    }
    respelt = good;
    std::copy_n(good.begin() + static_cast<std::ptrdiff_t>(from), length, respelt.begin() + static_cast<std::ptrdiff_t>(to));
  }
  ASSERT_FALSE(respelt.empty());
  std::size_t row = 0;  // a previous word's row
  for (std::size_t r = 0; r < count[kRows]; ++r) {
    // A start of all ones marks a word that has no next words of its own. Its row has no range to
    // damage.
    if (vl_base::load_le<std::uint32_t>(&good[at[kRows] + 8 * r]) != 0xFFFFFFFF) {
      row = at[kRows] + 8 * r;
      break;
    }
  }
  // These checks confirm that the random grammar offered every shape the cases need. With a
  // position of 0 a case would damage the header and be refused for the wrong reason.
  ASSERT_NE(used_slot(kBigramRuns), 0u);
  ASSERT_NE(slot_b, 0u);
  ASSERT_NE(row, 0u);
  Bytes swapped = good;
  std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(slot_a),
                   swapped.begin() + static_cast<std::ptrdiff_t>(slot_a + 4),
                   swapped.begin() + static_cast<std::ptrdiff_t>(slot_b));
  Bytes flipped = good;
  // Changes one bit without resealing, so the checksum is what has to notice it.
  flipped[at[kPairs]] ^= 0x01;
  Bytes trailing = good;
  // Eight zero bytes keep the size a multiple of 8 and look like padding, so only the exact size
  // implied by the counts can give them away.
  trailing.resize(good.size() + 8, 0);
  Bytes padded = good;  // a section count one short leaves its last element as stray bytes
  padded = put32(padded, 40 + 8 * kPairs, static_cast<std::uint32_t>(count[kPairs] - 1));
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"cut short", Bytes(good.begin(), good.end() - 8)},
      {"header only", Bytes(good.begin(), good.begin() + 136)},
      {"eight bytes more", seal(trailing)},
      {"one pair fewer than the bytes", seal(padded)},
      {"a pair score flipped, not resealed", flipped},
      {"version 2", seal(put32(good, 8, 2))},
      {"eleven sections", seal(put32(good, 12, 11))},
      {"a bigram run past its table", seal(put32(good, used_slot(kBigramRuns) + 12, count[kBigrams] + 1))},
      {"a trigram run ending before it starts",
       seal(put32(good, used_slot(kTrigramFirsts) + 8,
                  vl_base::load_le<std::uint32_t>(&good[used_slot(kTrigramFirsts) + 12]) + 1))},
      {"trigram runs ending early", seal(put32(good, at[kStarts] + 4 * (count[kStarts] - 1),
                                               static_cast<std::uint32_t>(count[kTrigrams] - 1)))},
      {"word bytes ending early", seal(put32(good, at[kWordAt] + 4 * (count[kWordAt] - 1),
                                             static_cast<std::uint32_t>(count[kWordBytes] - 1)))},
      {"a word slot past the words", seal(put32(good, slot_a, static_cast<std::uint32_t>(count[kRows] + 1)))},
      {"two word slots swapped", seal(swapped)},
      {"a word in two slots", seal(put32(good, slot_a, vl_base::load_le<std::uint32_t>(&good[slot_b])))},
      {"two words of one text", seal(respelt)},
      {"a row past the pairs", seal(put32(good, row + 4, static_cast<std::uint32_t>(count[kPairs] + 1)))},
      {"a row ending before it starts", seal(put32(good, row, vl_base::load_le<std::uint32_t>(&good[row + 4]) + 1))},
  };
  // The control case: resealing an unchanged file leaves it acceptable, so the refusals that
  // follow come from the alterations and not from the sealing.
  ASSERT_TRUE(Grammar::from_compact_file(seal(good), kFingerprint).has_value());
  for (const auto& c : cases) {
    EXPECT_FALSE(Grammar::from_compact_file(c.bytes, kFingerprint).has_value()) << c.what;
  }
  // Nonzero padding between sections or at the end.
  std::vector<std::size_t> padding;
  // Collects the bytes between the end of each section and the next start, at most seven in each
  // gap. The last gap runs to the end of the file.
  for (std::size_t i = 0; i < 12; ++i) {
    const std::size_t next = i + 1 < 12 ? at[i + 1] : good.size();
    for (std::size_t p = at[i] + count[i] * kSizes[i]; p < next; ++p) padding.push_back(p);
  }
  ASSERT_FALSE(padding.empty());
  // One byte is changed at a time, so each padding position has to be refused by itself.
  for (const std::size_t p : padding) {
    Bytes bytes = good;
    bytes[p] = 1;
    EXPECT_FALSE(Grammar::from_compact_file(seal(bytes), kFingerprint).has_value()) << "padding at " << p;
  }
}

}  // namespace
}  // namespace vl_engine::grammar
