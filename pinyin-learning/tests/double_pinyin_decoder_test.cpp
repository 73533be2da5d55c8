/*
 * Checks the decoder that turns typed keys into pinyin without tone marks, for built-in layouts
 * found by table name and for schemas given as text. A decoder answers from a table of single keys
 * and key pairs; a chunk outside the table goes through the rules. Built-in decoders are kept in a
 * process-wide cache, so several tests compare the addresses of rules or keymaps to prove that one
 * object is shared. The cache's eviction and replacement are tested on an instance of its own.
 */
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "decoder_cache.hpp"
#include "velto/pinyin_learning/builtin_schemes.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

using namespace vl_pinyin_learning;

namespace {

// Returns the decoder by value. Copies of a cached decoder still refer to the same rules object,
// which the address comparisons further down rely on.
DoublePinyinDecoder builtin(std::string_view table) {
  auto decoder = DoublePinyinDecoder::for_table(table);
  EXPECT_TRUE(decoder.has_value()) << table;
  return *decoder;
}

// Debian's rime-data-double-pinyin: its compiled spelling maps, key pair →
// syllable, an independent account of each layout.
std::map<std::string, std::string> prism_pairs(const std::string& file) {
  const std::string path = "/usr/share/rime-data/build/" + file;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path << " is missing: install rime-data-double-pinyin";
  std::map<std::string, std::string> pairs;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != 2) continue;  // only two-key spellings
    // When no second tab follows, end is npos and the length computed below becomes very large;
    // substr then stops at the end of the line. emplace keeps the first syllable listed for a
    // pair.
    const auto end = line.find('\t', tab + 1);
    pairs.emplace(line.substr(0, 2), line.substr(tab + 1, end - tab - 1));
  }
  return pairs;
}

}  // namespace

TEST(DoublePinyinDecoder, AgreesWithDebiansSpellingMaps) {
  struct Case {
    std::string_view table;
    std::string prism;
    // Pairs on which the layout and the map are known to disagree. The comparison is exact, so a
    // listed pair that starts to agree fails the test just as a new disagreement does.
    std::set<std::string> known_differences;
  };
  const Case cases[] = {
      {"morla-double-natural.vlx", "double_pinyin.prism.txt", {"dn", "eh"}},
      {"morla-double-flypy.vlx", "double_pinyin_flypy.prism.txt", {"eh"}},
      {"morla-double-mspy.vlx", "double_pinyin_mspy.prism.txt", {"dn", "ou"}},
      {"morla-double-abc.vlx", "double_pinyin_abc.prism.txt", {}},
      {"morla-double-pyjj.vlx", "double_pinyin_pyjj.prism.txt", {"dl", "ou"}},
  };
  for (const Case& c : cases) {
    const DoublePinyinDecoder decoder = builtin(c.table);
    const auto pairs = prism_pairs(c.prism);
    // Without a lower bound, an empty or cut-off map would leave nothing to compare, and abc,
    // which lists no differences, would pass.
    EXPECT_GT(pairs.size(), 390u) << c.prism;
    std::set<std::string> differences;
    for (const auto& [keys, syllable] : pairs) {
      const auto decoded = decoder.table_entry(keys);
      ASSERT_TRUE(decoded.has_value()) << c.table << " " << keys;
      if (*decoded != syllable) differences.insert(keys);
    }
    EXPECT_EQ(differences, c.known_differences) << c.table;
  }
}

