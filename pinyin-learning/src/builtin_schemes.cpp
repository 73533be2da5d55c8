/*
 * Finds out from a table's name which double-pinyin layout it belongs to, and supplies the rewrite
 * rules that turn typed key pairs back into full pinyin. Both answers come from searching the name
 * for fixed markers in constant tables, where the first marker found wins. The layout id and the
 * rule text are looked up separately, so a layout can have an id and no text. Nothing here changes
 * at run time, and the returned views point at string literals, so they stay valid for the whole
 * program.
 */
#include "velto/pinyin_learning/builtin_schemes.hpp"

#include <array>
#include <utility>

namespace vl_pinyin_learning {

namespace {

// The embedded rule texts. Of the six templates only the translator's
// preedit_format list is read; pyjj and sitong are bare lists whose finals
// are written in capitals so that later rules cannot match them again.
constexpr std::string_view kNatural = R"TEXT(# Mivora输入法 built-in double-pinyin layout: 自然码 (natural).
# Only the preedit_format list below is read.

schema:
  schema_id: morla_double_natural
  name: 自然码双拼

speller:
  alphabet: "abcdefghijklmnopqrstuvwxyz;"

translator:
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
    - "xform/(^|[ '])v/$1zh/"
    - "xform/(^|[ '])i/$1ch/"
    - "xform/(^|[ '])u/$1sh/"
    - xform/([jqxy])v/$1u/
    - xform/([nl])v/$1ü/
    - xform/ü/v/  # ü 显示为 v

menu:
  page_size: 9
)TEXT";

// The order of the rules carries the meaning. For "vs" the s rule gives "vong" and the later
// initial rule gives "zhong". The g and o rules must come before the s rule, or they would rewrite
// the g and o it has just produced. The initials come after the finals, because the h rule would
// otherwise match the h of a new "zh". Where a key has two finals, the narrower rule is first:
// "gk" becomes "guai", and "bk" falls through to "bing".
constexpr std::string_view kFlypy = R"TEXT(# Mivora输入法 built-in double-pinyin layout: 小鹤 (flypy).
# Only the preedit_format list below is read.

schema:
  schema_id: morla_double_flypy
  name: 小鹤双拼

speller:
  alphabet: "abcdefghijklmnopqrstuvwxyz;"

translator:
  preedit_format:
    - xform/([bpmfdtnljqx])n/$1iao/
    - xform/(\w)g/$1eng/
    - xform/(\w)q/$1iu/
    - xform/(\w)w/$1ei/
    - xform/([dtnlgkhjqxyvuirzcs])r/$1uan/
    - xform/(\w)t/$1ve/
    - xform/(\w)y/$1un/
    - xform/([dtnlgkhvuirzcs])o/$1uo/
    - xform/(\w)p/$1ie/
    - xform/([jqx])s/$1iong/
    - xform/(\w)s/$1ong/
    - xform/(\w)d/$1ai/
    - xform/(\w)f/$1en/
    - xform/(\w)h/$1ang/
    - xform/(\w)j/$1an/
    - xform/([gkhvuirzcs])k/$1uai/
    - xform/(\w)k/$1ing/
    - xform/([jqxnlb])l/$1iang/
    - xform/(\w)l/$1uang/
    - xform/(\w)z/$1ou/
    - xform/([gkhvuirzcs])x/$1ua/
    - xform/(\w)x/$1ia/
    - xform/(\w)c/$1ao/
    - xform/([dtgkhvuirzcs])v/$1ui/
    - xform/(\w)b/$1in/
    - xform/(\w)m/$1ian/
    - xform/([aoe])\1(\w)/$1$2/
    - "xform/(^|[ '])v/$1zh/"
    - "xform/(^|[ '])i/$1ch/"
    - "xform/(^|[ '])u/$1sh/"
    - xform/([jqxy])v/$1u/
    - xform/([nl])v/$1ü/
    - xform/ü/v/  # ü 显示为 v

menu:
  page_size: 9
)TEXT";

