#pragma once
// Checks of the array layouts behind `ListMap` and `TextMap` as read from a
// mapped file, before anything reads through them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "velto/base/utf8.hpp"

namespace vl_base {

// `count` nondecreasing positions from 0 to `end`.
inline bool sound_bounds(std::span<const std::uint32_t> bounds, std::size_t count, std::size_t end) noexcept {
  return bounds.size() == count && !bounds.empty() && bounds.front() == 0 && bounds.back() == end &&
         std::is_sorted(bounds.begin(), bounds.end());
}

// Strictly increasing keys, each with its run of `values` between two starts.
template <typename K, typename T>
bool sound_list_map(std::span<const K> keys, std::span<const std::uint32_t> starts, std::span<const T> values) noexcept {
  return sound_bounds(starts, keys.size() + 1, values.size()) &&
         std::adjacent_find(keys.begin(), keys.end(), [](K a, K b) { return a >= b; }) == keys.end();
}

// The texts between sound bounds (sound_bounds, none past the bytes) each
// valid UTF-8: the bytes are, checked in one pass, and no bound cuts a
// character (none points at a continuation byte).
inline bool utf8_between_bounds(std::string_view bytes, std::span<const std::uint32_t> bounds) noexcept {
  if (!is_valid_utf8(bytes)) return false;
  bool cut = false;
  for (std::uint32_t at : bounds) {
    const auto byte = static_cast<unsigned char>(at < bytes.size() ? bytes[at] : 0);
    cut |= (byte & 0xC0) == 0x80;
  }
  return !cut;
}

// `count` texts one after another in `bytes`, between `count` + 1 bounds
// (sound_bounds), each valid UTF-8 (utf8_between_bounds).
inline bool sound_texts(std::string_view bytes, std::span<const std::uint32_t> bounds, std::size_t count) noexcept {
  return sound_bounds(bounds, count + 1, bytes.size()) && utf8_between_bounds(bytes, bounds);
}

}  // namespace vl_base
