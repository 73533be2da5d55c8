#pragma once
// Phrase-coding rules of shape tables: how the code of a word of two or more
// characters is built from its characters' full codes ("take the first two
// letters of the first character, then ..."). Tables declare rules in three
// text forms, which all parse into one `Rule`; a `RuleSet` holds the rules by
// word length, and the rule check measures how well a `RuleSet` reproduces
// the codes of a table's own words before the engine trusts it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vl_engine::index {
class Index;
}

namespace vl_engine::phrase {

// Which letter of a character's full code a pick takes.
struct FromStart {
  std::size_t k = 0;  // 0-based position
  bool operator==(const FromStart&) const = default;
};
struct FromEnd {
  std::size_t k = 0;  // 0 is the last letter
  bool operator==(const FromEnd&) const = default;
};
struct Whole {
  bool operator==(const Whole&) const = default;
};
using CodeAt = std::variant<FromStart, FromEnd, Whole>;

// One letter (or the whole full code) of one character of the word.
struct Pick {
  bool from_end = false;       // count characters from the last one
  std::size_t char_index = 0;  // 0 = first (or last, with from_end)
  CodeAt code_at = FromStart{0};
  bool operator==(const Pick&) const = default;
};

// Its display text is "无法解析取码规则: " followed by `text`, the offending
// part of the input.
struct ParseError {
  std::string text;
  std::string message() const;
  bool operator==(const ParseError&) const = default;
};

// The picks in the order in which their letters form the code; every rule
// the parsers produce has at least one.
class Rule {
 public:
  Rule() = default;
  explicit Rule(std::vector<Pick> picks) : picks_(std::move(picks)) {}

  // Native form: "p11+p21+p31+pl1".
  static std::expected<Rule, ParseError> parse(std::string_view text);
  // Pairs of an upper- and a lower-case letter: "AaAbBaBb". Runs of 8 or
  // more picks of one character become one pick of its whole code.
  static std::expected<Rule, ParseError> parse_rime(std::string_view text);
  // Triples such as "w11 w12 r11", optionally separated by blanks or "+".
  static std::expected<Rule, ParseError> parse_bingling(std::string_view text);
  // Chooses the form by the text's shape: no digit is the Rime form, a
  // leading R or W the Bingling form, anything else the native form.
  static std::expected<Rule, ParseError> parse_any(std::string_view text);

  // The word code from one full code per character; none when a pick reaches
  // past the characters or past a code. Positions count characters.
  std::optional<std::string> apply(std::span<const std::string_view> full_codes) const;
  std::optional<std::string> apply(std::span<const std::string> full_codes) const;

  const std::vector<Pick>& picks() const noexcept { return picks_; }
  bool operator==(const Rule&) const = default;

 private:
  std::vector<Pick> picks_;
};

struct Exact {
  std::size_t n = 0;
  bool operator==(const Exact&) const = default;
};
struct AtLeast {
  std::size_t n = 0;
  bool operator==(const AtLeast&) const = default;
};
using LengthSpec = std::variant<Exact, AtLeast>;

// Rules by word length: exact lengths first, then the open-ended rule with
// the largest minimum not above the length. Immutable once built.
class RuleSet {
 public:
  // The first rule given for a length wins; later ones are dropped.
  static RuleSet from_specs(std::span<const std::pair<LengthSpec, Rule>> specs);
  // The built-in rules for 2, 3 and 4+ characters; `rule_for_three`, when
  // given and not empty, replaces the 3-character rule (native form).
  static std::expected<RuleSet, ParseError> create(std::optional<std::string_view> rule_for_three);
  // Declarations "2=p11+p12+p21+p22", "4+=AaBaCaZa", ...
  static std::expected<RuleSet, ParseError> from_declarations(std::span<const std::string> declarations);

  const Rule* rule_for(std::size_t n) const noexcept;

  // Descending minimum.
  const std::vector<std::pair<std::size_t, Rule>>& open_ended() const noexcept { return open_ended_; }
  const std::map<std::size_t, Rule>& exact() const noexcept { return exact_; }
  bool operator==(const RuleSet&) const = default;

 private:
  std::vector<std::pair<std::size_t, Rule>> open_ended_;
  std::map<std::size_t, Rule> exact_;
};

}  // namespace vl_engine::phrase

namespace vl_engine::phrase_rule_check {

struct LengthCheck {
  std::size_t length = 0;
  std::uint64_t compared = 0;
  std::uint64_t matched = 0;
  bool operator==(const LengthCheck&) const = default;
};

// Stored as one byte.
enum class RuleVerdict : std::uint8_t { Trusted = 0, Partial = 1, Rejected = 2, NoEvidence = 3 };

struct RuleCheckReport {
  std::vector<LengthCheck> lengths;  // ascending length, none with compared = 0
  RuleVerdict verdict = RuleVerdict::NoEvidence;

  // The lowest matched / compared share, in single precision.
  std::optional<float> weakest_rate() const noexcept;
  bool operator==(const RuleCheckReport&) const = default;
};

// The step that visits every row of an N-row table once, spread over it.
std::uint64_t sampling_stride(std::uint64_t rows, std::uint64_t sample) noexcept;

// Tests the rules on up to `sample` words of each length 2 to 6 (0: all).
RuleCheckReport check_phrase_rules_with_sample(const index::Index& index, const phrase::RuleSet& rules,
                                               std::uint64_t sample);

// The verdict on these counts (ascending length, none with compared = 0).
RuleVerdict verdict_of(const std::vector<LengthCheck>& lengths) noexcept;

// What a check of `rules` with `sample` reads of them, as bytes: equal bytes
// give the same report on the same table whatever text form the rules came in.
std::string check_key(const phrase::RuleSet& rules, std::uint64_t sample);

// Checks already made on one table, kept by the caller between sessions
// (a check reads thousands of the table's words), under check_key.
class CheckMemo {
 public:
  virtual ~CheckMemo() = default;
  // The counts of a check made before, or none.
  virtual std::optional<std::vector<LengthCheck>> recall(std::string_view key) const = 0;
  virtual void remember(std::string_view key, const std::vector<LengthCheck>& lengths) = 0;
};

// check_phrase_rules_with_sample, its counts taken from `memo` when it has
// them and given to it when they were computed; `memo` may be null.
RuleCheckReport check_phrase_rules_remembered(const index::Index& index, const phrase::RuleSet& rules,
                                              std::uint64_t sample, CheckMemo* memo);

}  // namespace vl_engine::phrase_rule_check
