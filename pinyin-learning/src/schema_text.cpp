/*
 * Picks settings and rule lists out of YAML schema text by scanning lines, without building a
 * document tree. for_each_line feeds the scans, which use indentation and leading "-" signs to
 * tell where a list starts and ends. The raw_ functions return rule texts, while
 * parse_preedit_rules compiles them into a RuleList in the order of the text. schema_has_tone_keys
 * combines the scalar and list readers to decide whether a layout carries tones.
 */
#include "velto/pinyin_learning/schema_text.hpp"

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_pinyin_learning {

namespace {

// Calls visit(line) for every line: cut at "\n", a "\r" right before it
// dropped, no line after a final "\n". Stops when visit returns false.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line)) return;
    pos = last ? text.size() : end + 1;
  }
}

struct Line {
  std::string_view trimmed;
  std::size_t indentation;  // bytes of leading white space
};

Line scan(std::string_view line) {
  const std::string_view trimmed = vl_base::trim_white_space(line);
  // A blank line counts as indented by its full length, so no pointer difference is taken from an
  // empty view. Otherwise trimmed must be a part of line for the subtraction to hold.
  const std::size_t indentation = trimmed.empty() ? line.size() : static_cast<std::size_t>(trimmed.data() - line.data());
  return {trimmed, indentation};
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// The two ends are stripped independently and quotes need not pair up; text made of quotes alone
// becomes empty.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

// A list line as an item text: leading "-" removed, a " #" comment cut,
// enclosing quotes (of any number and mix) removed.
std::string_view item_text(std::string_view trimmed) {
  while (!trimmed.empty() && trimmed.front() == '-') trimmed.remove_prefix(1);
  trimmed = vl_base::trim_white_space(trimmed);
  const std::size_t comment = trimmed.find(" #");
  if (comment != std::string_view::npos) trimmed = trimmed.substr(0, comment);
  // Trimmed a second time because the cut can leave a space, as when two spaces stand before the
  // "#". For "- 'xform/a/b/'  # note" the steps leave xform/a/b/.
  return strip_quotes(vl_base::trim_white_space(trimmed));
}

// The item texts of the first preedit_format list.
template <typename Visit>
void for_each_preedit_item(std::string_view text, Visit visit) {
  bool inside = false;
  for_each_line(text, [&](std::string_view raw) {
    const Line line = scan(raw);
    if (line.trimmed.starts_with("preedit_format:")) {
      inside = true;
      return true;
    }
    if (!inside) return true;
    // Items starting with "-" belong to the list at any indentation, and blank lines and comments
    // do not end it. Other content ends it when indented by fewer than three bytes.
    if (!line.trimmed.empty() && !line.trimmed.starts_with('#') && !line.trimmed.starts_with('-') &&
        line.indentation < 3) {
      return false;  // the list has ended; later lists are never read
    }
    // Blank lines and comments arrive here too, so visit has to check the prefix of what it gets.
    visit(item_text(line.trimmed));
    return true;
  });
}

// Cuts "KIND/A/B/" into A and B at the first "/" of the body.
struct RuleParts {
  std::string_view first;
  std::string_view second;
};

std::optional<RuleParts> split_rule(std::string_view item, std::string_view kind) {
  // kind includes its own "/". The size test asks for one more byte, so that the slash of a bare
  // "xlit/" is not also taken as the closing one.
  if (item.size() < kind.size() + 1 || !item.starts_with(kind) || !item.ends_with('/')) return std::nullopt;
  const std::string_view body = item.substr(kind.size(), item.size() - kind.size() - 1);
  const std::size_t slash = body.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "xform/a/b/" the body is "a/b", giving "a" and "b". Further slashes stay in the second
  // part: a body "a/b/c" gives "a" and "b/c".
  return RuleParts{body.substr(0, slash), body.substr(slash + 1)};
}

// Cuts the text into one view per character. The views point into text, which must outlive them.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto it = vl_base::Scalars(text).begin(), end = vl_base::Scalars(text).end(); it != end;) {
    const std::size_t start = it.offset();
    ++it;
    out.push_back(text.substr(start, it.offset() - start));
  }
  return out;
}

void add_transliteration(RuleList& rules, std::string_view item) {
  const auto parts = split_rule(item, "xlit/");
  if (!parts) return;
  const auto from = characters(parts->first);
  const auto to = characters(parts->second);
  // Characters are paired by position, so an item with sides of different length is dropped as a
  // whole.
  if (from.size() != to.size()) return;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (auto rule = Rule::transliteration(from[i], to[i])) rules.push_back(*std::move(rule));
  }
}

void add_xform(RuleList& rules, std::string_view item) {
  const auto parts = split_rule(item, "xform/");
  if (!parts) return;
  // RE2 has no back-references, so this exact text would not compile and the rule would be lost.
  if (parts->first == R"(([aoe])\1(\w))" && parts->second == "$1$2") {
    // The doubled zero-initial vowel needs a back-reference; three plain
    // rules have the same effect.
    for (const char* vowel : {"a", "e", "o"}) {
      const std::string v(vowel);
      // For "a" the pattern is aa(\w) and the replacement a${1}, so "aang" becomes "ang". The
      // braces are written here because this path does not go through regex_replacement.
      if (auto rule = Rule::compile(v + v + R"((\w))", v + "${1}")) rules.push_back(*std::move(rule));
    }
    return;
  }
  // A rule that does not compile is left out, and the others still apply.
  if (auto rule = Rule::compile(parts->first, regex_replacement(parts->second))) rules.push_back(*std::move(rule));
}

}  // namespace