// A leading a, o or e before another key first becomes 0, a placeholder that \w still matches.
// "oj" thus goes through "0j" and "0an" to "an", and "or" becomes "er" by its own rule. The v
// rules stand before the y rule because "ny" turns into "nv", which they would otherwise extend to
// "nve". A typed "jv" becomes "jve" and, near the end, "jue".
constexpr std::string_view kMspy = R"TEXT(# Mivora输入法 built-in double-pinyin layout: 微软 (mspy).
# Only the preedit_format list below is read.

schema:
  schema_id: morla_double_mspy
  name: 微软双拼

speller:
  alphabet: "abcdefghijklmnopqrstuvwxyz;"

translator:
  preedit_format:
    - xform/([aoe])(\w)/0$2/
    - xform/([bpmnljqxy])n/$1in/
    - xform/(\w)g/$1eng/
    - xform/(\w)q/$1iu/
    - xform/([gkhvuirzcs])w/$1ua/
    - xform/(\w)w/$1ia/
    - xform/([dtnlgkhjqxyvuirzcs])r/$1uan/
    - xform/0r/er/
    - xform/([dtgkhvuirzcs])v/$1ui/
    - xform/(\w)v/$1ve/
    - xform/(\w)t/$1ve/
    - xform/([gkhvuirzcs])y/$1uai/
    - xform/(\w)y/$1v/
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
    - xform/(\w)b/$1ou/
    - xform/(\w)m/$1ian/
    - xform/(\w);/$1ing/
    - xform/0(\w)/$1/
    - "xform/(^|[ '])v/$1zh/"
    - "xform/(^|[ '])i/$1ch/"
    - "xform/(^|[ '])u/$1sh/"
    - xform/([jqxy])v/$1u/
    - xform/([nl])v/$1ü/
    - xform/ü/v/  # ü 显示为 v

menu:
  page_size: 9
)TEXT";

// The rules and their order equal those of kMspy; only the descriptive lines differ. The two texts
// are separate literals, so an edit to one does not reach the other. Key d shows the fallback
// between two rules: "ld" becomes "liang", while "vd" becomes "vuang" and then "zhuang".
constexpr std::string_view kSogou = R"TEXT(# Mivora输入法 built-in double-pinyin layout: 搜狗 (sogou).
# Only the preedit_format list below is read.

schema:
  schema_id: morla_double_sogou
  name: 搜狗双拼

speller:
  alphabet: "abcdefghijklmnopqrstuvwxyz;"

translator:
  preedit_format:
    - xform/([aoe])(\w)/0$2/
    - xform/([bpmnljqxy])n/$1in/
    - xform/(\w)g/$1eng/
    - xform/(\w)q/$1iu/
    - xform/([gkhvuirzcs])w/$1ua/
    - xform/(\w)w/$1ia/
    - xform/([dtnlgkhjqxyvuirzcs])r/$1uan/
    - xform/0r/er/
    - xform/([dtgkhvuirzcs])v/$1ui/
    - xform/(\w)v/$1ve/
    - xform/(\w)t/$1ve/
    - xform/([gkhvuirzcs])y/$1uai/
    - xform/(\w)y/$1v/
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
    - xform/(\w)b/$1ou/
    - xform/(\w)m/$1ian/
    - xform/(\w);/$1ing/
    - xform/0(\w)/$1/
    - "xform/(^|[ '])v/$1zh/"
    - "xform/(^|[ '])i/$1ch/"
    - "xform/(^|[ '])u/$1sh/"
    - xform/([jqxy])v/$1u/
    - xform/([nl])v/$1ü/
    - xform/ü/v/  # ü 显示为 v

menu:
  page_size: 9
)TEXT";

// Here a, e and v type the initials zh, ch and sh, and o leads a syllable without an initial. The
// 0 that replaces this o must stay until the initial rules have run: "or" becomes "0er", and
// without the 0 its e would be taken for ch. "as" goes through "aong" to "zhong".
constexpr std::string_view kAbc = R"TEXT(# Mivora输入法 built-in double-pinyin layout: 智能 ABC (abc).
# Only the preedit_format list below is read.

