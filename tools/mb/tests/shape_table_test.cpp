// The shipped shape table: the header rule chosen from a dictionary's encoder,
// a small dictionary converted whole, and the table built from Debian's
// rime-data-wubi checked for known codes, for its phrase rules against its
// own words, and for being rebuilt byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "shape_table.hpp"
#include "velto/base/io.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/phrase_rules.hpp"

// posix_spawn takes the child's environment explicitly, and POSIX leaves it to the program to
// declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vl_mb_tool::header_phrase_rule;
using vl_mb_tool::shape_table_from_rime;

// 256 MiB, the ceiling for reading both the build tree's table and the rebuilt one.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{1} << 28;

// Ends with the "..." line that closes the YAML header, so callers append tab-separated rows
// directly. `rules` must bring its own indentation and a final newline.
std::string wubi_header(std::string_view rules) {
  return std::string("---\nname: wubi_test\nsort: by_weight\nencoder:\n  rules:\n") + std::string(rules) + "...\n";
}

// The three-character formula takes the first letter of each character and then the second letter
// of the last, which is p11+p21+p31+p32 in native form. The other two must agree with the engine's
// built-in rules, or header_phrase_rule refuses the dictionary.
constexpr std::string_view kWubiRules =
    "    - length_equal: 2\n      formula: \"AaAbBaBb\"\n"
    "    - length_equal: 3\n      formula: \"AaBaCaCb\"\n"
    "    - length_in_range: [4, 10]\n      formula: \"AaBaCaZa\"\n";

// The texts of `code`'s entries, in file order.
std::vector<std::string> texts_of(const vl_table::mb::Table& table, std::string_view code) {
  std::vector<std::string> texts;
  for (const auto& entry : table.entries)
    if (entry.code == code) texts.push_back(entry.text);
  return texts;
}

TEST(HeaderPhraseRule, CarriesTheThreeCharacterRuleWhenTheBuiltInRulesMatchTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> declarations;
    std::string rule;    // empty: refused
    std::string reason;  // part of the refusal
  };
  // "AaAbBaCa" shows the translation: the capital picks the character and the small letter the
  // code position, giving p11, p12, p21, p31. In the refused cases lengths are compared upwards
  // from 2 and the first mismatch is named. With "5+=AaBaCaDa" the lengths 2 to 4 agree, so the
  // error names 5.
  const std::vector<Case> cases = {
      {"no encoder: the importer's line", {}, "p11+p21+p31+p32", ""},
      {"Wubi 86", {"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZa"}, "p11+p21+p31+p32", ""},
      {"another three-character rule", {"2=AaAbBaBb", "3=AaAbBaCa", "4+=AaBaCaZa"}, "p11+p12+p21+p31", ""},
      {"native and open rules written out per length",
       {"2=p11+p12+p21+p22", "3=AaBaCaCb", "4=AaBaCaZa", "5+=AaBaCaZa"},
       "p11+p21+p31+p32",
       ""},
      {"a two-character rule of its own", {"2=AaBaBbBc", "3=AaBaCaCb", "4+=AaBaCaZa"}, "", "2 characters"},
      {"a rule from five characters on", {"2=AaAbBaBb", "3=AaBaCaCb", "4+=AaBaCaZa", "5+=AaBaCaDa"}, "", "5 characters"},
      {"nothing for four or more", {"2=AaAbBaBb", "3=AaBaCaCb"}, "", "4 characters"},
      {"nothing for three", {"2=AaAbBaBb", "4+=AaBaCaZa"}, "", "3 characters"},
      {"a letter counted from a code's end", {"2=AaAbBaBb", "3=AaBaCaCz", "4+=AaBaCaZa"}, "", "3 characters"},
      {"a declaration that does not parse", {"2=AaAbBaBb", "3=Aa1"}, "", "无法解析取码规则"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rule = header_phrase_rule(c.declarations);
    // An empty expected rule marks a refusal; only a fragment of the message is compared, enough
    // to tell which length was at fault.
    if (c.rule.empty()) {
      ASSERT_FALSE(rule.has_value()) << *rule;
      EXPECT_NE(rule.error().find(c.reason), std::string::npos) << rule.error();
    } else {
      ASSERT_TRUE(rule.has_value()) << rule.error();
      EXPECT_EQ(*rule, c.rule);
    }
  }
}

