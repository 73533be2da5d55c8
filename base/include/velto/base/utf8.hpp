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

// Decodes the scalar starting at `pos` and advances `pos` past it.
// Returns nullopt (and leaves `pos` unchanged) at the end or on a malformed
// sequence.
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a scalar value. Surrogates and values above
// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t scalar);
std::string to_utf8(char32_t scalar);

// The text with every malformed byte replaced by U+FFFD, for showing
// outside bytes (file paths) in messages.
std::string lossy_utf8(std::string_view bytes);

// Number of scalars; malformed bytes count one each.
std::size_t scalar_count(std::string_view text) noexcept;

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
    char32_t operator*() const noexcept { return current_; }
    std::size_t offset() const noexcept { return pos_; }
    iterator& operator++() noexcept {
      pos_ = next_;
      load();
      return *this;
    }
    bool operator==(const iterator& other) const noexcept { return pos_ == other.pos_; }

   private:
    void load() noexcept;
    std::string_view text_;
    std::size_t pos_;
    std::size_t next_ = 0;
    char32_t current_ = 0;
  };
  iterator begin() const noexcept { return iterator(text_, 0); }
  iterator end() const noexcept { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

}  // namespace vl_base
