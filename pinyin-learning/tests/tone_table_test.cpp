/*
 * Checks the data behind toned double pinyin and the decoder built on it. ToneTable maps a reading
 * and a character to a bit mask of tones, and TonedKeymap maps a two-key code to its syllables,
 * each with such a mask. Small texts test the parsers; the embedded texts are split again here,
 * apart from the parsers, and compared with the built-in tables. Those tables are shared objects
 * made on first use, so several tests compare addresses, and the decoder and mapper must hand out
 * the same keymap objects.
 */
#include "velto/pinyin_learning/tone_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "velto/base/utf8.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"

namespace vl_pinyin_learning::detail {
// Declared here by hand so that the tests can read the raw embedded texts. The signatures must
// match the definitions, or the tests do not link.
std::string_view tone_table_text();
std::string_view zrlong_keymap_text();
std::string_view hxlong_keymap_text();
}  // namespace vl_pinyin_learning::detail

using namespace vl_pinyin_learning;

namespace {

// Every toneless reading the layouts are made for, written out by initial
// independently of the generator.
const std::set<std::string>& all_readings() {
  // Built once, on the first call, and only read afterwards.
  static const std::set<std::string> readings = [] {
    // The compiler joins these literals into one string, so the space that ends each line is
    // needed: without it "ou" and "ba" would merge into "ouba".
    std::istringstream words(
        "a ai an ang ao e ei en eng er o ou "
        "ba bai ban bang bao bei ben beng bi bian biang biao bie bin bing bo bong bu "
        "ca cai can cang cao ce cei cen ceng ci cong cou cu cuan cui cun cuo "
        "cha chai chan chang chao che chen cheng chi chong chou chu chua chuai chuan chuang chui chun chuo "
        "da dai dan dang dao de dei den deng di dia dian diao die ding diu dong dou du duan dui dun duo "
        "fa fan fang fei fen feng fiao fo fou fu "
        "ga gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo "
        "ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun huo "
        "ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun "
        "ka kai kan kang kao ke kei ken keng kong kou ku kua kuai kuan kuang kui kun kuo "
        "la lai lan lang lao le lei leng li lia lian liang liao lie lin ling liu lo long lou lu luan lun luo lv lve "
        "ma mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu "
        "na nai nan nang nao ne nei nen neng ni nian niang niao nie nin ning niu nong nou nu nuan nun nuo nv nve "
        "pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu "
        "qi qia qian qiang qiao qie qin qing qiong qiu qu quan que qun "
        "ran rang rao re ren reng ri rong rou ru rua ruan rui run ruo "
        "sa sai san sang sao se sen seng si song sou su suan sui sun suo "
        "sha shai shan shang shao she shei shen sheng shi shou shu shua shuai shuan shuang shui shun shuo "
        "ta tai tan tang tao te tei teng ti tian tiao tie ting tong tou tu tuan tui tun tuo "
        "wa wai wan wang wei wen weng wo wong wu "
        "xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun "
        "ya yan yang yao ye yi yin ying yo yong you yu yuan yue yun "
        "za zai zan zang zao ze zei zen zeng zi zong zou zu zuan zui zun zuo "
        "zha zhai zhan zhang zhao zhe zhei zhen zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo");
    std::set<std::string> out;
    for (std::string w; words >> w;) out.insert(w);
    return out;
  }();
  return readings;
}

struct Line {
  std::string a, b, c;
  // Counts all fields, even those beyond the third, which overwrite c. Comparing it with 3
  // therefore detects both short and long lines.
  std::size_t fields = 0;
};

// The data lines of a generated text, split at tabs.
std::vector<Line> data_lines(std::string_view text) {
  std::vector<Line> lines;
  std::istringstream in{std::string(text)};
  for (std::string raw; std::getline(in, raw);) {
    if (raw.empty() || raw[0] == '#') continue;
    Line line;
    std::istringstream fields(raw);
    std::string field;
    // An empty field after a final tab is not counted, because getline fails at the end of the
    // text.
    while (std::getline(fields, field, '\t')) {
      (line.fields == 0 ? line.a : line.fields == 1 ? line.b : line.c) = field;
      ++line.fields;
    }
    lines.push_back(line);
  }
  return lines;
}

// Returns the first character. The text must start with a valid one, since the optional is
// dereferenced unchecked; callers test the character count first where the text comes from data.
char32_t scalar(std::string_view text) {
  std::size_t pos = 0;
  return *vl_base::next_scalar(text, pos);
}

// Copies the span into a vector, because std::span has no operator== for EXPECT_EQ to use.
std::vector<TonedSyllable> listed(const TonedKeymap& keymap, std::string_view code) {
  const auto span = keymap.syllables(code);
  return {span.begin(), span.end()};
}

}  // namespace