TEST(DoublePinyinDecoder, WorkedPairsOfEveryBuiltinLayout) {
  struct Case {
    // The same keys can mean different syllables: ab is zhou in double-abc and zhua in
    // double-sitong. The short table names used here are accepted like the longer ones with prefix
    // and extension.
    std::string_view table, keys, syllable;
  };
  const Case cases[] = {
      {"double-natural", "ih", "chang"}, {"double-natural", "xt", "xue"},    {"double-natural", "nv", "nv"},
      {"double-natural", "vs", "zhong"}, {"double-natural", "ni", "ni"},     {"double-natural", "hk", "hao"},
      {"double-natural", "aa", "a"},     {"double-natural", "ee", "e"},      {"double-natural", "oo", "o"},
      {"double-natural", "ah", "ang"},   {"double-flypy", "aa", "a"},        {"double-flypy", "vs", "zhong"},
      {"double-flypy", "ul", "shuang"},  {"double-mspy", "or", "er"},
      {"double-mspy", "b;", "bing"},     {"double-sogou", "b;", "bing"},     {"double-abc", "mr", "miu"},
      {"double-abc", "ab", "zhou"},      {"double-ziguang", "rn", "rui"},    {"double-ziguang", "yh", "yong"},
      {"double-ziguang", "ug", "zhuang"}, {"double-pyjj", "bl", "bin"},      {"double-pyjj", "bh", "biang"},
      {"double-pyjj", "vb", "zhua"},     {"double-sitong", "oq", "er"},      {"double-sitong", "ab", "zhua"},
      {"double-sitong", "bh", "biang"},  {"double-guobiao", "vg", "zhang"},  {"double-gb", "ln", "liang"},
      {"double-shoudao", "eg", "shuai"}, {"double-shoudao", "ue", "e"},      {"double-natural", "v", "zh"},
      {"double-natural", ";", ";"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtin(c.table).table_entry(c.keys), c.syllable) << c.table << " " << c.keys;
  }
}

TEST(DoublePinyinDecoder, TablesCoverTheWholeAlphabetOnce) {
  for (std::string_view table : {"double-natural", "double-flypy", "double-mspy", "double-sogou", "double-abc",
                                 "double-ziguang", "double-pyjj", "double-sitong", "double-guobiao",
                                 "double-shoudao"}) {
    const DoublePinyinDecoder d = builtin(table);
    // The alphabet has 27 keys, a to z and ';', so the table holds 27 single keys + 27 × 27 pairs
    // = 756 entries. Capitals and longer strings are outside it and give no entry.
    EXPECT_EQ(d.table_size(), 756u) << table;
    EXPECT_EQ(d.scheme_id(), *double_pinyin_scheme(table));
    EXPECT_FALSE(d.table_entry("A").has_value());
    EXPECT_FALSE(d.table_entry("abc").has_value());
  }
  // A decoder without rules is valid for these two layouts: their tables are full all the same, so
  // an empty rule list must not be taken for a failure.
  EXPECT_TRUE(builtin("double-guobiao").rules().empty());
  EXPECT_TRUE(builtin("double-shoudao").rules().empty());
}

TEST(DoublePinyinDecoder, SemicolonKeyFollowsTheRules) {
  // Having ';' in the table does not make it a layout key: natural has an entry that gives ';'
  // back and reports false, while mspy turns b; into bing and reports true.
  const std::pair<std::string_view, bool> cases[] = {
      {"double-natural", false}, {"double-flypy", false}, {"double-mspy", true},    {"double-sogou", true},
      {"double-ziguang", true},  {"double-sitong", true}, {"double-pyjj", false},   {"double-guobiao", false},
  };
  for (const auto& [table, semicolon] : cases) EXPECT_EQ(builtin(table).semicolon_key(), semicolon) << table;
}

