/*
 * Checks both ways of reading the advanced settings, the template, the editor text and the helpers
 * beneath them. Many strict cases replace one line of the real template and compare the whole
 * message, so they pin the wording and also the line on which each template entry stands. The
 * reader's English messages are tested apart from their Chinese forms, because
 * reading_error_message picks its answer by phrases in them. Lenient cases compare whole
 * AdvancedSettings values, which shows what is dropped as well as what is kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velto/config/advanced.hpp"

namespace vl_config::advanced {
namespace {

// The template with line `number` (from 1) replaced.
std::string template_with_line(std::size_t number, std::string_view replacement) {
  std::string text(advanced_template());
  std::size_t start = 0;
  // Each turn steps past one line feed, so number 1 leaves `start` at 0. The number must be that
  // of a line in the template: a failed find would wrap round to the start of the text.
  for (std::size_t i = 1; i < number; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  // The line feed itself stays, so the lines below keep their numbers.
  text.replace(start, end - start, replacement);
  return text;
}

// Gives a fixed word for accepted text, so that a case which should have been refused shows up as
// a plain mismatch of strings.
std::string strict_message(std::string_view text) {
  auto parsed = parse_advanced(text);
  return parsed ? "<accepted>" : parsed.error();
}

// The template must read as the defaults on both paths, or opening the page and saving it
// untouched would change the settings. The size and line count are pinned because other tests rely
// on its line numbers.
TEST(AdvancedTemplate, SizeLinesAndDefaults) {
  const std::string_view t = advanced_template();
  EXPECT_EQ(t.size(), 2500u);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 47);
  EXPECT_TRUE(t.ends_with("]\n"));
  auto parsed = parse_advanced(t);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, AdvancedSettings{});
  EXPECT_EQ(lenient_settings(t), AdvancedSettings{});
  EXPECT_EQ(*advanced_status(t), "格式正确。目前没有开启任何功能。");
}

TEST(AdvancedSettingsText, SizeLimitCountsMarksOnTheStrictPathOnly) {
  // One "#" and kMaxTextBytes - 1 letters make a comment of exactly the limit, so the size alone
  // decides, and one letter more is refused.
  const std::string fits = "#" + std::string(kMaxTextBytes - 1, 'x');
  EXPECT_TRUE(parse_advanced(fits).has_value());
  EXPECT_EQ(strict_message(fits + "x"), "高级编辑的内容不能超过 64 KiB");

  std::string body = "[shape.lead_key_commit]\nenabled = true\n#";
  // The padding follows a "#", so it is a comment and leaves the enabled flag above it readable.
  body.append(kMaxTextBytes - 1 - body.size(), 'x');
  ASSERT_EQ(body.size(), kMaxTextBytes - 1);
  // The body is one byte under the limit and the mark adds three, which makes two bytes too many
  // on the strict path. The lenient path takes the mark off first and reads the body.
  const std::string marked = "\xEF\xBB\xBF" + body;
  EXPECT_EQ(strict_message(marked), "高级编辑的内容不能超过 64 KiB");
  EXPECT_TRUE(lenient_settings(marked).lead_key_commit.enabled);
}

TEST(AdvancedSettingsText, MarksAndBlanksGiveDefaults) {
  // Two marks, then spaces, a tab and an ideographic space: all of it has to count as blank, or
  // the text would go to the TOML parser.
  const std::string blank = "\xEF\xBB\xBF\xEF\xBB\xBF  \n\t\n\xE3\x80\x80\n";
  auto parsed = parse_advanced(blank);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, AdvancedSettings{});
  EXPECT_EQ(lenient_settings(blank), AdvancedSettings{});
  // Line numbers count from the first line after the marks.
  EXPECT_EQ(strict_message("\xEF\xBB\xBF\xEF\xBB\xBF[shape.lead_key_commit]\nkeys = \"A\"\n"),
            "高级编辑第 2 行：keys 只能写 a–z 小写字母，「A」不行");
}

// Covers one feature, all three, one list without the other, and an empty list, which counts as
// switched off. The order of features in the message is fixed as well.
TEST(AdvancedSettingsText, StatusNamesTheSwitchedOnFeatures) {
  const struct {
    const char* text;
    const char* status;
  } cases[] = {
      {"[shape.lead_key_commit]\nenabled = true\n", "格式正确。已开启：形码引导键唯一上屏（aiouv）。"},
      {"[shape.lead_key_commit]\nenabled = true\n[shape.phrase_rules]\nenabled = true\n\"2\" = \"AaAbBaBb\"\n"
       "[quick_datetime]\ndate = [\"{年}\", \"{月}\"]\ntime = [\"{时}\"]\n",
       "格式正确。已开启：形码引导键唯一上屏（aiouv）、形码自造词取码规则（自定义）、快捷日期时间（date 2 种、time 1 种）。"},
      {"[quick_datetime]\ntime = [\"{时}:{分}\"]\n", "格式正确。已开启：快捷日期时间（time 1 种）。"},
      {"[quick_datetime]\ndate = []\n", "格式正确。目前没有开启任何功能。"},
  };
  for (const auto& c : cases) {
    auto status = advanced_status(c.text);
    ASSERT_TRUE(status) << c.text << status.error();
    EXPECT_EQ(*status, c.status);
  }
  // A refused text gives the strict path's message, here with the line of the key.
  EXPECT_EQ(advanced_status("[shape.lead_key_commit]\nkeys = \"\"\n").error(),
            "高级编辑第 2 行：keys 不能为空，至少写一个引导键，例如 \"aiouv\"");
}

TEST(AdvancedSettingsText, StrictMessagesNameTheLine) {
  const std::string rules = "[shape.phrase_rules]\n";
  const std::string pair_text = "取码规则要一对一对写：大写字母定第几个字、小写字母定这个字第几码，例如 \"AaAbBaBb\"";
  // 33 pairs are 66 characters, just over the 64 that check_formula allows.
  std::string thirty_three;
  for (int i = 0; i < 33; ++i) thirty_three += "Aa";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {template_with_line(13, "keys = \"aiouA\""), "高级编辑第 13 行：keys 只能写 a–z 小写字母，「A」不行"},
      {template_with_line(13, "keys = \"aia\""), "高级编辑第 13 行：keys 里「a」写了两次"},
      {template_with_line(13, "keys = \"aAa\""), "高级编辑第 13 行：keys 只能写 a–z 小写字母，「A」不行"},
      {template_with_line(13, "keys = \"\""), "高级编辑第 13 行：keys 不能为空，至少写一个引导键，例如 \"aiouv\""},
      {template_with_line(13, "keys = \"ab中\""), "高级编辑第 13 行：keys 只能写 a–z 小写字母，「中」不行"},
      {template_with_line(29, "4+ = \"AaBaCaZa\""), "高级编辑第 29 行：「4+」要加英文双引号，写成 \"4+\" = …"},
      {template_with_line(12, "colour = false"),
       "高级编辑第 12 行：不认识的项「colour」，这里能写的是 enabled、keys、wait_for_longer_code"},
      {template_with_line(12, "enabled = 1"), "高级编辑第 12 行：这一项只能写 true 或 false"},
      {template_with_line(12, "enabled = \"true\""), "高级编辑第 12 行：这一项只能写 true 或 false"},
      {template_with_line(13, "keys = 5"), "高级编辑第 13 行：这一项要用英文双引号括起来，例如 \"aiouv\""},
      {template_with_line(13, "keys = aiouv"),
       "高级编辑第 13 行：值写得不对：开关写 true 或 false，文字用英文双引号括起来，例如 \"aiouv\""},
      {template_with_line(12, "enabled = false keys = \"ab\""),
       "高级编辑第 12 行：一行只写一项；值后面要写说明的话，用 # 隔开"},
      {template_with_line(17, "[shape.lead_key_commit]"), "高级编辑第 17 行：同一项写了两次"},
      {template_with_line(37, "[quick_datetime"),
       "高级编辑第 37 行：段名写得不对，要像 [shape.lead_key_commit] 这样用英文方括号括起来"},
      {template_with_line(11, "[shape..lead_key_commit]"),
       "高级编辑第 11 行：段名写得不对，要像 [shape.lead_key_commit] 这样用英文方括号括起来"},
      {template_with_line(17, "just words"), "高级编辑第 17 行：这一行看不懂，要写成「英文名 = 值」，参照模板"},
      {"[extra]\n", "高级编辑第 1 行：不认识的项「extra」，这里能写的是 shape、quick_datetime"},
      {"quick_datetime = 5\n", "高级编辑第 1 行：这里应该另起一段 [...]，不能直接写一个值"},
      {"shape = 1\n", "高级编辑第 1 行：这里应该另起一段 [...]，不能直接写一个值"},
      {"\n[shape]\nlead_key_commit = 1979-05-27\n",
       "高级编辑第 3 行：不认识的项「$__toml_private_datetime」，这里能写的是 enabled、keys、wait_for_longer_code"},
      {rules + "enabled = true\n", "高级编辑第 2 行：打开了自定义规则，但下面一条规则也没写"},
      {rules + "enabled = 1\n", "高级编辑第 2 行：这一项只能写 true 或 false"},
      {rules + "\"1\" = \"AaAb\"\n", "高级编辑第 2 行：不认识的项「1」，这里能写的是 enabled 和 \"2\"、\"3\"、\"4+\" 这样的字数"},
      {rules + "\"33\" = \"AaAb\"\n", "高级编辑第 2 行：不认识的项「33」，这里能写的是 enabled 和 \"2\"、\"3\"、\"4+\" 这样的字数"},
      {rules + "x = \"AaAb\"\n", "高级编辑第 2 行：不认识的项「x」，这里能写的是 enabled 和 \"2\"、\"3\"、\"4+\" 这样的字数"},
      {rules + "\"4++\" = \"AaAb\"\n", "高级编辑第 2 行：不认识的项「4++」，这里能写的是 enabled 和 \"2\"、\"3\"、\"4+\" 这样的字数"},
      {rules + "\"2 \" = \"AaAb\"\n", "高级编辑第 2 行：不认识的项「2 」，这里能写的是 enabled 和 \"2\"、\"3\"、\"4+\" 这样的字数"},
      {rules + "\"2\" = 5\n", "高级编辑第 2 行：取码规则要用英文双引号括起来，例如 \"AaAbBaBb\""},
      {rules + "\"2\" = \" 　\"\n", "高级编辑第 2 行：取码规则不能为空，例如 \"AaAbBaBb\""},
      {rules + "\"2\" = \"AaAbB\"\n", "高级编辑第 2 行：" + pair_text + "；「B」不对"},
      {rules + "\"2\" = \"aAbB\"\n", "高级编辑第 2 行：" + pair_text + "；「aA」不对"},
      {rules + "\"2\" = \"" + thirty_three + "\"\n", "高级编辑第 2 行：取码规则太长了，最多 32 对"},
      // A bad rule is refused even while the rules are off.
      {rules + "enabled = false\n\"3\" = \"A1\"\n", "高级编辑第 3 行：" + pair_text + "；「A1」不对"},
      {"[quick_datetime]\ndate = \"{年}\"\n",
       "高级编辑第 2 行：要写成一组：用英文方括号括起来，每种格式一行，例如 [ \"{年}-{两位月}-{两位日}\" ]"},
      {"[quick_datetime]\n# \"{年份}\"\ndate = [\n  \"{年份}\",\n]\n",
       "高级编辑第 4 行：不认识的「{年份}」，能用的有 {年} {月} {日} {两位月} {两位日} {时} {分} {秒} {12时} {上下午} "
       "{星期} {周} {年第几天} {全年天数} {中文年} {中文月} {中文日}"},
      {"quick_datetime = { Date = [] }\n", "高级编辑：不认识的项「Date」，这里能写的是 date、time"},
  };
  // Whole messages are compared, so a change of wording in the reader that defeats one of the
  // phrase tests shows up here.
  for (const auto& c : cases) EXPECT_EQ(strict_message(c.text), c.message) << c.text;
}

TEST(AdvancedSettingsText, OtherReadingErrorsKeepTheirEnglishText) {
  // Matches none of the known phrases, so it takes the general form. The inner line feed becomes
  // "；" and the blanks at the end go.
  TomlReadError odd("odd\nthing  ");
  EXPECT_EQ(reading_error_message(odd, "x = 1\n"), "高级编辑：格式不对（odd；thing）");
  odd.place_at(ByteSpan{6, 7});
  EXPECT_EQ(reading_error_message(odd, "x = 1\ny = 2\n"), "高级编辑第 2 行：格式不对（odd；thing）");
  // A position past the end counts the line feeds of the whole text.
  TomlReadError late("duplicate key: x");
  late.place_at(ByteSpan{99, 99});
  EXPECT_EQ(reading_error_message(late, "a\nb\n"), "高级编辑第 3 行：同一项写了两次");
}

TEST(AdvancedSettingsText, RuleDeclarationsInKeyOrder) {
  auto parsed = parse_advanced(
      "[shape.phrase_rules]\nenabled = true\n\"2\" = \"Aa Ab Ba Bb\"\n\"10\" = \"AaBa\"\n\"02+\" = \"AaBa\"\n");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(parsed->phrase_rules);
  // The order is that of the keys as written, in bytes: "02+", "10", "2". Sorting by length would
  // put "10" last. The normal form is made afterwards, and the spaces in the first formula are
  // gone.
  EXPECT_EQ(*parsed->phrase_rules, (std::vector<std::string>{"2+=AaBa", "10=AaBa", "2=AaAbBaBb"}));

  std::string thirty_two;
  // 32 pairs are 64 characters, the longest formula accepted; the strict messages test has the 33
  // that are refused.
  for (int i = 0; i < 32; ++i) thirty_two += "Zz";
  auto longest = parse_advanced("[shape.phrase_rules]\nenabled = true\n\"4+\" = \"" + thirty_two + "\"\n");
  ASSERT_TRUE(longest) << longest.error();

  // A good rule under `enabled = false` is checked and then dropped, so the setting stays unset
  // rather than becoming an empty list.
  auto off = parse_advanced("[shape.phrase_rules]\nenabled = false\n\"2\" = \"AaAb\"\n");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->phrase_rules.has_value());
}

TEST(AdvancedSettingsText, RecordForms) {
  // An array fills the record's fields by position: enabled, then keys, then wait_for_longer_code.
  // The third is missing here and keeps its default, true.
  auto array = parse_advanced("[shape]\nlead_key_commit = [true, \"ab\"]\n");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->lead_key_commit, (LeadKeyCommit{true, "ab", true}));
  // The 9 lies past the last field and is ignored, although it would fit none of them.
  auto four = parse_advanced("[shape]\nlead_key_commit = [true, \"ab\", false, 9]\n");
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->lead_key_commit, (LeadKeyCommit{true, "ab", false}));
  // An inline table, dotted keys and a header must all give the same record, and so must a string
  // in single quotes.
  for (const char* text : {"[shape]\nlead_key_commit = { enabled = true, keys = \"ab\" }\n",
                           "shape.lead_key_commit.enabled = true\nshape.lead_key_commit.keys = \"ab\"\n",
                           "[shape.lead_key_commit]\nenabled = true\nkeys = 'ab'\n"}) {
    auto read = parse_advanced(text);
    ASSERT_TRUE(read) << text << read.error();
    EXPECT_EQ(read->lead_key_commit, (LeadKeyCommit{true, "ab", true})) << text;
  }
}

struct FileCase {
  const char* text;
  const char* message;
  // The exact piece of `text` that the error's position must cover, not just where it starts.
  const char* at;
};

TEST(AdvancedFileReader, EnglishMessagesAndPositions) {
  // The last two cases hold two faults each, with the tables in opposite order. Each time the
  // fault that comes first in the text is the one reported.
  const FileCase cases[] = {
      {"[shape.lead_key_commit]\nEnabled = true\n",
       "unknown field `Enabled`, expected one of `enabled`, `keys`, `wait_for_longer_code`", "Enabled"},
      {"[shape.lead_key_commit]\nenabled = 1\n", "invalid type: integer `1`, expected a boolean", "1"},
      {"[shape.lead_key_commit]\nenabled = \"true\"\n", "invalid type: string \"true\", expected a boolean",
       "\"true\""},
      {"shape = 1\n", "invalid type: integer `1`, expected struct ShapeSection", "1"},
      {"[shape]\nlead_key_commit = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected one of `enabled`, `keys`, `wait_for_longer_code`",
       "1979-05-27"},
      {"[extra]\n", "unknown field `extra`, expected `shape` or `quick_datetime`", "extra"},
      {"[shape]\nrules = 1\n", "unknown field `rules`, expected `lead_key_commit` or `phrase_rules`", "rules"},
      {"quick_datetime = 5\n", "invalid type: integer `5`, expected a map", "5"},
      {"[[quick_datetime]]\n", "invalid type: sequence, expected a map", "[[quick_datetime]]"},
      {"[[shape.lead_key_commit]]\n", "invalid type: map, expected a boolean", "[[shape.lead_key_commit]]"},
      {"quick_datetime = 5\n[shape.lead_key_commit]\nbad = 1\n", "invalid type: integer `5`, expected a map", "5"},
      {"shape = { lead_key_commit = { bad = 1 } }\nquick_datetime = 5\n",
       "unknown field `bad`, expected one of `enabled`, `keys`, `wait_for_longer_code`", "bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_advanced_file(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    ASSERT_TRUE(read.error().position());
    const auto& p = *read.error().position();
    // Cutting the text at the reported position checks both ends of the span at once.
    EXPECT_EQ(std::string_view(c.text).substr(p.start, p.end - p.start), c.at);
    // The error has to carry the whole text, which read_advanced_file attaches to record faults.
    EXPECT_EQ(read.error().document(), std::optional<std::string>(c.text));
  }
  auto duplicate = read_advanced_file("[shape.lead_key_commit]\nenabled = true\nenabled = false\n");
  ASSERT_FALSE(duplicate);
  // Only the start is compared, and it contains the phrase that reading_error_message looks for.
  EXPECT_TRUE(duplicate.error().message().starts_with("duplicate key")) << duplicate.error().message();
}

// The reader takes any key and value in these two tables and leaves their checks to
// parse_advanced. An empty table stays distinct from a missing one: a bare header gives a set but
// empty value, no header gives none.
TEST(AdvancedFileReader, FreeTablesAreKeptWhole) {
  auto read = read_advanced_file("[shape.phrase_rules]\n[quick_datetime]\nzz = 1\nanything = { x = [1] }\n");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->shape.phrase_rules.has_value());
  EXPECT_TRUE(read->shape.phrase_rules->empty());
  ASSERT_TRUE(read->quick_datetime.has_value());
  ASSERT_EQ(read->quick_datetime->size(), 2u);
  // "anything" comes first although `zz` is written above it, because the table is held in key
  // order.
  EXPECT_EQ(read->quick_datetime->begin()->first, "anything");
  auto absent = read_advanced_file("[shape]\n");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->shape.phrase_rules.has_value());
  EXPECT_FALSE(absent->quick_datetime.has_value());
}

// In the first two cases one bad key costs the whole lead key part, its enabled flag included,
// while an unknown key in the third costs nothing. In the fourth a syntax fault resets everything.
// The fifth shows the parts apart: the bad time format takes the good date list with it, but lead
// keys and rules remain. In the sixth one bad formula drops the good one beside it.
TEST(AdvancedSettingsText, LenientPathKeepsEachPartOnItsOwn) {
  const struct {
    const char* text;
    AdvancedSettings expected;
  } cases[] = {
      {"[shape.lead_key_commit]\nenabled = true\nkeys = \"aiou1\"\n", {}},
      {"[shape.lead_key_commit]\nenabled = true\nkeys = 5\n", {}},
      {"[shape.lead_key_commit]\nenabled = true\nkeys = \"ab\"\nstray = 1\n", {{true, "ab", true}, {}, {}}},
      {"[shape.lead_key_commit]\nenabled = true\n[[[broken\n", {}},
      {"[shape.lead_key_commit]\nenabled = true\n[shape.phrase_rules]\nenabled = true\nstray = 1\n\"3\" = \"AaBaCa\"\n"
       "[quick_datetime]\ndate = [\"{年}\"]\ntime = [\"{bad}\"]\n",
       {{true, "aiouv", true}, std::vector<std::string>{"3=AaBaCa"}, {}}},
      {"[shape.phrase_rules]\nenabled = true\n\"2\" = \"AaAb\"\n\"3\" = \"bad\"\n", {}},
      {"[shape.phrase_rules]\nenabled = \"true\"\n\"2\" = \"AaAb\"\n", {}},
      {"[quick_datetime]\ndate = [\"{年}-{月}\"]\n", {{}, {}, QuickDateTime{{"{年}-{月}"}, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient_settings(c.text), c.expected) << c.text;
  // The record's own accessor must give what the lenient path gives for the same text.
  AdvancedConfig config;
  config.text = "[shape.lead_key_commit]\nenabled = true\n";
  EXPECT_TRUE(config.settings().lead_key_commit.enabled);
}

// Leading zeros are dropped and one plus at the end is kept. Refused are lengths outside 2 to 32,
// signs in front, blanks, a second plus, a plus alone and a number too long for 64 bits.
TEST(AdvancedHelpers, LengthKeys) {
  const struct {
    const char* key;
    const char* normal;  // nullptr: refused
  } cases[] = {{"2", "2"},      {"02", "2"},     {"02+", "2+"},  {"4+", "4+"},   {"32", "32"},
               {"1", nullptr},  {"33", nullptr}, {"4++", nullptr}, {"+4", nullptr}, {"-4", nullptr},
               {" 4", nullptr}, {"", nullptr},   {"+", nullptr},  {"99999999999999999999999", nullptr}};
  for (const auto& c : cases) {
    const auto normal = rule_length(c.key);
    if (c.normal) {
      EXPECT_EQ(normal, std::optional<std::string>(c.normal)) << c.key;
    } else {
      EXPECT_FALSE(normal.has_value()) << c.key;
    }
  }
}

TEST(AdvancedHelpers, LineOfKey) {
  const std::string text =
      "shape.lead_key_commit.keys = \"ab\"\n[other]\nkeys = 1\n[shape.lead_key_commit]\r\n'keys' = 1\n"
      "\"keys\" = 2\n";
  EXPECT_EQ(line_of_key(text, "shape.lead_key_commit", "keys"), 1u);
  EXPECT_EQ(line_of_key(text.substr(text.find("[other]")), "shape.lead_key_commit", "keys"), 5u);
  EXPECT_EQ(line_of_key("[other]\nkeys = 1\n# keys = 2\n", "shape.lead_key_commit", "keys"), std::nullopt);
  EXPECT_EQ(line_of_key("[shape.lead_key_commit]\n# enabled = 1\n", "shape.lead_key_commit", "enabled"),
            std::nullopt);
}

TEST(AdvancedEditorText, AppendsTheMissingSections) {
  EXPECT_EQ(advanced_editor_text(" \n "), advanced_template());
  // Each header is there, one of them with blanks around it, so the text must come back byte for
  // byte.
  const std::string all = "[shape.lead_key_commit]\n[shape.phrase_rules]\n  [quick_datetime]  \n";
  EXPECT_EQ(advanced_editor_text(all), all);

  // Has no line feed at the end, so the editor text must close this line before it adds a section.
  const std::string only_dates = "[quick_datetime]\ndate = [\"{年}\"]";
  const std::string shown = advanced_editor_text(only_dates);
  const std::string_view t = advanced_template();
  // Each block runs from the line feed ahead of its title to just before the blank line that
  // follows the section.
  const std::string lead_block(t.substr(t.find("\n# ── 形码：引导键"), t.find("\n\n# ── 形码：自造词") - t.find("\n# ── 形码：引导键")));
  const std::string rules_block(
      t.substr(t.find("\n# ── 形码：自造词"), t.find("\n\n# ── 快捷日期") - t.find("\n# ── 形码：自造词")));
  // The blocks begin with a line feed, so the one added after the user's text leaves a blank line
  // between them. The date section is present already and is not added again.
  EXPECT_EQ(shown, only_dates + "\n" + lead_block + "\n" + rules_block + "\n");
  // The result reads back with the user's formats and the template's defaults.
  auto parsed = parse_advanced(shown);
  // Reading the result back would fail if an added section repeated a table the user already has.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->quick_datetime.date, std::vector<std::string>{"{年}"});
  EXPECT_FALSE(parsed->lead_key_commit.enabled);
}

TEST(LeadKeyCommitTest, AppliesToCodesStartingWithALeadKey) {
  const LeadKeyCommit on{true, "aiouv", true};
  EXPECT_TRUE(on.applies_to("a"));
  EXPECT_TRUE(on.applies_to("vxy"));
  EXPECT_FALSE(on.applies_to(""));
  EXPECT_FALSE(on.applies_to("A"));
  // Only the first key of a code counts: "ba" contains a lead key but does not begin with one.
  EXPECT_FALSE(on.applies_to("ba"));
  EXPECT_FALSE((LeadKeyCommit{false, "aiouv", true}.applies_to("a")));
}

}  // namespace
}  // namespace vl_config::advanced
