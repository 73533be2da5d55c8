/*
 * Checks the line-based reading of scheme texts: single values, the preedit and algebra rule
 * lists, and the decision whether a scheme has tone keys. Rule items are first collected as raw
 * strings, and parse_preedit_rules then compiles them into the RuleList that decode_syllable
 * applies in order. The built-in templates, looked up by markers in a table name, go through the
 * same functions. Scheme ids and tone-marked letters are checked at their limits.
 */
#include "velto/pinyin_learning/schema_text.hpp"

#include <gtest/gtest.h>

#include "velto/base/utf8.hpp"
#include "velto/pinyin_learning/builtin_schemes.hpp"

using namespace vl_pinyin_learning;

TEST(YamlScalar, FindsTheFirstNonEmptyValueOnOneLine) {
  struct Case {
    std::string_view text, key;
    std::optional<std::string> value;
  };
  // An empty value is passed over, not returned, so of two "name" lines the second can supply the
  // result. No space is needed after the colon, and a carriage return at the end is dropped.
  const Case cases[] = {
      {"schema:\n  schema_id: 'demo'\n", "schema_id", "demo"},
      {"schema:\n  schema_id: 'demo'\n", "schema", std::nullopt},  // empty value, then no ":" after the key
      {"name: a # b\n", "name", "a # b"},                            // the comment stays
      {"name:\nname: \"'x'\"\n", "name", "x"},                       // quotes of any mix stripped
      {"names: x\nname: y", "name", "y"},
      {"name:x\r\n", "name", "x"},
      {"  name :x\n", "name", std::nullopt},  // ":" must follow the key directly
      {"name", "name", std::nullopt},
      {"", "name", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(yaml_scalar(c.text, c.key), c.value) << c.text;
}

TEST(PreeditRules, ScanOnlyTheFirstListUntilATopLevelLine) {
  const std::string_view text =
      "translator:\n"
      "  preedit_format:\n"
      "    - xform/a/b/\n"
      "    # a comment inside the list\n"
      "\n"
      "    - \"xform/(^|[ '])c/${1}d/\"  # quoted, with a comment\n"
      "  - xform/e/f/\n"      // indentation 2, still an item
      "    - derive/x/y/\n"    // another rule kind: not read
      "    - xlit/gh/ij/\n"
      "    - xform/bad\n"      // no closing "/"
      "    - xform/onlypattern/\n"
      "translator2:\n"        // ends the list
      "  - xform/k/l/\n"
      "preedit_format:\n"     // a second list is never read
      "  - xform/m/n/\n";
  // The raw list holds xform items even when they are malformed, since they are only dropped on
  // compiling. The xlit item does not appear here.
  EXPECT_EQ(raw_preedit_rules(text),
            (std::vector<std::string>{"xform/a/b/", "xform/(^|[ '])c/${1}d/", "xform/e/f/", "xform/bad",
                                      "xform/onlypattern/"}));
  // Five raw items lose the two malformed ones, and xlit/gh/ij/ adds one rule for each letter, g
  // to i and h to j, which makes five rules again.
  const RuleList rules = parse_preedit_rules(text);
  std::vector<std::pair<std::string, std::string>> got;
  for (const Rule& r : rules) got.emplace_back(r.pattern(), r.replacement());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a", "b"}, {"(^|[ '])c", "${1}d"}, {"e", "f"}, {"g", "i"}, {"h", "j"}}));
}

TEST(PreeditRules, DropRulesTheDialectRefusesAndExpandTheZeroInitialRule) {
  // The back-reference makes the first item fail to compile. It is left out without an error, and
  // the rule after it survives.
  const RuleList one = parse_preedit_rules("preedit_format:\n  - xform/(a)\\1/b/\n  - xform/a/b/\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].pattern(), "a");

  // This exact rule also has a back-reference, but it is replaced by three rules that need none,
  // one each for a, e and o.
  const RuleList zero = parse_preedit_rules("preedit_format:\n  - xform/([aoe])\\1(\\w)/$1$2/\n");
  ASSERT_EQ(zero.size(), 3u);
  // The doubled vowel shrinks only when a word character follows: "aah" becomes "ah", while the
  // final "aa" stays.
  EXPECT_EQ(decode_syllable(zero, "aah eef ooz aa"), "ah ef oz aa");

  // The same pattern with another replacement has no such expansion.
  EXPECT_TRUE(parse_preedit_rules("preedit_format:\n  - xform/([aoe])\\1(\\w)/$2$1/\n").empty());
  // xlit halves of unequal length give nothing.
  EXPECT_TRUE(parse_preedit_rules("preedit_format:\n  - xlit/abc/xy/\n").empty());
}

TEST(PreeditRules, EmbeddedTextsCompileToTheirRuleCounts) {
  struct Case {
    std::string_view table;
    std::size_t raw;
    std::size_t compiled;
  };
  const Case cases[] = {
      {"morla-double-natural.vlx", 33, 35},  // 32 rules and the zero-initial rule as three
      {"morla-double-flypy.vlx", 33, 35},    {"morla-double-mspy.vlx", 37, 37},
      {"morla-double-sogou.vlx", 37, 37},    {"morla-double-abc.vlx", 36, 36},
      {"morla-double-ziguang.vlx", 35, 35},
      {"morla-double-pyjj.vlx", 34, 63},     // 34 xform rules, the xlit as 29 letters
      {"morla-double-sitong.vlx", 33, 59},   // 33 xform rules, the xlit as 26 letters
  };
  for (const Case& c : cases) {
    const auto text = preedit_schema(c.table);
    ASSERT_TRUE(text.has_value()) << c.table;
    EXPECT_EQ(raw_preedit_rules(*text).size(), c.raw) << c.table;
    // Refused rules vanish silently, so this count is what reveals one lost from a template. For
    // pyjj it is 34 xform rules plus 29 from xlit, 63 in all.
    EXPECT_EQ(parse_preedit_rules(*text).size(), c.compiled) << c.table;
    // With no marker in the text, as the next check confirms, the presence of preedit rules
    // settles the answer.
    EXPECT_FALSE(schema_has_tone_keys(*text)) << c.table;
    EXPECT_FALSE(yaml_scalar(*text, "velto_tone_keys").has_value()) << c.table;
  }
  // Quotes and the comment are gone from the items of the templates.
  const auto natural = raw_preedit_rules(*preedit_schema("double-natural"));
  EXPECT_EQ(natural.back(), "xform/ü/v/");
  // The raw item keeps "$1zh" as written. Compiled like that it would name a group "1zh" and
  // expand to nothing, so the number has to be braced first.
  EXPECT_EQ(natural[27], "xform/(^|[ '])v/$1zh/");
}

TEST(AlgebraRules, ReadTheSpellerAlgebraListOfAnyRuleKind) {
  const std::string_view text =
      "speller:\n"
      "  alphabet: abc\n"
      "  algebra:\n"
      "    - xform/^a$/aa/\n"
      "    # comment\n"
      "\n"
      "    - 'derive/b/c/'  # note\n"
      "      - erase/x/\n"     // deeper indentation: an item
      "  delimiter: \" '\"\n"  // back at the algebra's indentation: the list ends
      "    - xform/no/no/\n"
      "  algebra:\n"           // a later algebra list of the same speller
      "  - abbrev/d/e/\n"
      "translator:\n"
      "  algebra:\n"           // not under speller
      "    - xform/t/t/\n";
  // Unlike the preedit list, every rule kind is kept, and a second algebra list under the same
  // speller is appended to the first.
  EXPECT_EQ(raw_algebra_rules(text),
            (std::vector<std::string>{"xform/^a$/aa/", "derive/b/c/", "erase/x/", "abbrev/d/e/"}));
  EXPECT_TRUE(raw_algebra_rules("algebra:\n  - xform/a/b/\n").empty());
}

TEST(SchemaHasToneKeys, TheMarkerDecidesThenPreeditRulesThenToneMarks) {
  struct Case {
    std::string_view text;
    bool toned;
  };
  // The tone mark on the ā is what makes this text count as toned when neither a marker nor a
  // preedit list is present.
  const std::string algebra_toned = "speller:\n  algebra:\n    - xform/ā/a/\n";
  const std::string algebra_plain = "speller:\n  algebra:\n    - xform/a/b/\n";
  const std::string preedit = "preedit_format:\n  - xform/a/b/\n";
  const std::string both = preedit + algebra_toned;
  const std::string cases_text[] = {
      "velto_tone_keys: TRUE\n" + preedit,  "velto_tone_keys: True\n",       "velto_tone_keys: false\n" + algebra_toned,
      "velto_tone_keys: true # yes\n",      "velto_tone_keys: yes\n",        "velto_tone_keys: 1\n",
      both,                                 algebra_toned,                   algebra_plain,
      "",
  };
  // Matched to cases_text by position, so a new case needs an entry in both arrays. "true # yes"
  // gives false because the comment stays part of the value, and the case with both lists gives
  // false because the preedit list decides before the algebra's tone marks are looked at.
  const bool expected[] = {true, true, false, false, false, false, false, true, false, false};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(schema_has_tone_keys(cases_text[i]), expected[i]) << cases_text[i];
  }
}

TEST(ValidateSchemeId, AcceptsShortAsciiIds) {
  EXPECT_TRUE(validate_scheme_id("my_scheme-2").has_value());
  EXPECT_TRUE(validate_scheme_id(std::string(64, 'a')).has_value());
  // Length is limited on both sides: 64 characters pass above, while 0 and 65 fail here.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("方案"), std::string("a b"),
                                 std::string("a.b")}) {
    const auto r = validate_scheme_id(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "方案编号只能包含 1–64 个 ASCII 字母、数字、连字符或下划线");
  }
}

TEST(IsToneMarked, ExactlyTheTwentyEightLetters) {
  const std::string_view marked = "āáǎàōóǒòēéěèīíǐìūúǔùǖǘǚǜńňǹḿ";
  std::size_t count = 0;
  for (char32_t c : vl_base::Scalars(marked)) {
    EXPECT_TRUE(toned_custom::is_tone_marked(c));
    ++count;
  }
  // Six vowels with four tones make 24, and ń, ň, ǹ and ḿ make 28. If the literal were saved with
  // separate combining marks, the count would differ.
  EXPECT_EQ(count, 28u);
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_FALSE(toned_custom::is_tone_marked(c));
  // The code points right after ǹ and ḿ catch a range that runs one too far; ü, ê and ñ carry
  // marks that are not tones.
  for (char32_t c : {U'ü', U'ê', char32_t{U'ǹ' + 1}, char32_t{U'ḿ' + 1}, U'ñ'}) EXPECT_FALSE(toned_custom::is_tone_marked(c));
}

TEST(BuiltinSchemes, MarkersAreTestedInOrderOnTheUnchangedName) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"morla-double-flypy.vlx", "flypy"},
      {"MORLA-DOUBLE-FLYPY.VLX", std::nullopt},  // callers lower-case first
      {"x-double-natural-double-shoudao", "shoudao"},
      {"morla-double-st.vlx", "sitong"},
      {"morla-double-gb.vlx", "guobiao"},
      {"morla-double-jiajia.vlx", "pyjj"},
      {"morla-double-zrlong.vlx", "zrlong"},
      {"morla-double-hxlong.vlx", "hxlong"},
      {"morla-double-custom.vlx", std::nullopt},
      {"morla-full-pinyin.vlx", std::nullopt},
  };
  // Where a name holds two markers, the one tested first wins, not the one standing first in the
  // name, as the natural and shoudao case shows.
  for (const auto& [name, id] : cases) EXPECT_EQ(double_pinyin_scheme(name), id) << name;

  // A name can be recognised as a scheme and still have no preedit text, as with zrlong, so
  // callers must check the optional.
  for (std::string_view name : {"double-zrlong", "double-hxlong", "double-shoudao", "double-guobiao", "double-gb",
                                "double-custom"}) {
    EXPECT_FALSE(preedit_schema(name).has_value()) << name;
  }
  EXPECT_EQ(preedit_schema("double-st"), preedit_schema("double-sitong"));
  EXPECT_EQ(preedit_schema("double-jiajia"), preedit_schema("double-pyjj"));
  // A layout may have a schema without having a template, so the two lookups are not
  // interchangeable.
  EXPECT_FALSE(preedit_template("double-pyjj").has_value());
  EXPECT_EQ(preedit_template("double-abc"), preedit_schema("double-abc"));
}
