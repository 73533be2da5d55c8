#pragma once
// Per word of a shape sentence's prefix scans, the fewest code letters by
// which one of its scanned codes runs past the typed code. Filled with a
// hundred words or so at the third and fourth letters of every input: open
// addressing over one array (as the text sets), the words' bytes in one
// buffer, so that filling it costs two allocations rather than one per word.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/engine/text_set.hpp"

namespace vl_engine::session {

class ArcMap {
 public:
  ArcMap() = default;
  ArcMap(std::initializer_list<std::pair<std::string_view, std::size_t>> arcs) {
    for (const auto& [word, letters] : arcs) note(word, letters);
  }

  // Notes `letters` for `word`, keeping the fewest noted for it.
  void note(std::string_view word, std::size_t letters) {
    if ((size_ + 1) * 4 > slots_.size() * 3) text_table::grow(slots_, 128);
    const std::uint64_t tag = text_table::tag_of(word);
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
    const Slot& slot = slots_[find_slot(text_table::tag_of(word), word)];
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

  std::size_t find_slot(std::uint64_t tag, std::string_view word) const noexcept {
    return text_table::find(slots_, tag, word,
                            [this](const Slot& slot) { return std::string_view(bytes_).substr(slot.at, slot.length); });
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::string bytes_;
};

}  // namespace vl_engine::session
