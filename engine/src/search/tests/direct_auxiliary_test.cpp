// The direct auxiliary decoder on small tables: syllables of typed keys,
// word arcs and their scores, the lattice, the incremental driver against
// the full decode, and the toned prefixes.
#include <gtest/gtest.h>

#include <random>

#include "../direct_auxiliary_lattice.hpp"
#include "../direct_auxiliary_words.hpp"
#include "direct_auxiliary_fixture.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/timing_probe.hpp"

namespace {

using namespace direct_fixture;
using da::ArcWord;
using da::DirectPath;
using da::Sound;
using vl_user_data::CandidateKey;

// Natural double pinyin: ni = "ni", hao = "hk", zhong = "vs", guo = "go".
std::shared_ptr<const vl_engine::index::Index> small_pinyin() {
  // The scores see a weight through its level, the exponent of the highest power of two within it:
  // 1000 is level 9, while 500 and 300 are both level 8. So 泥 and 拟 score alike and come out in
  // text order, 拟 first, and the expected lists below depend on that. The fourth value of the 伱
  // row is its class.
  return pinyin({{"ni", "你", 1000},
                 {"ni", "泥", 500},
                 {"ni", "拟", 300},
                 {"ni", "伱", 200, 254},
                 {"hao", "好", 900},
                 {"hao", "号", 400},
                 {"nihao", "你好", 5000},
                 {"nihao", "拟好", 100},
                 {"zhong", "中", 800},
                 {"guo", "国", 700},
                 {"zhongguo", "中国", 3000}});
}

// 号 has no line here on purpose of the lists below: a shape letter typed after hk can fit 好 but
// not 号. No code contains x, so x is a letter that fits nothing.
constexpr std::string_view kShapes = "你\twq\n好\tvb\n泥\tin\n拟\trn\n中\tkh\n国\tlg\n";

Decoder natural(bool with_table = true) {
  Decoder d;
  d.index = small_pinyin();
  d.adapter = layout("morla-double-natural.vlx");
  // Without this the table pointer stays null and letters after a syllable are not read as shape
  // letters. The grammar pointer stays null in both cases, so context() lends the empty grammar.
  if (with_table) d.table = auxiliary(kShapes);
  return d;
}

// 你 and a phrase of sixteen 你: every even-length run of ni is a prefix,
// and every syllable may take "ni" as its two shape letters, so the readings
// of a long run of ni multiply.
Decoder multiplying_readings() {
  Decoder d;
  std::string sixteen;
  std::string code;
  // The phrase's code is 32 letters long. In this layout the keys of ni are also n and i, so the
  // same 32 keys type it in full.
  for (int i = 0; i < 16; ++i) {
    sixteen += "你";
    code += "ni";
  }
  d.index = pinyin({{"ni", "你", 9}, {code, sixteen, 9}});
  d.adapter = layout("morla-double-natural.vlx");
  // The shape code equals the syllable's own keys, so a second ni pair has two readings: nini is
  // 你你, or one 你 followed by its two letters.
  d.table = auxiliary("你\tni\n");
  return d;
}

// Keeps the order of the arcs, so a comparison with a list checks the ranking as well as the
// words.
std::vector<std::string> words_ending(const std::vector<ArcWord>& arcs, std::size_t end) {
  std::vector<std::string> out;
  for (const ArcWord& arc : arcs) {
    if (arc.end == end) out.push_back(arc.word);
  }
  return out;
}

// The pointer leads into the given vector and is valid only while that vector lives unchanged.
// Null means no such arc, so the tests assert on it before reading a field.
const ArcWord* find_arc(const std::vector<ArcWord>& arcs, std::string_view word, std::size_t end) {
  for (const ArcWord& arc : arcs) {
    if (arc.word == word && arc.end == end) return &arc;
  }
  return nullptr;
}

// ---- syllables of typed keys ------------------------------------------------------

TEST(DirectSounds, ToneKeymapsGiveTheIndexsSyllablesWithTheirTones) {
  Decoder d;
  d.index = pinyin({{"hao", "好", 9}, {"ni", "你", 9}});
  // A tone mask has one bit for each tone, tone t being 1 shifted left by t - 1. The two hao
  // entries of ab are joined into one sound: 1 | 8 = 9, tones 1 and 4.
  d.adapter = toned_layout({key("ab", "hao", 1), key("ab", "hou", 2), key("ab", "hao", 8), key("cd", "ni", 8)});
  const auto& two = da::sounds("ab", *d.index, *d.adapter, d.sounds);
  EXPECT_EQ(two, (std::vector<Sound>{{"hao", 9}})) << "hou is no syllable of the index";
  EXPECT_TRUE(da::sounds("a", *d.index, *d.adapter, d.sounds).empty());
  EXPECT_TRUE(da::sounds("abc", *d.index, *d.adapter, d.sounds).empty());
  EXPECT_TRUE(d.sounds.contains(std::string_view("abc"))) << "an empty answer is cached too";
}

TEST(DirectSounds, PlainLayoutsGiveOneSyllableOfAnyTone) {
  Decoder d = natural(false);
  // A layout without tones restricts nothing, so the mask has all five tone bits set: 1 + 2 + 4 +
  // 8 + 16 = 31.
  EXPECT_EQ(da::sounds("hk", *d.index, *d.adapter, d.sounds), (std::vector<Sound>{{"hao", 31}}));
  EXPECT_TRUE(da::sounds("qq", *d.index, *d.adapter, d.sounds).empty()) << "qiu is not in the index";
  EXPECT_TRUE(da::sounds("h", *d.index, *d.adapter, d.sounds).empty()) << "a lone key is no syllable";
}

TEST(DirectSounds, LoneKeysJoinTheSoundsOfAllSecondKeys) {
  Decoder d;
  d.index = pinyin({{"hao", "好", 9}, {"he", "和", 9}});
  // For a lone h, the codes ha and hz both give hao, whose masks join to 1 | 8 = 9. he keeps mask
  // 2 from hb alone, because ka starts with another key.
  d.adapter = toned_layout({key("ha", "hao", 1), key("hb", "he", 2), key("hz", "hao", 8), key("ka", "he", 1)});
  const auto& lone = da::trailing_sounds('h', *d.index, *d.adapter, d.sounds);
  EXPECT_EQ(lone, (std::vector<Sound>{{"hao", 9}, {"he", 2}}));
  // The lookup asks for h followed by each of the 26 letters and by the semicolon, and every one
  // of those answers is cached, empty or not. The joined list is stored under h~, which makes 28.
  EXPECT_EQ(d.sounds.size(), 28u) << "the 27 codes h? and h;, and h~";
  EXPECT_TRUE(d.sounds.contains(std::string_view("h;")));
  EXPECT_TRUE(d.sounds.contains(std::string_view("h~")));
  // This compares addresses, not contents: an equal list built anew would fail.
  EXPECT_EQ(&da::trailing_sounds('h', *d.index, *d.adapter, d.sounds), &lone) << "asked again: the cached list";
}

// ---- the user's own words ----------------------------------------------------------------

TEST(DirectPersonal, OrderAndExactLookups) {
  // The entries are unsorted on purpose. personal_order leaves them in place and returns their
  // indices in sorted order, so 1, 2, 0, 3 stands for ab 丙, ab 甲, abc 乙, b 丁.
  const std::vector<CandidateKey> entries = {{"abc", "乙"}, {"ab", "丙"}, {"ab", "甲"}, {"b", "丁"}};
  const auto order = da::personal_order(entries);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 0, 3})) << "ab before abc, equal codes by word";
  const da::PersonalLexicon lexicon(entries, order);
  // The result is the number of entries whose code sorts before the given one: none before ab, the
  // two ab entries before abb, all four before c.
  EXPECT_EQ(lexicon.partition_point("ab"), 0u);
  EXPECT_EQ(lexicon.partition_point("abb"), 2u);
  EXPECT_EQ(lexicon.partition_point("c"), 4u);
  EXPECT_TRUE(lexicon.contains("abc", "乙"));
  EXPECT_TRUE(lexicon.contains("ab", "甲"));
  EXPECT_FALSE(lexicon.contains("ab", "乙")) << "only under its exact code";
  EXPECT_FALSE(lexicon.contains("a", "丙"));
  EXPECT_FALSE(da::PersonalLexicon().contains("ab", "丙"));
}

