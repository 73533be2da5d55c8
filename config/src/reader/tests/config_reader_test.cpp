/*
 * Tests reading a whole configuration from TOML text through Config::deserialize, which yields
 * either a Config or a TomlReadError. The refused inputs sit in one table, and a single test runs
 * them through three forms of the text, comparing message, key path, position and stored document.
 * The other tests cover the printed error, defaults for absent keys, the different spellings of
 * one setting, records given as arrays, and strings kept unchanged. Positions are byte offsets
 * into the exact text passed in, so the expected pieces are cut from that same text.
 */
#include <gtest/gtest.h>

#include "text_variants.hpp"

#include <string>
#include <vector>

#include "velto/config/config_reader.hpp"

namespace vl_config {
namespace {

// Key order and punctuation matter, since messages are compared as a whole. A root key that is
// added, renamed or moved in the reader has to change here too.
constexpr std::string_view kRootKeys =
    "one of `schema_version`, `profile`, `candidates`, `selection`, `lookup`, `phrases`, `pinyin`, "
    "`input`, `symbols`, `quick_symbols`, `shortcuts`, `status_bar`, `ui`, `soft_keyboard`, `history`, "
    "`updates`, `advanced`, `legacy`";
constexpr std::string_view kSoftKeys = "one of `default_id`, `shift_opens`, `user_symbols`, `user_symbols_shift`";
// An array fills these by position, so `["P", "2"]` offers the string "2" to `preset_mode`, the
// second key, which wants a u8.
constexpr std::string_view kProfileKeys =
    "one of `name`, `preset_mode`, `table`, `pinyin_table`, `pinyin_full_table`, `pinyin_double_table`, `skin`";

struct FailCase {
  std::string text;
  // Compared in full. Numbers appear here by value but in `at` as written: `0x10` is reported as
  // `16`, `1e3` as `1000.0`.
  std::string message;
  std::string at;  // the text that the error's position covers
  // Holds the keys down to the value that failed. An unknown key isn't added, so `zeta` under
  // `[status_bar]` gives only `status_bar`, and neither is the index of an array element.
  std::vector<std::string> key_path;
};

using test_text::with_crlf;

// Dates behave as a table with the single key `$__toml_private_datetime`, so a record refuses them
// for an unknown field, not a wrong type. An array of tables is read by position: with
// `[[status_bar]]` the first table is the value of `click_action`, and the key written inside it
// is then taken for a variant name. Where two keys are wrong, the first in the text is expected,
// `zeta` before `alpha`.
const std::vector<FailCase>& fail_cases() {
  // Built once, on the first call. The constants are wrapped in std::string because a literal and
  // a string_view can't be joined with `+`.
  static const std::vector<FailCase> cases = {
      // Root record.
      {"schema_version = -1\n", "invalid value: integer `-1`, expected u32", "-1", {"schema_version"}},
      {"colour = 1\n", "unknown field `colour`, expected " + std::string(kRootKeys), "colour", {}},
      {"[colour]\nx = 1\n", "unknown field `colour`, expected " + std::string(kRootKeys), "colour", {}},
      {"candidates = 5\n", "invalid type: integer `5`, expected struct CandidateConfig", "5", {"candidates"}},
      {"zeta = 1\nalpha = 2\n", "unknown field `zeta`, expected " + std::string(kRootKeys), "zeta", {}},
      // Status bar.
      {"status_bar = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected `click_action`", "1979-05-27", {"status_bar"}},
      {"status_bar = 0x10\n", "invalid type: integer `16`, expected struct StatusBarConfig", "0x10", {"status_bar"}},
      {"status_bar = 2.0\n", "invalid type: floating point `2.0`, expected struct StatusBarConfig", "2.0",
       {"status_bar"}},
      {"status_bar = 1e3\n", "invalid type: floating point `1000.0`, expected struct StatusBarConfig", "1e3",
       {"status_bar"}},
      {"status_bar = -inf\n", "invalid type: floating point `-inf`, expected struct StatusBarConfig", "-inf",
       {"status_bar"}},
      {"status_bar = nan\n", "invalid type: floating point `NaN`, expected struct StatusBarConfig", "nan",
       {"status_bar"}},
      {"status_bar = true\n", "invalid type: boolean `true`, expected struct StatusBarConfig", "true",
       {"status_bar"}},
      {"status_bar = \"open_function_menu\"\n",
       "invalid type: string \"open_function_menu\", expected struct StatusBarConfig", "\"open_function_menu\"",
       {"status_bar"}},
      {"status_bar = \"say \\\"hi\\\"\\n\"\n",
       "invalid type: string \"say \\\"hi\\\"\\n\", expected struct StatusBarConfig", "\"say \\\"hi\\\"\\n\"",
       {"status_bar"}},
      {"[status_bar]\nClick_Action = 1\n", "unknown field `Click_Action`, expected `click_action`", "Click_Action",
       {"status_bar"}},
      {"[status_bar]\nclick-action = 1\n", "unknown field `click-action`, expected `click_action`", "click-action",
       {"status_bar"}},
      {"[status_bar]\n\"click_action \" = 1\n", "unknown field `click_action `, expected `click_action`",
       "\"click_action \"", {"status_bar"}},
      {"[status_bar]\nzeta = 1\nalpha = 2\n", "unknown field `zeta`, expected `click_action`", "zeta",
       {"status_bar"}},
      {"[status_bar.extra]\n", "unknown field `extra`, expected `click_action`", "extra", {"status_bar"}},
      {"[status_bar]\naction = \"open_function_menu\"\n", "unknown field `action`, expected `click_action`",
       "action", {"status_bar"}},
      {"[status_bar]\nclick_action = \"Open_Function_Menu\"\n",
       "unknown variant `Open_Function_Menu`, expected `toggle_chinese_english` or `open_function_menu`",
       "\"Open_Function_Menu\"", {"status_bar", "click_action"}},
      {"[status_bar]\nclick_action = 1\n", "wanted string or table", "1", {"status_bar", "click_action"}},
      {"[[status_bar]]\nclick_action = \"open_function_menu\"\n",
       "unknown variant `click_action`, expected `toggle_chinese_english` or `open_function_menu`", "click_action",
       {"status_bar"}},
      // Soft keyboard.
      {"[soft_keyboard]\ndefault_id = 256\n", "invalid value: integer `256`, expected u8", "256",
       {"soft_keyboard", "default_id"}},
      {"[soft_keyboard]\ndefault_id = -1\n", "invalid value: integer `-1`, expected u8", "-1",
       {"soft_keyboard", "default_id"}},
      {"[soft_keyboard]\nlayout = 1\n", "unknown field `layout`, expected " + std::string(kSoftKeys), "layout",
       {"soft_keyboard"}},
      {"[soft_keyboard]\nShift_opens = true\n", "unknown field `Shift_opens`, expected " + std::string(kSoftKeys),
       "Shift_opens", {"soft_keyboard"}},
      {"[soft_keyboard]\nshift_opens = \"yes\"\n", "invalid type: string \"yes\", expected a boolean", "\"yes\"",
       {"soft_keyboard", "shift_opens"}},
      {"[soft_keyboard]\nuser_symbols = [\"a\"]\n", "invalid type: sequence, expected a string", "[\"a\"]",
       {"soft_keyboard", "user_symbols"}},
      {"[[soft_keyboard]]\nx = 1\n", "invalid type: map, expected u8", "[[soft_keyboard]]", {"soft_keyboard"}},
      {"soft_keyboard = 3\n", "invalid type: integer `3`, expected struct SoftKeyboardConfig", "3",
       {"soft_keyboard"}},
      // Profile.
      {"[profile]\nnme = \"x\"\n", "unknown field `nme`, expected " + std::string(kProfileKeys), "nme", {"profile"}},
      {"[profile]\nskin = 5\n", "invalid type: integer `5`, expected a string", "5", {"profile", "skin"}},
      {"[profile]\npreset_mode = 1.0\n", "invalid type: floating point `1.0`, expected u8", "1.0",
       {"profile", "preset_mode"}},
      {"profile = [\"P\", \"2\"]\n", "invalid type: string \"2\", expected u8", "\"2\"", {"profile"}},
      {"[[profile]]\nname = 'x'\n", "invalid type: map, expected a string", "[[profile]]", {"profile"}},
      {"profile = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected " + std::string(kProfileKeys), "1979-05-27",
       {"profile"}},
      {"profile = \"x\"\n", "invalid type: string \"x\", expected struct ProfileConfig", "\"x\"", {"profile"}},
      // History and updates.
      {"[history]\nEnabled = true\n", "unknown field `Enabled`, expected `enabled`", "Enabled", {"history"}},
      {"[history]\nenabled = 1\n", "invalid type: integer `1`, expected a boolean", "1", {"history", "enabled"}},
      {"history = true\n", "invalid type: boolean `true`, expected struct HistoryConfig", "true", {"history"}},
      {"history = 1979-05-27\n", "unknown field `$__toml_private_datetime`, expected `enabled`", "1979-05-27",
       {"history"}},
      {"[updates]\ncheck = 1\n", "unknown field `check`, expected `automatic`", "check", {"updates"}},
      {"[updates]\nautomatic = \"no\"\n", "invalid type: string \"no\", expected a boolean", "\"no\"",
       {"updates", "automatic"}},
      {"[updates]\nautomatic = 0\n", "invalid type: integer `0`, expected a boolean", "0", {"updates", "automatic"}},
      {"updates = true\n", "invalid type: boolean `true`, expected struct UpdateConfig", "true", {"updates"}},
      {"updates = 1979-05-27\n", "unknown field `$__toml_private_datetime`, expected `automatic`", "1979-05-27",
       {"updates"}},
      // Other sections through the same rules.
      {"lookup = 3.0\n", "invalid type: floating point `3.0`, expected struct LookupConfig", "3.0", {"lookup"}},
      {"[lookup]\ncharacter_scope = \"All\"\n",
       "unknown variant `All`, expected one of `all`, `gb18030`, `general_standard`", "\"All\"",
       {"lookup", "character_scope"}},
      {"[input]\nmode = \"Wubi\"\n",
       "unknown variant `Wubi`, expected one of `wubi`, `wubi_pinyin`, `pinyin`, `english`", "\"Wubi\"",
       {"input", "mode"}},
      {"[pinyin]\nsupplemental_lexicons = [\"a\", 1]\n", "invalid type: integer `1`, expected a string", "1",
       {"pinyin", "supplemental_lexicons"}},
      {"[advanced]\ntxt = \"\"\n", "unknown field `txt`, expected `text`", "txt", {"advanced"}},
      {"advanced = 5\n", "invalid type: integer `5`, expected struct AdvancedConfig", "5", {"advanced"}},
      {"advanced = \"[shape]\"\n", "invalid type: string \"[shape]\", expected struct AdvancedConfig",
       "\"[shape]\"", {"advanced"}},
  };
  return cases;
}

// Runs each row as written, with CRLF line ends, and behind an added comment line. Message and key
// path must stay the same, while the position must follow the text. A failed ASSERT ends the whole
// test, so the rows after it don't run.
TEST(ConfigReader, ErrorsCarryMessagePositionAndKeyPath) {
  for (const auto& c : fail_cases()) {
    for (int variant = 0; variant < 3; ++variant) {
      std::string text = c.text;
      if (variant == 1) text = with_crlf(text);
      // The added line is 21 bytes in UTF-8 but only 9 characters, so a position counted in
      // characters would miss. In the first row `-1` starts at byte 17 as written and at byte 38
      // here.
      if (variant == 2) text = "# 中文的说明行\n" + text;
      SCOPED_TRACE(text);
      auto read = Config::deserialize(text);
      // Has to stop the test, because error() on a result that holds a value is undefined
      // behaviour.
      ASSERT_FALSE(read.has_value());
      const TomlReadError& e = read.error();
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.key_path(), c.key_path);
      ASSERT_TRUE(e.position().has_value());
      const auto& p = *e.position();
      // substr silently shortens a length that runs past the end, so a span that is too long must
      // be caught here.
      ASSERT_LE(p.end, text.size());
      // Keeps the expected text in step with the converted input should `at` ever span a line
      // break; none of the present rows does.
      std::string expected_at = variant == 1 ? with_crlf(c.at) : c.at;
      EXPECT_EQ(text.substr(p.start, p.end - p.start), expected_at);
      ASSERT_TRUE(e.document().has_value());
      EXPECT_EQ(*e.document(), text);
    }
  }
}

// With no key before `=` the text fails in the parser, so the key path is empty and the span
// covers just the `=` at byte 0. Only the heading line of the display is compared, not the wording
// below it.
TEST(ConfigReader, SyntaxErrorKeepsTheParserMessageAndOneCharacter) {
  auto read = Config::deserialize("= 1\n");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().position(), (ByteSpan{0, 1}));
  EXPECT_TRUE(read.error().key_path().empty());
  EXPECT_TRUE(read.error().display().starts_with("TOML parse error at line 1, column 1\n"));
}

