#pragma once
// The Varive .mb shape-table format: the parsed table and its reader.
//
// Layout (little-endian): the 18-byte magic "Freeime Dictionary", five bytes
// the writer copies from its template, the description (up to 132 UTF-16LE
// units at byte 23), the alphabet length (byte 287) and alphabet (UTF-16LE
// units from byte 288), the phrase rules ("/"-joined UTF-16LE at byte 376),
// a prefix index of 27,930 u32 slots from byte 442, and from byte 112,162
// the records: code length, text length in bytes, flag, code bytes, UTF-16LE
// text. The reader never reads the prefix index; the writer rebuilds it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl_table::mb {

inline constexpr std::string_view kMagic = "Freeime Dictionary";
inline constexpr std::size_t kDescriptionOffset = 23;
inline constexpr std::size_t kDescriptionUnits = 132;
inline constexpr std::size_t kAlphabetLengthOffset = 287;
inline constexpr std::size_t kAlphabetOffset = 288;
inline constexpr std::size_t kPhraseRulesOffset = 376;
inline constexpr std::size_t kPhraseRuleUnits = 32;
inline constexpr std::size_t kHeaderSize = 442;
inline constexpr std::size_t kSlotCount = 27'930;
// Where the records begin; no valid image is shorter.
inline constexpr std::size_t kRecordsOffset = kHeaderSize + 4 * kSlotCount;
inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

// One record. `code` holds one character per code byte (bytes 0x80-0xFF are
// U+0080-U+00FF); `flag` is carried unchanged by the reader and writer.
struct Entry {
  std::string code;
  std::string text;
  std::uint8_t flag = 0;
  bool operator==(const Entry&) const = default;
};

struct Error;

// A parsed table: the header texts and the entries in file order.
struct Table {
  std::string description;
  // One character per alphabet unit.
  std::string alphabet;
  // The phrase-rule text split at "/", empty pieces dropped.
  std::vector<std::string> phrase_rules;
  std::vector<Entry> entries;

  // Reads a whole file image. A damaged record anywhere but in the last four
  // bytes fails the whole table: there is no resynchronisation.
  static std::expected<Table, Error> parse(std::span<const std::uint8_t> bytes);
  static std::expected<Table, Error> parse(std::string_view bytes);

  bool operator==(const Table&) const = default;
};

enum class ErrorKind : std::uint8_t { TooSmall, MissingMagic, EmptyAlphabet, LostSync };

// The reader's failure; its message is the display text.
struct Error {
  ErrorKind kind = ErrorKind::TooSmall;
  // LostSync: the offset of the record that did not read, and how many
  // entries were read before it.
  std::uint64_t offset = 0;
  std::uint64_t entries_read = 0;

  std::string message() const;
  bool operator==(const Error&) const = default;
};

// Decodes up to `max_units` UTF-16LE units from `offset` (which may be odd),
// stopping at a zero unit or where the bytes end. An unpaired surrogate
// becomes U+FFFD.
std::string utf16_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t max_units);

}  // namespace vl_table::mb
