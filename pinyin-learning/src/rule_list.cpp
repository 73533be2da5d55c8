/*
 * Compiles search-and-replace rules with RE2 and runs them over key text. Rule::compile turns a
 * pattern into an ASCII form and, where shorthand classes make a difference, a Unicode form, and
 * cuts the replacement into literal and group pieces. replace_all and matches ask engine_for which
 * form suits the text at hand. decode_syllable then chains the rules, each one working on the
 * output of the one before, so the order of the list matters.
 */
#include "velto/pinyin_learning/rule_list.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

namespace vl_pinyin_learning {

namespace {

// The class bodies of \w, \d and \s: Unicode ones, and the ASCII ones that
// give the same matches on ASCII text. RE2's own Perl classes are ASCII and
// its \s lacks \v, so both are written out. Large Unicode classes take RE2
// milliseconds to compile, so a rule compiles them only when it first meets
// non-ASCII text.
struct ClassBodies {
  std::string_view word, digit, not_digit, space;
};
constexpr ClassBodies kUnicodeBodies{R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D})", R"(\p{Nd})", R"(\P{Nd})",
                                     R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"};
// not_digit is a plain union, so it can stand inside a bracket class. Here it is the two ranges
// around the digits: "/" comes right before "0" and ":" right after "9".
constexpr ClassBodies kAsciiBodies{"0-9A-Za-z_", "0-9", R"(\x00-/:-\x{10FFFF})", R"(\t\n\x{0B}\f\r )"};

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Takes the length from the lead byte alone and cuts it to the bytes left. The result is at least
// 1 for a pos inside the text, so a search that steps by it moves on even over malformed bytes.
std::size_t utf8_length_at(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  std::size_t n = 1;
  if (b >= 0xF0) n = 4;
  else if (b >= 0xE0) n = 3;
  else if (b >= 0xC0) n = 2;
  return std::min(n, text.size() - pos);
}

// Rewrites \w \W \d \D \s \S into explicit classes. Inside a bracket class a
// negated Unicode class cannot be written as a union, so \W and \S there
// make the pattern unsupported (in both forms, so that they agree).
// `rewritten` tells whether the pattern had any of them.
std::expected<std::string, std::string> to_engine_syntax(std::string_view pattern, const ClassBodies& bodies,
                                                         bool& rewritten) {
  rewritten = false;
  std::string out;
  out.reserve(pattern.size() + 32);
  bool in_class = false;
  std::size_t class_start = 0;  // position after "[" or "[^"
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[i + 1];
      if (e == 'Q') {  // \Q...\E is literal text
        const std::size_t end = pattern.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        // Copied with its markers, so that a \w or "[" in the quoted text is neither rewritten nor
        // taken for a class. Without \E the quote runs to the end of the pattern.
        out.append(pattern.substr(i, stop - i));
        i = stop - 1;
        continue;
      }
      std::string_view body;
      bool negated = false;
      switch (e) {
        case 'w': body = bodies.word; break;
        case 'W': body = bodies.word; negated = true; break;
        case 'd': body = bodies.digit; break;
        case 'D': body = bodies.digit; negated = true; break;
        case 's': body = bodies.space; break;
        case 'S': body = bodies.space; negated = true; break;
        default: break;
      }
      rewritten = rewritten || !body.empty();
      if (body.empty()) {
        // Other escapes are copied as a pair. That keeps the "w" of an escaped backslash followed
        // by "w" from being read as \w, and an escaped bracket from opening or closing a class.
        out.append(pattern.substr(i, 2));
      } else if (!in_class) {
        // Outside a class the body gets brackets of its own: in the ASCII form \W becomes
        // [^0-9A-Za-z_].
        out.append(negated ? "[^" : "[").append(body).push_back(']');
      } else if (!negated) {
        out.append(body);
      } else if (e == 'D') {
        out.append(bodies.not_digit);
      } else {
        return std::unexpected(std::string("\\") + e + " inside a character class is not supported");
      }
      ++i;
      continue;
    }
    if (in_class) {
      // A named class is copied whole, since its own "]" would otherwise seem to close the outer
      // class.
      if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {  // [:alpha:]
        const std::size_t end = pattern.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(pattern.substr(i, end + 2 - i));
          i = end + 1;
          continue;
        }
      }
      // A "]" directly after "[" or "[^" is a literal member. In "[]a]" class_start is 1 and out
      // holds 1 byte at the first "]", so the class stays open; at the second it holds 3 and the
      // class closes.
      if (c == ']' && out.size() > class_start) in_class = false;
      out.push_back(c);
      continue;
    }
    out.push_back(c);
    if (c == '[') {
      in_class = true;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
        out.push_back('^');
        ++i;
      }
      class_start = out.size();
    }
  }
  return out;
}

