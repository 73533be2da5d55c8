// Reading, checking, writing and previewing the custom double-pinyin schema,
// and its two built-in templates.
#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"

#include <stdexcept>
#include <variant>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/pinyin_learning_mapper.hpp"
#include "velto/pinyin_learning/schema_text.hpp"
#include "velto/pinyin_learning/toned_custom.hpp"

namespace vl_pinyin_learning {

namespace {

using Kind = PinyinSchemeErrorKind;

// Stands above the generated text, so for a plain schema its bytes count toward the size limit
// that from_schema checks when the schema is validated.
constexpr std::string_view kPlainHeader =
    "# Mivora输入法自定义双拼方案\n"
    "# 可被 Rime 导入；不含词库，候选查询Morla标准拼音 VLX。\n";
// Written instead of kPlainHeader when toned is set; the two differ in wording only and carry no
// field that is read back.
constexpr std::string_view kTonedHeader =
    "# Mivora输入法自定义带调双拼方案\n"
    "# 键位含声调：规则方向是「带调音节 → 两个键」，与 Rime 的 speller/algebra 同向。\n"
    "# 不含词库，候选查询Morla标准拼音 VLX，再按声调筛字。\n"
    "# 模板规则按自然龙（natural-long）带调双拼键位编写，不对该键位作任何许可声明。\n";

// The templates, without the header comments that to_rime_schema adds.
// The natural layout; a doubled vowel alone is the bare vowel syllable.
constexpr std::string_view kNaturalTemplate = R"tpl(schema:
  schema_id: morla_double_custom
  name: Morla自定义双拼

preedit_format:
  - xform/([bpmnljqxy])n/$1in/
  - xform/(\w)g/$1eng/
  - xform/(\w)q/$1iu/
  - xform/([gkhvuirzcs])w/$1ua/
  - xform/(\w)w/$1ia/
  - xform/([dtnlgkhjqxyvuirzcs])r/$1uan/
  - xform/(\w)t/$1ve/
  - xform/([gkhvuirzcs])y/$1uai/
  - xform/(\w)y/$1ing/
  - xform/([dtnlgkhvuirzcs])o/$1uo/
  - xform/(\w)p/$1un/
  - xform/([jqx])s/$1iong/
  - xform/(\w)s/$1ong/
  - xform/([jqxnlb])d/$1iang/
  - xform/(\w)d/$1uang/
  - xform/(\w)f/$1en/
  - xform/(\w)h/$1ang/
  - xform/(\w)j/$1an/
  - xform/(\w)k/$1ao/
  - xform/(\w)l/$1ai/
  - xform/(\w)z/$1ei/
  - xform/(\w)x/$1ie/
  - xform/(\w)c/$1iao/
  - xform/([dtgkhvuirzcs])v/$1ui/
  - xform/(\w)b/$1ou/
  - xform/(\w)m/$1ian/
  - xform/([aoe])\1(\w)/$1$2/
  - xform/(^|[ '])aa($|[ '])/$1a$2/
  - xform/(^|[ '])oo($|[ '])/$1o$2/
  - xform/(^|[ '])ee($|[ '])/$1e$2/
  - xform/(^|[ '])v/$1zh/
  - xform/(^|[ '])i/$1ch/
  - xform/(^|[ '])u/$1sh/
  - xform/([jqxy])v/$1u/
)tpl";

// The natural-long layout: every toned syllable to two keys.
constexpr std::string_view kTonedTemplate = R"tpl(schema:
  schema_id: morla_double_custom
  name: Morla自定义带调双拼

velto_tone_keys: true

speller:
  algebra:
    - xform/^(ā|á|ǎ|à)([ioun])$/a$1$2/
    - xform/^(ō|ó|ǒ|ò)([ioun])$/o$1$2/
    - xform/^(ē|é|ě|è)([ioun])$/e$1$2/
    - xform/^(ā|á|ǎ|à)(ng)$/a$1$2/
    - xform/^(ō|ó|ǒ|ò)(ng)$/o$1$2/
    - xform/^(ē|é|ě|è)(ng)$/e$1$2/
    - xform/^(ā|á|ǎ|à)$/a$1/
    - xform/^(ō|ó|ǒ|ò)$/o$1/
    - xform/^(ē|é|ě|è)$/e$1/
    - xform/^([jqxy])u$/$1ü/
    - xform/^([jqxy])ū$/$1ǖ/
    - xform/^([jqxy])ú$/$1ǘ/
    - xform/^([jqxy])ǔ$/$1ǚ/
    - xform/^([jqxy])ù$/$1ǜ/
    - xform/^ǹg$/eèng/
    - xform/^ňg$/eěng/
    - xform/^ńg$/eéng/
    - xform/^ng$/eeng/
    - xform/^ǹ$/eèn/
    - xform/^ň$/eěn/
    - xform/^ń$/eén/
    - xform/^n$/een/
    - xform/^ēr$/eQ/
    - xform/^ér$/eK/
    - xform/^ěr$/eU/
    - xform/^èr$/eH/
    - xform/^er$/eQ/
    - xform/^a$/aā/
    - xform/^o$/oō/
    - xform/^e$/eē/
    - xform/^sh/U/
    - xform/^ch/I/
    - xform/^zh/V/
    - xform/^(.)(iáo|iǎng|uǎng|ang|āng|ue|uē|üe|ǖe|ǎi|á)$/$1U/
    - xform/^(.)(iàng|iǒng|uàng|ēn|en|īng|ing|é|ó)$/$1E/
    - xform/^(.)(iǎn|iōng|iong|uǎi|uò|ǎng|ō|o)$/$1P/
    - xform/^(.)(uāng|uang|ong|ǐng|ìng|uí|áng)$/$1W/
    - xform/^(.)(uǎn|uái||uā|ua|én|uō|uo|ié|ǚ)$/$1S/
    - xform/^(.)(uán|ài|ěn|èn|uě|ǚe|ǎn|ǔn|iù)$/$1O/
    - xform/^(.)(uān|uan|àng|ái|iā|ia|uè|üè)$/$1D/
    - xform/^(.)(iáng|áo|ué|üé|ēi|ei|à|è|ǒ)$/$1I/
    - xform/^(.)(uāi|uai|uà|uǎ|ūn|un|ò|ǐ)$/$1G/
    - xform/^(.)(éng|èng|uài|èi|uì|ǜ|ún)$/$1F/
    - xform/^(.)(ióng|ōng|ong|án|iē|ie)$/$1K/
    - xform/^(.)(iào|iǎo|uǒ|uó|a|ā|ě|ú)$/$1L/
    - xform/^(.)(uàn|ēng|eng|iá|ín|iě)$/$1C/
    - xform/^(.)(iān|ian|òu|éi|ùn|ē|e)$/$1R/
    - xform/^(.)(iāng|iang|ěng|òng)$/$1Y/
    - xform/^(.)(iao|iāo|ǔ|ǎ|iú|ǘ)$/$1M/
    - xform/^(.)(iǎ|íng|ān|an|ǒng)$/$1N/
    - xform/^(.)(iòng|īn|in|ǖ|ù)$/$1H/
    - xform/^(.)(ǎo|ià|ǐn|ōu|ou)$/$1X/
    - xform/^(.)(óng|àn|ěi|ī|i)$/$1J/
    - xform/^(.)(ián|ào|ìn|uǐ)$/$1V/
    - xform/^(.)(uáng|āi|ai|í)$/$1B/
    - xform/^(.)(ǒu|iū|iǔ|iu)$/$1Z/
    - xform/^(.)(uá|uī|ui|ì)$/$1T/
    - xform/^(.)(ū|u|óu|iàn)$/$1A/
    - xform/^(.)(āo|ao|iè)$/$1Q/
    - xlit/QWERTYUIOPASDFGHMJCKLZXVBN/qwertyuiopasdfghmjcklzxvbn/
)tpl";

// The zero-initial rule needs a back-reference, which the expression
// engine lacks; with this replacement the decoder rewrites it without one.
constexpr std::string_view kZeroInitialPattern = R"(([aoe])\1(\w))";
constexpr std::string_view kZeroInitialReplacement = "$1$2";

// Shortens the error returns below: the std::unexpected converts to any std::expected with this
// error type, whatever its value type. The detail stays empty for kinds whose message has no place
// for one.
std::unexpected<PinyinSchemeError> fail(Kind kind, std::string detail = {}) {
  return std::unexpected(PinyinSchemeError::of(kind, std::move(detail)));
}

// Tests the form of one plain rule and that its pattern compiles, without keeping the compiled
// result. The error carries no rule number; checked_layout adds it.
std::expected<void, PinyinSchemeError> check_xform_rule(std::string_view rule) {
  // Measured before trimming and in characters, not bytes, so blanks at the ends count and a
  // trailing newline or tab is refused rather than trimmed away. A rule has to fit on one line
  // because to_rime_schema writes each as a single list item.
  if (vl_base::scalar_count(rule) > kMaxXformRuleCharacters || rule.find_first_of("\n\t\r") != std::string_view::npos) {
    return fail(Kind::XformRuleTooLong);
  }
  const std::string_view trimmed = vl_base::trim_white_space(rule);
  constexpr std::string_view kPrefix = "xform/";
  // The size test is needed because a bare "xform/" both starts with the prefix and ends with a
  // slash; the length computed below would then wrap around.
  if (trimmed.size() <= kPrefix.size() || !trimmed.starts_with(kPrefix) || !trimmed.ends_with('/')) {
    return fail(Kind::XformRuleForm);
  }
  // Cuts off the prefix and the closing slash: "xform/(\w)q/$1iu/" leaves "(\w)q/$1iu", which the
  // first slash splits into the pattern "(\w)q" and the replacement "$1iu".
  const std::string_view body = trimmed.substr(kPrefix.size(), trimmed.size() - kPrefix.size() - 1);
  const std::size_t slash = body.find('/');
  // Reached by "xform/abc/", where the last slash was taken as the closing one and none is left to
  // split on.
  if (slash == std::string_view::npos) return fail(Kind::MissingPatternOrReplacement);
  const std::string_view pattern = body.substr(0, slash);
  const std::string_view replacement = body.substr(slash + 1);
  // Compared as text and accepted before the compile test, which cannot take a back-reference. Any
  // other spelling of the same idea goes on to that test.
  if (pattern == kZeroInitialPattern) {
    if (replacement != kZeroInitialReplacement) return fail(Kind::ZeroInitialReplacement);
    return {};
  }
  // An empty replacement is accepted, since a rule may delete what it matches; an empty pattern is
  // not.
  if (pattern.empty()) return fail(Kind::EmptyPattern);
  // Compiled with an empty replacement, as just the pattern is under test. The engine's own
  // message becomes the detail shown to the user.
  if (auto compiled = Rule::compile(pattern, ""); !compiled) return fail(Kind::InvalidPattern, compiled.error());
  return {};
}

// Goes through parse, so a template meets the same checks as a user's schema. A failure is a
// defect in the embedded text, not bad input, hence the exception instead of an error value. The
// given name is set after those checks and is first measured by a later validate or decode.
CustomDoublePinyinSchema builtin_template(std::string_view text, std::string_view name) {
  auto schema = CustomDoublePinyinSchema::parse(text);
  if (!schema) throw std::logic_error("built-in double-pinyin template does not parse: " + schema.error().message());
  schema->name = std::string(name);
  return *std::move(schema);
}

// What a valid schema decodes with: its decoder (plain) or its expansion
// (toned).
using CheckedLayout = std::variant<DoublePinyinDecoder, std::shared_ptr<const TonedExpansion>>;

// Runs the checks behind both validate and decode and keeps the layout they produce, so decode
// need not build it twice. The first failure wins, in the order id, name, rules.
std::expected<CheckedLayout, PinyinSchemeError> checked_layout(const CustomDoublePinyinSchema& schema) {
  if (auto id = validate_scheme_id(schema.schema_id); !id) return std::unexpected(id.error());
  // The name is measured as to_rime_schema will write it: blanks at the ends do not count, while a
  // line break inside it is refused because it would split the name line.
  const std::string_view name = vl_base::trim_white_space(schema.name);
  if (name.empty()) return fail(Kind::EmptyName);
  if (vl_base::scalar_count(name) > kMaxSchemaNameCharacters || name.find_first_of("\n\r\t") != std::string_view::npos) {
    return fail(Kind::NameTooLong);
  }
  // Toned rules skip the xform checks below, since they may use other operators; expand reports
  // their errors itself.
  if (schema.toned) {
    auto expansion = toned_custom::expand(schema.rules);
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    return CheckedLayout(*std::move(expansion));
  }
  if (schema.rules.empty()) return fail(Kind::NoXformRules);
  if (schema.rules.size() > kMaxXformRules) return fail(Kind::TooManyXformRules);
  for (std::size_t i = 0; i < schema.rules.size(); ++i) {
    if (auto rule = check_xform_rule(schema.rules[i]); !rule) {
      // Rules are numbered from 1 for the user; 0 means that the error belongs to no single rule.
      return std::unexpected(std::move(rule.error()).in_rule(i + 1));
    }
  }
  // The decoder is built from the written text, not from the rules directly, so what passes here
  // is what the exported schema decodes to when read back.
  auto decoder = DoublePinyinDecoder::from_schema(schema.schema_id, schema.to_rime_schema());
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  return CheckedLayout(*std::move(decoder));
}

}  // namespace

// Reads the fields, then validates, so a returned schema has a working layout. A missing id or
// name gets a default instead of an error, and the size is checked before any scanning.
std::expected<CustomDoublePinyinSchema, PinyinSchemeError> CustomDoublePinyinSchema::parse(std::string_view text) {
  if (text.size() > kMaxSchemaTextBytes) return fail(Kind::SchemaTooLarge);
  CustomDoublePinyinSchema schema;
  schema.schema_id = yaml_scalar(text, "schema_id").value_or("custom");
  schema.name = yaml_scalar(text, "name").value_or("自定义双拼");
  // Has to be settled before the rules are read, because the flag picks the block they come from.
  schema.toned = schema_has_tone_keys(text);
  schema.rules = schema.toned ? raw_algebra_rules(text) : raw_preedit_rules(text);
  if (auto valid = schema.validate(); !valid) return std::unexpected(std::move(valid.error()));
  return schema;
}

// Costs a full layout build, which is then dropped; the schema itself stays unchanged.
std::expected<void, PinyinSchemeError> CustomDoublePinyinSchema::validate() const {
  auto layout = checked_layout(*this);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return {};
}

// Writes the fields without checking them. checked_layout calls this for plain schemas, so calling
// validate from here would recurse without end.
std::string CustomDoublePinyinSchema::to_rime_schema() const {
  std::string out(toned ? kTonedHeader : kPlainHeader);
  out.append("\nschema:\n  schema_id: ").append(schema_id);
  out.append("\n  name: ").append(vl_base::trim_white_space(name)).append("\n\n");
  out.append(toned ? "velto_tone_keys: true\n\nspeller:\n  algebra:\n" : "preedit_format:\n");
  const std::string_view item = toned ? "    - " : "  - ";
  // Rules are trimmed as they are written, so blanks around a stored rule do not reach the text.
  for (const std::string& rule : rules) out.append(item).append(vl_base::trim_white_space(rule)).push_back('\n');
  return out;
}

// Previews typed keys with the schema as it stands now: the layout is rebuilt on each call, so an
// edited rule shows at once, and an invalid schema gives its first error instead of text.
std::expected<std::string, PinyinSchemeError> CustomDoublePinyinSchema::decode(std::string_view keys) const {
  auto layout = checked_layout(*this);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (const auto* expansion = std::get_if<std::shared_ptr<const TonedExpansion>>(&*layout)) {
    return toned_custom::describe((*expansion)->keymap, keys);
  }
  const auto mapper = PinyinLearningMapper::for_decoder(std::get<DoublePinyinDecoder>(*std::move(layout)));
  return mapper.canonical_code(keys);
}

// Parsed afresh at each call; nothing is cached.
CustomDoublePinyinSchema CustomDoublePinyinSchema::natural_default(std::string_view name) {
  return builtin_template(kNaturalTemplate, name);
}

CustomDoublePinyinSchema CustomDoublePinyinSchema::toned_default(std::string_view name) {
  return builtin_template(kTonedTemplate, name);
}

}  // namespace vl_pinyin_learning