TEST(ToneTable, ParseCases) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view reading;
    std::optional<ToneMask> tones;
  };
  // Tone t is stored as bit t-1, so tone 4 is 8, and tones 1 and 5 together are 1 + 16 = 17.
  // nullopt means that the line left no entry for this reading and character.
  const Case cases[] = {
      {"plain", "a\t啊\t1\n", "a", 1},
      {"a fourth field is ignored", "a\t啊\t4\textra\tmore\n", "a", 8},
      {"no newline at the end", "a\t啊\t2", "a", 2},
      {"tone 0", "a\t啊\t0\n", "a", std::nullopt},
      {"tone 6", "a\t啊\t6\n", "a", std::nullopt},
      {"two digits", "a\t啊\t12\n", "a", std::nullopt},
      {"a digit and a space", "a\t啊\t1 \n", "a", std::nullopt},
      {"two characters", "a\t啊啊\t1\n", "a", std::nullopt},
      {"no character", "a\t\t1\n", "a", std::nullopt},
      {"a malformed character", "a\t\xE5\x95\t1\n", "a", std::nullopt},
      {"two fields", "a\t啊\n", "a", std::nullopt},
      {"a comment", "#a\t啊\t1\n", "a", std::nullopt},
      {"1 and 5 merge", "a\t啊\t1\na\t啊\t5\n", "a", 17},
      {"CRLF reads as LF", "a\t啊\t1\r\na\t啊\t5\r\n", "a", 17},
      {"every trailing CR goes", "a\t啊\t3\r\r\r\n", "a", 4},
      {"a space stays in the reading", " a\t啊\t1\n", "a", std::nullopt},
      {"the reading is compared byte for byte", "A\t啊\t1\n", "a", std::nullopt},
      {"a bad line leaves the others", "a\t啊\t9\na\t啊\t2\n", "a", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToneTable::parse(c.text).tones(c.reading, U'啊'), c.tones) << c.name;
  }
  // Complements the row with the leading space: that line is not dropped, it is just filed under "
  // a".
  EXPECT_EQ(ToneTable::parse(" a\t啊\t1\n").tones(" a", U'啊'), 1) << "the reading is stored as written";
}

TEST(ToneTable, KeepsEveryReadingOfACharacterAndListsReadingsSorted) {
  const ToneTable table = ToneTable::parse(
      "zhong\t中\t1\n"
      "zhong\t种\t3\n"
      "chong\t种\t2\n"
      "zhong\t中\t4\n"
      "zhong\t种\t4\n"
      "a\t𠮷\t5\n");
  // Tones 1 and 4 give 1 + 8 = 9. Below, 种 has tones 3 and 4 as zhong, 4 + 8 = 12, and keeps its
  // chong tone apart, because reading and character together form the key.
  EXPECT_EQ(table.tones("zhong", U'中'), 9);
  EXPECT_EQ(table.tones("zhong", U'种'), 12);
  EXPECT_EQ(table.tones("chong", U'种'), 2);
  EXPECT_EQ(table.tones("chong", U'中'), std::nullopt);
  EXPECT_EQ(table.tones("a", U'𠮷'), 16) << "a character outside the BMP";
  EXPECT_EQ(table.tones("zhong", U'重'), std::nullopt);
  EXPECT_EQ(table.syllables(), (std::vector<std::string>{"a", "chong", "zhong"}));
  // Six lines but three distinct characters; a further reading or tone does not count again.
  EXPECT_EQ(table.characters(), 3u);

  const ToneTable empty = ToneTable::parse("");
  EXPECT_TRUE(empty.syllables().empty());
  EXPECT_EQ(empty.tones("a", U'啊'), std::nullopt);
}

