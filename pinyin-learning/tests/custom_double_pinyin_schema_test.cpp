/*
 * Checks how a user-written double-pinyin schema is parsed, validated, written back as text and
 * used to decode keys. Most cases build schema text or a schema object, run one step and compare
 * the result or the exact error message. A schema is either plain, with preedit_format rules that
 * turn keys into pinyin, or toned, with speller/algebra rules that turn toned syllables into keys;
 * the toned flag picks the rule list, the messages and the form of the decoded output. The plain
 * template is also compared with the built-in natural layout, so the two have to change together.
 */
#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"

#include <gtest/gtest.h>

#include "velto/pinyin_learning/double_pinyin_decoder.hpp"

using namespace vl_pinyin_learning;

namespace {

// A plain schema file with these xform rules.
std::string plain_text(const std::vector<std::string>& rules, std::string_view head = "") {
  std::string text(head);
  text.append("preedit_format:\n");
  for (const std::string& rule : rules) text.append("  - ").append(rule).push_back('\n');
  return text;
}

// Returns an empty string on success, so comparing with "" asserts that the text was accepted.
// parse reports rule errors too, in the same words as validate.
std::string parse_error(std::string_view text) {
  const auto schema = CustomDoublePinyinSchema::parse(text);
  return schema ? std::string() : schema.error().message();
}

std::string validate_error(const CustomDoublePinyinSchema& schema) {
  const auto valid = schema.validate();
  return valid ? std::string() : valid.error().message();
}

// Repeats a whole UTF-8 string, which the std::string fill constructor cannot do: 40 copies of a
// three-byte character make 120 bytes but count as 40 characters against the name limit.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

}  // namespace

TEST(CustomDoublePinyinSchema, AnEmptyTextHasTheDefaultsAndNoRule) {
  EXPECT_EQ(parse_error(""), "至少需要一条 xform 规则");
  // The text has neither schema_id nor name nor tone line, so parse fills in both strings and
  // takes the schema as plain.
  const auto schema = CustomDoublePinyinSchema::parse(plain_text({"xform/^vv$/zhong/"}));
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  EXPECT_EQ(schema->schema_id, "custom");
  EXPECT_EQ(schema->name, "自定义双拼");
  EXPECT_FALSE(schema->toned);
  EXPECT_EQ(schema->rules, std::vector<std::string>{"xform/^vv$/zhong/"});
}

TEST(CustomDoublePinyinSchema, ValidationMessages) {
  const std::string ok_rule = "xform/^vv$/zhong/";
  // An empty message means the schema is valid. Limits are tested on both sides: 128 rules pass
  // and 129 fail; a rule of 6 + 247 + 3 = 256 characters passes, and one with 248 letters, 257 in
  // total, fails.
  const struct {
    std::string name;
    std::vector<std::string> rules;
    std::string message;
  } cases[] = {
      {"n", std::vector<std::string>(128, ok_rule), ""},
      {"n", std::vector<std::string>(129, ok_rule), "xform 规则不能超过 128 条"},
      {repeat("中", 40), {ok_rule}, ""},
      {repeat("中", 41), {ok_rule}, "方案名称最多 40 个字符，且不能包含换行或制表符"},
      {"  " + repeat("中", 40) + "\t", {ok_rule}, ""},  // counted after trimming
      {"a\tb", {ok_rule}, "方案名称最多 40 个字符，且不能包含换行或制表符"},
      {"a\nb", {ok_rule}, "方案名称最多 40 个字符，且不能包含换行或制表符"},
      {" \u3000", {ok_rule}, "方案名称不能为空"},
      {"n", {"xform/a/"}, "第 1 条规则：缺少匹配式或替换式"},
      {"n", {"xform//x/"}, "第 1 条规则：匹配式不能为空"},
      {"n", {"xform/a/b"}, "第 1 条规则：必须使用 xform/匹配式/替换式/ 格式"},
      {"n", {"xform/"}, "第 1 条规则：必须使用 xform/匹配式/替换式/ 格式"},
      {"n", {"xlit/ab/cd/"}, "第 1 条规则：必须使用 xform/匹配式/替换式/ 格式"},
      {"n", {ok_rule, R"(xform/([aoe])\1(\w)/$2$1/)"}, "第 2 条规则：零声母反向引用规则必须使用 $1$2 替换"},
      {"n", {ok_rule, R"(xform/([aoe])\1(\w)/$1$2/)"}, ""},
      {"n", {"xform/" + std::string(248, 'a') + "/b/"}, "第 1 条规则：规则最多 256 个字符，且不能换行"},
      {"n", {"xform/" + std::string(247, 'a') + "/b/"}, ""},
      {"n", {"xform/a\tb/c/"}, "第 1 条规则：规则最多 256 个字符，且不能换行"},
      // A " #" starts a comment in the file, so the rendered rule is cut
      // and the decoder is left without rules.
      {"n", {"xform/a #/b/"}, "自定义方案没有可用的 preedit_format/xform 规则"},
  };
  for (const auto& c : cases) {
    const CustomDoublePinyinSchema schema{"custom", c.name, c.rules, false};
    EXPECT_EQ(validate_error(schema), c.message) << c.name << " / " << c.rules.front() << " x" << c.rules.size();
  }
  EXPECT_TRUE(validate_error({"custom", "n", {"xform/(/x/"}, false}).starts_with("第 1 条规则：正则无效："));
  EXPECT_EQ(validate_error({"bad id", "n", {ok_rule}, false}),
            "方案编号只能包含 1–64 个 ASCII 字母、数字、连字符或下划线");
  // With toned set, the same kinds of fault get other messages: an empty list names
  // speller/algebra, and a missing replacement has its own text.
  EXPECT_EQ(validate_error({"custom", "n", {}, true}), "至少需要一条 speller/algebra 规则");
  EXPECT_EQ(validate_error({"custom", "n", {"xform/a"}, true}), "第 1 条规则：缺少替换式");
  // Through the file: the rule numbers are those of the list.
  EXPECT_EQ(parse_error(plain_text({ok_rule, "xform/a/"})), "第 2 条规则：缺少匹配式或替换式");
}

