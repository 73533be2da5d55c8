/*
 * Checks how TOML text becomes a Config along two routes. Config::from_toml refuses text with an
 * unknown key, while Config::from_toml_lenient drops unknown keys and unknown enum names, lists
 * each drop in skipped and returns a config built from the rest. Values of the wrong kind or
 * outside their range still fail on the lenient route, as does a text that needs too many drops.
 * The last two tests exercise the helpers on their own: one splits a dotted key into parts, the
 * other finds which key a byte offset belongs to.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velto/config/config_loading.hpp"

namespace vl_config {
namespace {

using Parts = std::optional<std::vector<std::string>>;

// Keeps the order of skipped, so comparing the result with a vector checks the order of removal as
// well as the names.
std::vector<std::string> dotted(const LenientConfig& loaded) {
  std::vector<std::string> out;
  for (const SkippedSetting& s : loaded.skipped) out.push_back(s.dotted());
  return out;
}

TEST(StrictLoad, EmptyTextIsDefaults) {
  auto loaded = Config::from_toml("");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, Config::defaults());
}

// Values that load but may not come back as written. "DEL" and "dEl" both become "disable" because
// case is ignored, yet " del" is kept since blanks are not trimmed, and "delete" is kept since the
// whole value must match. Commit lengths 1, 3 and 16 turn into 0 and 5 stays, while 17 is an error
// in the next test.
TEST(StrictLoad, Normalisations) {
  struct Case {
    std::string text;
    std::string double_symbol_key;
    std::size_t first_commit;
  };
  const std::vector<Case> cases = {
      {"[symbols]\ndouble_symbol_key = \"DEL\"\n", "disable", 0},
      {"[symbols]\ndouble_symbol_key = \"dEl\"\n", "disable", 0},
      {"[symbols]\ndouble_symbol_key = \" del\"\n", " del", 0},
      {"[symbols]\ndouble_symbol_key = \"delete\"\n", "delete", 0},
      {"[candidates]\nfirst_candidate_commit_code_length = 1\n", "disable", 0},
      {"[candidates]\nfirst_candidate_commit_code_length = 3\n", "disable", 0},
      {"[candidates]\nfirst_candidate_commit_code_length = 5\n", "disable", 5},
      {"[candidates]\nfirst_candidate_commit_code_length = 16\n", "disable", 0},
  };
  for (const Case& test : cases) {
    auto loaded = Config::from_toml(test.text);
    // ASSERT leaves the test at once, so a failed load is not dereferenced below; the streamed
    // text tells which row broke.
    ASSERT_TRUE(loaded) << test.text << loaded.error().message();
    EXPECT_EQ(loaded->symbols.double_symbol_key, test.double_symbol_key) << test.text;
    EXPECT_EQ(loaded->candidates.first_candidate_commit_code_length, test.first_commit) << test.text;
  }
}

// Two stages can refuse a text. Wrong kinds, unknown keys and broken syntax fail while reading and
// give TomlRead; a value of the right kind that breaks a rule gives Invalid.
TEST(StrictLoad, Errors) {
  struct Case {
    std::string text;
    ConfigError::Kind kind;
    std::string display_prefix;
  };
  const std::vector<Case> cases = {
      {"[candidates]\npage_size = 0\n", ConfigError::Kind::Invalid,
       "invalid velto configuration: candidates.page_size must be greater than zero"},
      {"[candidates]\nfirst_candidate_commit_code_length = 17\n", ConfigError::Kind::Invalid,
       "invalid velto configuration: candidates.first_candidate_commit_code_length must be one of 0, 4, 5, or 6"},
      {"[candidates]\npage_size = \"seven\"\n", ConfigError::Kind::TomlRead, "cannot parse velto TOML: "},
      {"[candidates]\ncolour = 1\n", ConfigError::Kind::TomlRead, "cannot parse velto TOML: "},
      {"[candidates\n", ConfigError::Kind::TomlRead, "cannot parse velto TOML: "},
  };
  for (const Case& test : cases) {
    auto loaded = Config::from_toml(test.text);
    ASSERT_FALSE(loaded) << test.text;
    EXPECT_EQ(loaded.error().kind(), test.kind) << test.text;
    // Compares only the start, because the TomlRead rows hold just the fixed lead-in and not the
    // detail that depends on the input.
    EXPECT_TRUE(loaded.error().message().starts_with(test.display_prefix)) << loaded.error().message();
  }
}

TEST(LenientLoad, StrictTextHasNoSkips) {
  auto loaded = Config::from_toml_lenient("[candidates]\npage_size = 7\n");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->skipped.empty());
  EXPECT_EQ(loaded->config.candidates.page_size, 7u);
}

TEST(LenientLoad, UnknownKeyIsRemovedAndTheRestKept) {
  auto loaded = Config::from_toml_lenient(
      "# a comment the regenerated text loses\n"
      "[candidates]\npage_size = 7\ncolour = \"red\"\nlayout = \"vertical\"\n"
      "[lookup]\nnormal_only = false\n");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(dotted(*loaded), std::vector<std::string>{"candidates.colour"});
  // dotted() gives the joined name and path the separate parts; value keeps the removed content,
  // so a caller can still report it.
  EXPECT_EQ(loaded->skipped[0].path, (std::vector<std::string>{"candidates", "colour"}));
  EXPECT_EQ(loaded->skipped[0].value, TomlNode("red"));
  EXPECT_EQ(loaded->config.candidates.page_size, 7u);
  EXPECT_EQ(loaded->config.candidates.layout, CandidateLayout::vertical);
  EXPECT_FALSE(loaded->config.lookup.normal_only);
}

// The key is known but its value names no CandidateLayout. Only that setting is skipped: layout
// takes the default horizontal, and page_size = 6 on the following line survives.
TEST(LenientLoad, UnknownVariantFallsBackToDefault) {
  auto loaded = Config::from_toml_lenient("[candidates]\nlayout = \"x\"\npage_size = 6\n");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(dotted(*loaded), std::vector<std::string>{"candidates.layout"});
  EXPECT_EQ(loaded->config.candidates.layout, CandidateLayout::horizontal);
  EXPECT_EQ(loaded->config.candidates.page_size, 6u);
}

// An unknown table counts as one skip, not one per key: a, b and c go together and stay readable
// in the stored value.
TEST(LenientLoad, UnknownSectionRemovedWhole) {
  auto loaded = Config::from_toml_lenient("[plugins]\na = 1\nb = \"x\"\nc = true\n[input]\nenglish_on_open = true\n");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(dotted(*loaded), std::vector<std::string>{"plugins"});
  // table() returns a pointer, so the null check must stop the test before the next line reads
  // through it.
  ASSERT_NE(loaded->skipped[0].value.table(), nullptr);
  EXPECT_EQ(loaded->skipped[0].value.table()->size(), 3u);
  EXPECT_TRUE(loaded->config.input.english_on_open);
}

// status_bar is listed before ui although the input has them the other way round, because removal
// follows the order of the regenerated text.
TEST(LenientLoad, NestedSkinAndQuotedKeys) {
  auto loaded = Config::from_toml_lenient(
      "[ui.custom_candidate_skins.\"my skin\"]\nfont_size = 20\nglow = 3\n"
      "[status_bar]\n\"odd.key\" = 1\n");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(dotted(*loaded), (std::vector<std::string>{"status_bar.odd.key", "ui.custom_candidate_skins.my skin.glow"}));
  // dotted() adds no quotes, so status_bar.odd.key could stand for two parts or three; path
  // settles it as two.
  EXPECT_EQ(loaded->skipped[0].path, (std::vector<std::string>{"status_bar", "odd.key"}));
  EXPECT_EQ(loaded->config.ui.custom_candidate_skins.at("my skin").font_size, 20u);
}

// Keys are located in the regenerated text, so settings written as inline
// tables or dotted keys are removed alone, not with the line they share.
TEST(LenientLoad, AnyLayoutOfTheGivenText) {
  auto loaded = Config::from_toml_lenient(
      "candidates = { page_size = 7, colour = \"red\", layout = \"vertical\" }\n"
      "ui.candidate_style.glow = 1\n"
      "lookup.normal_only = false\n");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(dotted(*loaded), (std::vector<std::string>{"candidates.colour", "ui.candidate_style.glow"}));
  EXPECT_EQ(loaded->config.candidates.page_size, 7u);
  EXPECT_EQ(loaded->config.candidates.layout, CandidateLayout::vertical);
  EXPECT_FALSE(loaded->config.lookup.normal_only);
}

// Leniency does not reach values of the wrong kind or outside their range. In the third row,
// dropping colour would not rescue page_size = "7", so the load still fails.
TEST(LenientLoad, NotMadeLenient) {
  struct Case {
    std::string text;
    ConfigError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"[candidates]\npage_size = 0\n", ConfigError::Kind::Invalid},
      {"[candidates]\npage_size = \"7\"\n", ConfigError::Kind::TomlRead},
      {"colour = 1\n[candidates]\npage_size = \"7\"\n", ConfigError::Kind::TomlRead},
      // An unknown key that the writer puts in an array of tables is not located.
      {"[[zoo]]\na = 1\n", ConfigError::Kind::TomlRead},
  };
  for (const Case& test : cases) {
    auto loaded = Config::from_toml_lenient(test.text);
    ASSERT_FALSE(loaded) << test.text;
    EXPECT_EQ(loaded.error().kind(), test.kind) << test.text << loaded.error().message();
  }
  // A validation failure behind an unknown key still fails once the key is gone.
  auto behind = Config::from_toml_lenient("[candidates]\ncolour = 1\npage_size = 0\n");
  ASSERT_FALSE(behind);
  EXPECT_EQ(behind.error().message(), "invalid velto configuration: candidates.page_size must be greater than zero");
  // The loop above has already asserted that this text fails, so error() can be read directly. It
  // names the unknown field itself, since the key could not be located and removed.
  auto array = Config::from_toml_lenient("[[zoo]]\na = 1\n");
  EXPECT_TRUE(array.error().text().starts_with("unknown field `zoo`")) << array.error().text();
}

// Unknown keys spread over a known section: each costs one removal.
std::string unknown_keys(int count) {
  std::string text = "[candidates]\npage_size = 8\n";
  for (int i = 0; i < count; ++i) text += "unknown_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return text;
}

// Pins both sides of the limit: 63 removals still give a config, while 64 unknown keys give an
// Invalid error and no config at all.
TEST(LenientLoad, RemovalLimit) {
  auto at_limit = Config::from_toml_lenient(unknown_keys(63));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->skipped.size(), 63u);
  EXPECT_EQ(at_limit->config.candidates.page_size, 8u);
  // Removed in the writer's (byte) order of keys.
  EXPECT_EQ(at_limit->skipped.front().dotted(), "candidates.unknown_0");
  EXPECT_EQ(at_limit->skipped[1].dotted(), "candidates.unknown_1");
  // Byte order is not numeric order: unknown_10 comes before unknown_2 because '1' sorts before
  // '2'.
  EXPECT_EQ(at_limit->skipped[2].dotted(), "candidates.unknown_10");

  auto over = Config::from_toml_lenient(unknown_keys(64));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ConfigError::Kind::Invalid);
  EXPECT_EQ(over.error().message(), "invalid velto configuration: 配置里不认识的项太多，文件可能已损坏");
}

// Quotes protect dots, so a."b.c".d has three parts. Blanks around a bare part are dropped,
// including the wide space U+3000, and quoted and bare pieces within one part join, so ab"c" gives
// abc. A backslash in double quotes keeps the next character as it is: backslash n gives the
// letter n, not a line feed. An empty part counts only when quoted, and an unclosed quote gives no
// value.
TEST(LenientKeys, SplitDotted) {
  const std::vector<std::pair<std::string, Parts>> cases = {
      {"a.\"b.c\".d", std::vector<std::string>{"a", "b.c", "d"}},
      {" a . b ", std::vector<std::string>{"a", "b"}},
      {"'x.y'.z", std::vector<std::string>{"x.y", "z"}},
      {"\"\".a", std::vector<std::string>{"", "a"}},
      {"\"q\\\"r\"", std::vector<std::string>{"q\"r"}},
      {"\"a\\nb\"", std::vector<std::string>{"anb"}},
      {"ab\"c\"", std::vector<std::string>{"abc"}},
      {"皮肤\u3000.名", std::vector<std::string>{"皮肤", "名"}},
      {"a..b", std::nullopt},
      {"a.", std::nullopt},
      {"\"open", std::nullopt},
      {"'open", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(lenient::split_dotted(text), parts) << text;
}

// Maps a byte offset to the key on its line, prefixed by the table header in force. Offset 17 hits
// c on the line starting at 15, below [a.b], and gives a, b, c; offset 10 falls on the header
// itself and gives a, b.
TEST(LenientKeys, KeyPathAt) {
  // The number beside each line is the byte offset where it starts. The CR and LF after [a.b]
  // count as two bytes, so 8 + 7 = 15. Changing a line's length shifts the offsets after it, and
  // the table below must follow.
  const std::string text =
      "top = 1\n"                     // 0
      "[a.b]\r\n"                     // 8
      "  c = \"x=y\"\n"               // 15
      "\"d=e\".f = 2\n"               // 27
      "[[arr]]\n"                     // 39
      "g = 3\n"                       // 47
      "[h]\n"                         // 53
      "    \"no key\",\n";            // 57
  // Offset 30 lands inside the quoted "d=e", whose equals sign must not end the key. After [[arr]]
  // there is no path until [h] opens an ordinary table again.
  const std::vector<std::pair<std::size_t, Parts>> cases = {
      {0, std::vector<std::string>{"top"}},
      {7, std::vector<std::string>{"top"}},  // the line feed belongs to its line
      {10, std::vector<std::string>{"a", "b"}},
      {17, std::vector<std::string>{"a", "b", "c"}},
      {30, std::vector<std::string>{"a", "b", "d=e", "f"}},
      {40, std::nullopt},
      {48, std::nullopt},  // below an array-of-tables header
      {54, std::vector<std::string>{"h"}},
      {60, std::nullopt},  // no "=" outside quotes
      {9999, std::nullopt},
  };
  for (const auto& [offset, parts] : cases) EXPECT_EQ(lenient::key_path_at(text, offset), parts) << offset;
}

}  // namespace
}  // namespace vl_config
