/*
 * Pins down the format checker, the tokenizer, the table loader and the two code lookups on the
 * loaded record. Many tests compare whole Chinese messages, so a change of wording, placeholder
 * order or limit shows up here. Loader tests pass hand-built entries beside separate settings
 * text: the entries decide what is accepted, while the text and a fixed key-to-line map decide
 * only which line an error names.
 */
#include "velto/config/quick_datetime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "velto/config/datetime_format.hpp"

using vl_config::QuickDateTime;
using namespace vl_config::advanced;

namespace {

// Must list the names in the order of kPlaceholderNames, since the unknown-name message prints
// them in table order, separated by spaces.
const std::string kAllPlaceholders =
    "{年} {月} {日} {两位月} {两位日} {时} {分} {秒} {12时} {上下午} {星期} {周} {年第几天} {全年天数} {中文年} {中文月} "
    "{中文日}";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

using Formats = std::vector<std::optional<std::string>>;

// Takes a plain list, so entry("date", {}) means an empty array; a value that is not an array
// needs std::nullopt written into the entry directly.
QuickDateTimeEntry entry(std::string key, Formats formats) { return {std::move(key), std::move(formats)}; }

// Stands in for the advanced settings' key locator: fixed lines per key.
KeyLineFinder keys_at(std::map<std::string, std::size_t, std::less<>> lines) {
  return [lines](std::string_view key) -> std::optional<std::size_t> {
    auto it = lines.find(key);
    if (it == lines.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(DatetimeFormatCheck, AcceptsUsableFormats) {
  // The last two sit exactly on the limit of 64. "年" takes three bytes in UTF-8, so 64 of them are
  // 192 bytes yet count as 64, and 63 spaces plus a letter are still within it.
  const std::string accepted[] = {
      "{年}-{两位月}-{两位日} 第{周}周",
      "{年}{年}",
      "  {时}:{分}  ",
      "星期{星期}",
      "no placeholder at all",
      "{12时}{上下午}{年第几天}{全年天数}{中文年}{中文月}{中文日}",
      repeat("年", 64),
      repeat(" ", 63) + "a",
  };
  for (const auto& format : accepted) EXPECT_EQ(check_datetime_format(format), std::nullopt) << format;
}

TEST(DatetimeFormatCheck, RefusesWithItsMessage) {
  const std::string unknown_tail = "}」，能用的有 " + kAllPlaceholders;
  struct Case {
    std::string format, message;
  };
  // A name runs to the first closing brace and is compared untrimmed. So "{{年}}" reports the name
  // "{年" before its second closing brace is reached, "{ 年 }" fails for its spaces, and "{年}}"
  // reads one good placeholder and then a stray brace.
  const Case cases[] = {
      {"", "格式不能是空的"},
      {" \t\u3000 ", "格式不能是空的"},
      {repeat("年", 65), "一种格式最多 64 个字"},
      {repeat(" ", 64) + "a", "一种格式最多 64 个字"},
      {"{年", "「{」没有配对的「}」，花括号要成对写，例如 {年}"},
      {"{年}-{月", "「{」没有配对的「}」，花括号要成对写，例如 {年}"},
      {"年}", "多了一个「}」，花括号要成对写，例如 {年}"},
      {"{年}}", "多了一个「}」，花括号要成对写，例如 {年}"},
      {"{}", "不认识的「{" + unknown_tail},
      {"{ 年 }", "不认识的「{ 年 " + unknown_tail},
      {"{{年}}", "不认识的「{{年" + unknown_tail},
      {"{Year}", "不认识的「{Year" + unknown_tail},
      {"{年份}",
       "不认识的「{年份}」，能用的有 {年} {月} {日} {两位月} {两位日} {时} {分} {秒} {12时} {上下午} {星期} {周} "
       "{年第几天} {全年天数} {中文年} {中文月} {中文日}"},
  };
  for (const auto& k : cases) EXPECT_EQ(check_datetime_format(k.format), k.message) << k.format;
}

TEST(DatetimeFormatScanner, TokensCoverTheFormat) {
  using Kind = vl_config::datetime_format::Token::Kind;
  // Six pieces: the five kinds, with a second literal that the stray brace cuts short. Placeholder
  // and unknown-name texts come without braces, while the unclosed piece keeps its opening brace
  // and runs to the end.
  const std::string format = "第{周}周}{x}{两位日";
  std::vector<Kind> kinds;
  std::vector<std::string> texts;
  for (std::size_t pos = 0; pos < format.size();) {
    auto token = vl_config::datetime_format::next_token(format, pos);
    kinds.push_back(token.kind);
    texts.emplace_back(token.text);
    // Has to stop the test on failure, as a token that makes no progress would keep the loop
    // running forever.
    ASSERT_GT(token.end, pos);
    pos = token.end;
  }
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Literal, Kind::Placeholder, Kind::Literal, Kind::StrayClose,
                                      Kind::UnknownName, Kind::Unclosed}));
  EXPECT_EQ(texts, (std::vector<std::string>{"第", "周", "周", "}", "x", "{两位日"}));
  EXPECT_EQ(vl_config::datetime_format::next_token("{12时}", 0).placeholder,
            vl_config::datetime_format::Placeholder::Hour12);
}

TEST(QuickDateTimeTable, KeepsFormatsAsWritten) {
  // Time is listed before date, and one date format appears twice with outer spaces: sorting the
  // keys must not reorder, trim or merge the formats inside an entry.
  const QuickDateTimeEntry table[] = {
      entry("time", {"{时}:{分}"}),
      entry("date", {" {年} ", "{年}-{两位月}-{两位日}", " {年} "}),
  };
  auto result = quick_datetime_formats("", table, keys_at({}));
  ASSERT_TRUE(result.has_value()) << result.error().located();
  EXPECT_EQ(result->date, (std::vector<std::string>{" {年} ", "{年}-{两位月}-{两位日}", " {年} "}));
  EXPECT_EQ(result->time, (std::vector<std::string>{"{时}:{分}"}));
}

TEST(QuickDateTimeTable, EmptyTableAndEmptyArrays) {
  auto none = quick_datetime_formats("[quick_datetime]\n", {}, keys_at({}));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, QuickDateTime{});
  const QuickDateTimeEntry empty[] = {entry("date", {})};
  auto result = quick_datetime_formats("", empty, keys_at({}));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->date.empty());
}