// ---- word arcs -------------------------------------------------------------------------------

TEST(DirectArcs, Scores) {
  // With no shape table, the keys hk can be read as hao but not as letters of ni, which keeps the
  // arcs few.
  Decoder d = natural(false);
  d.set_entries({{"nihao", "你号"}});
  const auto arcs = da::word_arcs("nihk", d.context());
  // There is one list of arcs for each input position, indexed by where the word starts. The end
  // is a field of the arc, so words of different lengths share a list.
  ASSERT_EQ(arcs.size(), 4u);
  const ArcWord* ni = find_arc(arcs[0], "你", 2);
  ASSERT_NE(ni, nullptr);
  // The sum is (96 - 1024) + 64 * 9 - 2000 = -2352.
  EXPECT_EQ(ni->score, -2352) << "one syllable, weight 1000: level 9";
  const ArcWord* personal = find_arc(arcs[0], "你号", 4);
  ASSERT_NE(personal, nullptr);
  EXPECT_EQ(personal->score, -2448);
  EXPECT_EQ(personal->code, "nihao");
  // The ends are positions in the typed keys, one for each syllable: ni ends after 2 keys and hao
  // after 4. They do not index the pinyin code, which has five letters.
  EXPECT_EQ(personal->input_ends, (std::vector<std::uint8_t>{2, 4}));

  // Here h has no second key, so it stands for every syllable that a second key could complete,
  // hao among them.
  const auto lone = da::word_arcs("nih", d.context());
  const ArcWord* last = find_arc(lone[0], "你号", 3);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->last_key);
  EXPECT_EQ(last->score, -3048) << "600 less for a lone last key";
  const ArcWord* hao = find_arc(lone[2], "好", 3);
  ASSERT_NE(hao, nullptr);
  // The index word pays the same 600 as the user's word: -2352 for weight 900, also level 9,
  // becomes -2952.
  EXPECT_EQ(hao->score, (96 - 1024) + 64 * 9 - 2000 - 600);
}