TEST(CustomDoublePinyinSchema, WritingThenParsingKeepsTheSchema) {
  // The spaces around the name and the first rule are there to be trimmed by the writer, so the
  // schema read back equals the trimmed form and not this object.
  const CustomDoublePinyinSchema written{"my-layout_2", "  我的双拼 ", {"  xform/^vv$/zhong/ ", "xform/(\\w)g/$1eng/"},
                                         false};
  const std::string text = written.to_rime_schema();
  EXPECT_EQ(text,
            "# Mivora输入法自定义双拼方案\n"
            "# 可被 Rime 导入；不含词库，候选查询Morla标准拼音 VLX。\n"
            "\n"
            "schema:\n"
            "  schema_id: my-layout_2\n"
            "  name: 我的双拼\n"
            "\n"
            "preedit_format:\n"
            "  - xform/^vv$/zhong/\n"
            "  - xform/(\\w)g/$1eng/\n");
  const auto read = CustomDoublePinyinSchema::parse(text);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read,
            (CustomDoublePinyinSchema{"my-layout_2", "我的双拼", {"xform/^vv$/zhong/", "xform/(\\w)g/$1eng/"}, false}));
  EXPECT_EQ(read->to_rime_schema(), text);

  const auto toned = CustomDoublePinyinSchema::toned_default(" 带调 ");
  const std::string toned_text = toned.to_rime_schema();
  EXPECT_TRUE(toned_text.starts_with("# Mivora输入法自定义带调双拼方案\n"
                                     "# 键位含声调：规则方向是「带调音节 → 两个键」，与 Rime 的 speller/algebra 同向。\n"
                                     "# 不含词库，候选查询Morla标准拼音 VLX，再按声调筛字。\n#"));
  EXPECT_NE(toned_text.find("\n\nschema:\n  schema_id: morla_double_custom\n  name: 带调\n\n"
                            "velto_tone_keys: true\n\nspeller:\n  algebra:\n    - xform/^(ā|á|ǎ|à)([ioun])$/a$1$2/\n"),
            std::string::npos)
      << toned_text;
  const auto toned_read = CustomDoublePinyinSchema::parse(toned_text);
  ASSERT_TRUE(toned_read.has_value()) << toned_read.error().message();
  EXPECT_EQ(toned_read->name, "带调");
  EXPECT_EQ(toned_read->rules, toned.rules);
  EXPECT_TRUE(toned_read->toned);
}

TEST(CustomDoublePinyinSchema, TheToneLineDecidesTheKind) {
  // Holds both rule lists, so which one parse picks depends on the tone line alone; the other list
  // is ignored without an error.
  const std::string body =
      "preedit_format:\n  - xform/^vv$/zhong/\n"
      "speller:\n  algebra:\n    - xform/^zhōng$/VS/\n    - xlit/VS/vs/\n";
  const auto plain = CustomDoublePinyinSchema::parse(body);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_FALSE(plain->toned);
  EXPECT_EQ(plain->rules, std::vector<std::string>{"xform/^vv$/zhong/"});

  const auto toned = CustomDoublePinyinSchema::parse("velto_tone_keys: TRUE\n" + body);
  ASSERT_TRUE(toned.has_value()) << toned.error().message();
  EXPECT_TRUE(toned->toned);
  EXPECT_EQ(toned->rules, (std::vector<std::string>{"xform/^zhōng$/VS/", "xlit/VS/vs/"}));
  // Rules run in order from syllable to keys: zhōng becomes VS, then xlit makes it vs. Decoding
  // looks the typed pair up the other way round.
  EXPECT_EQ(toned->decode("vs").value(), "vs → zhōng");
}

