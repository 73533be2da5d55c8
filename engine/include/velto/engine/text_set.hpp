#pragma once
// A set of borrowed texts for de-duplicating candidate lists. Open
// addressing over one array that keeps its capacity, so that filling it
// again on every key allocates nothing once it has grown to the lists' size
// (a node-based set allocates once per text).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vl_engine {

class TextSet {
 public:
  // Forgets every text; the capacity stays.
  void clear() noexcept {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

  // Adds `text` (borrowed: it must outlive its stay in the set); false when
  // an equal text is already in.
  bool insert(std::string_view text) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t tag = tag_of(text);
    Slot& slot = slots_[find(slots_, tag, text)];
    if (slot.tag != 0) return false;
    slot = Slot{tag, text};
    ++size_;
    return true;
  }

  bool contains(std::string_view text) const noexcept {
    if (size_ == 0) return false;
    return slots_[find(slots_, tag_of(text), text)].tag != 0;
  }

  std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    std::uint64_t tag = 0;  // the hash with its low bit set; 0 marks a free slot
    std::string_view text;
  };

  static std::uint64_t tag_of(std::string_view text) noexcept { return std::hash<std::string_view>{}(text) | 1; }

  // The slot holding `text`, else the free slot where it would go. The
  // array is never full, so the probe ends.
  static std::size_t find(const std::vector<Slot>& slots, std::uint64_t tag, std::string_view text) noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = (tag >> 1) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.tag == 0 || (slot.tag == tag && slot.text == text)) return i;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.tag != 0) slots_[find(slots_, slot.tag, slot.text)] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace vl_engine
