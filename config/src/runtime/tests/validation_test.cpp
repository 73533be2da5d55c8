/*
 * Checks which configuration records the validator accepts and the exact message it gives for
 * those it refuses. The table tests start from a passing record, apply a small change through a
 * lambda and compare the text from outcome(), where an empty string means a pass. One test piles
 * up many faults in a single record and mends them one by one, which fixes the order of the rules.
 * The remaining tests aim at the smaller parsers and checkers, so that limits and odd spellings
 * fit in short lists.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velto/config/validation.hpp"

namespace vl_config {
namespace {

using Mutate = std::function<void(Config&)>;

// One row of the rule table: a change to a default record and the text expected back. The rest of
// the record keeps its defaults, so a mismatch can be traced to the change itself.
struct Case {
  const char* name;
  Mutate mutate;
  std::string message;  // empty: the record passes
};

// Turns a validation result into a string, so that passes and refusals go through the same
// assertion. It also requires a refusal to be of kind Invalid, which callers need not repeat. The
// text is the bare rule message from text(), without the prefix that message() adds.
std::string outcome(const Config& config) {
  auto checked = config.validate();
  if (checked) return "";
  EXPECT_EQ(checked.error().kind(), ConfigError::Kind::Invalid);
  return checked.error().text();
}

// The table tests rely on this: if the defaults broke a rule, its message could mask the one a row
// means to provoke.
TEST(ConfigValidation, DefaultsPass) { EXPECT_EQ(outcome(Config::defaults()), ""); }

TEST(ConfigValidation, RulesAndTheirMessages) {
  // Shift+R has a letter but neither Alt nor Ctrl, and Ctrl+1 has no letter, so both get this
  // text. An empty value passes, and so does disable in other casings or with blanks around it.
  const std::string kHotkey = "反查快捷键需使用 Alt/Ctrl 加字母（可加 Shift），或填 disable 关闭";
  // The count is checked before duplicates: 33 copies of a.mb break both rules, yet this is the
  // text expected. The row with a.mb, b.mb, a.mb is under the limit and reaches the duplicate
  // message.
  const std::string kLexicons = "pinyin.supplemental_lexicons must contain at most 32 safe relative .mb paths";
  // Length is counted in characters and blanks are not trimmed: a middle dot with a space on each
  // side is 3 characters in 4 bytes and passes, while five apostrophes or a single tab fail.
  const std::string kSeparator = "pinyin.syllable_separator must contain 1 to 4 non-control characters";
  // The NUL row gives an explicit length of 3, because a string built from the literal alone would
  // stop at the NUL and hold the valid name a.
  const std::string kFonts = "ui.candidate_fallback_fonts must contain at most 16 valid font family names";
  const std::string kCustomFile = "pinyin.auxiliary.custom_file must be a managed auxiliary/*.tsv path";
  // The last field is the whole expected text, so rewording a message in the validator means
  // changing it here and in the ordered test below.
  const std::vector<Case> cases = {
      {"hotkey empty", [](Config& c) { c.shortcuts.reverse_lookup_key = ""; }, ""},
      {"hotkey DISABLE", [](Config& c) { c.shortcuts.reverse_lookup_key = "DISABLE"; }, ""},
      {"hotkey blank Disable", [](Config& c) { c.shortcuts.reverse_lookup_key = " Disable "; }, ""},
      {"hotkey ctrl shift r", [](Config& c) { c.shortcuts.reverse_lookup_key = "Ctrl+Shift+R"; }, ""},
      {"hotkey shift only", [](Config& c) { c.shortcuts.reverse_lookup_key = "Shift+R"; }, kHotkey},
      {"hotkey digit", [](Config& c) { c.shortcuts.reverse_lookup_key = "Ctrl+1"; }, kHotkey},
      {"quick trigger letter, disabled", [](Config& c) { c.quick_symbols.trigger = "a"; },
       "快符引导符必须是一个英文标点，例如 ;、'、/"},
      {"quick dictionary broken", [](Config& c) { c.quick_symbols.dictionary = "no tab here\n"; },
       "快符第 1 行格式错误：使用字母编码、Tab、符号；编码为 1–16 位 a-z"},
      {"advanced text 64 KiB", [](Config& c) { c.advanced.text = std::string(65536, '#'); }, ""},
      {"advanced text too large", [](Config& c) { c.advanced.text = std::string(65537, '#'); },
       "高级编辑的内容不能超过 64 KiB"},
      {"schema version", [](Config& c) { c.schema_version = 2; }, "unsupported schema_version 2; expected 1"},
      {"page size zero", [](Config& c) { c.candidates.page_size = 0; },
       "candidates.page_size must be greater than zero"},
      {"only x", [](Config& c) { c.candidates.manual_position_x = 1; },
       "candidates.manual_position_x and manual_position_y must be set together"},
      {"position range",
       [](Config& c) {
         // This value is the upper limit and acceptable by itself; y is one below the lower limit,
         // which shows that the second coordinate is tested too.
         c.candidates.manual_position_x = 100000;
         c.candidates.manual_position_y = -100001;
       },
       "candidate manual position must be between -100000 and 100000"},
      {"position bounds pass",
       [](Config& c) {
         c.candidates.manual_position_x = -100000;
         c.candidates.manual_position_y = 100000;
       },
       ""},
      {"prefix hint limit", [](Config& c) { c.candidates.prefix_hint_limit = 21; },
       "candidates.prefix_hint_limit must be between 1 and 20"},
      {"pinyin page size", [](Config& c) { c.pinyin.page_size = 0; }, "pinyin.page_size must be greater than zero"},
      {"space candidate above page",
       [](Config& c) {
         // The page is shortened so that 4 is one past its end. The 3 in the expected text is this
         // value, not a constant of the rule.
         c.candidates.page_size = 3;
         c.selection.space_candidate = 4;
       },
       "selection.space_candidate must be between 1 and candidates.page_size (3)"},
      {"auto select min 0 disabled", [](Config& c) { c.candidates.auto_select.minimum_code_length = 0; }, ""},
      {"auto select min 0 enabled",
       [](Config& c) {
         // The row before uses the same zero without this switch and passes.
         c.candidates.auto_select.enabled = true;
         c.candidates.auto_select.minimum_code_length = 0;
       },
       "candidates.auto_select.minimum_code_length must be greater than zero when enabled"},
      {"auto select max below min",
       [](Config& c) {
         // The minimum is not set here, so the row depends on its default being above 1.
         c.candidates.auto_select.enabled = true;
         c.candidates.auto_select.maximum_code_length = 1;
       },
       "candidates.auto_select.maximum_code_length must be greater than or equal to minimum_code_length"},
      {"full code length", [](Config& c) { c.candidates.full_code_length = 17; },
       "candidates.full_code_length must be between 1 and 16"},
      {"first commit 3", [](Config& c) { c.candidates.first_candidate_commit_code_length = 3; },
       "candidates.first_candidate_commit_code_length must be one of 0, 4, 5, or 6"},
      {"first commit 6", [](Config& c) { c.candidates.first_candidate_commit_code_length = 6; }, ""},
      {"punctuation commit 1", [](Config& c) { c.candidates.punctuation_commit_from_code_length = 1; },
       "candidates.punctuation_commit_from_code_length must be 0 or between 2 and 6"},
      {"punctuation commit 0", [](Config& c) { c.candidates.punctuation_commit_from_code_length = 0; }, ""},
      {"punctuation commit 6", [](Config& c) { c.candidates.punctuation_commit_from_code_length = 6; }, ""},
      {"error clear min", [](Config& c) { c.lookup.error_clear_minimum_code_length = 0; },
       "lookup.error_clear_minimum_code_length must be greater than zero"},
      {"clear on no candidate 7", [](Config& c) { c.lookup.clear_on_no_candidate_code_length = 7; },
       "lookup.clear_on_no_candidate_code_length must be 0 or between 2 and 6"},
      {"auto return 100", [](Config& c) { c.lookup.pinyin_switch_auto_return_after = 100; },
       "lookup.pinyin_switch_auto_return_after must be between 1 and 99"},
      {"empty english prefix", [](Config& c) { c.input.auto_english_prefixes = {"www", ""}; },
       "input.auto_english_prefixes must not contain empty strings"},
      {"blank english prefix kept", [](Config& c) { c.input.auto_english_prefixes = {" "}; }, ""},
      {"phrase promote", [](Config& c) { c.phrases.frequency_promote_after = 0; },
       "phrases.frequency_promote_after must be greater than zero"},
      {"phrase save", [](Config& c) { c.phrases.auto_phrase_save_after = 0; },
       "phrases.auto_phrase_save_after must be greater than zero"},
      {"pinyin promote", [](Config& c) { c.pinyin.frequency_promote_after = 0; },
       "pinyin.frequency_promote_after must be greater than zero"},
      {"pinyin save", [](Config& c) { c.pinyin.auto_phrase_save_after = 0; },
       "pinyin.auto_phrase_save_after must be greater than zero"},
      {"separator empty while off", [](Config& c) { c.pinyin.syllable_separator = ""; }, kSeparator},
      {"separator five", [](Config& c) { c.pinyin.syllable_separator = "'''''"; }, kSeparator},
      {"separator control", [](Config& c) { c.pinyin.syllable_separator = "\t"; }, kSeparator},
      {"separator dot with blanks", [](Config& c) { c.pinyin.syllable_separator = " · "; }, ""},
      {"aux trigger", [](Config& c) { c.pinyin.auxiliary.trigger = "."; },
       "pinyin.auxiliary.trigger must be /, , or ;"},
      {"aux file traversal", [](Config& c) { c.pinyin.auxiliary.custom_file = "auxiliary/../x.tsv"; }, kCustomFile},
      {"postpose pages", [](Config& c) { c.pinyin.supplemental_lexicons_postpose_pages = 11; },
       "pinyin.supplemental_lexicons_postpose_pages must be between 1 and 10"},
      {"lexicon count", [](Config& c) { c.pinyin.supplemental_lexicons.assign(33, "a.mb"); }, kLexicons},
      {"lexicon duplicate", [](Config& c) { c.pinyin.supplemental_lexicons = {"a.mb", "b.mb", "a.mb"}; },
       "pinyin.supplemental_lexicons must not contain duplicate paths"},
      {"style font size", [](Config& c) { c.ui.candidate_style.font_size = 9; },
       "ui.candidate_style.font_size must be between 10 and 48"},
      {"fallback blank", [](Config& c) { c.ui.candidate_fallback_fonts = {"Noto Sans", "  "}; }, kFonts},
      {"fallback seventeen", [](Config& c) { c.ui.candidate_fallback_fonts.assign(17, "x"); }, kFonts},
      {"fallback NUL", [](Config& c) { c.ui.candidate_fallback_fonts = {std::string("a\0b", 3)}; }, kFonts},
      {"fallback case duplicate", [](Config& c) { c.ui.candidate_fallback_fonts = {"Noto Sans", "NOTO SANS"}; },
       "ui.candidate_fallback_fonts must not contain duplicate font families"},
      // Full Unicode lower-casing: Greek capitals fold onto the small letters.
      {"fallback greek duplicate", [](Config& c) { c.ui.candidate_fallback_fonts = {"ΑΒΓ", "αβγ"}; },
       "ui.candidate_fallback_fonts must not contain duplicate font families"},
      {"fallback untrimmed differ", [](Config& c) { c.ui.candidate_fallback_fonts = {"Sans", " sans"}; }, ""},
      {"skin blank name", [](Config& c) { c.ui.custom_candidate_skins["   "] = {}; },
       "ui.custom_candidate_skins must not contain an empty name"},
      {"skin font size",
       [](Config& c) {
         CandidateStyleConfig style;
         style.font_size = 9;
         c.ui.custom_candidate_skins["dark"] = style;
       },
       "ui.custom_candidate_skins.dark.font_size must be between 10 and 48"},
      {"skins checked one by one",
       [](Config& c) {
         // This skin has a good name and a bad colour, the next one a blank name. The colour error
         // is expected because a skin's name and style are both checked before the next skin; a
         // separate pass over the names would report the empty name instead.
         CandidateStyleConfig style;
         style.hint_color = "red";
         c.ui.custom_candidate_skins["a"] = style;
         c.ui.custom_candidate_skins["\u3000"] = {};  // blank, but sorts after "a"
       },
       "ui.custom_candidate_skins.a.hint_color must be #RRGGBB"},
      {"skin ideographic blank", [](Config& c) { c.ui.custom_candidate_skins["\u3000"] = {}; },
       "ui.custom_candidate_skins must not contain an empty name"},
      {"mapping two letters", [](Config& c) { c.symbols.mapping["ab"] = "x"; },
       "symbols.mapping key \"ab\" must contain exactly one character"},
      {"mapping key quoted", [](Config& c) { c.symbols.mapping["\"\\\n"] = "x"; },
       "symbols.mapping key \"\\\"\\\\\\n\" must contain exactly one character"},
      {"mapping output two", [](Config& c) { c.symbols.mapping["!"] = "！！"; },
       "symbols.mapping output for \"!\" must contain exactly one character"},
      // Only the first failing rule is reported.
      {"first rule wins",
       [](Config& c) {
         // The faults are set in the reverse of the order in which they are checked, so the
         // version error must win whatever the order of assignment.
         c.symbols.mapping["ab"] = "x";
         c.candidates.page_size = 0;
         c.schema_version = 3;
       },
       "unsupported schema_version 3; expected 1"},
  };
  for (const Case& test : cases) {
    // A fresh record for each row keeps one change from leaking into the next.
    Config config = Config::defaults();
    test.mutate(config);
    EXPECT_EQ(outcome(config), test.message) << test.name;
  }
}

// A record that breaks every rule reports them one at a time, in the order
// of the rules, as each reported fault is mended in turn. Lower bounds of
// the ranges are the faults used where a rule has one; where two rules look
// at the same setting, one value breaks both.
TEST(ConfigValidation, EveryRuleInItsOrder) {
  const Config defaults = Config::defaults();
  Config config = defaults;
  config.shortcuts.reverse_lookup_key = "Shift+A";
  config.quick_symbols.trigger = "a";
  config.advanced.text = std::string(65537, '#');
  config.schema_version = 0;
  config.candidates.page_size = 0;
  // Set without its partner, so the pairing rule objects first. The value is also out of range, as
  // is the -100001 that the first mend gives y, which makes the range rule the next to fire.
  config.candidates.manual_position_x = 200000;
  config.candidates.prefix_hint_limit = 0;
  config.pinyin.page_size = 0;
  // When this is reported the page size has already been mended to 3, hence the (3) in the
  // expected text.
  config.selection.space_candidate = 0;
  // The code length limits are skipped unless this is on, so the two auto-select steps depend on
  // it.
  config.candidates.auto_select.enabled = true;
  config.candidates.auto_select.minimum_code_length = 0;
  config.candidates.full_code_length = 0;
  config.candidates.first_candidate_commit_code_length = 7;
  config.candidates.punctuation_commit_from_code_length = 7;
  config.lookup.error_clear_minimum_code_length = 0;
  config.lookup.clear_on_no_candidate_code_length = 1;
  config.lookup.pinyin_switch_auto_return_after = 0;
  config.input.auto_english_prefixes = {""};
  config.phrases.frequency_promote_after = 0;
  config.phrases.auto_phrase_save_after = 0;
  config.pinyin.frequency_promote_after = 0;
  config.pinyin.auto_phrase_save_after = 0;
  config.pinyin.syllable_separator = "";
  config.pinyin.auxiliary.trigger = "";
  config.pinyin.supplemental_lexicons_postpose_pages = 0;
  // One unsafe path listed twice breaks both the path rule and the duplicate rule. The first mend
  // swaps in a safe name but keeps the pair, so the duplicate rule gets its turn.
  config.pinyin.supplemental_lexicons = {"../up.mb", "../up.mb"};
  config.ui.candidate_style.font_family = "";
  config.ui.candidate_fallback_fonts = {"", ""};
  // Used under two names: a blank one, which trips the name rule, and then " x", where the radius
  // of 33 is reported. A leading space does not make a name blank and appears unchanged in the
  // expected path.
  CandidateStyleConfig round_skin;
  round_skin.corner_radius = 33;
  config.ui.custom_candidate_skins[" "] = round_skin;
  // Key and output are both wrong, and the key is looked at first. Its mend removes the entry and
  // adds ! with an empty output, which moves the fault on to the output rule.
  config.symbols.mapping["ab"] = "";

  // Each step pairs the message expected now with the change that cures it. A mend may plant the
  // fault for the next step but must not cure a later one, or that step would find a different
  // message. Many mends use a limit of the range, so its accepted side is tested as well: the full
  // code length goes from 0 to 16.
  const std::vector<std::pair<std::string, Mutate>> steps = {
      {"反查快捷键需使用 Alt/Ctrl 加字母（可加 Shift），或填 disable 关闭",
       [&](Config& c) { c.shortcuts.reverse_lookup_key = defaults.shortcuts.reverse_lookup_key; }},
      {"快符引导符必须是一个英文标点，例如 ;、'、/", [&](Config& c) { c.quick_symbols = defaults.quick_symbols; }},
      {"高级编辑的内容不能超过 64 KiB", [](Config& c) { c.advanced.text.clear(); }},
      {"unsupported schema_version 0; expected 1", [](Config& c) { c.schema_version = 1; }},
      {"candidates.page_size must be greater than zero", [](Config& c) { c.candidates.page_size = 3; }},
      {"candidates.manual_position_x and manual_position_y must be set together",
       [](Config& c) { c.candidates.manual_position_y = -100001; }},
      {"candidate manual position must be between -100000 and 100000",
       [](Config& c) {
         c.candidates.manual_position_x = 1;
         c.candidates.manual_position_y = -100000;
       }},
      {"candidates.prefix_hint_limit must be between 1 and 20", [](Config& c) { c.candidates.prefix_hint_limit = 1; }},
      {"pinyin.page_size must be greater than zero", [](Config& c) { c.pinyin.page_size = 1; }},
      {"selection.space_candidate must be between 1 and candidates.page_size (3)",
       [](Config& c) { c.selection.space_candidate = 3; }},
      {"candidates.auto_select.minimum_code_length must be greater than zero when enabled",
       [](Config& c) {
         // With the minimum now 3, a maximum of 2 is one too small and brings up the next rule.
         c.candidates.auto_select.minimum_code_length = 3;
         c.candidates.auto_select.maximum_code_length = 2;
       }},
      {"candidates.auto_select.maximum_code_length must be greater than or equal to minimum_code_length",
       [](Config& c) { c.candidates.auto_select.maximum_code_length = 3; }},
      {"candidates.full_code_length must be between 1 and 16", [](Config& c) { c.candidates.full_code_length = 16; }},
      {"candidates.first_candidate_commit_code_length must be one of 0, 4, 5, or 6",
       [](Config& c) { c.candidates.first_candidate_commit_code_length = 4; }},
      {"candidates.punctuation_commit_from_code_length must be 0 or between 2 and 6",
       [](Config& c) { c.candidates.punctuation_commit_from_code_length = 2; }},
      {"lookup.error_clear_minimum_code_length must be greater than zero",
       [](Config& c) { c.lookup.error_clear_minimum_code_length = 1; }},
      {"lookup.clear_on_no_candidate_code_length must be 0 or between 2 and 6",
       [](Config& c) { c.lookup.clear_on_no_candidate_code_length = 6; }},
      {"lookup.pinyin_switch_auto_return_after must be between 1 and 99",
       [](Config& c) { c.lookup.pinyin_switch_auto_return_after = 99; }},
      {"input.auto_english_prefixes must not contain empty strings",
       [](Config& c) { c.input.auto_english_prefixes = {" "}; }},
      {"phrases.frequency_promote_after must be greater than zero",
       [](Config& c) { c.phrases.frequency_promote_after = 1; }},
      {"phrases.auto_phrase_save_after must be greater than zero",
       [](Config& c) { c.phrases.auto_phrase_save_after = 1; }},
      {"pinyin.frequency_promote_after must be greater than zero",
       [](Config& c) { c.pinyin.frequency_promote_after = 1; }},
      {"pinyin.auto_phrase_save_after must be greater than zero",
       [](Config& c) { c.pinyin.auto_phrase_save_after = 1; }},
      {"pinyin.syllable_separator must contain 1 to 4 non-control characters",
       [](Config& c) { c.pinyin.syllable_separator = "''''"; }},
      {"pinyin.auxiliary.trigger must be /, , or ;", [](Config& c) { c.pinyin.auxiliary.trigger = ","; }},
      {"pinyin.supplemental_lexicons_postpose_pages must be between 1 and 10",
       [](Config& c) { c.pinyin.supplemental_lexicons_postpose_pages = 10; }},
      {"pinyin.supplemental_lexicons must contain at most 32 safe relative .mb paths",
       [](Config& c) { c.pinyin.supplemental_lexicons = {"x.mb", "x.mb"}; }},
      {"pinyin.supplemental_lexicons must not contain duplicate paths",
       [](Config& c) { c.pinyin.supplemental_lexicons = {"x.mb"}; }},
      {"ui.candidate_style.font_family must not be empty",
       [&](Config& c) { c.ui.candidate_style = defaults.ui.candidate_style; }},
      {"ui.candidate_fallback_fonts must contain at most 16 valid font family names",
       [](Config& c) { c.ui.candidate_fallback_fonts = {"Sans", "SANS"}; }},
      {"ui.candidate_fallback_fonts must not contain duplicate font families",
       [](Config& c) { c.ui.candidate_fallback_fonts = {"Sans"}; }},
      {"ui.custom_candidate_skins must not contain an empty name",
       [&](Config& c) { c.ui.custom_candidate_skins = {{" x", round_skin}}; }},
      {"ui.custom_candidate_skins. x.corner_radius must be between 0 and 32",
       [](Config& c) { c.ui.custom_candidate_skins.clear(); }},
      {"symbols.mapping key \"ab\" must contain exactly one character",
       [](Config& c) {
         c.symbols.mapping.erase("ab");
         c.symbols.mapping["!"] = "";
       }},
      {"symbols.mapping output for \"!\" must contain exactly one character",
       [](Config& c) { c.symbols.mapping["!"] = "！"; }},
  };
  for (const auto& [message, mend] : steps) {
    EXPECT_EQ(outcome(config), message);
    mend(config);
  }
  // Catches a fault planted above whose rule has no step in the list.
  EXPECT_EQ(outcome(config), "");
}

TEST(ConfigValidation, DisplayHasPrefix) {
  // Built by the default constructor, not by Config::defaults(). The shortcut, quick symbol, text
  // size and version rules run before the page size rule, so those settings must pass here too.
  Config config;
  config.candidates.page_size = 0;
  EXPECT_EQ(config.validate().error().message(),
            "invalid velto configuration: candidates.page_size must be greater than zero");
}

// Goes through the whole validator because the path check is private to its source file. Either
// slash separates segments, the extension must be in lower case, and the length limit of 260
// characters includes the extension.
TEST(ConfigValidation, SafeLexiconPaths) {
  const std::vector<std::pair<std::string, bool>> paths = {
      {"bundled/morla-english-it.mb", true},
      {"extra\\words\\mine.mb", true},
      {"a.mb", true},
      {"/x.mb", false},
      {"C:x.mb", false},
      {"a//b.mb", false},
      {"a/./b.mb", false},
      {"../b.mb", false},
      {"a\\..\\b.mb", false},
      {"b.MB", false},
      {"b.txt", false},
      {"", false},
      {std::string(258, 'x') + ".mb", false},  // 261 characters
      {std::string(257, 'x') + ".mb", true},   // 260 characters
  };
  for (const auto& [path, safe] : paths) {
    Config config;
    // A list of one cannot trip the count or duplicate rules, so the result turns on the path
    // alone.
    config.pinyin.supplemental_lexicons = {path};
    EXPECT_EQ(outcome(config).empty(), safe) << path;
  }
}

// Calls the style checker directly with P as the path, which shows that the caller's text is put
// in front of the field name. Rows with two faults fix the order of the checks.
TEST(ConfigValidation, CandidateStyleChecksInOrder) {
  const std::vector<std::pair<std::function<void(CandidateStyleConfig&)>, std::string>> cases = {
      {[](CandidateStyleConfig& s) { s.font_family = " \u3000"; }, "P.font_family must not be empty"},
      {[](CandidateStyleConfig& s) { s.font_size = 49; }, "P.font_size must be between 10 and 48"},
      {[](CandidateStyleConfig& s) { s.border_width = 10; }, "P.border_width must be between 0 and 9"},
      {[](CandidateStyleConfig& s) { s.corner_radius = 33; }, "P.corner_radius must be between 0 and 32"},
      {[](CandidateStyleConfig& s) { s.background_image = std::string("a\0", 2); },
       "P.background_image must be a valid Windows path"},
      {[](CandidateStyleConfig& s) { s.background_image = std::string(32768, 'x'); },
       "P.background_image must be a valid Windows path"},
      {[](CandidateStyleConfig& s) {
         // Both colours are bad. The border colour is reported although it is assigned later,
         // because it comes before the code colour in the checker's table.
         s.code_color = "#FFF";
         s.border_color = "#GGGGGG";
       },
       "P.border_color must be #RRGGBB"},
      {[](CandidateStyleConfig& s) { s.hint_color = "# FFFFFF"; }, "P.hint_color must be #RRGGBB"},
      {[](CandidateStyleConfig& s) {
         s.font_size = 9;
         s.font_family = "";
       },
       "P.font_family must not be empty"},
  };
  for (const auto& [mutate, message] : cases) {
    CandidateStyleConfig style;
    mutate(style);
    auto checked = validate_candidate_style(style, "P");
    // Has to be the fatal form: calling error() on a result that holds a value is undefined, so
    // the test must stop before the next line.
    ASSERT_FALSE(checked) << message;
    EXPECT_EQ(checked.error().text(), message);
  }
  EXPECT_TRUE(validate_candidate_style(CandidateStyleConfig{}, "P"));
}

// The # is optional, letter case does not matter and outer blanks are dropped, but what remains
// must be exactly six hex digits.
TEST(ConfigValidation, HexColours) {
  EXPECT_EQ(parse_hex_rgb("#0A67E2"), 0x0A67E2u);
  EXPECT_EQ(parse_hex_rgb("0a67e2"), 0x0A67E2u);
  EXPECT_EQ(parse_hex_rgb(" #FFFFFF "), 0xFFFFFFu);
  // A second #, or a blank after the first, still counts as a character once one # is removed,
  // which makes seven. #GGGGGG has the right length and fails on its digits.
  for (const char* bad : {"#FFF", "#GGGGGG", "# FFFFFF", "##FFFFFF", "#FFFFFF0", "", "#"}) {
    EXPECT_FALSE(parse_hex_rgb(bad)) << bad;
  }
}

// The parsed key is lower-case whatever the input, and Control means the same as Ctrl. Comparing
// whole structures also checks that modifiers not named stay false.
TEST(ConfigValidation, DesktopHotkeys) {
  EXPECT_EQ(DesktopHotkey::parse("Alt+Z"), (DesktopHotkey{.key = 'z', .alt = true}));
  EXPECT_EQ(DesktopHotkey::parse(" ctrl + shift + q "), (DesktopHotkey{.key = 'q', .ctrl = true, .shift = true}));
  EXPECT_EQ(DesktopHotkey::parse("Control+Alt+k"), (DesktopHotkey{.key = 'k', .ctrl = true, .alt = true}));
  // Ctrl and Control set the same modifier, so naming both is a repeat. Alt+ and Ctrl++K contain
  // an empty part, F4 is not a single letter, and Shift+A and Z lack both Ctrl and Alt.
  for (const char* bad : {"Shift+A", "Alt+F4", "Alt+", "Ctrl+Alt", "Win+K", "Ctrl+Control+K", "Alt+Alt+K",
                          "Alt+A+B", "", "Z", "Ctrl+1", "Ctrl++K"}) {
    EXPECT_FALSE(DesktopHotkey::parse(bad)) << bad;
  }
}

// The columns are file, enabled switch, table and expected validity. A file that is given must be
// well formed even with the feature off; an empty one is refused only when the feature is on and
// the table is custom, as in the last row.
TEST(ConfigValidation, AuxiliaryCustomFile) {
  const std::vector<std::tuple<std::string, bool, PinyinAuxiliaryTable, bool>> cases = {
      {"auxiliary/my-table_1.tsv", true, PinyinAuxiliaryTable::custom, true},
      {"auxiliary/" + std::string(100, 'a') + ".tsv", true, PinyinAuxiliaryTable::custom, true},
      {"auxiliary/" + std::string(101, 'a') + ".tsv", false, PinyinAuxiliaryTable::natural, false},
      {"auxiliary/../x.tsv", false, PinyinAuxiliaryTable::natural, false},
      {"auxiliary/.tsv", false, PinyinAuxiliaryTable::natural, false},
      {"auxiliary/a b.tsv", false, PinyinAuxiliaryTable::natural, false},
      {"other/x.tsv", false, PinyinAuxiliaryTable::natural, false},
      {"", false, PinyinAuxiliaryTable::custom, true},
      {"", true, PinyinAuxiliaryTable::natural, true},
      {"", true, PinyinAuxiliaryTable::custom, false},
  };
  for (const auto& [file, enabled, table, valid] : cases) {
    PinyinAuxiliaryConfig aux;
    aux.custom_file = file;
    aux.enabled = enabled;
    aux.table = table;
    EXPECT_EQ(aux.validate().has_value(), valid) << file << " enabled=" << enabled;
  }
}

// The dictionary keeps its default, which has to parse for the accepted triggers to pass.
TEST(ConfigValidation, QuickSymbolTriggers) {
  for (const char* good : {";", "'", "/", "!", "~", "`", "@"}) {
    QuickSymbolsConfig quick;
    quick.trigger = good;
    EXPECT_TRUE(quick.validate()) << good;
  }
  // The full-width semicolon takes three bytes in UTF-8, so it fails the one-byte rule just as ;;
  // does. A space (32) and 5 (53) are single bytes outside the punctuation ranges.
  for (const char* bad : {"a", "", ";;", " ", "；", "5"}) {
    QuickSymbolsConfig quick;
    quick.trigger = bad;
    EXPECT_FALSE(quick.validate()) << bad;
  }
}

}  // namespace
}  // namespace vl_config