schema:
  schema_id: morla_double_abc
  name: 智能 ABC双拼

speller:
  alphabet: "abcdefghijklmnopqrstuvwxyz;"

translator:
  preedit_format:
    - xform/o(\w)/0$1/
    - xform/(\w)q/$1ei/
    - xform/(\w)n/$1un/
    - xform/(\w)g/$1eng/
    - xform/(\w)w/$1ian/
    - xform/([dtnljqx])r/$1iu/
    - xform/0r/0er/
    - xform/([nljqxb])t/$1iang/
    - xform/(\w)t/$1uang/
    - xform/(\w)y/$1ing/
    - xform/([dtnlgkhaevrzcs])o/$1uo/
    - xform/(\w)p/$1uan/
    - xform/([jqx])s/$1iong/
    - xform/(\w)s/$1ong/
    - xform/([gkhaevrzcs])d/$1ua/
    - xform/(\w)d/$1ia/
    - xform/(\w)f/$1en/
    - xform/(\w)h/$1ang/
    - xform/(\w)j/$1an/
    - xform/(\w)k/$1ao/
    - xform/(\w)l/$1ai/
    - xform/(\w)z/$1iao/
    - xform/(\w)x/$1ie/
    - xform/([gkhaev])c/$1uai/
    - xform/(\w)c/$1in/
    - xform/(\w)b/$1ou/
    - xform/([nl])m/$1ve/
    - xform/([jqxy])m/$1ue/
    - xform/(\w)m/$1ui/
    - "xform/(^|[ '])a/$1zh/"
    - "xform/(^|[ '])e/$1ch/"
    - "xform/(^|[ '])v/$1sh/"
    - xform/0(\w)/$1/
    - xform/([nl])v/$1ü/
    - xform/([jqxy])v/$1u/
    - xform/ü/v/  # ü 显示为 v

menu:
  page_size: 9
)TEXT";

// The initials zh, ch and sh are on u, a and i, so the letter classes of the final rules list u, a
// and i as consonants: "uh" becomes "uong" and then "zhong". The r rule has to precede the 0j
// rule, since "oj" becomes "0er" and the r rule would turn that into "0ean". The 0 goes last,
// after the initials.
constexpr std::string_view kZiguang = R"TEXT(# Mivora输入法 built-in double-pinyin layout: 紫光 (ziguang).
# Only the preedit_format list below is read.

schema:
  schema_id: morla_double_ziguang
  name: 紫光双拼

speller:
  alphabet: "abcdefghijklmnopqrstuvwxyz;"

translator:
  preedit_format:
    - xform/o(\w)/0$1/
    - xform/([jqxy])n/$1ue/
    - xform/([nl])n/$1ve/
    - xform/([dtgkhzcsuai])n/$1ui/
    - xform/([nljqxb])g/$1iang/
    - xform/([gkhuai])g/$1uang/
    - xform/(\w)w/$1en/
    - xform/(\w)r/$1an/
    - xform/(\w)t/$1eng/
    - xform/([jqxylmnbp])y/$1in/
    - xform/([zcsuaigkh])y/$1uai/
    - xform/([dtnlgkhrzcsuai])o/$1uo/
    - xform/(\w)q/$1ao/
    - xform/(\w)p/$1ai/
    - xform/(\w)s/$1ang/
    - xform/(\w)d/$1ie/
    - xform/(\w)f/$1ian/
    - xform/([jqx])h/$1iong/
    - xform/([dtnlgkhrzcsuai])h/$1ong/
    - xform/0j/0er/
    - xform/([dnlmjqx])j/$1iu/
    - xform/(\w)k/$1ei/
    - xform/(\w)l/$1uan/
    - xform/(\w)z/$1ou/
    - xform/([jqxl])x/$1ia/
    - xform/([gkhuai])x/$1ua/
    - xform/(\w);/$1ing/
    - xform/(\w)b/$1iao/
    - xform/(\w)m/$1un/
    - "xform/(^|[ '])u/$1zh/"
    - "xform/(^|[ '])a/$1ch/"
    - "xform/(^|[ '])i/$1sh/"
    - xform/0(\w)/$1/
    - xform/([nljqxy])v/$1ü/
    - xform/ü/v/  # ü 显示为 v

