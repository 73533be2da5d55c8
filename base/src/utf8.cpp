#include "velto/base/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "velto/base/cursor.hpp"

namespace vl_base {

namespace {

// The first byte from `i` on that is not ASCII, or `n`: eight bytes at a
// time, and from a word that is not all ASCII straight to its first byte
// that is not. Codes are all ASCII, and the texts of a table's code maps mix
// a few ASCII letters with each character.
std::size_t skip_ascii(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  while (i + 8 <= n) {
    const std::uint64_t high = load_le<std::uint64_t>(s + i) & 0x8080808080808080ULL;
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Decoded inline rather than through next_scalar: binary readers validate
  // every text of large files with this.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto continuation = [&](std::size_t at) { return at < n && (s[at] & 0xC0) == 0x80; };
  while (i < n) {
    i = skip_ascii(s, i, n);
    // A run of three-byte characters (Chinese text), each from one load of
    // four bytes: a lead 1110xxxx and two continuation bytes, the second
    // byte not making it overlong (after E0) or a surrogate (after ED).
    while (i + 4 <= n) {
      const std::uint32_t w = load_le<std::uint32_t>(s + i);
      if ((w & 0x00C0C0F0u) != 0x008080E0u) break;
      const std::uint32_t lead = w & 0xFFu;
      const std::uint32_t second = (w >> 8) & 0xFFu;
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0)) return false;
      i += 3;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) continue;  // ASCII after such a run
    if (c < 0xC2) {
      return false;  // a continuation byte, or an overlong two-byte lead
    } else if (c < 0xE0) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (c < 0xF0) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      if (c == 0xE0 && s[i + 1] < 0xA0) return false;   // overlong
      if (c == 0xED && s[i + 1] >= 0xA0) return false;  // surrogate
      i += 3;
    } else if (c < 0xF5) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      if (c == 0xF0 && s[i + 1] < 0x90) return false;   // overlong
      if (c == 0xF4 && s[i + 1] >= 0x90) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (next_scalar(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      out.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(char32_t scalar) {
  std::string out;
  append_utf8(out, scalar);
  return out;
}

std::size_t scalar_count(std::string_view text) noexcept {
  // A malformed byte counts as one scalar, as iterating with next_scalar
  // and stepping over it does. Codes and sentences are counted on every key
  // over the whole input: ASCII runs are skipped as validation skips them,
  // and a three-byte form that cannot be overlong or a surrogate is taken
  // whole.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < n) {
    const unsigned char b0 = s[pos];
    if (b0 < 0x80) {
      const std::size_t end = skip_ascii(s, pos, n);
      count += end - pos;
      pos = end;
      continue;
    }
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && n - pos >= 3 &&
        ((static_cast<unsigned>(s[pos + 1]) ^ 0x80) | (static_cast<unsigned>(s[pos + 2]) ^ 0x80)) < 0x40) {
      pos += 3;
      ++count;
      continue;
    }
    const std::size_t len = detail::scalar_at(s, n, pos, cp);
    pos += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

std::optional<char32_t> last_scalar(std::string_view text) noexcept {
  std::size_t start = text.size();
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  std::size_t pos = start;
  const auto c = next_scalar(text, pos);
  if (!c || pos != text.size()) return std::nullopt;
  return c;
}

std::size_t utf16_length(std::string_view text) noexcept {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = next_scalar(text, pos);
    if (!c) {
      ++pos;
      ++units;
      continue;
    }
    units += *c >= 0x10000 ? 2 : 1;
  }
  return units;
}

}  // namespace vl_base
