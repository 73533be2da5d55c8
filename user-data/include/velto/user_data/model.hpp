#pragma once
// The in-memory copy of one input table's learned data, read on every query.
// Texts are ordered as raw UTF-8 byte strings (shorter prefix first), the
// same order SQLite's BINARY collation gives.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/user_data/error.hpp"
#include "velto/user_data/import_preview.hpp"
#include "velto/user_data/operation.hpp"

namespace vl_user_data {

struct CandidateKey {
  std::string code;
  std::string word;
  bool operator==(const CandidateKey&) const = default;
};

struct CommonOverride {
  std::string code;
  std::string word;
  bool common = false;
  bool operator==(const CommonOverride&) const = default;
};

struct CandidateFrequency {
  std::string code;
  std::string word;
  std::uint32_t count = 0;
  std::uint64_t last_used_unix_seconds = 0;
  bool operator==(const CandidateFrequency&) const = default;
};

struct CandidateOrder {
  std::string code;
  std::string word;
  std::uint32_t position = 0;
  bool operator==(const CandidateOrder&) const = default;
};

// Sequences are kept sorted and hold at most one row per key:
//   common_overrides, suppressed_candidates, user_entries,
//   candidate_frequencies          by (code, word)
//   manual_promotions              by code (one row per code)
//   candidate_orders               by (code, position, word), one per (code, word)
// Code that fills the sequences directly must leave them in that order
// (sort_rows() does it).
class UserData {
 public:
  std::string table_fingerprint;
  std::vector<CommonOverride> common_overrides;
  std::vector<CandidateKey> manual_promotions;
  std::vector<CandidateKey> suppressed_candidates;
  std::vector<CandidateKey> user_entries;
  std::vector<CandidateFrequency> candidate_frequencies;
  std::vector<CandidateOrder> candidate_orders;

  // Lookups: no allocation, logarithmic.
  bool is_suppressed(std::string_view code, std::string_view word) const noexcept;
  bool has_user_entry(std::string_view code, std::string_view word) const noexcept;
  std::optional<bool> common_override(std::string_view code, std::string_view word) const noexcept;
  std::optional<std::string_view> manual_promotion(std::string_view code) const noexcept;
  const CandidateFrequency* candidate_frequency(std::string_view code, std::string_view word) const noexcept;
  std::optional<std::uint32_t> candidate_order(std::string_view code, std::string_view word) const noexcept;
  // The user entries of one code, ordered by word.
  std::span<const CandidateKey> user_entries_for(std::string_view code) const noexcept;
  // The learned frequencies of one code, ordered by word.
  std::span<const CandidateFrequency> candidate_frequencies_for(std::string_view code) const noexcept;

  // Applies any operation, valid or not; never fails.
  void apply(const UserDataOperation& operation);

  // Turns the new visible order of a code's candidates into manual
  // positions: each word gets the index of its last occurrence.
  void set_candidate_order_sequence(std::string_view code, std::span<const std::string> words);

  // A copy with every row's code replaced by map(code, word), re-sorted.
  // Rows that come to share a key are both kept.
  UserData remap_candidate_codes(const std::function<std::string(std::string_view, std::string_view)>& map) const;

  // Establishes the sort order of every sequence (stable).
  void sort_rows();

  // Splits `incoming` (data of the same table) against this stored data:
  // what it adds, what contradicts a stored decision, what is there already.
  // Every incoming entry must pass validate_operation; the first that does
  // not fails the preview. Changes nothing.
  std::expected<UserDataImportPreview, UserDataError> preview_import(const UserData& incoming) const;

  bool operator==(const UserData&) const = default;
};

}  // namespace vl_user_data