TEST(ShapeTableFromRime, WritesTheRowsByCodeAndWeightUnderTheDictionaryRule) {
  const std::string dictionary = wubi_header(kWubiRules) +
                                 "# a comment\n"
                                 "好\tvb\t300\n"
                                 "你\twq\t500\n"
                                 "你好\twqvb\t70\n"
                                 "你好\twqvb\t90\n"
                                 "伙\twqvb\t1000\n"
                                 "工\ta\t20\n";
  auto built = shape_table_from_rime(dictionary);
  ASSERT_TRUE(built.has_value()) << built.error();
  const auto& image = built->image;
  // The magic, then five zero bytes: there was no older table to copy.
  EXPECT_EQ(image.substr(0, 18), "Freeime Dictionary");
  EXPECT_EQ(image.substr(18, 5), std::string(5, '\0'));

  auto parsed = vl_table::mb::Table::parse(image);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // shape_table_from_rime already returns the table as read back from its image, so this compares
  // two parses of the same bytes. The literal values below are what tie the result to the
  // dictionary.
  EXPECT_EQ(*parsed, built->table);
  EXPECT_EQ(parsed->description, "Rime 词典：wubi_test");
  EXPECT_EQ(parsed->alphabet, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(parsed->phrase_rules, std::vector<std::string>{"p11+p21+p31+p32"});
  // Alphabet order of codes; within a code the heaviest first, a repeated
  // word once with its larger weight; the largest weight gives flag 253.
  std::vector<vl_table::mb::Entry> expected = {
      {"a", "工", static_cast<std::uint8_t>(17 + 20 * 236 / 1000)},
      {"vb", "好", static_cast<std::uint8_t>(17 + 300 * 236 / 1000)},
      {"wq", "你", static_cast<std::uint8_t>(17 + 500 * 236 / 1000)},
      {"wqvb", "伙", 253},
      {"wqvb", "你好", static_cast<std::uint8_t>(17 + 90 * 236 / 1000)},
  };
  // Flags are 17 + weight * 236 / 1000 in integer arithmetic, 1000 being the largest weight here.
  // 工 gets 17 + 4 = 21, 好 87, 你 135, and 你好 17 + 21 = 38 from its weight 90, not 70.
  EXPECT_EQ(parsed->entries, expected);
  // Neither the comment line nor the lighter duplicate of 你好 counts as a skipped row.
  EXPECT_EQ(built->skipped, 0u);

  // The same bytes give the same image.
  auto again = shape_table_from_rime(dictionary);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->image, image);
}

TEST(ShapeTableFromRime, RefusesADictionaryWhoseRulesTheTableCannotCarry) {
  // The three-character rule fits the header, but the two-character one takes one letter of the
  // first character and three of the second, unlike the built-in rule. Words of four have no rule
  // either; length 2 is checked first, so it is the one reported.
  const std::string dictionary = wubi_header(
                                     "    - length_equal: 2\n      formula: \"AaBaBbBc\"\n"
                                     "    - length_equal: 3\n      formula: \"AaBaCaCb\"\n") +
                                 "你好\twqvb\t90\n";
  auto built = shape_table_from_rime(dictionary);
  ASSERT_FALSE(built.has_value());
  EXPECT_NE(built.error().find("2 characters"), std::string::npos) << built.error();

  // A bare row without the "---" and "..." lines is refused by the importer, before any phrase
  // rule is looked at.
  auto incomplete = shape_table_from_rime("你好\twqvb\t90\n");
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error(), "不是完整的 Rime .dict.yaml（缺少 --- 或 ...）");
}

