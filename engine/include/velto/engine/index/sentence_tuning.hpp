#pragma once
// The numbers of the whole-sentence search: tuning values read once per
// process from VELTO_SENTENCE_* variables, the beam width and arc limit
// derived from them, and the base score of each kind of arc. All scores are
// signed 64-bit integers; no floating point.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vl_engine::index {

// Strict parsing of a tuning value: an optional single sign ('+' only for
// unsigned values), then one or more ASCII digits, nothing else (no spaces),
// fitting in 64 bits. Anything else is refused.
std::optional<std::uint64_t> parse_sentence_unsigned(std::string_view text) noexcept;
std::optional<std::int64_t> parse_sentence_signed(std::string_view text) noexcept;

struct SentenceBeamOverrides {
  std::size_t beam_scale = 1;               // 1 to 16
  std::size_t beam_minimum = 1;             // 1 to 64
  std::optional<std::size_t> arc_limit;     // 1 to 32
  bool operator==(const SentenceBeamOverrides&) const = default;
};

// Penalties beyond this magnitude are clamped so that no product with a
// count or sum along a path can overflow.
inline constexpr std::int64_t kSentencePenaltyBound = 1'000'000'000;

// The overrides from the three variable texts (absent = unset), with the
// ranges applied.
SentenceBeamOverrides sentence_beam_overrides_from(std::optional<std::string_view> scale,
                                                   std::optional<std::string_view> minimum,
                                                   std::optional<std::string_view> arcs) noexcept;
// A penalty from its variable text (absent = unset), clamped.
std::int64_t sentence_penalty_from(std::optional<std::string_view> text, std::int64_t fallback) noexcept;

// The process-wide values: read from the environment on first call, cached
// for the rest of the process (thread-safe).
SentenceBeamOverrides sentence_beam_overrides();
std::int64_t sentence_syllable_penalty();               // VELTO_SENTENCE_SYLLABLE_PENALTY, 0
std::int64_t sentence_abbreviation_penalty();           // VELTO_SENTENCE_ABBREVIATION_PENALTY, 2400
std::int64_t sentence_abbreviation_phrase_penalty();    // VELTO_SENTENCE_ABBREV_PHRASE_PENALTY, 1200
std::int64_t sentence_excess_abbreviation_penalty();    // VELTO_SENTENCE_EXCESS_ABBREV_PENALTY, 2000

// max(16 × scale, minimum).
std::size_t sentence_beam_width(const SentenceBeamOverrides& overrides) noexcept;
// Queries up to this many bytes take more arcs per span by default.
inline constexpr std::size_t kSentenceShortQueryBytes = 16;
// The caller's limit when given, else the overrides', else 4 for queries of
// at most kSentenceShortQueryBytes bytes and 2 for longer ones.
std::size_t sentence_arc_limit(std::size_t query_bytes, const SentenceBeamOverrides& overrides,
                               std::optional<std::size_t> caller_limit) noexcept;

// Base scores by arc kind; `weight` is the row's weight, `characters` the
// word's length in characters, `initials` the syllables typed as initials.
// The penalties are passed in so that the formulas can be checked alone.
struct SentencePenalties {
  std::int64_t syllable = 0;
  std::int64_t abbreviation = 2400;
  std::int64_t phrase = 1200;
  std::int64_t excess = 2000;
};
std::int64_t lexicon_arc_score(std::uint32_t weight, std::uint64_t characters, std::int64_t syllable_penalty) noexcept;
std::int64_t completion_arc_score(std::uint32_t weight, std::uint64_t characters,
                                  std::int64_t syllable_penalty) noexcept;
std::int64_t abbreviation_phrase_arc_score(std::uint32_t weight, std::uint64_t characters, std::uint64_t initials,
                                           std::int64_t phrase_penalty) noexcept;
std::int64_t initial_arc_score(std::uint32_t weight, std::int64_t abbreviation_penalty,
                               std::int64_t syllable_penalty) noexcept;
std::int64_t personal_arc_score(std::uint64_t characters, std::uint64_t initials, std::int64_t phrase_penalty,
                                std::int64_t syllable_penalty) noexcept;

// What a step that adds `added` initials to a path holding `held` costs
// beyond the allowance: P_excess × (excess(held + added) − excess(held)),
// excess(n) = max(n − allowance, 0), the sum saturating.
std::int64_t excess_abbreviation_cost(std::uint64_t held, std::uint64_t added, std::uint64_t allowance,
                                      std::int64_t excess_penalty) noexcept;

}  // namespace vl_engine::index