TEST(DirectArcs, SixteenWordsThenTheirWeightLevel) {
  std::vector<index_fixture::Row> rows;
  for (int i = 0; i < 20; ++i) {
    const std::u32string character(1, static_cast<char32_t>(0x4E00 + i));
    // The weights fall from 2000 to 100 in steps of 100, so the 16th row has 500, and 400, 300,
    // 200 and 100 follow it.
    rows.push_back({"yi", vl_base::to_utf8(character[0]), static_cast<std::uint32_t>(2000 - 100 * i)});
  }
  Decoder d;
  d.index = pinyin(rows);
  d.adapter = layout("morla-double-natural.vlx");
  da::DecodeContext context = d.context();
  // The reader is driven by hand here because word_arcs cuts its lists to 16 and would hide how
  // far the scan went.
  da::detail::WordReader reader(context);
  da::State state;
  da::State successor;
  // The state must first take in the syllable yi, ending after 2 keys, since complete makes arcs
  // from the state it is given together with the rows that look_up found.
  ASSERT_TRUE(da::detail::extend(state, Sound{"yi", 31}, 2, "", successor));
  std::vector<ArcWord> arcs;
  ASSERT_TRUE(reader.look_up("yi"));
  reader.complete(successor, 0, false, arcs);
  ASSERT_EQ(arcs.size(), 18u) << "the 16th word (500) sets level 8; 400 and 300 share it";
  // Level 8 covers weights 256 to 511, so the last arc, from weight 300, scores -928 + 512 - 2000
  // = -2416, the same as the 16th. Cutting at exactly 16 rows would drop words that tie with it.
  EXPECT_EQ(arcs.back().score, (96 - 1024) + 64 * 8 - 2000);
  // A row has to be read before its level is known, so the count is the 18 arcs plus the row that
  // ended the scan. The row of 100 is not read.
  EXPECT_EQ(reader.rows_seen(), 19u) << "the row of 200 (level 7) stops the scan";
  EXPECT_EQ(da::word_arcs("yi", context)[0].size(), 16u) << "16 arcs per end survive";
}

// 一 as an index row of level 19 and as the user's own word scores the same
// twice; fifteen lighter words follow. The repeat goes, and all sixteen
// distinct words keep their places, in the full decode's arcs and in both
// decodes' sentences.
TEST(DirectArcs, ARepeatedWordTakesNoPlaceOfADistinctOne) {
  std::vector<index_fixture::Row> rows = {{"yi", "一", 1u << 19}};
  std::vector<std::string> distinct = {"一"};
  for (int i = 1; i <= 15; ++i) {
    distinct.push_back(vl_base::to_utf8(static_cast<char32_t>(0x4E00 + i)));
    // Each weight is half of the one before, from 2^18 down to 2^4, so every word has a level of
    // its own. No ties arise, and the expected order is simply the order of insertion.
    rows.push_back({"yi", distinct.back(), 1u << (19 - i)});
  }
  Decoder d;
  d.index = pinyin(rows);
  d.adapter = layout("morla-double-natural.vlx");
  d.set_entries({{"yi", "一"}});
  const std::vector<ArcWord> arcs = da::word_arcs("yi", d.context())[0];
  // If the repeated 一 were counted, it would fill one of the sixteen places and the lightest word,
  // of weight 16, would be lost.
  ASSERT_EQ(arcs.size(), 16u);
  EXPECT_EQ(words_ending(arcs, 2), distinct);

  EXPECT_EQ(texts(d.uncached("yi")), distinct);
  EXPECT_EQ(texts(d.decode("yi")), distinct);
}

// The bar of a start is the 16th best score among distinct words, each at
// its best arc's score: repeats of one word never fill a place.
TEST(DirectArcs, ArcBoundBarIsTheSixteenthDistinctWordsBestScore) {
  // The bound covers two start positions, 0 and 1.
  da::detail::ArcBound bound(2);
  for (int i = 0; i < 20; ++i) bound.add(0, "一", 100 + i);
  EXPECT_TRUE(bound.admits(0, -1000)) << "one word, however many arcs, leaves room";
  // These add w1 to w15 with scores 10 to 150. Together with 一, whose best is 119, there are now
  // sixteen distinct words, and the lowest of them is w1 at 10.
  for (int i = 1; i < 16; ++i) bound.add(0, "w" + std::to_string(i), 10 * i);
  EXPECT_FALSE(bound.admits(0, 9));
  EXPECT_TRUE(bound.admits(0, 10)) << "a tie with the bar may still be kept";
  // A better arc for a known word raises that word's score instead of adding an entry. w1 moves
  // from 10 to 35, which leaves w2 as the lowest.
  bound.add(0, "w1", 35);
  EXPECT_FALSE(bound.admits(0, 19)) << "w1's better arc lifts the bar to w2's 20";
  EXPECT_TRUE(bound.admits(0, 20));
  // This is the seventeenth distinct word. The lowest, w2 at 20, drops out, and w3 at 30 becomes
  // the sixteenth, since w1 already stands at 35.
  bound.add(0, "new", 300);
  bound.add(0, "w2", 25);
  EXPECT_FALSE(bound.admits(0, 29)) << "w2 made room for a better word; its 25 stays under w3's 30";
  EXPECT_TRUE(bound.admits(0, 30));
  EXPECT_TRUE(bound.admits(1, -1000)) << "each start has its own bar";
}

