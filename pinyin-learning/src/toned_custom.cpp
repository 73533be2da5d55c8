// Toned spelling rules: parsing, tone marks, expansion with its cache, and
// the designer's description of typed keys.
#include "velto/pinyin_learning/toned_custom.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "velto/base/text_format.hpp"
#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_pinyin_learning::toned_custom {

namespace {

using Kind = PinyinSchemeErrorKind;

std::unexpected<PinyinSchemeError> fail(Kind kind, std::string detail = {}) {
  return std::unexpected(PinyinSchemeError::of(kind, std::move(detail)));
}

// The characters of a text; a malformed byte is a character of its own.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (!vl_base::next_scalar(text, pos)) pos = start + 1;
    out.push_back(text.substr(start, pos - start));
  }
  return out;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = vl_base::next_scalar(text, pos);
    if (!c) {
      // Stand-in for a malformed byte; no rule text maps it.
      out.push_back(0xFFFD);
      pos = start + 1;
      continue;
    }
    out.push_back(*c);
  }
  return out;
}

// Puts an empty pattern under its own error kind before the regex engine sees it, and passes the
// engine's message on as the detail of InvalidPattern.
std::expected<Rule, PinyinSchemeError> compile(std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return fail(Kind::EmptyPattern);
  auto rule = Rule::compile(pattern, replacement);
  if (!rule) return fail(Kind::InvalidPattern, std::move(rule.error()));
  return std::move(*rule);
}

// The toned forms of a, o, e, i, u and ü for tones 1 to 4.
struct Vowel {
  char32_t plain;
  char32_t toned[4];
};
// The forms are indexed by tone - 1, so tone 3 of U'a' is toned[2], U'ǎ'. Tone 5 has no column,
// and mark_tone returns before it would look one up.
constexpr Vowel kVowels[] = {
    {U'a', {U'ā', U'á', U'ǎ', U'à'}}, {U'o', {U'ō', U'ó', U'ǒ', U'ò'}}, {U'e', {U'ē', U'é', U'ě', U'è'}},
    {U'i', {U'ī', U'í', U'ǐ', U'ì'}}, {U'u', {U'ū', U'ú', U'ǔ', U'ù'}}, {U'ü', {U'ǖ', U'ǘ', U'ǚ', U'ǜ'}},
};

// Table syllables write ü as "v", so "lv" becomes "lü". Going byte by byte is sound because no
// byte of a multi-byte UTF-8 character equals 'v'.
std::string v_as_u_umlaut(std::string_view syllable) {
  std::string out;
  for (char c : syllable) {
    if (c == 'v') {
      out.append("ü");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Two bytes, each a-z or ";".
bool is_key_pair(std::string_view spelling) {
  auto key = [](char c) { return (c >= 'a' && c <= 'z') || c == ';'; };
  return spelling.size() == 2 && key(spelling[0]) && key(spelling[1]);
}

// Sends the toned spellings of the built-in syllables through the rules in their given order and
// keeps the results that are two keys. All rules are parsed before expansion starts, so a bad rule
// costs no expansion work.
std::expected<std::shared_ptr<const TonedExpansion>, PinyinSchemeError> build(std::span<const std::string> texts) {
  if (texts.empty()) return fail(Kind::NoSpellingRules);
  if (texts.size() > kMaxSpellingRules) return fail(Kind::TooManySpellingRules);
  std::vector<SpellingRule> rules;
  rules.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto rule = parse_rule(vl_base::trim_white_space(texts[i]));
    // Rule numbers in errors count from 1, so a failure at i = 0 is reported as rule 1.
    if (!rule) return std::unexpected(std::move(rule.error()).in_rule(i + 1));
    rules.push_back(*std::move(rule));
  }

  std::vector<TonedKeymap::Entry> entries;
  bool semicolon = false;
  // Sets drop duplicates, so two routes to one spelling give one entry. Both are declared outside
  // the loops and must be cleared before reuse.
  std::set<std::string> current, next;
  for (const std::string& syllable : ToneTable::builtin().syllables()) {
    for (int tone = 1; tone <= 5; ++tone) {
      auto spelling = mark_tone(syllable, tone);
      // A syllable without a vowel has no spelling for tones 1 to 4 and is skipped there; its tone
      // 5 spelling still goes through.
      if (!spelling) continue;
      current.clear();
      current.insert(*std::move(spelling));
      for (const SpellingRule& rule : rules) {
        next.clear();
        for (const std::string& s : current) apply(rule, s, next);
        current.swap(next);
        // A derive rule can double the set, so the size is checked after each rule rather than
        // once at the end. An emptied set cannot grow again. The break leaves just the rule loop;
        // what is in current still goes to the filter below.
        if (current.empty() || current.size() > kMaxSpellings) break;
      }
      for (const std::string& s : current) {
        // Case is folded after the last rule, not between rules. An earlier rule can thus write
        // "A" and keep it apart from the "a" that a later xlit rule maps.
        const std::string keys = vl_base::to_lower(s);
        if (!is_key_pair(keys)) continue;
        semicolon = semicolon || keys.find(';') != std::string::npos;
        // One entry carries one tone bit, so the same keys and syllable may appear several times
        // here with different tones.
        entries.push_back({{keys[0], keys[1]}, syllable, tone_bit(tone)});
      }
    }
  }
  if (entries.empty()) return fail(Kind::NoTwoKeySpelling);
  return std::make_shared<const TonedExpansion>(TonedExpansion{TonedKeymap::from_entries(entries), semicolon});
}

// The last few expansions, oldest first; hits do not reorder. The lock is
// held for lookups and insertions only, never while expanding.
class ExpansionCache {
 public:
  static constexpr std::size_t kCapacity = 4;

  std::shared_ptr<const TonedExpansion> find(std::span<const std::string> rules) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, expansion] : entries_) {
      // The key is the full list of rule texts, compared with its length and order; the same rules
      // in another order count as a different key.
      if (std::equal(key.begin(), key.end(), rules.begin(), rules.end())) return expansion;
    }
    return nullptr;
  }

  // Eviction drops the cache's own reference; a caller that holds the shared pointer keeps its
  // expansion. Two threads that miss together may both insert the same list, and find then returns
  // the older entry.
  void insert(std::span<const std::string> rules, std::shared_ptr<const TonedExpansion> expansion) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.emplace_back(std::vector<std::string>(rules.begin(), rules.end()), std::move(expansion));
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::vector<std::string>, std::shared_ptr<const TonedExpansion>>> entries_;
};

