#pragma once
// Bounds-checked reading of untrusted binary data. Every count read from a
// file must be checked with `fits` against the bytes left before anything is
// allocated for it; readers finish with `at_end` to refuse trailing bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <string_view>

namespace vl_base {

class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  explicit ByteCursor(std::string_view bytes) noexcept
      : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}

  std::size_t offset() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  bool at_end() const noexcept { return pos_ == bytes_.size(); }

  // True when `count` elements of `element_size` bytes each fit in what is
  // left (no overflow).
  bool fits(std::uint64_t count, std::uint64_t element_size = 1) const noexcept {
    if (element_size == 0) return true;
    return count <= remaining() / element_size;
  }

  std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t n) noexcept {
    if (n > remaining()) return std::nullopt;
    auto out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  std::optional<std::string_view> text(std::uint64_t n) noexcept {
    auto b = bytes(n);
    if (!b) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
  }
  bool skip(std::uint64_t n) noexcept { return bytes(n).has_value(); }

  // Little-endian integers, read with memcpy (no alignment assumed).
  template <typename T>
  std::optional<T> le() noexcept {
    static_assert(std::numeric_limits<T>::is_integer);
    if (remaining() < sizeof(T)) return std::nullopt;
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(bytes_[pos_ + i]) << (8 * i));
    }
    pos_ += sizeof(T);
    return static_cast<T>(v);
  }
  std::optional<std::uint8_t> u8() noexcept { return le<std::uint8_t>(); }
  std::optional<std::uint16_t> u16() noexcept { return le<std::uint16_t>(); }
  std::optional<std::uint32_t> u32() noexcept { return le<std::uint32_t>(); }
  std::optional<std::uint64_t> u64() noexcept { return le<std::uint64_t>(); }
  std::optional<std::int32_t> i32() noexcept { return le<std::int32_t>(); }
  std::optional<std::int64_t> i64() noexcept { return le<std::int64_t>(); }
  std::optional<float> f32() noexcept {
    auto v = u32();
    if (!v) return std::nullopt;
    float f;
    std::memcpy(&f, &*v, sizeof f);
    return f;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Unaligned little-endian load from a byte pointer (for mapped files whose
// bounds were checked up front).
template <typename T>
inline T load_le(const std::uint8_t* p) noexcept {
  std::make_unsigned_t<T> v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // One unaligned load; the byte loop below is not always fused into one.
    std::memcpy(&v, p, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i);
  }
  return static_cast<T>(v);
}

// Little-endian writers for the matching binary writers.
template <typename T, typename Out>
inline void put_le(Out& out, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<typename Out::value_type>((v >> (8 * i)) & 0xFF));
}

// Why `read_sections` refused a file.
enum class SectionFault {
  counts,    // the table of counts is cut short
  bounds,    // a section runs past the end, or its padding is not zero
  trailing,  // bytes after the last section
};

// What a cache reader says when `read_sections` refused its file; `header`
// is the reader's own words for a header that does not read.
constexpr const char* section_fault_text(SectionFault fault, const char* header) noexcept {
  switch (fault) {
    case SectionFault::counts:
      return header;
    case SectionFault::bounds:
      return "section out of bounds";
    case SectionFault::trailing:
      return "trailing bytes";
  }
  return header;
}

// The body of a mapped cache file: N element counts (u64), then N arrays,
// each starting on an 8-byte boundary after zero padding, and nothing after
// the last. Each count is checked against the bytes left before it is used.
template <std::size_t N>
std::expected<std::array<std::span<const std::uint8_t>, N>, SectionFault> read_sections(
    ByteCursor& cursor, const std::array<std::size_t, N>& element_sizes) noexcept {
  std::array<std::uint64_t, N> counts{};
  for (auto& count : counts) {
    const auto read = cursor.u64();
    if (!read) return std::unexpected(SectionFault::counts);
    count = *read;
  }
  const auto pad = [&cursor] {
    auto padding = cursor.bytes((8 - cursor.offset() % 8) % 8);
    return padding && std::all_of(padding->begin(), padding->end(), [](std::uint8_t b) { return b == 0; });
  };
  std::array<std::span<const std::uint8_t>, N> sections;
  for (std::size_t i = 0; i < N; ++i) {
    if (!pad() || !cursor.fits(counts[i], element_sizes[i])) return std::unexpected(SectionFault::bounds);
    sections[i] = *cursor.bytes(counts[i] * element_sizes[i]);
  }
  if (!pad() || !cursor.at_end()) return std::unexpected(SectionFault::trailing);
  return sections;
}

}  // namespace vl_base
