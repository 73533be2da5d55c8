// Parsing the three rule forms, applying a rule, and rule sets by length.
#include "velto/engine/phrase_rules.hpp"

#include <algorithm>
#include <charconv>

#include "velto/base/unicode.hpp"
#include "velto/base/utf8.hpp"

namespace vl_engine::phrase {
namespace {

constexpr std::string_view kParseErrorPrefix = "无法解析取码规则: ";
constexpr std::string_view kEmptyDeclarations = "空的构词规则声明";
// A Rime run this long names the character's whole code.
constexpr std::size_t kWholeRunLength = 8;

ParseError error_of(std::string_view text) { return ParseError{std::string(text)}; }

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The text without White_Space characters (and without `also` when given).
std::string without_blanks(std::string_view text, char32_t also = 0) {
  std::string out;
  for (char32_t c : vl_base::Scalars(text)) {
    if (vl_base::is_white_space(c) || (also != 0 && c == also)) continue;
    vl_base::append_utf8(out, c);
  }
  return out;
}

// The character at 0-based position k of a UTF-8 text.
std::optional<std::string_view> char_at(std::string_view text, std::size_t k) {
  std::size_t i = 0;
  for (auto it = vl_base::Scalars(text).begin(), end = vl_base::Scalars(text).end(); it != end; ++it, ++i) {
    if (i == k) {
      // The slice ends where the next character begins, so a multi-byte character comes out whole.
      auto next = it;
      ++next;
      return text.substr(it.offset(), next.offset() - it.offset());
    }
  }
  return std::nullopt;
}

// Builds the code by appending what each pick selects, for either kind of string. It is all or
// nothing: a pick that points past the word or past a character's code gives no result rather than
// a shorter code, and so does an empty list of codes.
template <typename Code>
std::optional<std::string> apply_picks(const std::vector<Pick>& picks, std::span<const Code> codes) {
  const std::size_t n = codes.size();
  if (n == 0) return std::nullopt;
  std::string out;
  for (const Pick& pick : picks) {
    // This check must come before the subtraction below, which would wrap around for an index past
    // the word. Counting from the end, index 0 in a word of 4 selects position 3.
    if (pick.char_index >= n) return std::nullopt;
    const std::string_view code = codes[pick.from_end ? n - 1 - pick.char_index : pick.char_index];
    if (std::holds_alternative<Whole>(pick.code_at)) {
      out.append(code);
      continue;
    }
    std::optional<std::string_view> letter;
    if (const auto* s = std::get_if<FromStart>(&pick.code_at)) {
      letter = char_at(code, s->k);
    } else {
      const std::size_t count = vl_base::scalar_count(code);
      const std::size_t k = std::get<FromEnd>(pick.code_at).k;
      // The comparison keeps the unsigned subtraction from wrapping, also for an empty code, where
      // count is 0.
      if (k < count) letter = char_at(code, count - 1 - k);
    }
    if (!letter) return std::nullopt;
    out.append(*letter);
  }
  return out;
}

// A decimal length with an optional leading "+", in the range of size_t.
std::optional<std::size_t> parse_length(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed here. "+4" gives 4, while "++4"
  // fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "3x" is refused; a value too large for size_t is reported
  // through ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string ParseError::message() const {
  std::string out(kParseErrorPrefix);
  out += text;
  return out;
}

// Reads terms joined by "+", each turned into one pick. "p11+p22+pl1" takes the first letter of
// the first character, the second letter of the second, and the first letter of the last. A bad
// term is reported alone; the full text is reported only when it holds no terms.
std::expected<Rule, ParseError> Rule::parse(std::string_view text) {
  std::vector<Pick> picks;
  std::size_t start = 0;
  // After the last term start becomes size + 1, which ends the loop. Using <= lets a text that
  // ends in "+" produce one last empty term.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view term = vl_base::trim_white_space(text.substr(start, plus - start));
    start = plus + 1;
    // Empty terms are tolerated, so "p11++p21" has two picks. A text made only of separators
    // reaches the check after the loop and fails there.
    if (term.empty()) continue;
    // Exactly three characters: p, the character, the code letter.
    std::u32string chars;
    for (char32_t c : vl_base::Scalars(term)) chars.push_back(c);
    if (chars.size() != 3 || (chars[0] != U'p' && chars[0] != U'P')) return std::unexpected(error_of(term));
    Pick pick;
    if (chars[1] == U'l' || chars[1] == U'L') {
      pick.from_end = true;
      pick.char_index = 0;
    } else if (chars[1] >= U'1' && chars[1] <= U'9') {
      pick.char_index = chars[1] - U'1';
    } else {
      return std::unexpected(error_of(term));
    }
    // Digit 0 takes the whole code; 1 to 9 become 0-based positions from the start. This form has
    // no way to count letters from the end.
    if (chars[2] == U'0') {
      pick.code_at = Whole{};
    } else if (chars[2] >= U'1' && chars[2] <= U'9') {
      pick.code_at = FromStart{static_cast<std::size_t>(chars[2] - U'1')};
    } else {
      return std::unexpected(error_of(term));
    }
    picks.push_back(pick);
  }
  if (picks.empty()) return std::unexpected(error_of(text));
  return Rule(std::move(picks));
}

// Reads pairs of an upper-case letter for the character and a lower-case letter for the code
// position. The first half of each alphabet counts from the start and the second half from the
// end: "Ab" is the second letter of the first character, "Zz" the last letter of the last
// character, and "Ya" the first letter of the character before it.
std::expected<Rule, ParseError> Rule::parse_rime(std::string_view text) {
  const std::string bare = without_blanks(text);
  // Lengths are in bytes, which is enough here because non-ASCII bytes fail the letter ranges in
  // the loop.
  if (bare.empty() || bare.size() % 2 != 0) return std::unexpected(error_of(text));
  std::vector<Pick> picks;
  for (std::size_t i = 0; i < bare.size(); i += 2) {
    const char upper = bare[i];
    const char lower = bare[i + 1];
    if (upper < 'A' || upper > 'Z' || lower < 'a' || lower > 'z') return std::unexpected(error_of(text));
    Pick pick;
    if (upper <= 'M') {
      pick.char_index = static_cast<std::size_t>(upper - 'A');
    } else {
      pick.from_end = true;
      pick.char_index = static_cast<std::size_t>('Z' - upper);
    }
    if (lower <= 'm') {
      pick.code_at = FromStart{static_cast<std::size_t>(lower - 'a')};
    } else {
      pick.code_at = FromEnd{static_cast<std::size_t>('z' - lower)};
    }
    picks.push_back(pick);
  }
  // Long runs on one character spell out its whole code.
  std::vector<Pick> merged;
  // A run is a stretch of neighbouring picks on the same character from the same side, whatever
  // code positions they name. "AaAbAcAdAeAfAgAh" has 8 picks and becomes one Whole pick; 7 picks
  // would stay separate. Without the merge, a code shorter than the run would make apply return
  // nothing.
  for (std::size_t i = 0; i < picks.size();) {
    std::size_t j = i + 1;
    while (j < picks.size() && picks[j].from_end == picks[i].from_end && picks[j].char_index == picks[i].char_index) ++j;
    if (j - i >= kWholeRunLength) {
      merged.push_back(Pick{picks[i].from_end, picks[i].char_index, Whole{}});
    } else {
      merged.insert(merged.end(), picks.begin() + static_cast<std::ptrdiff_t>(i),
                    picks.begin() + static_cast<std::ptrdiff_t>(j));
    }
    i = j;
  }
  return Rule(std::move(merged));
}

// Reads triples of side, character and letter, where W counts characters from the start and R from
// the end. The "+" signs are removed first, so "W11+R12" and "W11R12" are the same rule: the first
// letter of the first character, then the second letter of the last.
std::expected<Rule, ParseError> Rule::parse_bingling(std::string_view text) {
  const std::string bare = without_blanks(text, U'+');
  if (bare.empty() || bare.size() % 3 != 0) return std::unexpected(error_of(text));
  std::vector<Pick> picks;
  for (std::size_t i = 0; i < bare.size(); i += 3) {
    const char side = bare[i];
    const char character = bare[i + 1];
    const char letter = bare[i + 2];
    Pick pick;
    if (side == 'W' || side == 'w') {
      pick.from_end = false;
    } else if (side == 'R' || side == 'r') {
      pick.from_end = true;
    } else {
      return std::unexpected(error_of(text));
    }
    // Characters are numbered from 1, so 0 is refused there, while a letter of 0 is allowed and
    // means the whole code.
    if (character < '1' || character > '9' || letter < '0' || letter > '9') return std::unexpected(error_of(text));
    pick.char_index = static_cast<std::size_t>(character - '1');
    if (letter == '0') {
      pick.code_at = Whole{};
    } else {
      pick.code_at = FromStart{static_cast<std::size_t>(letter - '1')};
    }
    picks.push_back(pick);
  }
  return Rule(std::move(picks));
}

// Chooses the form by its look. Text without an ASCII digit goes to parse_rime, since the other
// two forms need digits; text with a digit goes by its first letter, R or W to parse_bingling and
// the rest to parse.
std::expected<Rule, ParseError> Rule::parse_any(std::string_view text) {
  const std::string_view trimmed = vl_base::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(error_of(text));
  const bool has_digit = std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return is_digit(c); });
  if (!has_digit) return parse_rime(trimmed);
  const char first = trimmed.front();
  if (first == 'R' || first == 'W' || first == 'r' || first == 'w') return parse_bingling(trimmed);
  return parse(trimmed);
}

