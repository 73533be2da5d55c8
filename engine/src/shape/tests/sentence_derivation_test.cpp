/*
 * Follows the derivation of a sentence index from a pinyin lexicon and a shape table, one stage at
 * a time and then as a whole. A word's reading is split over its characters to choose their codes,
 * the encoded rows are gathered without duplicates in shards, the table's own words are merged in,
 * and the result is sorted and compiled. Rows keep their codes as offsets into one shared text, so
 * they are read together with the text of the same Derived. Several tests repeat a stage with
 * different thread counts, because the outcome must not depend on them.
 */
#include "velto/engine/shape/sentence_derivation.hpp"

#include <gtest/gtest.h>

#include "shape_fixture.hpp"
#include "velto/engine/shape/parallel.hpp"

namespace ss = vl_engine::shape_sentence;
using shape_fixture::Row;
using shape_fixture::table;
using vl_engine::parallel::testing::ParallelismOverride;

namespace {

using Strings = std::vector<std::string>;

// (code, word, weight) of rows, for comparing.
struct Text {
  std::string code;
  std::string word;
  std::uint32_t weight;
  bool operator==(const Text&) const = default;
  // Lets a failed comparison print the rows as readable text instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Text& t) {
    return os << "(" << t.code << ", " << t.word << ", " << t.weight << ")";
  }
};

// Copies code and word out of the views. The text must be the one the rows' offsets were made for,
// taken after any step that appends to it.
std::vector<Text> texts(std::span<const ss::Rendered> rows, std::string_view text) {
  std::vector<Text> out;
  for (const auto& r : rows) out.push_back({std::string(r.code(text)), std::string(r.word), r.weight});
  return out;
}