// The table the build tree holds, built from Debian's wubi86.dict.yaml.
class DefaultShapeTable : public ::testing::Test {
 protected:
  // Runs once for the suite, so the large table is read and parsed a single time. A failed ASSERT
  // returns early and leaves the later pointers null, hence the null checks that open the tests.
  static void SetUpTestSuite() {
    auto bytes = vl_base::read_file(VELTO_DEFAULT_SHAPE_TABLE, kMaxTableBytes);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    // Kept apart from the parsed table because the rebuild test compares raw bytes.
    bytes_ = new std::string(std::move(*bytes));
    auto table = vl_table::mb::Table::parse(*bytes_);
    ASSERT_TRUE(table.has_value()) << table.error().message();
    table_ = new vl_table::mb::Table(std::move(*table));
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete table_;
  }
  static inline std::string* bytes_ = nullptr;
  static inline vl_table::mb::Table* table_ = nullptr;
};

TEST_F(DefaultShapeTable, GivesKnownWubiCodesTheirWordsFirst) {
  ASSERT_NE(table_, nullptr);
  struct Case {
    const char* code;
    const char* first;
  };
  const Case cases[] = {{"wqvb", "你好"}, {"ggtt", "五笔"}, {"trwu", "我们"}, {"g", "一"}, {"wqiy", "你"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto texts = texts_of(*table_, c.code);
    ASSERT_FALSE(texts.empty());
    // Relies on texts_of keeping file order: the first entry of a code is its heaviest.
    EXPECT_EQ(texts.front(), c.first);
  }
  EXPECT_GT(table_->entries.size(), 100'000u);
  EXPECT_EQ(table_->phrase_rules, std::vector<std::string>{"p11+p21+p31+p32"});
}

TEST_F(DefaultShapeTable, ItsPhraseRulesReproduceItsOwnWords) {
  ASSERT_NE(table_, nullptr);
  // The header holds just the three-character rule; create adds the built-in rules for the other
  // lengths.
  auto rules = vl_engine::phrase::RuleSet::create(table_->phrase_rules.front());
  ASSERT_TRUE(rules.has_value());
  const auto index = vl_engine::index::Index::build(*table_);
  const auto report = vl_engine::phrase_rule_check::check_phrase_rules_with_sample(index, *rules, 2000);
  // Words of 2 to 4 characters at least, each length coded as the table does.
  ASSERT_GE(report.lengths.size(), 3u);
  EXPECT_EQ(report.verdict, vl_engine::phrase_rule_check::RuleVerdict::Trusted)
      << "weakest rate " << report.weakest_rate().value_or(0);
  // A word the table lacks gets the code Wubi 86 gives it.
  const std::vector<std::string> full_codes = {"wqiy", "vbg", "trnt"};  // 你 好 我
  // First letters w, v and t, then r, the second letter of trnt.
  EXPECT_EQ(rules->rule_for(3)->apply(full_codes), "wvtr");
}

// Runs the real executable, so argument handling and the file write are covered along with the
// conversion.
TEST_F(DefaultShapeTable, IsRebuiltByteForByte) {
  ASSERT_NE(bytes_, nullptr);
  const fs::path out = vl_base::testing::scratch_dir("velto-mb", "rebuild") / "wubi86-js60.mb";
  std::vector<std::string> args = {VELTO_MB_TOOL, "build", "--rime", VELTO_RIME_WUBI_DICT, "--out", out.string()};
  // These pointers refer into the strings of `args`, which must stay alive and unchanged until the
  // spawn. The list has to end in a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is the child's standard output: its summary line is dropped, while errors still
  // reach the test log through stderr.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success.
  ASSERT_EQ(posix_spawn(&pid, VELTO_MB_TOOL, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED comes first. The tool exits
  // with 1 when a step fails and 2 on bad usage.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto rebuilt = vl_base::read_file(out, kMaxTableBytes);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary
  // contents.
  EXPECT_TRUE(*rebuilt == *bytes_) << "rebuilt " << rebuilt->size() << " bytes, the build tree holds " << bytes_->size();
}

}  // namespace
