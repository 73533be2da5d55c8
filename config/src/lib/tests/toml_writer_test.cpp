/*
 * Checks the path from a Config to TOML text and back: Config::serialize builds a TomlTable,
 * write_toml turns it into text, and parse_toml must read that text back as an equal tree.
 * ConfigTree tests stop at the tree and look inside it with find_dotted, while ConfigWriter tests
 * pin exact output or run the round trip. Two golden files hold the expected bytes for a default
 * and a fully populated configuration, so a change to defaults, key order or layout also touches
 * them. The last tests feed the writer parsed and generated trees that no Config produced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "velto/config/records.hpp"
#include "velto/config/toml_tree.hpp"

namespace vl_config {
namespace {

// Binary mode keeps line endings untouched, since the golden tests compare whole strings. A file
// that cannot be opened yields an empty string, so it shows up as a golden mismatch.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/config/src/lib/tests/data/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed
// serialization is recorded and the caller goes on with an empty table.
TomlTable tree_of(const Config& config) {
  auto tree = config.serialize();
  EXPECT_TRUE(tree.has_value());
  return tree ? *tree : TomlTable{};
}

// Fills the five optionals that the default tree leaves out, plus keys and values that need
// quoting or escaping: a space, quotes, backslashes and non-ASCII text. Its output is compared
// with all-optionals-config.toml, so edits here change that expected text.
Config all_optionals_config() {
  Config c = Config::defaults();
  c.candidates.manual_position_x = -120;
  c.candidates.manual_position_y = 2147483647;
  c.candidates.auto_select.maximum_code_length = 3;
  c.legacy.source_format = "ini";
  c.legacy.source_path = "C:\\Varive\\user.ini";
  c.legacy.raw_ini = {{"alpha", "x \"q\""}, {"键", "值"}, {"Zeta", "1"}};
  CandidateStyleConfig dark = CandidateStyleConfig::defaults();
  dark.background_color = "#000000";
  c.ui.custom_candidate_skins.emplace("dark mode", dark);
  c.ui.candidate_fallback_fonts = {"Noto Sans CJK SC"};
  c.input.auto_english_prefixes = {"http", "www", "git"};
  return c;
}

// ASSERT returns from this helper only, not from the calling test, so a caller that loops has to
// check for failure itself. The written text is part of each failure message.
void expect_round_trip(const TomlTable& tree) {
  const std::string text = write_toml(tree);
  auto parsed = parse_toml(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message << " at " << parsed.error().line
                                  << ":" << parsed.error().column << "\n"
                                  << text;
  EXPECT_EQ(*parsed, tree) << text;
}

TEST(ConfigTree, DottedKeysFindAndSetByteForByte) {
  TomlTable tree;
  // The empty key really exists here, so "a." would find 2 if an empty segment were matched
  // literally. The cases below expect it to find nothing.
  tree["a"] = TomlTable{{"b", TomlNode(1)}, {"", TomlNode(2)}};
  tree["n"] = TomlNode(5);
  struct Case {
    const char* key;
    std::optional<std::int64_t> found;
  };
  for (const Case& c : {Case{"a.b", 1}, Case{"n", 5}, Case{"a", std::nullopt}, Case{"a.", std::nullopt},
                        Case{".a", std::nullopt}, Case{"a..b", std::nullopt}, Case{"A.b", std::nullopt},
                        Case{"n.x", std::nullopt}, Case{"", std::nullopt}}) {
    const TomlNode* node = find_dotted(tree, c.key);
    if (c.found) {
      ASSERT_NE(node, nullptr) << c.key;
      EXPECT_EQ(*node->integer(), *c.found) << c.key;
    } else {
      // Accepts both a missing node and one that holds no integer. "a" is the second kind: it is
      // found, but it is a table.
      EXPECT_TRUE(node == nullptr || node->integer() == nullptr) << c.key;
    }
  }
  EXPECT_NE(find_dotted(tree, "a"), nullptr) << "a table is found, it just holds no number";
  EXPECT_EQ(find_dotted(tree, "a."), nullptr) << "an empty segment names nothing, not the key \"\"";

  ASSERT_TRUE(set_dotted(tree, "a.b", TomlNode("x")));
  // Neither "p" nor "p.q" exists yet, so this set has to create both tables on the way.
  ASSERT_TRUE(set_dotted(tree, "p.q.r", TomlNode(true)));
  EXPECT_EQ(*find_dotted(tree, "a.b")->string(), "x");
  EXPECT_EQ(*find_dotted(tree, "p.q.r")->boolean(), true);
  // Each blocked path must fail without leaving partial tables behind. "n.x.y" stops at the
  // integer 5, and "a.b.c" stops because a.b became the string "x" above.
  const TomlTable before = tree;
  for (const char* blocked : {"n.x", "n.x.y", "a.b.c", "a..b", "p.", ""}) {
    EXPECT_FALSE(set_dotted(tree, blocked, TomlNode(0))) << blocked;
    EXPECT_EQ(tree, before) << blocked << ": nothing is inserted on the way";
  }
}

TEST(ConfigTree, ScalarTexts) {
  EXPECT_EQ(scalar_to_string(TomlNode(std::int64_t{-42})), "-42");
  EXPECT_EQ(scalar_to_string(TomlNode(2.5)), "2.5");
  // A whole float keeps its ".0", which tells it apart from the integer 3.
  EXPECT_EQ(scalar_to_string(TomlNode(3.0)), "3.0");
  EXPECT_EQ(scalar_to_string(TomlNode(false)), "false");
  // Strings come back raw, without the quotes and escapes that write_toml adds.
  EXPECT_EQ(scalar_to_string(TomlNode("a \"b\"")), "a \"b\"");
  EXPECT_EQ(scalar_to_string(TomlNode(TomlArray{})), std::nullopt);
  EXPECT_EQ(scalar_to_string(TomlNode(TomlTable{})), std::nullopt);
  EXPECT_EQ(scalar_to_string(TomlNode(TomlDateTime{"1979-05-27"})), std::nullopt);
}

TEST(ConfigTree, DefaultTreeHoldsEveryKeyButUnsetOptionals) {
  const TomlTable tree = tree_of(Config::defaults());
  // Counts top-level entries only, plain keys and sections together.
  EXPECT_EQ(tree.size(), 18u);
  EXPECT_EQ(*find_dotted(tree, "schema_version")->integer(), 1);
  EXPECT_EQ(*find_dotted(tree, "input.mode")->string(), "wubi");
  EXPECT_EQ(*find_dotted(tree, "candidates.smart_sentence_mode")->string(), "full");
  EXPECT_EQ(*find_dotted(tree, "ui.candidate_style.number_style")->string(), "arabic");
  for (const char* absent : {"candidates.manual_position_x", "candidates.manual_position_y",
                             "candidates.auto_select.maximum_code_length",
                             "legacy.source_format", "legacy.source_path"}) {
    EXPECT_EQ(find_dotted(tree, absent), nullptr) << absent;
  }
  for (const char* present : {"profile.pinyin_table", "profile.pinyin_full_table",
                              "profile.pinyin_double_table", "candidates.page_size",
                              "quick_symbols.dictionary", "advanced.text"}) {
    EXPECT_NE(find_dotted(tree, present), nullptr) << present;
  }
  const TomlTable* legacy = find_dotted(tree, "legacy")->table();
  ASSERT_NE(legacy, nullptr);
  // With both source optionals unset, raw_ini is all that remains. An empty map is still stored as
  // an empty table, unlike an unset optional, which has no key.
  ASSERT_EQ(legacy->size(), 1u);
  EXPECT_EQ(legacy->at("raw_ini"), TomlNode(TomlTable{}));
  const TomlTable* mapping = find_dotted(tree, "symbols.mapping")->table();
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping->size(), 30u);
  for (const auto& [key, value] : *mapping) EXPECT_NE(value.string(), nullptr) << key;
  EXPECT_EQ(*find_dotted(tree, "ui.custom_candidate_skins"), TomlNode(TomlTable{}));
  EXPECT_EQ(*find_dotted(tree, "selection.next_page_aliases"),
            TomlNode(TomlArray{"PageDown", "Tab"}));
  // Walking through a non-table or past the end finds nothing.
  EXPECT_EQ(find_dotted(tree, "schema_version.x"), nullptr);
  EXPECT_EQ(find_dotted(tree, "candidates."), nullptr);
  EXPECT_EQ(find_dotted(tree, ""), nullptr);
}

TEST(ConfigTree, SetOptionalsAndSkinsAppear) {
  const TomlTable tree = tree_of(all_optionals_config());
  EXPECT_EQ(*find_dotted(tree, "candidates.auto_select.maximum_code_length")->integer(), 3);
  EXPECT_EQ(*find_dotted(tree, "candidates.manual_position_x")->integer(), -120);
  EXPECT_EQ(*find_dotted(tree, "legacy.source_path")->string(), "C:\\Varive\\user.ini");
  // The skin name contains a space but no dot, so it is a single path segment.
  const TomlNode* skin = find_dotted(tree, "ui.custom_candidate_skins.dark mode");
  ASSERT_NE(skin, nullptr);
  ASSERT_TRUE(skin->is_table());
  EXPECT_EQ(skin->table()->size(), 16u);
  EXPECT_EQ(*skin->table()->at("background_color").string(), "#000000");
}

TEST(ConfigTree, UnsignedAboveSignedRangeIsAWriteError) {
  Config config = Config::defaults();
  config.candidates.page_size = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(config.serialize().has_value());
  // The cast comes before the addition so that the sum is unsigned: 9223372036854775807 + 1 gives
  // 9223372036854775808, one more than a signed 64-bit integer holds. Serialization must report
  // this instead of wrapping to a negative number.
  config.candidates.auto_select.maximum_code_length =
      static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  auto tree = config.serialize();
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error(), ConfigWriteError::integer_out_of_range);
  EXPECT_FALSE(message(tree.error()).empty());
}

TEST(ConfigWriter, DefaultConfigurationGolden) {
  EXPECT_EQ(write_toml(tree_of(Config::defaults())), read_data("default-config.toml"));
}

TEST(ConfigWriter, AllOptionalsGolden) {
  EXPECT_EQ(write_toml(tree_of(all_optionals_config())), read_data("all-optionals-config.toml"));
}

TEST(ConfigWriter, ConfigurationsSurviveAParse) {
  expect_round_trip(tree_of(Config::defaults()));
  expect_round_trip(tree_of(all_optionals_config()));
}

// "ui" holds nothing but a table, so it gets no header of its own; [ui.candidate_style] already
// implies it.
TEST(ConfigWriter, SparseFileHoldsOnlyTheKeyAndItsTables) {
  TomlTable root;
  TomlTable style;
  style.emplace("font_size", 30);
  TomlTable ui;
  ui.emplace("candidate_style", std::move(style));
  root.emplace("ui", std::move(ui));
  EXPECT_EQ(write_toml(root), "[ui.candidate_style]\nfont_size = 30\n");
  EXPECT_EQ(write_toml(TomlTable{}), "");
}

TEST(ConfigWriter, ValueLayouts) {
  struct Case {
    const char* name;
    TomlNode value;
    const char* line;
  };
  // Arrays of two or more elements take one line per element with a trailing comma, while nested
  // arrays stay on one line. The literal "a\xFF" "b" is split because the hex escape would
  // otherwise swallow the b; the lone byte FF must come out as U+FFFD, bytes EF BF BD. The lowest
  // integer is spelled as a subtraction because 9223372036854775808 does not fit a signed literal.
  const Case cases[] = {
      {"empty array", TomlArray{}, "k = []\n"},
      {"one element", TomlArray{"a"}, "k = [\"a\"]\n"},
      {"two elements", TomlArray{1, 2}, "k = [\n    1,\n    2,\n]\n"},
      {"nested array stays inline", TomlArray{TomlArray{1, 2}, TomlArray{}},
       "k = [\n    [1, 2],\n    [],\n]\n"},
      {"escapes", "tab\there \"q\" back\\ nl\n cr\r bell\x07 del\x7F",
       "k = \"tab\\there \\\"q\\\" back\\\\ nl\\n cr\\r bell\\u0007 del\\u007F\"\n"},
      {"non-ASCII kept", "输入法 →", "k = \"输入法 →\"\n"},
      {"broken UTF-8 replaced", std::string("a\xFF" "b"), "k = \"a\xEF\xBF\xBD" "b\"\n"},
      {"negative integer", std::int64_t{-9223372036854775807 - 1}, "k = -9223372036854775808\n"},
      {"whole float", 1000.0, "k = 1000.0\n"},
      {"fraction", 0.25, "k = 0.25\n"},
      {"infinity", -std::numeric_limits<double>::infinity(), "k = -inf\n"},
      {"nan", std::numeric_limits<double>::quiet_NaN(), "k = nan\n"},
      {"boolean", false, "k = false\n"},
      {"date-time", TomlDateTime{"1979-05-27T07:32:00Z"}, "k = 1979-05-27T07:32:00Z\n"},
      {"table in mixed array", TomlArray{1, TomlTable{{"a b", TomlNode(true)}}, TomlTable{}},
       "k = [\n    1,\n    { \"a b\" = true },\n    {},\n]\n"},
  };
  for (const Case& c : cases) {
    TomlTable root;
    root.emplace("k", c.value);
    EXPECT_EQ(write_toml(root), c.line) << c.name;
  }
}

TEST(ConfigWriter, SectionsOrderAndHeaders) {
  TomlTable root;
  root.emplace("zeta", 1);
  root.emplace("a", TomlTable{{"x", TomlNode(1)}, {"sub", TomlNode(TomlTable{{"y", TomlNode(2)}})}});
  root.emplace("only_tables", TomlTable{{"inner", TomlNode(TomlTable{{"z", TomlNode(3)}})}});
  root.emplace("list", TomlArray{TomlTable{{"n", TomlNode(1)}}, TomlTable{}});
  root.emplace("key with space", "v");
  // Plain keys must precede the first header, or a parser would assign them to that section. Keys
  // come out sorted, not in insertion order, and the empty second element of "list" still gets its
  // [[list]] line so that the array keeps two elements.
  EXPECT_EQ(write_toml(root),
            "\"key with space\" = \"v\"\n"
            "zeta = 1\n"
            "\n"
            "[a]\n"
            "x = 1\n"
            "\n"
            "[a.sub]\n"
            "y = 2\n"
            "\n"
            "[[list]]\n"
            "n = 1\n"
            "\n"
            "[[list]]\n"
            "\n"
            "[only_tables.inner]\n"
            "z = 3\n");
  expect_round_trip(root);
}

TEST(ConfigWriter, ParsedFilesRoundTrip) {
  const char* texts[] = {
      "title = 'literal \\ string'\n"
      "[owner]\nname = \"Tom\"\ndob = 1979-05-27T07:32:00-08:00\nday = 1979-05-27\n"
      "at = 07:32:00\n",
      "a.b.c = 1\n[x]\ny = [ { p = 1 }, { q = [1, 2.5, \"s\"] } ]\n",
      "[[fruit]]\nname = 'apple'\n[fruit.physical]\ncolor = 'red'\n[[fruit]]\nname = 'pear'\n",
      "\"\" = 1\n\"a.b\" = { c = 'd', e = {} }\nhex = 0xFF\nflt = 6.02e23\nneg = -0.0\n",
  };
  // Trees are compared, not texts, so notation may change: hex 0xFF only has to come back as the
  // integer 255.
  for (const char* text : texts) {
    auto tree = parse_toml(text);
    ASSERT_TRUE(tree.has_value()) << text << "\n" << tree.error().message;
    expect_round_trip(*tree);
  }
}

// Keys that no record knows stay in the file, so the writer meets any tree:
// sections holding only sections, arrays of tables inside them, keys that
// need quoting. Every tree must read back as itself.
TEST(ConfigWriter, ArbitraryTreesSurviveAParse) {
  // The fixed seed repeats the same trees on each run with the same standard library.
  std::mt19937 rng(20261213);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* keys[] = {"a", "b", "a b", "\u952E", "x.y", "", "1", "-", "Z", "true", "q\"t", "t\tk"};
  // Declared before its body because table and node call each other. The lambdas capture by
  // reference, so node must be assigned before table first runs.
  std::function<TomlNode(int)> node;
  auto table = [&](int depth) {
    TomlTable t;
    // Draws zero to three entries; a repeated key overwrites the earlier one, so the table may end
    // up smaller.
    for (int n = pick(4); n > 0; --n) t.insert_or_assign(keys[pick(std::size(keys))], node(depth + 1));
    return t;
  };
  node = [&](int depth) -> TomlNode {
    // Below depth 3 only cases 0 to 4, the scalars, can be drawn, which ends the recursion. A new
    // scalar kind must therefore go before the containers, with both bounds adjusted.
    switch (pick(depth > 3 ? 5 : 8)) {
      case 0: return std::int64_t{pick(1000) - 500};
      case 1: return "s\x01\x7F\"\\\u00E9\n";
      case 2: return pick(2) == 0;
      // Eighths are exact in binary, giving values from 0 to 124.875.
      case 3: return pick(1000) / 8.0;
      case 4: return TomlDateTime{"1979-05-27T07:32:00Z"};
      case 5: return table(depth);
      case 6: {
        TomlArray a;
        for (int n = pick(4); n > 0; --n) a.push_back(node(depth + 1));
        return a;
      }
      // At least one element and nothing but tables, the shape that can be written as [[name]]
      // sections; case 6 covers mixed and empty arrays.
      default: {
        TomlArray a;
        for (int n = 1 + pick(3); n > 0; --n) a.push_back(table(depth + 1));
        return a;
      }
    }
  };
  for (int i = 0; i < 500; ++i) {
    expect_round_trip(table(0));
    // Stops at the first bad tree, since the helper's ASSERT does not leave this loop.
    if (HasFailure()) break;
  }
}

// A repeated key is an error, not an overwrite, and the position points at the second definition,
// counting lines from 1.
TEST(ConfigWriter, ParseFailureCarriesPosition) {
  auto tree = parse_toml("a = 1\na = 2\n");
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().line, 2u);
  EXPECT_FALSE(tree.error().message.empty());
}

}  // namespace
}  // namespace vl_config
