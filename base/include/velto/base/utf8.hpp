#pragma once
// UTF-8 validation and scalar iteration shared by every module.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vl_base {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

namespace detail {

// The length of the well-formed scalar at `pos` (before the end) with its
// value in `cp`, or 0 for a malformed, overlong, surrogate or cut-short one.
// In the header: the search decodes a few million short words per second
// of typing, and a call per scalar was a noticeable part of a key.
inline std::size_t scalar_at(const unsigned char* s, std::size_t n, std::size_t pos, char32_t& cp) noexcept {
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // Three bytes on their own path: every Han character of the basic plane,
  // nearly all a candidate's text.
  if ((b0 & 0xF0) == 0xE0) {
    if (n - pos < 3) return 0;
    const unsigned char b1 = s[pos + 1];
    const unsigned char b2 = s[pos + 2];
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    const char32_t v = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | char32_t{b2 & 0x3Fu};
    // Overlong below U+0800, or a surrogate.
    if (v < 0x800 || v - 0xD800 < 0x800) return 0;
    cp = v;
    return 3;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    return 0;
  }
  if (n - pos < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = s[pos + i];
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace detail

// Decodes the scalar starting at `pos` and advances `pos` past it.
// Returns nullopt (and leaves `pos` unchanged) at the end or on a malformed
// sequence.
inline std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) noexcept {
  if (pos >= text.size()) return std::nullopt;
  char32_t cp = 0;
  const std::size_t len =
      detail::scalar_at(reinterpret_cast<const unsigned char*>(text.data()), text.size(), pos, cp);
  if (len == 0) return std::nullopt;
  pos += len;
  return cp;
}

// Appends the UTF-8 form of a scalar value. Surrogates and values above
// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t scalar);
std::string to_utf8(char32_t scalar);

// The text with every malformed byte replaced by U+FFFD, for showing
// outside bytes (file paths) in messages.
std::string lossy_utf8(std::string_view bytes);

// Number of scalars; malformed bytes count one each.
std::size_t scalar_count(std::string_view text) noexcept;

// scalar_count(text) > 1, read no further than the second scalar.
inline bool several_scalars(std::string_view text) noexcept {
  std::size_t pos = 0;
  if (!next_scalar(text, pos)) pos = 1;  // a malformed byte counts one, as scalar_count has it
  return pos < text.size();
}

// The last scalar of the text when its last bytes are one well-formed
// sequence (then iterating the text ends with it, whatever comes before);
// none otherwise, and for an empty text.
std::optional<char32_t> last_scalar(std::string_view text) noexcept;

// Length of the text in UTF-16 code units (what UI toolkits count in).
// Malformed bytes count one unit each.
std::size_t utf16_length(std::string_view text) noexcept;

// Iterates the scalars of valid UTF-8: `for (char32_t c : Scalars(s))`.
class Scalars {
 public:
  explicit Scalars(std::string_view text) noexcept : text_(text) {}
  class iterator {
   public:
    iterator(std::string_view text, std::size_t pos) noexcept : text_(text), pos_(pos) { load(); }
    // The end: nothing to decode.
    explicit iterator(std::string_view text) noexcept
        : text_(text), pos_(text.size()), next_(text.size()) {}
    char32_t operator*() const noexcept { return current_; }
    std::size_t offset() const noexcept { return pos_; }
    iterator& operator++() noexcept {
      pos_ = next_;
      load();
      return *this;
    }
    bool operator==(const iterator& other) const noexcept { return pos_ == other.pos_; }

   private:
    // A malformed byte reads as U+FFFD and is stepped over alone.
    void load() noexcept {
      if (pos_ >= text_.size()) {
        next_ = pos_ = text_.size();
        return;
      }
      char32_t cp = 0;
      const std::size_t len =
          detail::scalar_at(reinterpret_cast<const unsigned char*>(text_.data()), text_.size(), pos_, cp);
      current_ = len == 0 ? char32_t{0xFFFD} : cp;
      next_ = pos_ + (len == 0 ? 1 : len);
    }
    std::string_view text_;
    std::size_t pos_;
    std::size_t next_ = 0;
    char32_t current_ = 0;
  };
  iterator begin() const noexcept { return iterator(text_, 0); }
  iterator end() const noexcept { return iterator(text_); }

 private:
  std::string_view text_;
};

}  // namespace vl_base
