#pragma once
// The engine's fast 64-bit hasher without a seed, for hash tables whose keys
// come from the system's own tables (never from an adversary): words and
// codes of the shape sentence derivation, characters of per-character
// tables. The derivation also picks shards and slots from it, so the value
// of a text is fixed: state 0, then per 8-, 4- and 1-byte little-endian
// step state = (rotl(state, 5) ^ step) * 0x517cc1b727220a95.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace vl_engine::fast_hash {

class FxHasher {
 public:
  static constexpr std::uint64_t kMultiplier = 0x517cc1b727220a95ULL;

  constexpr void add(std::uint64_t word) noexcept { state_ = (std::rotl(state_, 5) ^ word) * kMultiplier; }

  void write(std::string_view bytes) noexcept {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      add(little_endian(word));
      p += 8;
      left -= 8;
    }
    if (left >= 4) {
      std::uint32_t word;
      std::memcpy(&word, p, 4);
      add(little_endian(word));
      p += 4;
      left -= 4;
    }
    for (; left > 0; --left, ++p) add(static_cast<unsigned char>(*p));
  }

  constexpr std::uint64_t finish() const noexcept { return state_; }

 private:
  template <typename U>
  static constexpr U little_endian(U v) noexcept {
    if constexpr (std::endian::native == std::endian::big) return std::byteswap(v);
    return v;
  }
  std::uint64_t state_ = 0;
};

// The hash of a text's bytes alone (no length, no terminator).
inline std::uint64_t hash_bytes(std::string_view bytes) noexcept {
  FxHasher h;
  h.write(bytes);
  return h.finish();
}

// Hash functor for unordered containers keyed by characters, texts or pairs
// of texts.
struct FxHash {
  using is_transparent = void;
  std::size_t operator()(char32_t c) const noexcept {
    FxHasher h;
    h.add(static_cast<std::uint32_t>(c));
    return static_cast<std::size_t>(h.finish());
  }
  std::size_t operator()(std::string_view text) const noexcept { return static_cast<std::size_t>(hash_bytes(text)); }
  std::size_t operator()(const std::string& text) const noexcept { return (*this)(std::string_view(text)); }
  template <typename A, typename B>
  std::size_t operator()(const std::pair<A, B>& pair) const noexcept {
    // A 0xFF byte never occurs in UTF-8, so it keeps ("ab", "c") apart from
    // ("a", "bc").
    FxHasher h;
    h.write(std::string_view(pair.first));
    h.add(0xFF);
    h.write(std::string_view(pair.second));
    return static_cast<std::size_t>(h.finish());
  }
};

}  // namespace vl_engine::fast_hash