// One piece of a parsed replacement.
struct Literal {
  std::string text;
};
struct Group {
  int index;  // -1: no such group, inserts nothing
};
using Piece = std::variant<Literal, Group>;

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// All-digit names are group numbers, with 0 for the whole match; others are looked up among the
// named groups. Callers pass a non-empty name, as an empty one would count as number 0.
int group_index(const re2::RE2& re, std::string_view name) {
  const bool number = name.find_first_not_of("0123456789") == std::string_view::npos;
  if (number) {
    std::uint64_t value = 0;
    for (char d : name) {
      value = value * 10 + static_cast<unsigned>(d - '0');
      // Leaving at the first excess also keeps value from overflowing on long digit strings. With
      // two groups, "12" goes from 1 to 12 and gives -1.
      if (value > static_cast<std::uint64_t>(re.NumberOfCapturingGroups())) return -1;
    }
    return static_cast<int>(value);
  }
  const auto& named = re.NamedCapturingGroups();
  const auto it = named.find(std::string(name));
  return it == named.end() ? -1 : it->second;
}

// Understands $$, $name and ${name}, where a name may be a number. An unbraced name takes as many
// name bytes as it can, so "$1a" asks for a group named "1a", while "${1}a" is group 1 followed by
// "a".
std::vector<Piece> parse_replacement(const re2::RE2& re, std::string_view replacement) {
  std::vector<Piece> pieces;
  auto literal = [&](std::string_view text) {
    if (text.empty()) return;
    // Adjacent literal text is joined into one piece, so "a$$b" ends up as the single literal
    // "a$b".
    if (pieces.empty() || !std::holds_alternative<Literal>(pieces.back())) pieces.emplace_back(Literal{});
    std::get<Literal>(pieces.back()).text.append(text);
  };
  std::size_t i = 0;
  while (i < replacement.size()) {
    const std::size_t dollar = replacement.find('$', i);
    if (dollar == std::string_view::npos) {
      literal(replacement.substr(i));
      break;
    }
    literal(replacement.substr(i, dollar - i));
    std::size_t p = dollar + 1;
    if (p < replacement.size() && replacement[p] == '$') {
      literal("$");
      i = p + 1;
      continue;
    }
    if (p < replacement.size() && replacement[p] == '{') {
      const std::size_t close = replacement.find('}', p + 1);
      if (close != std::string_view::npos && close > p + 1) {
        const std::string_view name = replacement.substr(p + 1, close - p - 1);
        bool valid = true;
        for (char c : name) valid = valid && is_name_byte(c);
        if (valid) {
          pieces.emplace_back(Group{group_index(re, name)});
          i = close + 1;
          continue;
        }
      }
      // Not a well-formed ${name}: the "$" stands for itself, and reading goes on at the "{" as
      // ordinary text.
      literal("$");
      i = p;
      continue;
    }
    std::size_t end = p;
    while (end < replacement.size() && is_name_byte(replacement[end])) ++end;
    if (end == p) {
      literal("$");
      i = p;
      continue;
    }
    pieces.emplace_back(Group{group_index(re, replacement.substr(p, end - p))});
    i = end;
  }
  return pieces;
}

re2::RE2::Options engine_options() {
  re2::RE2::Options options;
  // A bad pattern is reported through the result of Rule::compile, so RE2 need not log it as well.
  options.set_log_errors(false);
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_case_sensitive(true);
  return options;
}

}  // namespace

struct Rule::Compiled {
  std::string pattern;
  std::string replacement;
  // Exact on ASCII text; compiled at once.
  std::unique_ptr<re2::RE2> ascii;
  // Exact on any text; compiled on first use, or the ASCII one when the
  // pattern has no class that differs.
  std::string unicode_syntax;
  // Const calls may build the Unicode engine, hence mutable; the flag lets one thread compile
  // while others that need the engine wait.
  mutable std::once_flag unicode_once;
  mutable std::unique_ptr<re2::RE2> unicode;
  std::vector<Piece> pieces;
  int groups = 0;

  const re2::RE2& engine_for(std::string_view text) const {
    // An empty unicode_syntax means the pattern had no shorthand class, so one engine serves every
    // text.
    if (unicode_syntax.empty() || is_ascii(text)) return *ascii;
    std::call_once(unicode_once, [&] { unicode = std::make_unique<re2::RE2>(unicode_syntax, engine_options()); });
    // The two forms differ only inside classes, so this one compiles too.
    return unicode->ok() ? *unicode : *ascii;
  }
};

