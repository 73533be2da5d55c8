#pragma once
// Duze Z containers ("VLLINGZ2"): a Varive .mb base table plus a reference
// block ("VLZREF01") that lists, for each override code of two to four
// letters whose second letter is z, which base rows it offers. Read only;
// the system has no writer.
//
// Header (176 bytes, little-endian): magic, version 2, header length 176,
// base length, reference length, 8 zero bytes, SHA-256 of the base and of
// the references, base row count, virtual record count, a 32-byte identity,
// SHA-256 of bytes 0-135, 8 zero bytes. Then the base and the references.
// Every digest is checked before anything inside is interpreted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/table/mb.hpp"

namespace vl_table {

namespace ling_z {

inline constexpr std::string_view kMagic = "VLLINGZ2";
inline constexpr std::string_view kReferenceMagic = "VLZREF01";
inline constexpr std::size_t kHeaderSize = 176;
inline constexpr std::size_t kReferenceHeaderSize = 48;
inline constexpr std::size_t kMaxContainerBytes = 64u << 20;
inline constexpr std::uint32_t kMaxBuckets = 32'000;
inline constexpr std::uint32_t kMaxRowIds = 2'000'000;
inline constexpr std::uint32_t kMaxBaseRows = 2'000'000;
inline constexpr std::uint64_t kMaxVirtualRecords = 4'000'000;
// The description line that marks a base table as belonging to a container,
// and the two profiles a container must not also claim.
inline constexpr std::string_view kProfileMarker = "[velto-input-profile:kessa-ling-v2-zref]";
inline constexpr std::string_view kOldProfileMarker = "[velto-input-profile:kessa-ling-v1]";
inline constexpr std::string_view kOtherProfileMarker = "[velto-input-profile:kessa-ming-v1]";

// One override code and its slice of the row IDs.
struct Bucket {
  std::string key;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  bool operator==(const Bucket&) const = default;
};

// The key's characters packed first-in-most-significant-byte, as stored.
std::uint32_t pack_key(std::string_view key) noexcept;

// A runtime shape table, given as a container or a plain .mb image: the
// container's base table, or the plain table. A base table that carries the
// container profile is refused on its own.
std::expected<mb::Table, std::string> parse_native_runtime(std::span<const std::uint8_t> bytes);
std::expected<mb::Table, std::string> parse_native_runtime(std::string_view bytes);

// Whether a description has a line equal to `marker` once trimmed of white
// space (a carriage return before a line feed belongs to the break).
bool description_has_line(std::string_view description, std::string_view marker);

}  // namespace ling_z

// A verified container. The parse guarantees what the lexicon index relies
// on: base rows in code order by alphabet rank, buckets in ascending key
// order whose slices follow each other from 0 and cover `row_ids`, and every
// row ID a base row number.
struct LingZTable {
  mb::Table table;
  std::vector<ling_z::Bucket> buckets;
  std::vector<std::uint32_t> row_ids;
  std::array<std::uint8_t, 32> identity{};

  // Failures are English message texts.
  static std::expected<LingZTable, std::string> parse(std::span<const std::uint8_t> bytes);
  static std::expected<LingZTable, std::string> parse(std::string_view bytes);

  // The identity as 64 lower-case hexadecimal digits.
  std::string compatibility_fingerprint() const;
};

}  // namespace vl_table