TEST(ConfigReader, DisplayPointsAtTheKey) {
  auto read = Config::deserialize("schema_version = 1\n\n  colour = 1\n");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(),
            "TOML parse error at line 3, column 3\n"
            "  |\n"
            "3 |   colour = 1\n"
            "  |   ^^^^^^\n"
            "unknown field `colour`, expected " +
                std::string(kRootKeys) + "\n");
}

// An empty table, an empty array and a bare header all leave a section at its defaults. The whole
// Config is compared, so a change to some other section shows up too.
TEST(ConfigReader, AbsentKeysKeepDefaults) {
  for (const char* text : {"", "# only a comment\n\n", "[history]\n", "status_bar = {}\n", "status_bar = []\n",
                           "[status_bar]\n", "soft_keyboard = []\n", "[soft_keyboard]\n", "profile = []\n",
                           "updates = {}\n", "[advanced]\n"}) {
    auto read = Config::deserialize(text);
    ASSERT_TRUE(read) << text << read.error().message();
    EXPECT_EQ(*read, Config::defaults()) << text;
  }
  auto seven = Config::deserialize("schema_version = 7\n");
  ASSERT_TRUE(seven);
  // Passes only if a default-constructed Config holds the same values that absent keys get.
  Config expected;
  expected.schema_version = 7;
  EXPECT_EQ(*seven, expected);
}

