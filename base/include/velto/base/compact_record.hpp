#pragma once
// The compact binary record encoding of the system's cache files (the index
// sidecar, the shape-lexicon caches): fields in declaration order with no
// names, tags or padding; u8 as one raw byte; wider unsigned integers,
// lengths and counts in a variable-length little-endian form; i64 zigzag
// coded; characters as UTF-8; strings and sequences as a count then the
// items; optional values behind a 0/1 tag byte; fixed arrays raw.
//
// Variable-length form of v: 0..250 one byte; up to 0xFFFF: 251 then two
// bytes; up to 0xFFFFFFFF: 252 then four; else 253 then eight. Readers
// accept any marker for any value and refuse 254 and 255.
//
// A record is at most 128 MiB. The reader never trusts a count for memory
// (see `reserve_ahead`) and `finish` refuses trailing bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_base {

inline constexpr std::size_t kCompactRecordLimit = 128u << 20;

enum class CompactErrorKind {
  UnexpectedEnd,
  U128Marker,
  ReservedMarker,
  InvalidU16,
  InvalidU32,
  InvalidTag,
  InvalidUtf8,
  InvalidChar,
  TrailingBytes,
  SizeLimit,
};

struct CompactError {
  CompactErrorKind kind;
  std::uint64_t value = 0;  // the refused value or tag
  std::string message() const;
  bool operator==(const CompactError&) const = default;
};

template <typename T>
using CompactResult = std::expected<T, CompactError>;

class CompactReader {
 public:
  explicit CompactReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  CompactResult<std::uint8_t> u8() noexcept;
  CompactResult<std::uint16_t> u16() noexcept;
  CompactResult<std::uint32_t> u32() noexcept;
  CompactResult<std::uint64_t> u64() noexcept;
  CompactResult<std::int64_t> i64() noexcept;
  // Lengths and counts.
  CompactResult<std::uint64_t> count() noexcept { return u64(); }
  CompactResult<char32_t> character() noexcept;
  // Borrowed from the input; valid UTF-8.
  CompactResult<std::string_view> string() noexcept;
  // The tag of an optional value: true when a value follows.
  CompactResult<bool> present() noexcept;
  CompactResult<std::span<const std::uint8_t>> raw(std::size_t n) noexcept;
  // After the top-level record: no byte may remain.
  CompactResult<void> finish() const noexcept;

  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

  // How many elements of `element_size` bytes to reserve for a declared
  // count: never more than about 1 MiB ahead of what was decoded.
  static std::size_t reserve_ahead(std::uint64_t count, std::size_t element_size) noexcept;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class CompactWriter {
 public:
  void u8(std::uint8_t v);
  void varint(std::uint64_t v);
  void i64(std::int64_t v);
  void character(char32_t c);
  void string(std::string_view s);
  void present(bool tag) { u8(tag ? 1 : 0); }
  void raw(std::span<const std::uint8_t> bytes);
  // The record, or SizeLimit when it grew past the bound (writing stops at
  // the bound, so a runaway record does not take the memory).
  CompactResult<std::vector<std::uint8_t>> finish() &&;

 private:
  bool room(std::size_t n) noexcept;
  std::vector<std::uint8_t> out_;
  bool over_ = false;
};

}  // namespace vl_base