TEST(CustomDoublePinyinSchema, TheDefaults) {
  const auto natural = CustomDoublePinyinSchema::natural_default("  Morla自定义双拼 ");
  EXPECT_EQ(natural.schema_id, "morla_double_custom");
  EXPECT_FALSE(natural.toned);
  EXPECT_EQ(natural.rules.size(), 34u);
  EXPECT_EQ(natural.rules[26], R"(xform/([aoe])\1(\w)/$1$2/)");
  EXPECT_NE(natural.to_rime_schema().find("\n  name: Morla自定义双拼\n"), std::string::npos);

  const auto toned = CustomDoublePinyinSchema::toned_default("Morla自定义带调双拼");
  EXPECT_EQ(toned.schema_id, "morla_double_custom");
  EXPECT_TRUE(toned.toned);
  EXPECT_EQ(toned.rules.size(), 60u);
  // An empty alternative lets the second group match nothing, so a single character fits the rule
  // as well: a alone becomes aS.
  EXPECT_EQ(toned.rules[37], "xform/^(.)(uǎn|uái||uā|ua|én|uō|uo|ié|ǚ)$/$1S/") << "the empty alternative stays";
  EXPECT_EQ(toned.rules.back(), "xlit/QWERTYUIOPASDFGHMJCKLZXVBN/qwertyuiopasdfghmjcklzxvbn/");
}

// The natural template decodes every key pair as the built-in natural layout,
// the doubled vowels of the syllables without initial included.
TEST(CustomDoublePinyinSchema, ThePlainTemplateIsTheNaturalLayout) {
  const auto schema = CustomDoublePinyinSchema::natural_default("n");
  const auto custom = DoublePinyinDecoder::from_schema("custom", schema.to_rime_schema());
  ASSERT_TRUE(custom.has_value()) << custom.error().message();
  const auto builtin = DoublePinyinDecoder::for_table("morla-double-natural.vlx");
  ASSERT_TRUE(builtin.has_value());
  // Collected in a set so that one failure lists the differing pairs together. The entries are
  // optionals, so a pair found in just one table counts as a difference too.
  std::set<std::string> differing;
  for (char first : kDoublePinyinKeys) {
    const std::string one(1, first);
    EXPECT_EQ(custom->table_entry(one), builtin->table_entry(one)) << one;
    for (char second : kDoublePinyinKeys) {
      const std::string two{first, second};
      if (custom->table_entry(two) != builtin->table_entry(two)) differing.insert(two);
    }
  }
  EXPECT_EQ(differing, std::set<std::string>{});
  EXPECT_EQ(schema.decode("vsgo").value(), "zhongguo");
  EXPECT_EQ(schema.decode("aaeeoo").value(), "aeo");
  // Capital letters are accepted and lowered here, while DoublePinyinDecoder keeps the case of a
  // pair outside its table.
  EXPECT_EQ(schema.decode("NiHk").value(), "nihao");
  EXPECT_EQ(schema.decode("").value(), "");
}

TEST(CustomDoublePinyinSchema, TextsOverTheLimitAreRefusedBySize) {
  std::string text = CustomDoublePinyinSchema::natural_default("n").to_rime_schema() + "#";
  // The # before the padding makes the spaces part of a comment, so the text can be brought to
  // exactly the limit without changing its rules. That size is still accepted; one byte more is
  // refused by both entry points.
  text.resize(kMaxSchemaTextBytes, ' ');
  EXPECT_TRUE(CustomDoublePinyinSchema::parse(text).has_value());
  EXPECT_TRUE(DoublePinyinDecoder::from_schema("custom", text).has_value());
  text.push_back(' ');
  const auto parsed = CustomDoublePinyinSchema::parse(text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, PinyinSchemeErrorKind::SchemaTooLarge);
  EXPECT_EQ(parsed.error().message(), "file too large");
  const auto decoder = DoublePinyinDecoder::from_schema("custom", text);
  ASSERT_FALSE(decoder.has_value());
  EXPECT_EQ(decoder.error().kind, PinyinSchemeErrorKind::SchemaTooLarge);
}

TEST(CustomDoublePinyinSchema, DecodeReportsAnInvalidSchema) {
  // The rule is well formed and the name is empty, so the error shows that decode validates the
  // whole schema and not just its rules.
  const CustomDoublePinyinSchema broken{"custom", "", {"xform/a/b/"}, false};
  const auto decoded = broken.decode("vsgo");
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "方案名称不能为空");

  // Toned output lists the readings of each pair instead of joining syllables, since one pair can
  // stand for several. A single key left over is reported as one key short.
  const auto toned = CustomDoublePinyinSchema::toned_default("t");
  EXPECT_EQ(toned.decode("al").value(), "al → ā、a（轻声）");
  EXPECT_EQ(toned.decode("vs g").value(),
            "vs → zhén、zhuā、zhua（轻声）、zhuái、zhuǎn、zhuō、zhuo（轻声）；g → 还差一个键");
}