// Expects one full code per character, in word order, because picks index into this list by
// character position.
std::optional<std::string> Rule::apply(std::span<const std::string_view> full_codes) const {
  return apply_picks(picks_, full_codes);
}

std::optional<std::string> Rule::apply(std::span<const std::string> full_codes) const {
  return apply_picks(picks_, full_codes);
}

// The first rule given for a length wins, for exact and open-ended lengths alike; later duplicates
// are ignored without an error.
RuleSet RuleSet::from_specs(std::span<const std::pair<LengthSpec, Rule>> specs) {
  RuleSet set;
  for (const auto& [spec, rule] : specs) {
    if (const auto* exact = std::get_if<Exact>(&spec)) {
      set.exact_.try_emplace(exact->n, rule);
      continue;
    }
    const std::size_t minimum = std::get<AtLeast>(spec).n;
    const bool known = std::any_of(set.open_ended_.begin(), set.open_ended_.end(),
                                   [&](const auto& entry) { return entry.first == minimum; });
    if (!known) set.open_ended_.emplace_back(minimum, rule);
  }
  // Largest minimum first, because rule_for takes the first entry that fits. With minimums 4 and
  // 6, a word of 7 gets the rule for 6 and a word of 5 the rule for 4.
  std::stable_sort(set.open_ended_.begin(), set.open_ended_.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  return set;
}

// Only the rule for three characters can be replaced; an absent or empty text keeps the default.
// Words of four or more share one open-ended rule.
std::expected<RuleSet, ParseError> RuleSet::create(std::optional<std::string_view> rule_for_three) {
  // The built-in rules are dereferenced without a check, so each literal here must stay valid for
  // Rule::parse.
  Rule three = *Rule::parse("p11+p21+p31+p32");
  if (rule_for_three && !rule_for_three->empty()) {
    auto parsed = Rule::parse(*rule_for_three);
    if (!parsed) return std::unexpected(parsed.error());
    three = std::move(*parsed);
  }
  const std::pair<LengthSpec, Rule> specs[] = {
      {Exact{2}, *Rule::parse("p11+p12+p21+p22")},
      {Exact{3}, std::move(three)},
      {AtLeast{4}, *Rule::parse("p11+p21+p31+pl1")},
  };
  return from_specs(specs);
}

// Each declaration is a length, "=", and a rule in one of the three forms. A "+" after the length
// makes it open-ended, so "4+=AaBaCaZa" covers words of four or more. One bad declaration fails
// the whole set.
std::expected<RuleSet, ParseError> RuleSet::from_declarations(std::span<const std::string> declarations) {
  if (declarations.empty()) return std::unexpected(error_of(kEmptyDeclarations));
  std::vector<std::pair<LengthSpec, Rule>> specs;
  for (const std::string& declaration : declarations) {
    // Splitting at the first "=" matters because the rule after it may hold "+" signs of its own,
    // and only those in the head concern the length.
    const std::size_t eq = declaration.find('=');
    if (eq == std::string::npos) return std::unexpected(error_of(declaration));
    const std::string_view head = vl_base::trim_white_space(std::string_view(declaration).substr(0, eq));
    const bool open = head.ends_with('+');
    const std::string_view digits = open ? vl_base::trim_white_space(head.substr(0, head.size() - 1)) : head;
    const auto length = parse_length(digits);
    // Lengths 0 and 1 are refused, as is a head with no number, such as a lone "+".
    if (!length || *length < 2) return std::unexpected(error_of(declaration));
    auto rule = Rule::parse_any(std::string_view(declaration).substr(eq + 1));
    if (!rule) return std::unexpected(rule.error());
    specs.emplace_back(open ? LengthSpec{AtLeast{*length}} : LengthSpec{Exact{*length}}, std::move(*rule));
  }
  return from_specs(specs);
}

// An exact length beats an open-ended one, and null means that no rule covers n. The pointer
// refers into this set, so it must not be used after the set is destroyed or replaced.
const Rule* RuleSet::rule_for(std::size_t n) const noexcept {
  if (auto it = exact_.find(n); it != exact_.end()) return &it->second;
  for (const auto& [minimum, rule] : open_ended_) {
    if (minimum <= n) return &rule;
  }
  return nullptr;
}

}  // namespace vl_engine::phrase