menu:
  page_size: 9
)TEXT";

// "vy" becomes "vONG", which the later g rule leaves alone; in small letters it would turn into
// "vonANG". The xlit line then lowers all capitals, and the initial rule gives "zhong". The final
// v rule must follow the xlit line, because it looks for a small v: "jx" goes through "jVE" and
// "jve" to "jue". I, O and U occur twice in the xlit line, each time with the same target.
constexpr std::string_view kPyjj = R"TEXT(
preedit_format:
  - xform/([aoe])(\w)/0$2/
  - xform/([bpmnljqxy])l/$1IN/
  - xform/(\w)t/$1ENG/
  - xform/(\w)n/$1IU/
  - xform/([gkhvuirzcs])b/$1UA/
  - xform/(\w)b/$1IA/
  - xform/([dtnlgkhjqxyvuirzcs])c/$1UAN/
  - xform/([dtgkhvuirzcs])v/$1UI/
  - xform/(\w)v/$1V/
  - xform/([gkhvuirzcs])x/$1UAI/
  - xform/(\w)x/$1VE/
  - xform/([dtnlgkhvuirzcs])o/$1UO/
  - xform/(\w)z/$1UN/
  - xform/([jqx])y/$1IONG/
  - xform/(\w)y/$1ONG/
  - xform/([jqxnl])h/$1IANG/
  - xform/(\w)h/$1UANG/
  - xform/(\w)r/$1EN/
  - xform/(\w)g/$1ANG/
  - xform/(\w)f/$1AN/
  - xform/(\w)d/$1AO/
  - xform/(\w)s/$1AI/
  - xform/(\w)w/$1EI/
  - xform/(\w)m/$1IE/
  - xform/(\w)k/$1IAO/
  - xform/(\w)p/$1OU/
  - xform/(\w)j/$1IAN/
  - xform/0q/ER/
  - xform/(\w)q/$1ING/
  - xform/0(\w)/$1/
  - xlit/QWRTYUIOPSDFGHMJCKLZXVBNAEIOU/qwrtyuiopsdfghmjcklzxvbnaeiou/
  - xform/(^|[ '])v/$1zh/
  - xform/(^|[ '])u/$1ch/
  - xform/(^|[ '])i/$1sh/
  - xform/([jqxy])v/$1u/
)TEXT";

// A small o marks a syllable without an initial, so "of" becomes "oAN", then "AN" and "an". The
// rule that drops this o must run before the xlit line: "ay" is "zhONG" at that point, and once
// lowered to "zhong" it would lose its own o. The "oq" rule gives "ER" directly.
constexpr std::string_view kSitong = R"TEXT(
preedit_format:
  - xform/oq/ER/
  - xform/(\w)w/$1EI/
  - xform/(\w)r/$1EN/
  - xform/(\w)t/$1ENG/
  - xform/([jqx])y/$1IONG/
  - xform/(\w)y/$1ONG/
  - xform/([dtnlgkhvuirzcs])o/$1UO/
  - xform/(\w)p/$1OU/
  - xform/([jqxnl])h/$1IANG/
  - xform/(\w)h/$1UANG/
  - xform/(\w)j/$1IAN/
  - xform/(\w)k/$1IAO/
  - xform/(\w)l/$1IN/
  - xform/(\w);/$1ING/
  - xform/(\w)z/$1UN/
  - xform/([gkhvuirzcs])x/$1UAI/
  - xform/(\w)x/$1V/
  - xform/(\w)c/$1UAN/
  - xform/([dtgkhvuirzcs])v/$1UI/
  - xform/(\w)v/$1VE/
  - xform/([gkhvuirzcs])b/$1UA/
  - xform/(\w)b/$1IA/
  - xform/(\w)n/$1IU/
  - xform/(\w)m/$1IE/
  - xform/(\w)s/$1AI/
  - xform/(\w)d/$1AO/
  - xform/(\w)f/$1AN/
  - xform/(\w)g/$1ANG/
  - xform/(^|[ '])a/$1zh/
  - xform/(^|[ '])u/$1ch/
  - xform/(^|[ '])i/$1sh/
  - xform/o(\w)/$1/
  - xlit/QWERTYUIOPASDFGHJKLZXCVBNM/qwertyuiopasdfghjklzxcvbnm/
  - xform/([jqxy])v/$1u/
)TEXT";

// Pairs a text to look for in a table name with the layout id it stands for. Several markers may
// share one id.
struct Marker {
  std::string_view marker;
  std::string_view scheme_id;
};

// In the order the markers are tested; within a layout, first marker first.
constexpr std::array<Marker, 15> kSchemeMarkers{{
    {"double-zrlong", "zrlong"},
    {"double-hxlong", "hxlong"},
    {"double-shoudao", "shoudao"},
    {"double-natural", "natural"},
    {"double-flypy", "flypy"},
    {"double-mspy", "mspy"},
    {"double-sogou", "sogou"},
    {"double-abc", "abc"},
    {"double-ziguang", "ziguang"},
    {"double-pyjj", "pyjj"},
    {"double-jiajia", "pyjj"},
    {"double-sitong", "sitong"},
    {"double-st", "sitong"},
    {"double-guobiao", "guobiao"},
    {"double-gb", "guobiao"},
}};

// The six markers stand in the same relative order as in kSchemeMarkers, so a name containing two
// of them gets the text and the id of the same layout. Keep both orders in step.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTemplates{{
    {"double-natural", kNatural},
    {"double-flypy", kFlypy},
    {"double-mspy", kMspy},
    {"double-sogou", kSogou},
    {"double-abc", kAbc},
    {"double-ziguang", kZiguang},
}};

// Each of the two layouts has two markers that share one text. "double-st" is not contained in
// "double-sitong", so both spellings need their own entry.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kShortTexts{{
    {"double-pyjj", kPyjj},
    {"double-jiajia", kPyjj},
    {"double-sitong", kSitong},
    {"double-st", kSitong},
}};

}  // namespace

// A marker may stand anywhere in the name, and case matters. If a name contains several, their
// order in the table decides, not their place in the name: "double-abc-double-natural" gives
// "natural". An empty name or one without a marker gives nothing.
std::optional<std::string_view> double_pinyin_scheme(std::string_view table_name) {
  for (const Marker& m : kSchemeMarkers) {
    if (table_name.find(m.marker) != std::string_view::npos) return m.scheme_id;
  }
  return std::nullopt;
}

// Answers only for the layouts whose text is a full schema. A name with just a short-list marker,
// such as "double-pyjj", gives nothing here; preedit_schema covers it.
std::optional<std::string_view> preedit_template(std::string_view table_name) {
  for (const auto& [marker, text] : kTemplates) {
    if (table_name.find(marker) != std::string_view::npos) return text;
  }
  return std::nullopt;
}

// Accepts the full schemas and the short lists alike, so the caller must cope with preedit_format
// both under translator and at the top level. A layout that has only an id, such as
// "double-guobiao", gives nothing.
std::optional<std::string_view> preedit_schema(std::string_view table_name) {
  // Templates are tried first, so "double-st-double-abc" gives the text of kAbc, in line with the
  // id double_pinyin_scheme finds for that name.
  if (auto text = preedit_template(table_name)) return text;
  for (const auto& [marker, text] : kShortTexts) {
    if (table_name.find(marker) != std::string_view::npos) return text;
  }
  return std::nullopt;
}

}  // namespace vl_pinyin_learning