// Joins the shards in their order, which changes with the number of shards, so a caller that
// varies the threads must sort before comparing. Rows merged from the table are not included.
std::vector<Text> all_rows(const ss::Derived& d) {
  std::vector<Text> out;
  for (const auto& shard : d.shards) {
    auto part = texts(shard.rows, d.text);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Per-character tables of a small world: 中 kh, 国 lg, 心 ny; 先 has the
// readings xian, xi with codes aa and bb; 安 reads an.
struct World {
  ss::MainCodes main{{U'中', "kh"}, {U'国', "lg"}, {U'心', "ny"}, {U'先', "tf"}, {U'安', "pv"}};
  // 国 and 心 are left without readings on purpose: a word that contains one of them never splits
  // and takes main codes.
  ss::Readings readings{{U'中', Strings{"zhong"}}, {U'先', Strings{"xian", "xi"}}, {U'安', Strings{"an"}}};
  ss::CharCodes codes;
  World() {
    codes = ss::CharCodes::build(main, {}, readings, {});
    // 先's code follows its reading.
    codes.infos[codes.direct[U'先']].reading_codes = std::vector<std::string_view>{"aa", "bb"};
  }
};

}  // namespace

TEST(ShapeWordEncoding, SplitBacktracksAndTheFirstCompleteSplitWins) {
  World w;
  const ss::CharInfo* infos[] = {w.codes.find(U'先'), w.codes.find(U'安')};
  std::vector<std::uint16_t> chosen;
  EXPECT_TRUE(ss::split_readings("xian", infos, chosen));
  // Taking xian for 先 uses up the input and leaves nothing for 安, so the search goes back to xi,
  // reading 1, and then matches an, reading 0.
  EXPECT_EQ(chosen, (std::vector<std::uint16_t>{1, 0}));
  chosen.clear();
  // After xi the rest is aan, which is no reading of 安, and xian does not match at all. A failed
  // split must leave nothing in chosen.
  EXPECT_FALSE(ss::split_readings("xiaan", infos, chosen));
  EXPECT_TRUE(chosen.empty());
  // A character without readings ends every split.
  const ss::CharInfo* unread[] = {w.codes.find(U'先'), w.codes.find(U'国')};
  EXPECT_FALSE(ss::split_readings("xian", unread, chosen));
}

TEST(ShapeWordEncoding, ManyAmbiguousReadingsStillSplitQuickly) {
  // Each character reads a or aa; a reading of 60 a's followed by b never
  // splits, which without remembering failures takes exponential time.
  ss::Readings readings;
  ss::MainCodes main;
  for (char32_t c = 0x4E00; c < 0x4E00 + 40; ++c) {
    main.emplace(c, "ab");
    readings.emplace(c, Strings{"a", "aa"});
  }
  const auto codes = ss::CharCodes::build(main, {}, readings, {});
  std::vector<const ss::CharInfo*> infos;
  for (char32_t c = 0x4E00; c < 0x4E00 + 40; ++c) infos.push_back(codes.find(c));
  std::vector<std::uint16_t> chosen;
  // Forty characters can cover between 40 and 80 letters, so the 60 a's can be shared out in a
  // vast number of ways and each fails at the b.
  EXPECT_FALSE(ss::split_readings(std::string(60, 'a') + "b", infos, chosen));
  chosen.clear();
  // Without the b a split exists: twenty characters read aa and twenty read a. This shows that
  // remembering failures does not lose a valid split.
  EXPECT_TRUE(ss::split_readings(std::string(60, 'a'), infos, chosen));
  EXPECT_EQ(chosen.size(), 40U);
}

TEST(ShapeWordEncoding, RowsTakeChosenOrMainCodesAndSkipUnknownCharacters) {
  World w;
  const auto pinyin = table({{"xian", "先安", 5},    // split xi + an: bb for 先
                             {"xiaan", "先安", 4},   // no split: main codes
                             {"zhongguo", "中国", 7},
                             {"zhongwen", "中文", 3},  // 文 has no main code
                             {"kong", "", 2}});
  // The end 99 lies past the five rows, so the range has to stop at the last one. The final 0
  // gives a single shard, whose rows keep the lexicon's order.
  const auto range = ss::encode_range(pinyin, w.codes, 0, 99, 0);
  ASSERT_EQ(range.shards.size(), 1U);
  // 国 has no readings, so zhongguo does not split and 中国 is encoded from main codes, kh + lg. The
  // row with an empty word gives nothing.
  EXPECT_EQ(texts(range.shards[0], range.text),
            (std::vector<Text>{{"bbpv", "先安", 5}, {"tfpv", "先安", 4}, {"khlg", "中国", 7}}));
  EXPECT_FALSE(range.too_large);
}

TEST(ShapeWordEncoding, DuplicatesKeepTheFirstPositionAndTheHighestWeight) {
  World w;
  const auto pinyin = table({{"zhongguo", "中国", 3},
                             {"xian", "先安", 1},
                             {"zhongguo", "中国", 9},
                             {"xiaan", "先安", 6},  // a second code of 先安
                             {"xiaan", "先安", 2},
                             {"zhong", "中", 4}});
  for (std::size_t threads : {1, 2, 8}) {
    ParallelismOverride count(threads);
    const auto derived = ss::derive_entries(pinyin, w.codes).value();
    // The number of shards follows the thread count here, so each round spreads the same rows
    // differently.
    EXPECT_EQ(derived.shards.size(), threads == 1 ? 1U : (threads == 2 ? 2U : 8U));
    auto rows = all_rows(derived);
    // Shard order depends on the words' hashes and the shard count; sorting by code makes the
    // rounds comparable.
    std::sort(rows.begin(), rows.end(), [](const Text& a, const Text& b) { return a.code < b.code; });
    // A duplicate is the same word with the same code: khlg keeps 9 out of 3 and 9, and tfpv keeps
    // 6 out of 6 and 2. The two codes of 先安 are separate rows, each with its own weight.
    EXPECT_EQ(rows, (std::vector<Text>{{"bbpv", "先安", 1}, {"kh", "中", 4}, {"khlg", "中国", 9}, {"tfpv", "先安", 6}}));
    // The word's first code is in the slots, the second in other_codes.
    const std::uint64_t hash = vl_engine::fast_hash::hash_bytes("先安");
    // The shard is chosen by the hash of the word without its code, so the different codes of one
    // word meet in the same shard and can be compared there.
    const auto& shard = derived.shards[ss::shard_of(hash, derived.bits)];
    ASSERT_NE(shard.first_row("先安", hash), nullptr);
    EXPECT_EQ(shard.first_row("先安", hash)->code(derived.text), "bbpv");
    EXPECT_TRUE(shard.other_codes.contains({"先安", "tfpv"}));
  }
}

TEST(ShapeTableWords, MergeAddsNewPairsWithTheLexiconsWeight) {
  World w;
  const auto pinyin = table({{"zhongguo", "中国", 7}, {"xiaan", "先安", 0}});
  auto derived = ss::derive_entries(pinyin, w.codes).value();
  // The alphabet lacks 'q'.
  const auto shape = table({{"khlg", "中国", 50},   // derived with this code: skipped
                            {"khly", "中国", 50},   // another code: the lexicon's weight 7
                            {"tfpq", "先安", 1},    // 'q' is outside the alphabet
                            {"tfpz", "先安", 1},    // derived weight 0 becomes 1
                            {"nyny", "心心", 80},   // not derived: weight 1
                            {"nyny", "心心", 80},   // the same pair again
                            {"kh", "中", 1},        // one character
                            {"khlg", "中国人", 1},  // 3 characters need 6 letters
                            {"khab", "中A", 1},     // an ASCII character
                            {"Khab", "中心", 1},
                            {"1hab", "中心", 1},
                            {";hab", "中心", 1}},
                           "abcdefghijklmnoprstuvwxyzK1;");
  // The 2 is the number of code letters per character, so a two-character word needs four. K, 1
  // and ; belong to the alphabet given above, so the last three rows are left out for not being
  // lowercase letters, not for being unknown to the table.
  ASSERT_TRUE(ss::merge_table_words(shape, 2, derived).has_value());
  // The table's weights of 50 and 80 do not appear: a word known to the lexicon takes its weight
  // there, raised to at least 1, and an unknown word gets 1.
  EXPECT_EQ(texts(derived.table_rows, derived.text),
            (std::vector<Text>{{"khly", "中国", 7}, {"tfpz", "先安", 1}, {"nyny", "心心", 1}}));
  // An empty alphabet adds nothing.
  auto again = ss::derive_entries(pinyin, w.codes).value();
  ASSERT_TRUE(ss::merge_table_words(table({{"nyny", "心心", 1}}, ""), 2, again).has_value());
  EXPECT_TRUE(again.table_rows.empty());
}

TEST(ShapeDerivedSort, CodesFollowTheAlphabetRankThenWeightThenWord) {
  auto sorted_codes = [](std::vector<std::pair<std::string, std::uint32_t>> rows) {
    ss::Derived d;
    d.shards.resize(1);
    // Rows refer to their words by view, and the sorted rows are used after this lambda returns,
    // so the words need static storage.
    static const std::string words[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛"};
    std::size_t i = 0;
    for (const auto& [code, weight] : rows) {
      // Start and end are stored as offsets because the text may be reallocated while it grows,
      // which would break pointers into it.
      const auto start = static_cast<std::uint32_t>(d.text.size());
      d.text += code;
      d.shards[0].rows.push_back({words[i++ % 8], start, static_cast<std::uint32_t>(d.text.size()), weight});
    }
    return ss::sort_derived(std::move(d));
  };
  const std::string a16(16, 'a');
  struct Case {
    std::vector<std::pair<std::string, std::uint32_t>> rows;
    std::vector<std::string> order;
    std::string alphabet_tail;
  };
  // The rank is that of the alphabet, not of the bytes: ; is below z in ASCII but sorts after it.
  // Characters beyond the 26 letters are appended in byte order, so 1 comes before A although aA
  // is given first. The codes of 15 to 17 letters differ at or after the sixteenth, and a code
  // that is the start of another goes first.
  const std::vector<Case> cases = {
      {{{"a;", 1}, {"az", 1}}, {"az", "a;"}, ";"},
      {{{"b", 1}, {"ab", 1}, {"aa", 1}, {"a", 1}}, {"a", "aa", "ab", "b"}, ""},
      {{{a16 + "b", 1}, {a16 + "a", 1}, {a16, 1}, {std::string(15, 'a') + "b", 1}},
       {a16, a16 + "a", a16 + "b", std::string(15, 'a') + "b"},
       ""},
      {{{"aA", 1}, {"a1", 1}, {"az", 1}}, {"az", "a1", "aA"}, "1A"},
  };
  for (const auto& c : cases) {
    const auto sorted = sorted_codes(c.rows);
    std::vector<std::string> order;
    for (const auto& r : sorted.rows) order.emplace_back(r.code(sorted.text));
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(sorted.alphabet, "abcdefghijklmnopqrstuvwxyz" + c.alphabet_tail);
  }
}

TEST(ShapeDerivedSort, EqualCodesGoByDescendingWeightThenWordBytes) {
  ss::Derived d;
  d.shards.resize(2);
  // The same code stands at four different offsets, so the rows tie by their text and not by their
  // position.
  d.text = "khlgkhlgkhlgkhlg";
  d.shards[0].rows = {{"中国", 0, 4, 5}, {"中", 4, 8, 9}};
  d.shards[1].rows = {{"种过", 8, 12, 5}};
  d.table_rows = {{"中国人", 12, 16, 5}};
  for (std::size_t threads : {1, 8}) {
    ParallelismOverride count(threads);
    // d is passed without a move because the second round sorts it again. 中 leads with weight 9;
    // the other three weigh 5 and go by bytes, with 中国 before the longer 中国人 and 种过 last, whether
    // they came from a shard or from table_rows.
    const auto sorted = ss::sort_derived(d);
    std::vector<std::string> words;
    for (const auto& r : sorted.rows) words.emplace_back(r.word);
    EXPECT_EQ(words, (std::vector<std::string>{"中", "中国", "中国人", "种过"}));
  }
}

TEST(ShapeDerivedSort, NonAsciiCodesTakeThePlainPathAndCompilingRefusesThem) {
  ss::Derived d;
  d.shards.resize(1);
  d.text = "kéab";
  // Offsets count bytes: é takes two in UTF-8, so ké ends at 3 and ab at 5.
  d.shards[0].rows = {{"中", 0, 3, 1}, {"国", 3, 5, 1}};
  const auto sorted = ss::sort_derived(std::move(d));
  EXPECT_EQ(sorted.alphabet, "abcdefghijklmnopqrstuvwxyzé");
  ASSERT_EQ(sorted.rows.size(), 2U);
  EXPECT_EQ(sorted.rows[0].word, "国");
  // Sorting accepts the extra letter and adds it to the alphabet as one character; the refusal
  // comes at compiling.
  const auto compiled = sorted.compile(vl_index_cache::Digest{});
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().kind, vl_index_cache::ErrorKind::NonAsciiAlphabet);
}

TEST(ShapeDerivedSort, NothingDerivedGivesNoRowsAndTheLetters) {
  // A default Derived has no shards at all, a case the sort must handle without reading a first
  // one.
  const auto sorted = ss::sort_derived(ss::Derived{});
  EXPECT_TRUE(sorted.rows.empty());
  EXPECT_EQ(sorted.alphabet, "abcdefghijklmnopqrstuvwxyz");
}

TEST(ShapeSentenceFile, HeaderFieldsAndRecordsOfADerivedFile) {
  // 中 kh, 国 lg, 人 ww; the lexicon and the table's own word 国人.
  const auto shape = table({{"khk", "中"}, {"khkg", "中"}, {"lgyi", "国"}, {"wwww", "人"}, {"lgww", "国人"}});
  const auto pinyin = table({{"zhongguo", "中国", 70}, {"zhong", "中", 90}, {"guo", "国", 90}, {"ren", "人", 80},
                             {"zhongguoren", "中国人", 30}, {"guozhong", "国中", 90}});
  vl_index_cache::Digest digest{};
  // A recognizable value, so that the check of source_digest below shows that the digest given is
  // the one stored.
  digest.fill(0x5A);
  const auto image = ss::derive_shape_sentence_vlx(shape, pinyin, 2, digest).value();
  const auto view = vl_index_cache::IndexView::parse(
      {reinterpret_cast<const std::uint8_t*>(image.bytes.data()), image.bytes.size()},
      {.source = digest, .model = std::nullopt, .full = true});
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(view->description(), "形码智能整句（由形码表与Morla共享词库派生）");
  EXPECT_FALSE(view->phrase_rule().has_value());
  EXPECT_FALSE(view->model_digest().has_value());
  EXPECT_EQ(view->source_digest(), digest);
  ASSERT_EQ(view->count(), image.rows);
  std::vector<Text> records;
  for (std::uint32_t i = 0; i < view->count(); ++i) {
    const auto r = view->entry(i).value().value();
    EXPECT_EQ(r.class_byte, 100);
    records.push_back({std::string(r.code), std::string(r.text), r.weight});
  }
  // Records stand in code order. 国人 is missing from the lexicon, so it comes from the table with
  // weight 1, while the other rows carry lexicon weights.
  EXPECT_EQ(records, (std::vector<Text>{{"kh", "中", 90},
                                        {"khlg", "中国", 70},
                                        {"khlgww", "中国人", 30},
                                        {"lg", "国", 90},
                                        {"lgkh", "国中", 90},
                                        {"lgww", "国人", 1},
                                        {"ww", "人", 80}}));
}

TEST(ShapeSentenceFile, OffsetsOrRowsPastTheLimitsGiveTooLarge) {
  const auto shape = table({{"khkg", "中"}, {"lgyi", "国"}, {"lgkh", "国中"}});
  const auto pinyin = table({{"zhongguo", "中国", 7}, {"zhong", "中", 9}, {"guo", "国", 8}});
  const vl_index_cache::Digest digest{};
  // Without an override the input gives four rows, three from the lexicon and one from the table,
  // which is the count the cases are built around.
  ASSERT_EQ(ss::derive_shape_sentence_vlx(shape, pinyin, 2, digest).value().rows, 4U);
  struct Case {
    ss::DerivationLimits limits;
    bool fits;
  };
  const std::vector<Case> cases = {
      {{.text_bytes = 12, .rows = 4}, true},   // khlg kh lg, then the table's lgkh
      {{.text_bytes = 11, .rows = 4}, false},  // the table word's code does not fit
      {{.text_bytes = 7, .rows = 4}, false},   // the lexicon's codes do not fit
      {{.text_bytes = 12, .rows = 3}, false},
  };
  for (std::size_t threads : {1, 8}) {
    // A named object lives through the loop below; an unnamed temporary would be gone at the end
    // of this statement.
    ParallelismOverride count(threads);
    for (const auto& c : cases) {
      ss::testing::LimitsOverride limits(c.limits);
      // The lexicon's codes take 4 + 2 + 2 = 8 bytes and the table word 4 more. A limit of 12 is
      // just met, 11 fails in the merge and 7 already while encoding. Limits are inclusive, and
      // the answer must be the same when several threads share the text.
      const auto image = ss::derive_shape_sentence_vlx(shape, pinyin, 2, digest);
      EXPECT_EQ(image.has_value(), c.fits) << c.limits.text_bytes << " " << c.limits.rows;
      if (!image) {
        EXPECT_EQ(image.error().kind, vl_index_cache::ErrorKind::TooLarge);
      }
    }
  }
}