TEST(DirectArcs, RowsThatNeverBecomeArcs) {
  Decoder d = natural(false);
  const auto uncommon_off = da::word_arcs("ni", d.context(false));
  // 拟 comes before 泥 although its weight is lower: 300 and 500 are both level 8, the scores are
  // equal, and text order decides.
  EXPECT_EQ(words_ending(uncommon_off[0], 2), (std::vector<std::string>{"你", "拟", "泥"})) << "class 254 never";
  const auto all = da::word_arcs("ni", d.context(true));
  EXPECT_EQ(words_ending(all[0], 2), (std::vector<std::string>{"你", "拟", "泥"}));

  Decoder scoped;
  // The two single characters have the same class, so what separates them is the character itself:
  // the all-characters flag lets 𠀀 in and makes no difference to 你. 你们 stays out with either
  // setting.
  scoped.index = pinyin({{"ni", "你", 9, 16}, {"ni", "𠀀", 8, 16}, {"ni", "你们", 7}});
  scoped.adapter = d.adapter;
  EXPECT_EQ(words_ending(da::word_arcs("ni", scoped.context(false))[0], 2), (std::vector<std::string>{"你"}))
      << "class 16 counts only as a general-standard character; two characters are no one-syllable word";
  EXPECT_EQ(words_ending(da::word_arcs("ni", scoped.context(true))[0], 2), (std::vector<std::string>{"你", "𠀀"}));
}

TEST(DirectArcs, ShapeLetters) {
  Decoder plain = natural(false);
  const auto without = da::word_arcs("niw", plain.context());
  EXPECT_TRUE(words_ending(without[0], 3).empty()) << "without a table no letter is read";

  Decoder d = natural();
  // One start can hold the same word at several ends. For niwq, 你 can end at 2 with no letter
  // read, at 3 after w, or at 4 after wq, and the lattice must cover whatever keys are left.
  const auto arcs = da::word_arcs("niw", d.context());
  EXPECT_EQ(words_ending(arcs[0], 2), (std::vector<std::string>{"你", "拟", "泥"})) << "before the letter";
  EXPECT_EQ(words_ending(arcs[0], 3), (std::vector<std::string>{"你"})) << "after it: only what w fits";
  const auto two = da::word_arcs("niwq", d.context());
  EXPECT_EQ(words_ending(two[0], 4), (std::vector<std::string>{"你"}));
  const auto wrong = da::word_arcs("niwx", d.context());
  EXPECT_TRUE(words_ending(wrong[0], 4).empty()) << "wx fits no reading of ni";
  // A letter that does not fit removes only the readings that include it, so the shorter end
  // survives for whatever may follow.
  EXPECT_EQ(words_ending(wrong[0], 3), (std::vector<std::string>{"你"})) << "the split after w keeps 你";
}

TEST(DirectArcs, ToneKeysDropWordsTheToneTableReadsOtherwise) {
  // The tone table reads 大 as da4 and 打 as da3.
  Decoder d;
  d.index = pinyin({{"da", "大", 9}, {"da", "打", 8}});
  // A word stays when its own tone bit is in the key's mask. 大 has bit 8 and 打 has bit 4: mask 1
  // holds neither, 1 | 8 holds only that of 大, and 31 holds both.
  d.adapter = toned_layout({key("da", "da", 1), key("db", "da", 1 | 8), key("dc", "da", 31)});
  EXPECT_TRUE(words_ending(da::word_arcs("da", d.context())[0], 2).empty());
  EXPECT_EQ(words_ending(da::word_arcs("db", d.context())[0], 2), (std::vector<std::string>{"大"}));
  EXPECT_EQ(words_ending(da::word_arcs("dc", d.context())[0], 2), (std::vector<std::string>{"大", "打"}));
  // These are ends within the pinyin code, not within the keys: dahao splits into da, up to 2, and
  // hao, up to 5. The masks follow in the same order, one for each character.
  const std::array<std::uint16_t, 2> ends = {2, 5};
  EXPECT_TRUE(da::tones_match("大好", "dahao", ends, std::array<da::ToneMask, 2>{8, 4}));
  // 好 is read in tone 3, bit 4, so mask 1 rejects it, and one character that fails rejects the
  // whole word.
  EXPECT_FALSE(da::tones_match("大好", "dahao", ends, std::array<da::ToneMask, 2>{8, 1}));
  EXPECT_TRUE(da::tones_match("大好", "dahao", ends, std::array<da::ToneMask, 2>{31, 31}));
  EXPECT_TRUE(da::tones_match("大\uE000", "daxyz", ends, std::array<da::ToneMask, 2>{8, 1}))
      << "a character the table does not know passes";
}

