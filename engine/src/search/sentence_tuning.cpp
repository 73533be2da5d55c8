// Sentence search tuning values and arc scores.
#include "velto/engine/index/sentence_tuning.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "velto/engine/search/pinyin_tables.hpp"

namespace vl_engine::index {
namespace {

// Digits only, at least one, as an unsigned 64-bit value.
std::optional<std::uint64_t> parse_digits(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, a next digit of 5 passes and gives the 64-bit maximum, while 6
    // lowers the quotient by one and is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An unset variable gives nullopt, while one set to nothing gives an empty view, which the parsers
// reject; both end in the default. The view points at the environment's own storage, so it must be
// consumed at once and not kept.
std::optional<std::string_view> environment(const char* name) noexcept {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Out-of-range values are replaced by the fallback, not pulled to the nearest bound: a beam scale
// of 17 becomes 1, not 16.
std::size_t in_range_or(std::optional<std::uint64_t> value, std::uint64_t low, std::uint64_t high,
                        std::size_t fallback) noexcept {
  if (!value || *value < low || *value > high) return fallback;
  return static_cast<std::size_t>(*value);
}

// Longer words do not exist in real tables; the cap keeps c² and c × penalty
// far from overflow.
constexpr std::uint64_t kCharacterCap = 65535;

std::int64_t characters_of(std::uint64_t characters) noexcept {
  return static_cast<std::int64_t>(std::min(characters, kCharacterCap));
}

std::int64_t level_term(std::uint32_t weight) noexcept { return 64 * search::weight_level(weight); }

// Initials counts are bounded by the query length in practice; the cap only
// keeps a product with a clamped penalty inside 64 bits.
std::int64_t count_of(std::uint64_t count) noexcept {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::uint64_t{1} << 32));
}

}  // namespace

// Drops a single leading plus, so "+5" gives 5, but "++5", "-5" and " 5" all fail in parse_digits.
std::optional<std::uint64_t> parse_sentence_unsigned(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text);
}

