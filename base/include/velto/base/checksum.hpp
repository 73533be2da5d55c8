#pragma once
// A fast 64-bit checksum for derived cache files that are mapped and read in
// place: four independent multiply-rotate lanes over little-endian words,
// the tail (size % 8 bytes) ignored, so writers pad to 8 bytes. It catches
// damage (a torn write, a flipped or zeroed page), not forgery: the files it
// guards are the user's own, rebuilt from their sources whenever it fails.
// And FNV-1a 64, a hash of every byte of a short text whose value never
// changes (hash tables written to files, names of files).
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "velto/base/cursor.hpp"

namespace vl_base {

inline std::uint64_t lane_checksum(std::span<const std::uint8_t> bytes) noexcept {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL,
                            0x082EFA98EC4E6C89ULL};
  const std::size_t words = bytes.size() / 8;
  std::size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      lanes[l] = std::rotl((lanes[l] ^ load_le<std::uint64_t>(&bytes[(i + l) * 8])) * kMul, 31);
    }
  }
  for (; i < words; ++i) lanes[0] = std::rotl((lanes[0] ^ load_le<std::uint64_t>(&bytes[i * 8])) * kMul, 31);
  std::uint64_t h = bytes.size();
  for (const std::uint64_t lane : lanes) {
    h = (h ^ lane) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 29;
  }
  return h;
}

constexpr std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace vl_base
