#pragma once
// How a word was typed with a shape table: the word, the code typed for it
// and, where known, the code typed for each character. A front end that
// offers to add the word to the user's lexicon passes it back, so that the
// new entry's code follows what the user actually typed. The record crosses
// the C interface as JSON in both directions.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_engine::shape_input_evidence {

struct ShapeInputEvidence {
  std::string word;
  std::string code;
  // One per character of `word`, or empty when not known.
  std::vector<std::string> character_codes;
  bool operator==(const ShapeInputEvidence&) const = default;
};

// The checks of an evidence text, in the order they are made; the message
// of each is its display text.
enum class EvidenceError : std::uint8_t {
  TooLarge,
  NotJson,
  NotObject,
  ExtraKeys,
  MissingSegments,
  TooManySegments,
  SegmentNotObject,
  UnknownSegmentKey,
  InvalidSegment,
  Mismatch,
};
std::string_view message(EvidenceError error) noexcept;

inline constexpr std::size_t kMaxEvidenceBytes = 16384;
inline constexpr std::size_t kMaxRecords = 128;
inline constexpr std::size_t kMaxWordCharacters = 128;
inline constexpr std::size_t kMaxCodeBytes = 256;

// The limits on a word and the records that describe it (also applied to a
// record about to be written, with its own word).
bool within_limits(std::string_view word, std::span<const ShapeInputEvidence> records);

// {"word":…,"code":…,"character_codes":[…]}, compact, members in that order.
std::string to_json(const ShapeInputEvidence& record);
// The record's JSON, or "null" without a record or for one over the limits.
std::string to_json_or_null(const std::optional<ShapeInputEvidence>& record);

// Reads {"segments":[record, …]} for `word`, making the checks in order.
std::expected<std::vector<ShapeInputEvidence>, EvidenceError> parse_segments(std::string_view text,
                                                                             std::string_view word);

}  // namespace vl_engine::shape_input_evidence