std::optional<std::int64_t> parse_sentence_signed(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = parse_digits(text);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive. That extra magnitude, 2^63, does
    // not fit in int64_t and so cannot be cast and then negated; it is returned as the minimum
    // directly.
    if (*magnitude > kMax + 1) return std::nullopt;
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

SentenceBeamOverrides sentence_beam_overrides_from(std::optional<std::string_view> scale,
                                                   std::optional<std::string_view> minimum,
                                                   std::optional<std::string_view> arcs) noexcept {
  SentenceBeamOverrides out;
  out.beam_scale = in_range_or(scale ? parse_sentence_unsigned(*scale) : std::nullopt, 1, 16, 1);
  out.beam_minimum = in_range_or(minimum ? parse_sentence_unsigned(*minimum) : std::nullopt, 1, 64, 1);
  if (arcs) {
    const auto value = parse_sentence_unsigned(*arcs);
    // A bad or out-of-range value leaves arc_limit unset, so sentence_arc_limit still chooses its
    // default by query length.
    if (value && *value >= 1 && *value <= 32) out.arc_limit = static_cast<std::size_t>(*value);
  }
  return out;
}

// Missing or malformed text gives the fallback, but a number that is merely too large is clamped
// to the bound, unlike the beam settings. The bound keeps the products in the arc scores small.
std::int64_t sentence_penalty_from(std::optional<std::string_view> text, std::int64_t fallback) noexcept {
  const auto value = text ? parse_sentence_signed(*text) : std::nullopt;
  return std::clamp(value.value_or(fallback), -kSentencePenaltyBound, kSentencePenaltyBound);
}

SentenceBeamOverrides sentence_beam_overrides() {
  // The environment is read once, on the first call; later changes to the variables have no effect
  // in this process. The penalty getters below work the same way.
  static const SentenceBeamOverrides value = sentence_beam_overrides_from(
      environment("VELTO_SENTENCE_BEAM_SCALE"), environment("VELTO_SENTENCE_BEAM_MIN"),
      environment("VELTO_SENTENCE_ARCS"));
  return value;
}

std::int64_t sentence_syllable_penalty() {
  static const std::int64_t value = sentence_penalty_from(environment("VELTO_SENTENCE_SYLLABLE_PENALTY"), 0);
  return value;
}

std::int64_t sentence_abbreviation_penalty() {
  static const std::int64_t value =
      sentence_penalty_from(environment("VELTO_SENTENCE_ABBREVIATION_PENALTY"), 2400);
  return value;
}

std::int64_t sentence_abbreviation_phrase_penalty() {
  static const std::int64_t value =
      sentence_penalty_from(environment("VELTO_SENTENCE_ABBREV_PHRASE_PENALTY"), 1200);
  return value;
}

std::int64_t sentence_excess_abbreviation_penalty() {
  static const std::int64_t value =
      sentence_penalty_from(environment("VELTO_SENTENCE_EXCESS_ABBREV_PENALTY"), 2000);
  return value;
}

// The minimum matters only above 16 times the scale: scale 2 with minimum 40 gives 40, scale 3
// with the same minimum gives 48.
std::size_t sentence_beam_width(const SentenceBeamOverrides& overrides) noexcept {
  return std::max(16 * overrides.beam_scale, overrides.beam_minimum);
}

// The caller's limit wins over the environment's, which wins over the length-based default. The
// caller's value is not range checked, so zero is passed through.
std::size_t sentence_arc_limit(std::size_t query_bytes, const SentenceBeamOverrides& overrides,
                               std::optional<std::size_t> caller_limit) noexcept {
  if (caller_limit) return *caller_limit;
  if (overrides.arc_limit) return *overrides.arc_limit;
  return query_bytes <= kSentenceShortQueryBytes ? 4 : 2;
}

// The length reward is quadratic, favouring one long word over several short ones: four characters
// earn 1536, two words of two earn 768 together. With no syllable penalty, a two-character word
// scores its level term plus 384 minus 2000.
std::int64_t lexicon_arc_score(std::uint32_t weight, std::uint64_t characters, std::int64_t syllable_penalty) noexcept {
  const std::int64_t c = characters_of(characters);
  return level_term(weight) + c * (96 * c - syllable_penalty) - 2000;
}

// Same formula as lexicon_arc_score with a base 300 lower, so at equal weight and length a
// completion ranks below a full match.
std::int64_t completion_arc_score(std::uint32_t weight, std::uint64_t characters,
                                  std::int64_t syllable_penalty) noexcept {
  const std::int64_t c = characters_of(characters);
  return level_term(weight) + c * (96 * c - syllable_penalty) - 2300;
}

// Charges per initial instead of per character: two characters from two initials at penalty 1200
// give 384 - 2400 - 2000 = -4016 plus the level term.
std::int64_t abbreviation_phrase_arc_score(std::uint32_t weight, std::uint64_t characters, std::uint64_t initials,
                                           std::int64_t phrase_penalty) noexcept {
  const std::int64_t c = characters_of(characters);
  return level_term(weight) + 96 * c * c - phrase_penalty * count_of(initials) - 2000;
}

std::int64_t initial_arc_score(std::uint32_t weight, std::int64_t abbreviation_penalty,
                               std::int64_t syllable_penalty) noexcept {
  // 1904 is the 2000 base less the 96 reward for one character, so this equals a one-character
  // lexicon arc minus the abbreviation penalty. Change the constants together.
  return level_term(weight) - abbreviation_penalty - syllable_penalty - 1904;
}

// Takes no weight and has a base of only -120, so two characters without initials or syllable
// penalty score 264.
std::int64_t personal_arc_score(std::uint64_t characters, std::uint64_t initials, std::int64_t phrase_penalty,
                                std::int64_t syllable_penalty) noexcept {
  const std::int64_t c = characters_of(characters);
  return 96 * c * c - 120 - phrase_penalty * count_of(initials) - syllable_penalty * c;
}

// Charges only for the initials that this step pushes past the allowance. With held 1, added 3 and
// allowance 2, the excess goes from 0 to 2, costing twice the penalty; initials already over the
// allowance are not charged again.
std::int64_t excess_abbreviation_cost(std::uint64_t held, std::uint64_t added, std::uint64_t allowance,
                                      std::int64_t excess_penalty) noexcept {
  // The sum saturates instead of wrapping, so total is never below held and the subtraction of the
  // two excesses cannot underflow.
  const std::uint64_t total =
      added > std::numeric_limits<std::uint64_t>::max() - held ? std::numeric_limits<std::uint64_t>::max()
                                                               : held + added;
  auto excess = [allowance](std::uint64_t n) { return n > allowance ? n - allowance : 0; };
  return excess_penalty * count_of(excess(total) - excess(held));
}

}  // namespace vl_engine::index
