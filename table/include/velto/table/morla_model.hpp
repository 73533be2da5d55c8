#pragma once
// The Morla pinyin word-frequency model: one u32 weight per entry of one
// particular pinyin table, bound to that table by the SHA-256 of its file.
//
// Layout (little-endian): "VELTO-MORLA-PINYIN" and a zero byte, version 1,
// the table file's SHA-256, the entry count n, then n weights. Exactly
// 56 + 4n bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_table {

inline constexpr std::string_view kMorlaModelMagic{"VELTO-MORLA-PINYIN\0", 19};
inline constexpr std::size_t kMorlaModelHeaderSize = 56;

enum class MorlaModelErrorKind : std::uint8_t { NotModel, UnsupportedVersion, Incomplete, CountMismatch, DigestMismatch };

struct MorlaModelError {
  MorlaModelErrorKind kind = MorlaModelErrorKind::Incomplete;
  // UnsupportedVersion: the version byte found.
  std::uint8_t version = 0;
  // CountMismatch: the table's entry count and the model's.
  std::uint64_t table_entries = 0;
  std::uint64_t model_entries = 0;

  std::string message() const;
  bool operator==(const MorlaModelError&) const = default;
};

struct MorlaPinyinModel {
  std::vector<std::uint32_t> weights;
  std::array<std::uint8_t, 32> table_sha256{};

  static std::expected<MorlaPinyinModel, MorlaModelError> parse(std::span<const std::uint8_t> bytes);
  static std::expected<MorlaPinyinModel, MorlaModelError> parse(std::string_view bytes);

  // Whether the model belongs to this exact table file, whose reader
  // produced `entry_count` entries.
  std::expected<void, MorlaModelError> validate_for_table(std::span<const std::uint8_t> table_bytes,
                                                          std::uint64_t entry_count) const;
  std::expected<void, MorlaModelError> validate_for_table(std::string_view table_bytes,
                                                          std::uint64_t entry_count) const;
};

}  // namespace vl_table
