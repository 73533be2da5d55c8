/*
 * Converts between UTF-16 stored as little-endian byte pairs and UTF-8. The two decoders differ
 * over a surrogate without its partner: the strict one gives up and returns nothing, while the
 * lenient one puts U+FFFD there and goes on. The strict one writes into a buffer that the caller
 * has sized, the others append to a string. Going the other way, `append_utf16le` splits scalars
 * from U+10000 up into surrogate pairs and counts both halves as units.
 */
#include "utf16.hpp"

#include "velto/base/utf8.hpp"

namespace vl_table::detail {

namespace {

bool is_high(std::uint16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::size_t> decode_utf16le_strict(const std::uint8_t* units, std::size_t count, char* out) noexcept {
  char* p = out;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = unit_at(units + 2 * i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A pair must open with a high surrogate and have a unit after it; testing `i + 1` first
      // keeps the next read within `count`.
      if (!is_high(static_cast<std::uint16_t>(c)) || i + 1 >= count) return std::nullopt;
      const std::uint16_t next = unit_at(units + 2 * (i + 1));
      if (!is_low(next)) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    // A pair takes two units and four bytes: within 3 bytes per unit.
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<std::size_t>(p - out);
}

void append_utf16le_lenient(std::string& out, const std::uint8_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t u = unit_at(units + 2 * i);
    if (is_high(u) && i + 1 < count) {
      const std::uint16_t next = unit_at(units + 2 * (i + 1));
      if (is_low(next)) {
        vl_base::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // `i` still stands on `u` here, so the unit after a lone high surrogate is decoded in its own
    // right on the next turn.
    vl_base::append_utf8(out, is_high(u) || is_low(u) ? U'\uFFFD' : char32_t{u});
  }
}

std::size_t append_utf16le(std::string& out, std::string_view text) {
  std::size_t units = 0;
  auto put = [&](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    ++units;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = vl_base::next_scalar(text, pos);
    if (!c) {
      ++pos;
      c = U'\uFFFD';
    }
    if (*c >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 make D83D DE00.
      const char32_t v = *c - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      put(*c);
    }
  }
  return units;
}

}  // namespace vl_table::detail