TEST(DirectArcs, StateLimitEndsTheSearch) {
  Decoder d = multiplying_readings();
  // This types 64 keys, twice the length of the phrase, so the readings grow well past the limit.
  std::string keys;
  for (int i = 0; i < 32; ++i) keys += "ni";
  // The probe is on for this one call alone, so that other decodes do not add to the counts. No
  // assertion may return between the two assignments, or the flag would stay set for the tests
  // that follow.
  vl_engine::probe::ENABLED = true;
  const auto arcs = da::word_arcs(keys, d.context());
  vl_engine::probe::ENABLED = false;
  std::uint64_t truncations = 0;
  std::uint64_t states = 0;
  for (const auto& entry : vl_engine::probe::entries()) {
    if (entry.label == vl_engine::probe::label::direct_aux_truncations) truncations = entry.count;
    if (entry.label == vl_engine::probe::label::direct_aux_states) states = entry.count;
  }
  EXPECT_EQ(truncations, 1u);
  EXPECT_EQ(states, da::kStateLimit);
  // Reaching the limit ends the search but does not discard it: arcs found before that point are
  // returned, so the lists for early starts are filled and the later ones are empty.
  EXPECT_FALSE(arcs[0].empty());
  EXPECT_TRUE(arcs.back().empty()) << "start positions after the limit get no arcs";
}

// ---- the lattice ----------------------------------------------------------------------------------

DirectPath path(std::string text, std::int64_t score, std::string code = "c", std::vector<std::size_t> ends = {}) {
  DirectPath p;
  p.text = std::move(text);
  p.code = std::move(code);
  p.input_ends = std::move(ends);
  // The path is treated as one single word, so its last word is its whole text.
  p.last_word = p.text;
  p.score = score;
  return p;
}

// The ends of an arc fit in one byte because an input of 129 bytes is already refused; a path
// holds the same positions as size_t.
ArcWord word(std::string text, std::int64_t score, std::size_t start, std::string code = "c",
             std::vector<std::uint8_t> ends = {}) {
  ArcWord arc;
  arc.word = std::move(text);
  arc.code = std::move(code);
  arc.input_ends = std::move(ends);
  arc.start = start;
  arc.score = score;
  return arc;
}

TEST(DirectLattice, AdmissionTiesAndReplacement) {
  std::vector<DirectPath> bucket;
  const DirectPath empty;
  // The texts a00 to a31 have two digits each, so their text order equals their insertion order
  // and the position of a tied newcomer can be foretold.
  for (int i = 0; i < 32; ++i) {
    const std::string text = i < 10 ? "a0" + std::to_string(i) : "a" + std::to_string(i);
    da::detail::offer(bucket, empty, word(text, 0, 0), 0);
  }
  ASSERT_EQ(bucket.size(), 32u);
  EXPECT_EQ(bucket.back().text, "a31");
  // a155 sorts after a15 and before a16, so it lands at index 16 and pushes a31 off the end.
  da::detail::offer(bucket, empty, word("a155", 0, 0), 0);
  ASSERT_EQ(bucket.size(), 32u);
  EXPECT_EQ(bucket[16].text, "a155") << "a tie is admitted, after the stored paths of smaller text";
  EXPECT_EQ(bucket.back().text, "a30") << "and the list is cut back to 32";
  da::detail::offer(bucket, empty, word("a00", -1, 0), -1);
  EXPECT_EQ(bucket.back().text, "a30") << "below the lowest stored score: not admitted";

  std::vector<DirectPath> one;
  // The last argument is the score of the joined path and is what offer compares; the score inside
  // the arc is 0 throughout this part. Text and code together identify a path, while the input
  // ends do not.
  da::detail::offer(one, empty, word("你好", 0, 0, "nihao", {2, 4}), 5);
  da::detail::offer(one, empty, word("你好", 0, 0, "nihao", {2, 5}), 5);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].input_ends, (std::vector<std::size_t>{2, 4})) << "an equal score keeps the stored path";
  da::detail::offer(one, empty, word("你好", 0, 0, "nihao", {2, 5}), 6);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].input_ends, (std::vector<std::size_t>{2, 5})) << "a higher one replaces it";
  da::detail::offer(one, empty, word("你好", 0, 0, "nihou", {2, 5}), 6);
  EXPECT_EQ(one.size(), 2u) << "another code is another path";
  EXPECT_EQ(one[0].code, "nihao") << "equal scores order by text, then code";
}