TEST(QuickDateTimeTable, EntryFailuresAreLocatedAtTheKey) {
  const auto lines = keys_at({{"date", 3}, {"time", 4}, {"Date", 5}});
  Formats nine(9, std::string("{年}"));
  Formats ten(10, std::string("{年}"));
  struct Case {
    QuickDateTimeEntry entry;
    std::string located;
  };
  // An empty located string means the entry must load: nine formats are accepted, ten refused.
  // "Date" has a line in the map but is still no valid key, since case counts, and "weekday" has
  // no line, so its message carries no number.
  const Case cases[] = {
      {entry("date", nine), ""},
      {entry("time", ten), "高级编辑第 4 行：一组最多 9 种格式"},
      {entry("Date", {"{年}"}), "高级编辑第 5 行：不认识的项「Date」，这里能写的是 date、time"},
      {entry("weekday", {"{年}"}), "高级编辑：不认识的项「weekday」，这里能写的是 date、time"},
      {QuickDateTimeEntry{"date", std::nullopt},
       "高级编辑第 3 行：要写成一组：用英文方括号括起来，每种格式一行，例如 [ \"{年}-{两位月}-{两位日}\" ]"},
      {entry("date", {"{年}", std::nullopt}), "高级编辑第 3 行：每种格式都要用英文双引号括起来"},
  };
  for (const auto& k : cases) {
    auto result = quick_datetime_formats("", std::span(&k.entry, 1), lines);
    if (k.located.empty()) {
      EXPECT_TRUE(result.has_value()) << k.entry.key;
    } else {
      ASSERT_FALSE(result.has_value()) << k.located;
      EXPECT_EQ(result.error().located(), k.located);
    }
  }
}