TEST(DoublePinyinDecoder, DecodesKeysInPairsAndRecordsSyllableEnds) {
  const DoublePinyinDecoder natural = builtin("morla-double-natural.vlx");
  struct Case {
    std::string_view keys;
    // Holds the text, the end offset of each chunk in it, and whether the last chunk was a single
    // key. Offsets count bytes while pairs count characters: 中v is one pair of 3 + 1 bytes, so its
    // end is 4.
    DecodedKeys decoded;
  };
  const Case cases[] = {
      {"", {"", {}, false}},
      {"nihk", {"nihao", {2, 5}, false}},
      {"nih", {"nih", {2, 3}, true}},           // a last key alone
      {"vsgo", {"zhongguo", {5, 8}, false}},
      {"ni'hk", {"ni'hk", {2, 4, 5}, true}},    // the apostrophe takes a place in a pair
      {"Nihk", {"Nihao", {2, 5}, false}},       // outside the table: the rules alone
      {"ni hk", {"ni hk", {2, 4, 5}, true}},
      {"中v", {"中v", {4}, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(natural.decode(c.keys), c.decoded) << c.keys;
  // A pair outside the table goes through the rules without the corrections.
  EXPECT_EQ(natural.decode_chunk("Aa"), "Aa");
  EXPECT_EQ(natural.decode_chunk("aa"), "a");
}

TEST(DoublePinyinDecoder, CustomSchemasGetNoCorrections) {
  const auto flypy_text = preedit_schema("double-flypy");
  auto custom = DoublePinyinDecoder::from_schema("my-flypy", *flypy_text);
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->scheme_id(), "my-flypy");
  // The rules alone leave aa as it is. The built-in flypy layout adds corrections that give a, so
  // a decoder built from the same rule text as a custom schema differs from it here.
  EXPECT_EQ(custom->table_entry("aa"), "aa");
  EXPECT_EQ(builtin("double-flypy").table_entry("aa"), "a");
  EXPECT_EQ(custom->table_size(), 756u);

  // A schema whose rule empties a pair: two equal syllable ends.
  auto eraser = DoublePinyinDecoder::from_schema("eraser", "preedit_format:\n  - xform/^zz$//\n");
  ASSERT_TRUE(eraser.has_value());
  // zz decodes to nothing, so both chunks end at 2. Code that walks the ends has to accept a
  // syllable of length zero.
  EXPECT_EQ(eraser->decode("abzz"), (DecodedKeys{"ab", {2, 2}, false}));
}

TEST(DoublePinyinDecoder, FromSchemaReportsItsThreeFailures) {
  const auto bad_id = DoublePinyinDecoder::from_schema("方案", "preedit_format:\n  - xform/a/b/\n");
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_EQ(bad_id.error().kind, PinyinSchemeErrorKind::InvalidSchemeId);

  // A rule is present but does not count as usable: its pattern has a back reference and its
  // replacement is b. With no other rule in the list, the schema is refused.
  const auto no_rules = DoublePinyinDecoder::from_schema("custom", "preedit_format:\n  - xform/(a)\\1/b/\n");
  ASSERT_FALSE(no_rules.has_value());
  EXPECT_EQ(no_rules.error().message(), "自定义方案没有可用的 preedit_format/xform 规则");

  // A toned schema's expansion error passes through unchanged.
  const auto toned = DoublePinyinDecoder::from_schema("custom", "velto_tone_keys: true\nspeller:\n  algebra:\n    - xform/a\n");
  ASSERT_FALSE(toned.has_value());
  EXPECT_EQ(toned.error().message(), "第 1 条规则：缺少替换式");
  const auto no_spelling = DoublePinyinDecoder::from_schema("custom", "velto_tone_keys: true\n");
  ASSERT_FALSE(no_spelling.has_value());
  EXPECT_EQ(no_spelling.error().message(), "至少需要一条 speller/algebra 规则");
}

TEST(DoublePinyinDecoder, FromSchemaBuildsAToneLayout) {
  constexpr std::string_view kText =
      "velto_tone_keys: true\nspeller:\n  algebra:\n    - xform/^zhōng$/vs/\n    - xform/^guó$/go/\n";
  const auto toned = DoublePinyinDecoder::from_schema("custom", kText);
  ASSERT_TRUE(toned.has_value()) << toned.error().message();
  ASSERT_NE(toned->toned_keymap(), nullptr);
  // Tone layouts use a to z without ';': 26 + 26 × 26 = 702 entries. The decoded text drops the
  // tone marks, so zhōng and guó come out as zhongguo.
  EXPECT_EQ(toned->table_size(), 702u);
  EXPECT_EQ(toned->decode("vsgo").text, "zhongguo");
  EXPECT_EQ(toned->decode("ab").text, "ab") << "a pair the layout does not type";
  const auto mapper = PinyinLearningMapper::for_custom_schema("custom", kText);
  ASSERT_TRUE(mapper.has_value());
  // Pointer equality, not equal contents: decoder and mapper must share one keymap, so a change
  // that expands the rules separately for each fails here.
  EXPECT_EQ(mapper->toned_keymap(), toned->toned_keymap()) << "one expansion for one rule list";
}

TEST(DoublePinyinDecoder, ToneLayoutsDecodeByTheirKeymaps) {
  const struct {
    std::string_view table;
    bool hxlong;
    std::string_view keys;
    std::string_view syllables;
  } cases[] = {
      {"morla-double-zrlong.vlx", false, "nghx", "nihao"},
      {"MORLA-DOUBLE-HXLONG.VLX", true, "yfmt", "nihao"},
  };
  for (const auto& c : cases) {
    const auto decoder = DoublePinyinDecoder::for_table(c.table);
    ASSERT_TRUE(decoder.has_value()) << c.table;
    EXPECT_EQ(decoder->toned_keymap(), &TonedDoublePinyin::keymap(c.hxlong)) << c.table;
    EXPECT_EQ(decoder->decode(c.keys).text, c.syllables) << c.table;
    EXPECT_EQ(decoder->table_size(), 702u) << "a to z, without ';'";
    EXPECT_EQ(&DoublePinyinDecoder::for_table(c.table)->rules(), &decoder->rules()) << "cached";
  }
}

TEST(DoublePinyinDecoder, UnknownNamesGiveNoDecoder) {
  for (std::string_view table : {"morla-full-pinyin.vlx", "morla-double-custom.vlx", "double"}) {
    EXPECT_FALSE(DoublePinyinDecoder::for_table(table).has_value()) << table;
  }
}

TEST(DecoderCache, UpperCaseNamesFindTheSameEntry) {
  const DoublePinyinDecoder lower = builtin("morla-double-flypy.vlx");
  const DoublePinyinDecoder upper = builtin("MORLA-DOUBLE-FLYPY.VLX");
  EXPECT_EQ(&lower.rules(), &upper.rules()) << "a hit shares the decoder instead of building it again";
  const auto ids = DecoderCache::builtin().scheme_ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "flypy"), 1);
  // "double-st" and "double-sitong" select one layout and one rule text.
  EXPECT_EQ(&builtin("double-st").rules(), &builtin("double-sitong").rules());
}