// In the array forms the first element is the value of `click_action`, either its name or a table
// whose single key is the name. Elements after the first aren't checked, which is why `bad = 1`
// and the integer 1 raise no error.
TEST(ConfigReader, StatusBarForms) {
  for (const char* text : {"[status_bar]\nclick_action = \"open_function_menu\"\n",
                           "status_bar.click_action = \"open_function_menu\"\n",
                           "status_bar = { click_action = \"open_function_menu\" }\n",
                           "status_bar = [\"open_function_menu\"]\n",
                           "status_bar = [{ open_function_menu = {} }]\n",
                           "[[status_bar]]\nopen_function_menu = {}\n[[status_bar]]\nbad = 1\n",
                           "status_bar = [\"open_function_menu\", 1, true, { x = 1 }]\n",
                           "[status_bar]\n\"click_action\" = 'open_function_menu'\n"}) {
    auto read = Config::deserialize(text);
    ASSERT_TRUE(read) << text << read.error().message();
    EXPECT_EQ(read->status_bar.click_action, StatusBarClickAction::open_function_menu) << text;
  }
}

// Arrays fill a record's fields in order. Fields past the end of the array keep their defaults,
// and elements past the last field are skipped whatever their kind.
TEST(ConfigReader, RecordsByPositionAndOverDefaults) {
  auto soft = Config::deserialize("soft_keyboard = [2, false, \"ab\", \"\", \"surplus\", { x = 1 }]\n");
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->soft_keyboard, (SoftKeyboardConfig{2, false, "ab", ""}));

  auto one = Config::deserialize("soft_keyboard = [0]\n");
  ASSERT_TRUE(one);
  SoftKeyboardConfig expected_soft;
  expected_soft.default_id = 0;
  EXPECT_EQ(one->soft_keyboard, expected_soft);

  auto profile = Config::deserialize("profile = [\"P\", 2]\n[history]\nenabled = true\n");
  ASSERT_TRUE(profile);
  ProfileConfig expected_profile;
  expected_profile.name = "P";
  expected_profile.preset_mode = 2;
  EXPECT_EQ(profile->profile, expected_profile);
  EXPECT_TRUE(profile->history.enabled);

  // An empty string that is present counts as a value, so `pinyin_table` holds "" rather than
  // nothing, while the absent `pinyin_full_table` keeps its default. 255 is the largest u8.
  auto empty_optional = Config::deserialize("[profile]\npinyin_table = \"\"\npreset_mode = 255\n");
  ASSERT_TRUE(empty_optional);
  EXPECT_EQ(empty_optional->profile.pinyin_table, std::optional<std::string>(""));
  EXPECT_EQ(empty_optional->profile.preset_mode, 255);
  EXPECT_EQ(empty_optional->profile.pinyin_full_table, ProfileConfig::defaults().pinyin_full_table);

  auto updates = Config::deserialize("updates = [false, 1]\n");
  ASSERT_TRUE(updates);
  EXPECT_FALSE(updates->updates.automatic);

  // A bare string isn't taken for a record: `advanced = "[shape]"` is among the refused rows,
  // while the same text as an array element fills `text`.
  auto advanced = Config::deserialize("advanced = [\"[shape]\"]\n");
  ASSERT_TRUE(advanced);
  EXPECT_EQ(advanced->advanced.text, "[shape]");
}

// TOML escapes are resolved, so `\t` becomes a tab, but the two leading spaces and the full-width
// marks must not be trimmed or converted.
TEST(ConfigReader, TextsAreTakenAsWritten) {
  auto read = Config::deserialize("[soft_keyboard]\nuser_symbols = \"  ，。\\t\"\nuser_symbols_shift = ''\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->soft_keyboard.user_symbols, "  ，。\t");
  EXPECT_EQ(read->soft_keyboard.user_symbols_shift, "");
}

}  // namespace
}  // namespace vl_config