TEST(QuickDateTimeTable, KeysAreCheckedInByteOrder) {
  // Both entries are bad and time is listed first, yet the date message is expected because "date"
  // sorts before "time".
  const QuickDateTimeEntry table[] = {entry("time", {"{x}"}), entry("date", {"{"})};
  auto result = quick_datetime_formats("", table, keys_at({}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "「{」没有配对的「}」，花括号要成对写，例如 {年}");
}

TEST(QuickDateTimeTable, BadFormatIsLocatedOnItsOwnLine) {
  // The bad format also stands in a comment and in another table above its
  // real line; only the line inside [quick_datetime] counts.
  std::string text = "[shape.lead_key_commit]\r\nkeys = \"{年份}\"\r\n[quick_datetime]\r\n";
  for (int line = 4; line < 38; ++line) text += "# \"{年份}\"\n";
  text += "date = [\n  \"{年}\",\n  \"{年份}\",\n]\n";  // "{年份}" on line 40
  const QuickDateTimeEntry table[] = {entry("date", {"{年}", "{年份}"})};
  auto result = quick_datetime_formats(text, table, keys_at({{"date", 38}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().line, 40u);
  EXPECT_TRUE(result.error().located().starts_with("高级编辑第 40 行：不认识的「{年份}」")) << result.error().located();
}

TEST(QuickDateTimeTable, FormatNotFoundAsWrittenFallsBackToTheKey) {
  // Written with an escape sequence, the text as read is not on any line.
  const std::string text = "[quick_datetime]\ndate = [\"{\\u5e74\"]\n";
  const QuickDateTimeEntry table[] = {entry("date", {"{年"})};
  auto result = quick_datetime_formats(text, table, keys_at({{"date", 2}}));
  ASSERT_FALSE(result.has_value());
  // This 2 comes from the key map; with an empty map the same error has no line and located()
  // leaves the number out.
  EXPECT_EQ(result.error().line, 2u);
  auto unlocated = quick_datetime_formats(text, table, keys_at({}));
  ASSERT_FALSE(unlocated.has_value());
  EXPECT_EQ(unlocated.error().located(), "高级编辑：「{」没有配对的「}」，花括号要成对写，例如 {年}");
}

TEST(QuickDateTimeTable, FormatLineHeadersAndComments) {
  const std::string text =
      "[quick_datetime]\n"
      "# \"{a}\"\n"
      "[ \"{a}\" ]\n"  // holds a quote: searched, not a header
      "[other]\n"
      "x = \"{b}\"\n";
  EXPECT_EQ(line_of_format(text, "{a}"), 3u);
  EXPECT_EQ(line_of_format(text, "{b}"), std::nullopt);
  EXPECT_EQ(line_of_format(text, "{a"), std::nullopt);  // needs the closing quote right after
}

TEST(QuickDateTimeRecord, FormatsForExactCodesOnly) {
  QuickDateTime q{{"{年}"}, {"{时}"}};
  EXPECT_EQ(q.formats_for("date").size(), 1u);
  EXPECT_EQ(q.formats_for("date").front(), "{年}");
  EXPECT_EQ(q.formats_for("time").front(), "{时}");
  for (std::string_view code : {"", "dat", "Date", "DATE", "datex", "tim"}) {
    EXPECT_TRUE(q.formats_for(code).empty()) << code;
  }
}

TEST(QuickDateTimeRecord, HasLongerCode) {
  const QuickDateTime date_only{{"{年}"}, {}};
  const QuickDateTime neither;
  struct Case {
    std::string_view code;
    bool date_only, neither;
  };
  // The full code "date" is false because nothing longer follows it, and the prefixes of "time"
  // are false because date_only holds no time formats. With neither list filled, even the empty
  // code is false.
  const Case cases[] = {
      {"", true, false},     {"d", true, false},     {"da", true, false},    {"dat", true, false},
      {"date", false, false}, {"datex", false, false}, {"t", false, false},    {"ti", false, false},
      {"tim", false, false},  {"time", false, false},  {"x", false, false},    {"D", false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(date_only.has_longer_code(k.code), k.date_only) << k.code;
    EXPECT_EQ(neither.has_longer_code(k.code), k.neither) << k.code;
  }
  EXPECT_TRUE(date_only.formats_for("time").empty());
}
