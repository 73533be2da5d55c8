#pragma once
// Per word of a shape sentence's prefix scans, the fewest code letters by
// which one of its scanned codes runs past the typed code. Filled with a
// hundred words or so at the third and fourth letters of every input: open
// addressing over one array, the words' bytes in one buffer, so that filling
// it costs two allocations rather than one per word.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/engine/shape/fast_hash.hpp"

namespace vl_engine::session {

class ArcMap {
 public:
  ArcMap() = default;
  ArcMap(std::initializer_list<std::pair<std::string_view, std::size_t>> arcs) {
    for (const auto& [word, letters] : arcs) note(word, letters);
  }

  // Notes `letters` for `word`, keeping the fewest noted for it.
  void note(std::string_view word, std::size_t letters) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t tag = tag_of(word);
    Slot& slot = slots_[find_slot(tag, word)];
    if (slot.tag != 0) {
      slot.letters = std::min(slot.letters, letters);
      return;
    }
    slot = {tag, bytes_.size(), word.size(), letters};
    bytes_.append(word);
    ++size_;
  }

  // The letters noted for `word`, or null.
  const std::size_t* find(std::string_view word) const noexcept {
    if (size_ == 0) return nullptr;
    const Slot& slot = slots_[find_slot(tag_of(word), word)];
    return slot.tag != 0 ? &slot.letters : nullptr;
  }
  bool contains(std::string_view word) const noexcept { return find(word) != nullptr; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    std::uint64_t tag = 0;  // the hash with its low bit set; 0 marks a free slot
    std::size_t at = 0;     // the word's offset in bytes_
    std::size_t length = 0;
    std::size_t letters = 0;
  };

  static std::uint64_t tag_of(std::string_view word) noexcept {
    const std::uint64_t hash = fast_hash::hash_bytes(word);
    return (hash ^ (hash >> 32)) | 1;
  }

  // The slot holding `word`, else the free slot where it would go. The
  // array is never full, so the probe ends.
  std::size_t find_slot(std::uint64_t tag, std::string_view word) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (tag >> 1) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.tag == 0 || (slot.tag == tag && std::string_view(bytes_).substr(slot.at, slot.length) == word)) {
        return i;
      }
    }
  }

  // Slots move by their tags alone: the words held are distinct.
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 128 : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.tag == 0) continue;
      std::size_t i = (slot.tag >> 1) & mask;
      while (slots_[i].tag != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::string bytes_;
};

}  // namespace vl_engine::session