// Returns the first non-empty value of key, at whatever depth it stands, since indentation is not
// looked at. A line with the key but no value does not end the search.
std::optional<std::string> yaml_scalar(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view trimmed = vl_base::trim_white_space(raw);
    // The colon must follow the key at once, so "name" does not match "names: x". The size test
    // comes first to keep the index in range.
    if (trimmed.size() <= key.size() || !trimmed.starts_with(key) || trimmed[key.size()] != ':') return true;
    const std::string_view value = strip_quotes(vl_base::trim_white_space(trimmed.substr(key.size() + 1)));
    if (value.empty()) return true;
    found = std::string(value);
    return false;
  });
  return found;
}

std::vector<std::string> raw_preedit_rules(std::string_view text) {
  std::vector<std::string> rules;
  for_each_preedit_item(text, [&](std::string_view item) {
    // Only xform items are returned; xlit items are left out, although parse_preedit_rules does
    // use them.
    if (item.starts_with("xform/")) rules.emplace_back(item);
  });
  return rules;
}

RuleList parse_preedit_rules(std::string_view text) {
  RuleList rules;
  for_each_preedit_item(text, [&](std::string_view item) {
    if (item.size() >= 6 && item.starts_with("xlit/")) {
      add_transliteration(rules, item);
    } else if (item.size() >= 7 && item.starts_with("xform/")) {
      add_xform(rules, item);
    }
  });
  return rules;
}

std::vector<std::string> raw_algebra_rules(std::string_view text) {
  std::vector<std::string> rules;
  bool in_speller = false;
  bool in_algebra = false;
  std::size_t algebra_indentation = 0;
  for_each_line(text, [&](std::string_view raw) {
    const Line line = scan(raw);
    // Skipped before the indentation test, so that a comment at the left margin does not end the
    // speller section.
    if (line.trimmed.empty() || line.trimmed.starts_with('#')) return true;
    if (line.indentation == 0) {
      // A line without indentation starts a new top-level section, which closes any open algebra
      // list.
      in_algebra = false;
      in_speller = line.trimmed.starts_with("speller:");
      return true;
    }
    if (!in_speller) return true;
    if (line.trimmed.starts_with("algebra:")) {
      algebra_indentation = line.indentation;
      in_algebra = true;
    } else if (in_algebra) {
      // Items may stand at the same indentation as "algebra:", as YAML allows, provided they start
      // with "-". Another key at that level or further left ends the list.
      if (line.trimmed.starts_with('-') || line.indentation > algebra_indentation) {
        const std::string_view item = item_text(line.trimmed);
        if (!item.empty()) rules.emplace_back(item);
      } else {
        in_algebra = false;
      }
    }
    return true;
  });
  return rules;
}

// Accepts 1 to 64 ASCII letters, digits, "-" and "_"; a single other byte makes the whole id
// invalid.
std::expected<void, PinyinSchemeError> validate_scheme_id(std::string_view scheme_id) {
  bool ok = !scheme_id.empty() && scheme_id.size() <= 64;
  for (char c : scheme_id) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) return std::unexpected(PinyinSchemeError::invalid_scheme_id());
  return {};
}

// An explicit velto_tone_keys value decides alone: "true" in any letter case means yes, all else
// no. Without it, a schema with xform preedit rules counts as toneless, and only then is a
// tone-marked letter looked for in the algebra rules.
bool schema_has_tone_keys(std::string_view text) {
  if (const auto value = yaml_scalar(text, "velto_tone_keys")) {
    if (value->size() != 4) return false;
    constexpr std::string_view kTrue = "true";
    for (std::size_t i = 0; i < 4; ++i) {
      char c = (*value)[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kTrue[i]) return false;
    }
    return true;
  }
  if (!raw_preedit_rules(text).empty()) return false;
  for (const std::string& rule : raw_algebra_rules(text)) {
    for (char32_t c : vl_base::Scalars(rule)) {
      if (toned_custom::is_tone_marked(c)) return true;
    }
  }
  return false;
}

namespace toned_custom {

// Knows lower-case precomposed letters only: a plain ü, a capital, or a letter followed by a
// combining mark does not count.
bool is_tone_marked(char32_t c) noexcept {
  static constexpr char32_t kMarked[] = {
      U'ā', U'á', U'ǎ', U'à', U'ō', U'ó', U'ǒ', U'ò', U'ē', U'é', U'ě', U'è', U'ī', U'í',
      U'ǐ', U'ì', U'ū', U'ú', U'ǔ', U'ù', U'ǖ', U'ǘ', U'ǚ', U'ǜ', U'ń', U'ň', U'ǹ', U'ḿ',
  };
  for (char32_t m : kMarked) {
    if (m == c) return true;
  }
  return false;
}

}  // namespace toned_custom

}  // namespace vl_pinyin_learning