// Returns RE2's message, or the one from to_engine_syntax, when the pattern cannot be used. The
// replacement cannot fail: unknown groups insert nothing and stray "$" signs are literal.
std::expected<Rule, std::string> Rule::compile(std::string_view pattern, std::string_view replacement) {
  bool rewritten = false;
  auto ascii_syntax = to_engine_syntax(pattern, kAsciiBodies, rewritten);
  if (!ascii_syntax) return std::unexpected(std::move(ascii_syntax.error()));
  auto compiled = std::make_shared<Compiled>();
  compiled->ascii = std::make_unique<re2::RE2>(*ascii_syntax, engine_options());
  if (!compiled->ascii->ok()) return std::unexpected(compiled->ascii->error());
  // Can be dereferenced unchecked: whether a pattern is unsupported does not depend on the bodies,
  // and the ASCII pass above has already accepted it.
  if (rewritten) compiled->unicode_syntax = *to_engine_syntax(pattern, kUnicodeBodies, rewritten);
  compiled->pattern = std::string(pattern);
  compiled->replacement = std::string(replacement);
  // Group numbers found in the ASCII engine hold for the Unicode one too, because the rewriting
  // adds bracket classes but no groups.
  compiled->pieces = parse_replacement(*compiled->ascii, replacement);
  compiled->groups = compiled->ascii->NumberOfCapturingGroups();
  return Rule(std::move(compiled));
}

std::expected<Rule, std::string> Rule::transliteration(std::string_view from_character,
                                                       std::string_view to_character) {
  std::string replacement;
  for (char c : to_character) {
    // A "$" is doubled so that parse_replacement reads it as a literal, just as QuoteMeta keeps
    // the source character from acting as a pattern.
    if (c == '$') replacement.push_back('$');
    replacement.push_back(c);
  }
  return compile(re2::RE2::QuoteMeta(re2::StringPiece(from_character.data(), from_character.size())), replacement);
}

const std::string& Rule::pattern() const noexcept { return compiled_->pattern; }
const std::string& Rule::replacement() const noexcept { return compiled_->replacement; }

std::string Rule::replace_all(std::string_view text) const {
  const re2::RE2& re = compiled_->engine_for(text);
  // One slot for the whole match plus one for each group; up to seven groups need no heap
  // allocation.
  const int count = compiled_->groups + 1;
  re2::StringPiece small[8];
  std::vector<re2::StringPiece> large;
  re2::StringPiece* groups = small;
  if (count > 8) {
    large.resize(static_cast<std::size_t>(count));
    groups = large.data();
  }
  const re2::StringPiece subject(text.data(), text.size());
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  std::optional<std::size_t> last_end;
  // The end position itself is searched too, since a pattern such as "a*" can match empty there.
  // With replacement "-", "baac" becomes "-b-c-": empty at 0, "aa" at 1, the empty match at 3
  // skipped because it touches "aa", and empty at 4.
  while (search <= text.size()) {
    // The whole text is passed with an offset, not a cut-off tail, so that ^ and \b still take
    // account of what stands before the offset.
    if (!re.Match(subject, search, text.size(), re2::RE2::UNANCHORED, groups, count)) break;
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    if (start == end && last_end == end) {
      if (start >= text.size()) break;
      // Only search moves, not copied, so the character stepped over still reaches out with the
      // next append. Stepping by a full character keeps the search from starting in the middle of
      // one.
      search = start + utf8_length_at(text, start);
      continue;
    }
    if (!last_end) out.reserve(text.size() + 16);
    out.append(text.substr(copied, start - copied));
    for (const Piece& piece : compiled_->pieces) {
      if (const auto* lit = std::get_if<Literal>(&piece)) {
        out.append(lit->text);
      } else {
        const int index = std::get<Group>(piece).index;
        // A group that took no part in the match has null data and inserts nothing.
        if (index >= 0 && index < count && groups[index].data() != nullptr) {
          out.append(groups[index].data(), groups[index].size());
        }
      }
    }
    copied = end;
    last_end = end;
    if (start == end) {
      if (end >= text.size()) break;
      search = end + utf8_length_at(text, end);
    } else {
      search = end;
    }
  }
  if (!last_end) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

bool Rule::matches(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), compiled_->engine_for(text));
}

// Puts braces around the number of each "$" plus digits: "$1a" becomes "${1}a". Without them
// parse_replacement would take "1a" as a group name and insert nothing if there is no such group.
// A "$" without a digit after it is copied as it is.
std::string regex_replacement(std::string_view replacement) {
  std::string out;
  out.reserve(replacement.size() + 8);
  std::size_t i = 0;
  while (i < replacement.size()) {
    const char c = replacement[i];
    if (c != '$') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < replacement.size() && replacement[end] >= '0' && replacement[end] <= '9') ++end;
    if (end == i + 1) {
      out.push_back('$');
      ++i;
      continue;
    }
    out.append("${").append(replacement.substr(i + 1, end - i - 1)).push_back('}');
    i = end;
  }
  return out;
}

std::string decode_syllable(const RuleList& rules, std::string_view keys) {
  // With no rules the keys come back unchanged. The same happens when an intermediate text grows
  // over the limit: the caller gets the original keys, not a half-decoded text.
  std::string text(keys);
  for (const Rule& rule : rules) {
    text = rule.replace_all(text);
    // A user's rules can double the text at every step (128 rules of
    // "xform/(.)/$1$1/"); such a layout decodes nothing.
    if (text.size() > kMaxDecodedBytes) return std::string(keys);
  }
  return text;
}

}  // namespace vl_pinyin_learning
