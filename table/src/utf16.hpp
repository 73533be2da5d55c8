#pragma once
// UTF-16 conversions of the table formats: little-endian units in, UTF-8
// text out, and back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl_table::detail {

inline std::uint16_t unit_at(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Decodes `count` little-endian units; an unpaired surrogate becomes U+FFFD.
void append_utf16le_lenient(std::string& out, const std::uint8_t* units, std::size_t count);

// Strict decoding into `out`, which has room for 3 bytes per unit. Returns
// the bytes written, or nothing at an unpaired surrogate.
std::optional<std::size_t> decode_utf16le_strict(const std::uint8_t* units, std::size_t count, char* out) noexcept;

// Appends the UTF-16LE form of UTF-8 text (a malformed byte is U+FFFD) and
// returns the number of units appended.
std::size_t append_utf16le(std::string& out, std::string_view text);

}  // namespace vl_table::detail