TEST(ToneTable, BuiltinHoldsEveryGeneratedLine) {
  const std::string_view text = detail::tone_table_text();
  EXPECT_TRUE(text.starts_with("# 读音\t字\t声调（1-4，5=轻声）\n"));
  const ToneTable& table = ToneTable::builtin();
  // Collected from the raw lines, so that the table's character count, readings and order can be
  // checked against something it did not compute.
  std::map<char32_t, std::set<std::string>> readings_of;
  std::set<std::string> seen;
  std::size_t lines = 0;
  for (const Line& line : data_lines(text)) {
    ++lines;
    ASSERT_EQ(line.fields, 3u) << line.a << " " << line.b;
    // Must come before the call to scalar, which needs a character to be there.
    ASSERT_EQ(vl_base::scalar_count(line.b), 1u) << line.b;
    ASSERT_TRUE(line.c.size() == 1 && line.c[0] >= '1' && line.c[0] <= '5') << line.a << " " << line.b;
    ASSERT_TRUE(all_readings().contains(line.a)) << line.a;
    const char32_t c = scalar(line.b);
    const auto tones = table.tones(line.a, c);
    ASSERT_TRUE(tones.has_value()) << line.a << " " << line.b;
    // Only this line's bit is tested, since other lines may have added tones to the same mask.
    EXPECT_TRUE(*tones & tone_bit(line.c[0] - '0')) << line.a << " " << line.b << " " << line.c;
    readings_of[c].insert(line.a);
    seen.insert(line.a);
  }
  // Without a lower bound, an empty or truncated text would pass the loop with nothing checked.
  EXPECT_GT(lines, 50'000u);
  EXPECT_EQ(table.characters(), readings_of.size());
  for (const auto& [c, readings] : readings_of) {
    EXPECT_LE(readings.size(), 7u) << vl_base::to_utf8(c);
  }
  // std::set iterates in byte order, the order syllables() has to return.
  EXPECT_EQ(table.syllables(), std::vector<std::string>(seen.begin(), seen.end()));
  EXPECT_EQ(table.syllables().front(), "a");
  EXPECT_EQ(table.syllables().back(), "zuo");

  // Dictionary facts: 啊 takes all five tones as a, 中 is zhōng and zhòng,
  // 绿 reads lǜ (ü written v), 吗 has a neutral-tone reading.
  EXPECT_EQ(table.tones("a", U'啊'), kAnyTone);
  EXPECT_EQ(table.tones("zhong", U'中'), tone_bit(1) | tone_bit(4));
  // Tests one bit instead of the whole mask, so further tones of the character do not matter.
  EXPECT_TRUE(*table.tones("lv", U'绿') & tone_bit(4));
  EXPECT_TRUE(*table.tones("ma", U'吗') & tone_bit(5));
  EXPECT_EQ(table.tones("zhong", U'啊'), std::nullopt);
}

// What users of toned layouts need of the built-in table: every reading the
// layouts have keys for, the common neutral tones, and about the size of a
// standard pronunciation source (52,799 lines for 43,341 characters, 418 in
// the neutral tone).
TEST(ToneTable, BuiltinHasTheReadingsPeopleType) {
  const ToneTable& table = ToneTable::builtin();
  const std::vector<std::string> syllables = table.syllables();
  EXPECT_EQ(std::set<std::string>(syllables.begin(), syllables.end()), all_readings());
  // The set comparison above would hide a syllable listed twice; the plain size does not.
  EXPECT_EQ(syllables.size(), 417u);

  const std::pair<std::string_view, char32_t> neutral[] = {
      {"de", U'的'}, {"le", U'了'}, {"me", U'么'}, {"ge", U'个'}, {"zi", U'子'}, {"men", U'们'},
      {"zhe", U'着'}, {"guo", U'过'}, {"ma", U'吗'}, {"ne", U'呢'}, {"ba", U'吧'}, {"a", U'啊'},
  };
  for (const auto& [reading, c] : neutral) {
    const auto tones = table.tones(reading, c);
    ASSERT_TRUE(tones.has_value()) << reading << " " << vl_base::to_utf8(c);
    EXPECT_TRUE(*tones & tone_bit(5)) << reading << " " << vl_base::to_utf8(c);
  }
  // Adding the neutral tone must not replace the others: 4 + 8 + 16 = 28.
  EXPECT_EQ(table.tones("ge", U'个'), tone_bit(3) | tone_bit(4) | tone_bit(5)) << "the Unihan tones stay";

  std::size_t lines = 0;
  std::size_t neutral_lines = 0;
  for (const Line& line : data_lines(detail::tone_table_text())) {
    ++lines;
    if (line.c == "5") ++neutral_lines;
  }
  // Allows five percent either way, so small changes in the generated data pass. For 418 that
  // means 398 to 438.
  const auto near = [](std::size_t actual, double expected) {
    return actual > expected * 0.95 && actual < expected * 1.05;
  };
  // EXPECT_PRED2 prints both values on failure, which a plain EXPECT_TRUE on the result would not.
  EXPECT_PRED2(near, lines, 52'799);
  EXPECT_PRED2(near, table.characters(), 43'341);
  EXPECT_PRED2(near, neutral_lines, 418);
}

TEST(TonedKeymap, ParseSkipsLinesThatBreakTheFormat) {
  const TonedKeymap keymap = TonedKeymap::parse(
      "# code\tsyllable\ttone\n"
      "a\ta\t1\n"        // one letter
      "abc\tai\t1\n"     // three letters
      "Ab\tai\t1\n"      // a capital
      "a;\tai\t1\n"      // not a letter
      "ab\t\t1\n"        // empty syllable
      "ab\tAi\t1\n"      // capital in the syllable
      "ab\tai\t0\n"      // no such tone
      "ab\tai\t1\textra\r\n"
      "ab\tan\t2\r\n"
      "ab\tai\t5\r\n");
  // Only the last three lines are valid. The two for "ai" merge into 1 + 16 = 17, and "ai" stays
  // first because it was seen first.
  EXPECT_EQ(listed(keymap, "ab"), (std::vector<TonedSyllable>{{"ai", 17}, {"an", 2}}));
  EXPECT_EQ(keymap.codes(), 1u);
  // Counts distinct pairs of code and syllable, not lines.
  EXPECT_EQ(keymap.entries(), 2u);
  // Codes of the wrong length or with foreign characters get an empty list, just like the unknown
  // but well-formed "zz".
  for (std::string_view code : {"", "a", "abc", "Ab", "a;", "zz"}) {
    EXPECT_TRUE(keymap.syllables(code).empty()) << code;
  }
  EXPECT_EQ(TonedKeymap::parse("").codes(), 0u);
}

TEST(TonedKeymap, FromEntriesMergesTonesAndKeepsFirstOrder) {
  // Entries given directly may use the semicolon as a key, which the text parser refuses.
  const std::vector<TonedKeymap::Entry> entries = {
      {{'v', 's'}, "zhuo", tone_bit(1)}, {{'v', 's'}, "zhua", tone_bit(1)}, {{'v', 's'}, "zhuo", tone_bit(5)},
      {{'a', ';'}, "a", tone_bit(2)},
  };
  const TonedKeymap keymap = TonedKeymap::from_entries(entries);
  // The second "zhuo" only adds its tone, 1 + 16 = 17, and does not move behind "zhua".
  EXPECT_EQ(listed(keymap, "vs"), (std::vector<TonedSyllable>{{"zhuo", 17}, {"zhua", 1}}));
  EXPECT_EQ(listed(keymap, "a;"), (std::vector<TonedSyllable>{{"a", 2}}));
  EXPECT_EQ(keymap.entries(), 3u);
}

TEST(TonedDoublePinyin, BuiltinKeymaps) {
  // Expected sizes for one layout. There are more lines than entries because tones of the same
  // code and syllable merge, and more entries than codes because a code can stand for several
  // syllables.
  struct Counts {
    bool hxlong;
    std::string_view text;
    std::size_t lines, entries, codes;
  };
  const Counts layouts[] = {
      {false, detail::zrlong_keymap_text(), 2073, 1597, 626},
      {true, detail::hxlong_keymap_text(), 2082, 1624, 628},
  };
  for (const Counts& layout : layouts) {
    const TonedKeymap& keymap = TonedDoublePinyin::keymap(layout.hxlong);
    const auto lines = data_lines(layout.text);
    EXPECT_EQ(lines.size(), layout.lines);
    EXPECT_EQ(keymap.entries(), layout.entries);
    EXPECT_EQ(keymap.codes(), layout.codes);
    std::set<std::string> syllables;
    for (const Line& line : lines) {
      const auto list = keymap.syllables(line.a);
      // An empty list would mean that the parser rejected a line of the embedded text.
      ASSERT_FALSE(list.empty()) << "skipped: " << line.a << " " << line.b;
      EXPECT_LE(list.size(), 7u) << line.a;
      syllables.insert(line.b);
    }
    EXPECT_EQ(syllables, all_readings());
  }
  const TonedKeymap& zrlong = TonedDoublePinyin::keymap(false);
  EXPECT_EQ(listed(zrlong, "al"), (std::vector<TonedSyllable>{{"a", 17}}));
  EXPECT_EQ(listed(zrlong, "ab"), (std::vector<TonedSyllable>{{"ai", 1}}));
  EXPECT_EQ(listed(zrlong, "ba"), (std::vector<TonedSyllable>{{"bian", 8}, {"bu", 17}}));
  const auto jh = listed(zrlong, "jh");
  EXPECT_NE(std::find(jh.begin(), jh.end(), TonedSyllable{"ju", 1}), jh.end());
  // Mask 4 is the third tone, and 17 is the first and the neutral one. The order matters, since
  // the decoder takes the first syllable.
  EXPECT_EQ(listed(TonedDoublePinyin::keymap(true), "yg"),
            (std::vector<TonedSyllable>{{"nei", 4}, {"nen", 4}, {"ni", 17}}));
  for (std::string_view code : {"a", "alb"}) EXPECT_TRUE(zrlong.syllables(code).empty()) << code;

  // Each layout has one object that every call returns, so comparing pointers is enough to tell
  // the layouts apart.
  EXPECT_NE(&TonedDoublePinyin::keymap(true), &TonedDoublePinyin::keymap(false));
  EXPECT_EQ(&TonedDoublePinyin::keymap(true), &TonedDoublePinyin::keymap(true));
  EXPECT_EQ(&TonedDoublePinyin::keymap(false), &TonedDoublePinyin::keymap(false));
}

// Run first in its own process by CTest, so the threads race the first use.
TEST(TonedDoublePinyin, ConcurrentFirstUseSharesOneValue) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // and nothing reallocates.
  std::vector<const void*> tables(kThreads), keymaps(kThreads);
  {
    // The enclosing block matters: jthread joins on destruction, so all threads have finished
    // before the results are read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value, because the loop goes on changing i while the thread runs.
      threads.emplace_back([&, i] {
        tables[i] = &ToneTable::builtin();
        // Even and odd threads ask for different layouts, so both keymaps are raced for as well as
        // the tone table.
        keymaps[i] = &TonedDoublePinyin::keymap(i % 2 == 0);
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(tables[i], &ToneTable::builtin());
    EXPECT_EQ(keymaps[i], &TonedDoublePinyin::keymap(i % 2 == 0));
  }
  EXPECT_EQ(ToneTable::builtin().tones("a", U'啊'), kAnyTone) << "the shared table is whole";
}

TEST(TonedDecoder, BuiltinLayouts) {
  const DoublePinyinDecoder zrlong = DoublePinyinDecoder::toned("zrlong", TonedSource::builtin(false));
  // The 26 single keys plus 26 × 26 = 676 pairs. Pairs without a syllable are in the table too,
  // standing for themselves.
  EXPECT_EQ(zrlong.table_size(), 26u + 676u);
  EXPECT_FALSE(zrlong.semicolon_key());
  EXPECT_TRUE(zrlong.rules().empty());
  EXPECT_EQ(zrlong.toned_keymap(), &TonedDoublePinyin::keymap(false));
  EXPECT_EQ(zrlong.table_entry("ng"), "ni") << "the first of ni and nun";
  EXPECT_EQ(zrlong.table_entry("al"), "a");
  EXPECT_EQ(zrlong.table_entry("q"), "q") << "a single key is itself";
  EXPECT_EQ(zrlong.table_entry("a;"), std::nullopt) << "no ; key";
  EXPECT_EQ(zrlong.table_entry(";"), std::nullopt);
  // A pair the keymap does not know is the two keys themselves.
  for (char first = 'a'; first <= 'z'; ++first) {
    for (char second = 'a'; second <= 'z'; ++second) {
      const std::string code{first, second};
      if (zrlong.toned_keymap()->syllables(code).empty()) {
        EXPECT_EQ(zrlong.table_entry(code), code);
      }
    }
  }
  EXPECT_EQ(zrlong.decode("vsng").text, "zhenni") << "vs: zhen comes first of zhen, zhua, …";
  // The numbers are the end positions in the decoded text: "zhen" ends at 4, "ni" at 6, and the
  // lone "j" at 7.
  EXPECT_EQ(zrlong.decode("vsngj"), (DecodedKeys{"zhennij", {4, 6, 7}, true}));

  const DoublePinyinDecoder hxlong = DoublePinyinDecoder::toned("hxlong", TonedSource::builtin(true));
  EXPECT_EQ(hxlong.toned_keymap(), &TonedDoublePinyin::keymap(true));
  EXPECT_EQ(hxlong.table_entry("yg"), "nei");
  EXPECT_EQ(hxlong.table_entry("ng"), "zei");
  EXPECT_EQ(hxlong.table_size(), 702u);
}

TEST(TonedDecoder, CustomSourceWithSemicolon) {
  const std::vector<TonedKeymap::Entry> entries = {{{'a', ';'}, "ang", tone_bit(1)}, {{'v', 's'}, "zhong", 1}};
  // The flag next to the keymap says whether the semicolon is a key. Ownership is shared, so the
  // keymap lives as long as the decoder needs it.
  auto expansion = std::make_shared<const TonedExpansion>(TonedExpansion{TonedKeymap::from_entries(entries), true});
  const DoublePinyinDecoder with = DoublePinyinDecoder::toned("custom", TonedSource::custom(expansion));
  // With the semicolon there are 27 keys: 27 + 27 × 27 = 756.
  EXPECT_EQ(with.table_size(), 756u);
  EXPECT_TRUE(with.semicolon_key());
  EXPECT_EQ(with.table_entry("a;"), "ang");
  EXPECT_EQ(with.table_entry(";a"), ";a");
  // The same address shows that the decoder refers to the keymap inside the expansion and does not
  // copy it.
  EXPECT_EQ(with.toned_keymap(), &expansion->keymap);

  auto plain = std::make_shared<const TonedExpansion>(TonedExpansion{TonedKeymap::from_entries(entries), false});
  const DoublePinyinDecoder without = DoublePinyinDecoder::toned("custom", TonedSource::custom(plain));
  // The flag decides, not the entries: "a;" is still in the keymap, but the table keeps its
  // 26-letter size.
  EXPECT_EQ(without.table_size(), 702u);
  EXPECT_FALSE(without.semicolon_key());
  EXPECT_EQ(without.table_entry("vs"), "zhong");
}

TEST(TonedDecoder, MapperHandsOutTheKeymap) {
  const auto mapper =
      PinyinLearningMapper::for_decoder(DoublePinyinDecoder::toned("zrlong", TonedSource::builtin(false)));
  EXPECT_EQ(mapper.toned_keymap(), &TonedDoublePinyin::keymap(false));
  // VS stays as typed and "ng" decodes to "ni"; lower-casing comes last and gives "vsni".
  EXPECT_EQ(mapper.query_code("VSng"), "vsni") << "upper-case keys are outside the alphabet";
  EXPECT_FALSE(mapper.allows_raw_code_char(U';'));
  // The toned layouts' table names hand out their keymaps; others none.
  EXPECT_EQ(PinyinLearningMapper::for_scheme("morla-double-zrlong.vlx").toned_keymap(), &TonedDoublePinyin::keymap(false));
  EXPECT_EQ(PinyinLearningMapper::for_scheme("morla-double-hxlong.vlx").toned_keymap(), &TonedDoublePinyin::keymap(true));
  // A decoder alone does not imply a keymap: natural decodes by rules, so callers must test the
  // pointer for null.
  EXPECT_EQ(PinyinLearningMapper::for_scheme("morla-double-natural.vlx").toned_keymap(), nullptr);
}