ExpansionCache& expansion_cache() {
  static ExpansionCache cache;
  return cache;
}

}  // namespace

// Splits a rule at its own delimiter: "xform/^zh/V/" gives the operator "xform", the delimiter
// "/", the pattern "^zh" and the replacement "V".
std::expected<SpellingRule, PinyinSchemeError> parse_rule(std::string_view text) {
  if (vl_base::scalar_count(text) > kMaxSpellingRuleCharacters || text.find_first_of("\n\r\t") != std::string_view::npos) {
    return fail(Kind::SpellingRuleTooLong);
  }
  const std::size_t op_end = std::find_if(text.begin(), text.end(), [](char c) { return c < 'a' || c > 'z'; }) -
                             text.begin();
  // Reached when no delimiter follows the letters, which includes the empty text. A text that
  // starts with its delimiter gets past here with an empty operator and ends as
  // UnsupportedOperator.
  if (op_end == text.size()) return fail(Kind::SpellingRuleForm);
  const std::string_view op = text.substr(0, op_end);
  std::size_t after = op_end;
  // The delimiter is a whole character, so a multi-byte one works too; a malformed byte counts as
  // one character.
  if (!vl_base::next_scalar(text, after)) after = op_end + 1;
  const std::string_view delimiter = text.substr(op_end, after - op_end);

  // Pieces after the delimiter: the pattern, then the replacement if any;
  // further pieces are ignored.
  std::string_view rest = text.substr(after);
  // There is no escape: the first delimiter inside the pattern ends it. A pattern that needs "/"
  // has to use another delimiter.
  const std::size_t cut = rest.find(delimiter);
  const std::string_view pattern = rest.substr(0, cut);
  std::optional<std::string_view> replacement;
  if (cut != std::string_view::npos) {
    rest.remove_prefix(cut + delimiter.size());
    replacement = rest.substr(0, rest.find(delimiter));
  }

  SpellingRule rule;
  if (op == "xform" || op == "derive" || op == "abbrev" || op == "fuzz") {
    // A missing replacement differs from an empty one: "xform/x" fails here, while "xform/x/" has
    // an empty replacement and deletes what it matches.
    if (!replacement) return fail(Kind::MissingReplacement);
    auto compiled = compile(pattern, regex_replacement(*replacement));
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    rule.kind = op == "xform" ? RuleKind::Xform : RuleKind::Derive;
    rule.rule = std::move(*compiled);
  } else if (op == "erase") {
    // The bare pattern is compiled first because the wrapping could hide a mistake: "a)(?:b" is
    // invalid alone but turns valid inside "^(?:" and ")$". An empty pattern is also caught here.
    if (auto checked = compile(pattern, ""); !checked) return std::unexpected(std::move(checked.error()));
    auto anchored = compile("^(?:" + std::string(pattern) + ")$", "");
    if (!anchored) return std::unexpected(std::move(anchored.error()));
    rule.kind = RuleKind::Erase;
    rule.rule = std::move(*anchored);
  } else if (op == "xlit") {
    const auto from = scalars(pattern);
    const auto to = scalars(replacement.value_or(std::string_view{}));
    // Lengths are compared in characters, not bytes, and a missing replacement counts as empty.
    if (from.empty() || from.size() != to.size()) return fail(Kind::TransliterationLengths);
    rule.kind = RuleKind::Xlit;
    for (std::size_t i = 0; i < from.size(); ++i) {
      const auto it = std::find_if(rule.map.begin(), rule.map.end(), [&](const auto& p) { return p.first == from[i]; });
      if (it != rule.map.end()) {
        // A repeated source character keeps its last target: "xlit/aab/xyz/" maps a to y and b to
        // z.
        it->second = to[i];
      } else {
        rule.map.emplace_back(from[i], to[i]);
      }
    }
  } else {
    return fail(Kind::UnsupportedOperator, std::string(op));
  }
  return rule;
}