TEST(DecoderCache, EvictsTheOldestInsertionEvenAfterAHit) {
  // Eviction goes by insertion order, with room for 12: after s0 to s11, inserting s12 removes s0
  // although s0 was just found. A lookup must therefore not move an entry.
  DecoderCache cache(12);
  auto decoder_of = [](int i) {
    return *DoublePinyinDecoder::from_schema("s" + std::to_string(i), "preedit_format:\n  - xform/a/b/\n");
  };
  auto key = [](int i) { return DecoderCache::Key{"s" + std::to_string(i), std::nullopt}; };
  for (int i = 0; i < 12; ++i) cache.insert(key(i), decoder_of(i));
  ASSERT_TRUE(cache.find(key(0)).has_value());  // a recent hit does not protect the entry
  cache.insert(key(12), decoder_of(12));
  EXPECT_FALSE(cache.find(key(0)).has_value());
  EXPECT_TRUE(cache.find(key(1)).has_value());
  EXPECT_EQ(cache.scheme_ids().size(), 12u);
  EXPECT_EQ(cache.scheme_ids().front(), "s1");

  // Inserting an equal key replaces its entry instead of adding a second one.
  cache.insert(key(5), decoder_of(5));
  // A replacement moves the entry to the newest place and pushes nothing out: there are still 12
  // ids, with s5 last.
  const auto ids = cache.scheme_ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "s5"), 1);
  EXPECT_EQ(ids.back(), "s5");
  EXPECT_EQ(ids.size(), 12u);

  // The key tells rule texts apart, not only scheme ids.
  EXPECT_FALSE(cache.find(DecoderCache::Key{"s5", std::string_view("other text")}).has_value());
}

TEST(DecoderCache, TheBuiltinLayoutsFillTheProcessCache) {
  for (std::string_view table : {"double-natural", "double-flypy", "double-mspy", "double-sogou", "double-abc",
                                 "double-ziguang", "double-pyjj", "double-sitong", "double-guobiao",
                                 "double-shoudao", "double-zrlong", "double-hxlong"}) {
    builtin(table);
  }
  // Sorted because the cache lists ids in insertion order, which depends on the tests that ran
  // before. The twelve layouts must be present together, so a capacity below twelve would fail
  // here.
  auto ids = DecoderCache::builtin().scheme_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"abc", "flypy", "guobiao", "hxlong", "mspy", "natural", "pyjj", "shoudao",
                                           "sitong", "sogou", "ziguang", "zrlong"}));
}