TEST(DirectLattice, IncomingPathsJoinEveryPathAtTheArcsStart) {
  const vl_engine::grammar::Grammar grammar;
  std::vector<std::vector<DirectPath>> before(3);
  // The outer index is the input position where the paths end. Position 0 holds one empty path, so
  // that words starting there have something to extend, and position 1 holds none.
  before[0] = {DirectPath{}};
  before[2] = {path("甲", -10, "a", {2}), path("乙", -20, "b", {2})};
  // The ends of an arc count from the beginning of the input, not from its start. They are
  // appended unchanged: 甲 with {2} and 丁 with {4} give {2, 4}.
  const std::vector<ArcWord> arcs = {word("丙", -5, 0, "abc", {2, 4}), word("丁", -1, 2, "d", {4})};
  const auto out = da::incoming_paths(arcs, before, grammar);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "丙");
  // The empty grammar adds nothing, so scores are plain sums: -5 for 丙, -10 - 1 = -11 for 甲丁 and
  // -20 - 1 = -21 for 乙丁, which is also the order of the result.
  EXPECT_EQ(out[0].score, -5);
  EXPECT_EQ(out[1].text, "甲丁");
  EXPECT_EQ(out[1].code, "ad");
  EXPECT_EQ(out[1].input_ends, (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(out[1].last_word, "丁");
  EXPECT_EQ(out[2].text, "乙丁");
  EXPECT_EQ(out[2].score, -21);
}

TEST(DirectLattice, LoneLastKeyArcsOnlyWhenNeeded) {
  Decoder d = natural();
  // 你号 and 泥好 tie: 你 at -2352 plus 号 at -2416, or 泥 at -2416 plus 好 at -2352, both less 600 for
  // the lone key, make -5368. Text order puts 你号 first.
  EXPECT_EQ(texts(d.uncached("nih")), (std::vector<std::string>{"你好", "拟好", "你号", "泥好", "拟号", "泥号"}))
      << "nothing covers nih without its lone h";
  // 号 is missing because it has no shape code that could take in the v. Since other paths cover
  // all five keys, the reading of v as a lone last key is left out.
  const auto covered = texts(d.uncached("nihkv"));
  EXPECT_EQ(covered, (std::vector<std::string>{"你好", "拟好", "泥好"})) << "v read as 好's letter";
  // word_arcs still reports the lone-key arc; leaving it out is decided later, when the paths are
  // joined.
  const auto arcs = da::word_arcs("nihkv", d.context());
  ASSERT_NE(find_arc(arcs[4], "中", 5), nullptr) << "a lone v is read as zhong";
  EXPECT_TRUE(find_arc(arcs[4], "中", 5)->last_key);
  // With no shape table nothing else can take in the v, so the lone-key arc is needed here and 中
  // appears.
  Decoder no_table = natural(false);
  EXPECT_EQ(texts(no_table.uncached("nihkv")).front(), "你好中");
}

TEST(DirectLattice, OneTextUnderTwoCodes) {
  Decoder d;
  d.index = pinyin({{"hao", "好", 900}, {"hou", "好", 100}});
  d.adapter = toned_layout({key("ab", "hao", 31), key("ab", "hou", 31)});
  d.decode("ab");
  // Position 2 is the end of the input, so these are the complete paths before equal texts are
  // merged. They are read before the next decode, which may change the workspace.
  const auto& kept = d.workspace.paths[2];
  ASSERT_EQ(kept.size(), 2u) << "both readings stay in the lattice";
  const auto result = d.decode("ab");
  ASSERT_EQ(result.size(), 1u);
  // hao has weight 900, level 9, and scores -2352; hou has weight 100, level 6, and scores -2544.
  EXPECT_EQ(result[0].code, "hao") << "the result keeps the better-placed one";
}

TEST(DirectLattice, UncoverableInputs) {
  Decoder d = natural();
  EXPECT_TRUE(d.uncached("qq").empty());
  // ni alone can be read, but a result must cover the whole input, so a tail that no word takes in
  // leaves nothing to return.
  EXPECT_TRUE(d.decode("niqq").empty());
  EXPECT_TRUE(d.decode("nixxx").empty());
}

TEST(DirectPath, Grouped) {
  // An end that repeats, is 0 or lies past the input makes no group, and the ends after it still
  // count. Keys behind the last valid end are left out, so {0, 2} gives ab and drops cde.
  const std::vector<std::pair<std::vector<std::size_t>, std::string>> cases = {
      {{3, 5}, "abc de"},
      {{2, 4, 5}, "ab cd e"},
      {{5}, "abcde"},
      {{3, 3, 5}, "abc de"},
      {{3, 9, 5}, "abc de"},
      {{0, 2}, "ab"},
      {{}, ""},
  };
  for (const auto& [ends, grouped] : cases) {
    DirectPath p;
    p.input_ends = ends;
    EXPECT_EQ(p.grouped("abcde"), grouped);
  }
}

// ---- the driver ---------------------------------------------------------------------------------

TEST(DirectDecode, KeepsWhatTheNewInputShares) {
  Decoder d = natural();
  d.decode("ni");
  EXPECT_EQ(d.workspace.counters.reused, 0u);
  d.decode("nih");
  // An input of n keys has n + 1 positions, counting the one before the first key. The two keys of
  // ni therefore leave three positions to reuse.
  EXPECT_EQ(d.workspace.counters.reused, 3u) << "positions 0 to 2";
  const auto typed = d.decode("nihk");
  EXPECT_EQ(d.workspace.counters.reused, 4u) << "positions 0 to 3";
  EXPECT_EQ(texts(typed).front(), "你好");
  EXPECT_EQ(typed, d.uncached("nihk"));

  // The computed counter runs on across calls, while reused describes the last call alone.
  const std::uint64_t computed = d.workspace.counters.computed;
  const auto shorter = d.decode("nih");
  EXPECT_EQ(d.workspace.counters.reused, 4u) << "deleting the last key reuses everything";
  EXPECT_EQ(d.workspace.counters.computed, computed);
  EXPECT_EQ(shorter, d.uncached("nih"));

  d.decode("nihk");
  const auto other_first = d.decode("mihk");
  EXPECT_EQ(d.workspace.counters.reused, 1u) << "a new first key recomputes from position 1";
  // Typing k again computes position 4, because deleting it had dropped that position. The new
  // first key then leaves only position 0 shared, so positions 1 to 4 are computed.
  EXPECT_EQ(d.workspace.counters.computed, computed + 1 + 4);
  EXPECT_EQ(other_first, d.uncached("mihk"));

  d.decode("mihk", true);
  EXPECT_EQ(d.workspace.counters.reused, 0u) << "another all-characters flag recomputes everything";
  EXPECT_TRUE(d.workspace.all_characters);
}

TEST(DirectDecode, UnreadableInputEmptiesTheWorkspace) {
  Decoder d = natural();
  // The cases are no input, one byte too many, a two-byte character at the end, and a stray
  // continuation byte between readable keys.
  const std::vector<std::string> inputs = {"", std::string(129, 'n'), "ni\xC3\xA4", "ni\x80hk"};
  for (const std::string& input : inputs) {
    // Decoding a readable input first fills the workspace; otherwise the checks for emptiness
    // would hold without any clearing.
    ASSERT_FALSE(d.decode("nihk").empty());
    EXPECT_TRUE(d.decode(input).empty()) << input.size();
    EXPECT_TRUE(d.workspace.states.empty());
    EXPECT_TRUE(d.workspace.paths.empty());
    EXPECT_TRUE(d.workspace.input.empty());
    EXPECT_EQ(d.workspace.state_count, 0u);
  }
}

TEST(DirectDecode, PastTheStateLimitTheFullDecodeAnswers) {
  Decoder d = multiplying_readings();
  std::string input;
  bool fell_back = false;
  // Keys are added one at a time, as in typing, so the limit is crossed by the incremental decode
  // itself. The bound on length ends the loop if no fallback happens, and the assertion after it
  // then fails.
  while (!fell_back && input.size() < da::kMaxInputBytes) {
    input += input.size() % 2 == 0 ? 'n' : 'i';
    const auto answer = d.decode(input);
    if (d.workspace.counters.fallbacks > 0) {
      fell_back = true;
      EXPECT_EQ(answer, d.uncached(input));
      EXPECT_TRUE(d.workspace.states.empty()) << "nothing of the full decode is kept";
    } else {
      EXPECT_LE(d.workspace.state_count, da::kStateLimit);
    }
  }
  ASSERT_TRUE(fell_back);
  input += 'n';
  d.decode(input);
  EXPECT_EQ(d.workspace.counters.reused, 0u) << "the next call starts from an empty workspace";
}

// Random typing and deleting: every answer is the full decode's.
TEST(DirectDecode, IncrementalAnswersEqualTheFullDecode) {
  Decoder d = natural();
  // 你号 and 钟国 share their codes with index words, and 果 shares guo with 国, so the user's words
  // compete with index rows under the same codes.
  d.set_entries({{"nihao", "你号"}, {"zhongguo", "钟国"}, {"guo", "果"}});
  // The fixed seed gives the same sequence on every run, so an input that fails can be reached
  // again.
  std::mt19937 random(84);
  const std::string keys = "nihkvsgowqlbx";
  std::string input;
  for (int step = 0; step < 1500; ++step) {
    const int action = static_cast<int>(random() % 10);
    // At 16 keys a roll below 6 falls through to the deletion, which keeps the length bounded. A
    // roll of 9 replaces one key anywhere, so the shared beginning may be any length.
    if (action < 6 && input.size() < 16) {
      input.push_back(keys[random() % keys.size()]);
    } else if (action < 9 && !input.empty()) {
      input.pop_back();
    } else if (!input.empty()) {
      input[random() % input.size()] = keys[random() % keys.size()];
    }
    // The flag is drawn anew for each step, so it often differs from that of the previous decode,
    // whose positions then cannot be reused.
    const bool all = random() % 8 == 0;
    if (input.empty()) continue;
    ASSERT_EQ(d.decode(input, all), d.uncached(input, all)) << input << (all ? " (all characters)" : "");
  }
}

// The code rows cache outlives compositions, the user's words do not: a
// word added later is found under codes the cache already read from the
// index, and one removed is gone.
TEST(DirectDecode, CachedCodeRowsSeeTheCurrentPersonalWords) {
  Decoder d = natural();
  const std::vector<std::string> inputs = {"nihk", "vsgo", "nihkvsgo", "nigo"};
  for (const std::string& input : inputs) ASSERT_EQ(d.decode(input), d.uncached(input)) << input;
  // No index code begins with "niguo": only the user's word reads it whole.
  d.set_entries({{"nihao", "你号"}, {"niguo", "你国"}, {"zhongguo", "钟国"}});
  // Clearing the workspace drops the paths built with the former words, while d.code_rows keeps
  // its rows. The decodes that follow thus combine old index rows with the new list.
  d.workspace.clear();
  for (const std::string& input : inputs) ASSERT_EQ(d.decode(input), d.uncached(input)) << input;
  const std::vector<std::string> with_word = texts(d.decode("nigo"));
  EXPECT_NE(std::find(with_word.begin(), with_word.end(), "你国"), with_word.end());
  d.set_entries({});
  d.workspace.clear();
  for (const std::string& input : inputs) ASSERT_EQ(d.decode(input), d.uncached(input)) << input;
}

// ---- toned prefixes --------------------------------------------------------------------------------

std::vector<std::string> prefix_words(const std::vector<da::TonedPrefix>& prefixes) {
  std::vector<std::string> out;
  for (const auto& p : prefixes) out.push_back(p.word);
  return out;
}

TEST(TonedPrefixes, SearchDepthFollowsTheKeyPairs) {
  Decoder d;
  std::string word;
  std::string code;
  std::vector<index_fixture::Row> rows;
  for (int i = 1; i <= 7; ++i) {
    word += "你";
    code += "ni";
    // Every length from one to seven syllables has a row, and longer words weigh more. A result
    // that stops at six is therefore due to the search depth and not to missing words.
    rows.push_back({code, word, static_cast<std::uint32_t>(i)});
  }
  d.index = pinyin(rows);
  d.adapter = toned_layout({key("aa", "ni", 31)});
  const auto prefixes = [&](std::string_view input) {
    return da::toned_prefixes(input, *d.index, *d.adapter, false, d.sounds);
  };
  EXPECT_TRUE(prefixes("a").empty());
  // Only whole key pairs are read, so the third key is ignored here and a single key gives
  // nothing.
  EXPECT_EQ(prefix_words(prefixes("aaa")), (std::vector<std::string>{"你"}));
  const auto fourteen = prefixes(std::string(14, 'a'));
  ASSERT_EQ(fourteen.size(), 6u) << "six syllables at most";
  // 你 takes 3 bytes in UTF-8, its code 2 letters and its typing 2 keys, so six syllables make 18
  // bytes of text, 12 letters of code and 12 keys consumed.
  EXPECT_EQ(fourteen.front().word, word.substr(0, 6 * 3));
  EXPECT_EQ(fourteen.front().code, code.substr(0, 12));
  EXPECT_EQ(fourteen.front().consumed, 12u);
  EXPECT_EQ(fourteen.back().word, "你");
  EXPECT_EQ(fourteen.back().consumed, 2u);
  EXPECT_TRUE(prefixes("aa\xC3\xA4").empty());
  Decoder plain = natural();
  // A layout without tones gives no prefixes here, even for keys that spell a word of the index.
  EXPECT_TRUE(da::toned_prefixes("nihk", *plain.index, *plain.adapter, false, plain.sounds).empty());
}

TEST(TonedPrefixes, TonesAndRows) {
  Decoder d;
  d.index = pinyin({{"da", "大", 9},
                    {"da", "哒", 5, 254},
                    {"ta", "大", 3},
                    {"hao", "好", 900},
                    {"hou", "好", 900},
                    {"dahao", "大好", 1}});
  d.adapter = toned_layout({key("da", "da", 1), key("db", "da", 1 | 8), key("ta", "ta", 1), key("hh", "hao", 31),
                            key("hh", "hou", 31)});
  const auto prefixes = [&](std::string_view input) {
    // The all-characters flag is on, so class 254 is shown to stay out even then.
    return prefix_words(da::toned_prefixes(input, *d.index, *d.adapter, true, d.sounds));
  };
  EXPECT_TRUE(prefixes("da").empty()) << "大 takes tone 4, the key only tone 1; class 254 never";
  EXPECT_EQ(prefixes("db"), std::vector<std::string>{"大"});
  // The tone table reads 大 under another syllable, so it cannot contradict the key's tone 1, and
  // the word passes.
  EXPECT_EQ(prefixes("ta"), std::vector<std::string>{"大"}) << "the table has no ta for 大";
  // 大好 has weight 1 and 大 has 9, so the number of syllables ranks before the weight.
  EXPECT_EQ(prefixes("dbhh"), (std::vector<std::string>{"大好", "大"})) << "longer words first, whatever the weight";
  const auto one = da::toned_prefixes("hh", *d.index, *d.adapter, true, d.sounds);
  ASSERT_EQ(one.size(), 1u) << "one entry for one word under two codes";
  EXPECT_EQ(one[0].code, "hao") << "equal weights: the first found";
}

TEST(TonedPrefixes, BucketSizes) {
  std::vector<index_fixture::Row> rows;
  // The 70 characters weigh 1000 down to 931 and the 20 two-character words below weigh 100 down
  // to 81. Both groups exceed what is kept for their length.
  for (int i = 0; i < 70; ++i) {
    rows.push_back({"ni", vl_base::to_utf8(static_cast<char32_t>(0x4E00 + i)), static_cast<std::uint32_t>(1000 - i)});
  }
  for (int i = 0; i < 20; ++i) {
    const std::string w = vl_base::to_utf8(static_cast<char32_t>(0x4E00 + i)) + "好";
    rows.push_back({"nihao", w, static_cast<std::uint32_t>(100 - i)});
  }
  rows.push_back({"hao", "好", 5});
  Decoder d;
  d.index = pinyin(rows);
  d.adapter = toned_layout({key("aa", "ni", 31), key("bb", "hao", 31)});
  const auto prefixes = da::toned_prefixes("aabb", *d.index, *d.adapter, true, d.sounds);
  // 12 words of two syllables and 64 of one are kept. 好 is not among them, because a prefix has to
  // begin at the first key.
  ASSERT_EQ(prefixes.size(), 12u + 64u);
  EXPECT_EQ(prefixes[0].word, vl_base::to_utf8(static_cast<char32_t>(0x4E00)) + "好");
  // The 12th two-syllable word weighs 100 - 11 = 89, and the 64th single character, the last in
  // the list, weighs 1000 - 63 = 937.
  EXPECT_EQ(prefixes[11].weight, 89u);
  EXPECT_EQ(prefixes[12].weight, 1000u);
  EXPECT_EQ(prefixes.back().weight, 937u);
}

}  // namespace