// Puts the mark on a, else o, else e, else the last of i, u and ü: "hao" with tone 3 gives "hǎo",
// "liu" with 2 gives "liú", "gui" with 4 gives "guì". Tone 5 returns the spelling unmarked; other
// tones outside 1 to 4 give nullopt.
std::optional<std::string> mark_tone(std::string_view syllable, int tone) {
  const std::string spelled = v_as_u_umlaut(syllable);
  if (tone == 5) return spelled;
  if (tone < 1 || tone > 4) return std::nullopt;
  const std::vector<char32_t> letters = scalars(spelled);
  std::optional<std::size_t> at;
  for (char32_t first : {U'a', U'o', U'e'}) {
    const auto it = std::find(letters.begin(), letters.end(), first);
    if (it != letters.end()) {
      at = static_cast<std::size_t>(it - letters.begin());
      break;
    }
  }
  if (!at) {
    for (std::size_t i = letters.size(); i-- > 0;) {
      if (letters[i] == U'i' || letters[i] == U'u' || letters[i] == U'ü') {
        at = i;
        break;
      }
    }
  }
  if (!at) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    char32_t c = letters[i];
    if (i == *at) {
      for (const Vowel& v : kVowels) {
        if (v.plain == c) c = v.toned[tone - 1];
      }
    }
    vl_base::append_utf8(out, c);
  }
  return out;
}

// Adds the results for one spelling to into without clearing it, so the caller can gather a whole
// set; build clears it before each rule.
void apply(const SpellingRule& rule, std::string_view spelling, std::set<std::string>& into) {
  switch (rule.kind) {
    case RuleKind::Xform:
      into.insert(rule.rule->replace_all(spelling));
      return;
    case RuleKind::Derive:
      into.emplace(spelling);
      into.insert(rule.rule->replace_all(spelling));
      return;
    case RuleKind::Xlit: {
      std::string out;
      // Characters are looked up in the original spelling in a single pass, so "xlit/ab/ba/" swaps
      // the two letters. Unmapped characters and malformed bytes are copied as they are.
      for (std::string_view c : characters(spelling)) {
        std::size_t pos = 0;
        const auto scalar = vl_base::next_scalar(c, pos);
        const auto it = scalar ? std::find_if(rule.map.begin(), rule.map.end(),
                                              [&](const auto& p) { return p.first == *scalar; })
                               : rule.map.end();
        if (it != rule.map.end()) {
          vl_base::append_utf8(out, it->second);
        } else {
          out.append(c);
        }
      }
      into.insert(std::move(out));
      return;
    }
    case RuleKind::Erase:
      if (!rule.rule->matches(spelling)) into.emplace(spelling);
      return;
  }
}

std::expected<std::shared_ptr<const TonedExpansion>, PinyinSchemeError> expand(std::span<const std::string> rules) {
  ExpansionCache& cache = expansion_cache();
  if (auto hit = cache.find(rules)) return hit;
  auto expansion = build(rules);
  // Failures are returned without being cached, so the same bad rules are parsed again on the next
  // call.
  if (!expansion) return expansion;
  cache.insert(rules, *expansion);
  return expansion;
}

// Drops white space and folds case first, so "N H" is read as the pair "nh". Characters are then
// taken two at a time, and an odd last one is reported as still lacking a key.
std::string describe(const TonedKeymap& keymap, std::string_view keys) {
  std::string folded;
  std::size_t pos = 0;
  while (pos < keys.size()) {
    const std::size_t start = pos;
    const auto c = vl_base::next_scalar(keys, pos);
    if (!c) {
      folded.push_back(keys[start]);
      pos = start + 1;
    } else if (!vl_base::is_white_space(*c)) {
      vl_base::append_lower(folded, *c);
    }
  }
  const std::vector<std::string_view> chars = characters(folded);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < chars.size(); i += 2) {
    if (i + 1 == chars.size()) {
      pieces.push_back(vl_base::fill("{} → 还差一个键", chars[i]));
      break;
    }
    const std::string pair = std::string(chars[i]) + std::string(chars[i + 1]);
    std::vector<std::string> forms;
    for (const TonedSyllable& s : keymap.syllables(pair)) {
      for (int tone = 1; tone <= 5; ++tone) {
        // tones is a bit set, so one syllable can add several forms, listed from tone 1 up to tone
        // 5.
        if (!(s.tones & tone_bit(tone))) continue;
        if (tone == 5) {
          forms.push_back(v_as_u_umlaut(s.syllable) + "（轻声）");
        } else {
          forms.push_back(mark_tone(s.syllable, tone).value_or(s.syllable));
        }
      }
    }
    pieces.push_back(forms.empty() ? vl_base::fill("{} → 打不出", pair)
                                   : vl_base::fill("{} → {}", pair, vl_base::join(forms, "、")));
  }
  return vl_base::join(pieces, "；");
}

}  // namespace vl_pinyin_learning::toned_custom
