#pragma once
// Sets of texts for de-duplicating candidate lists. Open addressing over one
// array that keeps its capacity, so that filling one again on every key
// allocates nothing once it has grown to the lists' size (a node-based set
// allocates once per text). TextSet borrows its texts; CopiedTextSet keeps
// their bytes, for texts that move while the set lives (the candidates of a
// list that grows: a short string's bytes move with it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto/engine/shape/fast_hash.hpp"

namespace vl_engine {

// The pieces of an open-addressing table of texts: slots that carry a tag
// (the text's hash with its low bit set; 0 marks a free slot) and find their
// text through `text_of`. The array is never full, so a probe ends.
namespace text_table {

// The engine's fast hash, its high half folded in: the slot comes from the
// low bits, which a multiply alone mixes poorly.
inline std::uint64_t tag_of(std::string_view text) noexcept {
  const std::uint64_t hash = fast_hash::hash_bytes(text);
  return (hash ^ (hash >> 32)) | 1;
}

// The slot holding `text`, else the free slot where it would go.
template <typename Slot, typename TextOf>
std::size_t find(const std::vector<Slot>& slots, std::uint64_t tag, std::string_view text, TextOf&& text_of) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = (tag >> 1) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.tag == 0 || (slot.tag == tag && text_of(slot) == text)) return i;
  }
}

// Doubles the array (`first` slots when empty). Slots move by their tags
// alone: the texts held are distinct.
template <typename Slot>
void grow(std::vector<Slot>& slots, std::size_t first) {
  std::vector<Slot> old(slots.empty() ? first : slots.size() * 2);
  old.swap(slots);
  const std::size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.tag == 0) continue;
    std::size_t i = (slot.tag >> 1) & mask;
    while (slots[i].tag != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
}

}  // namespace text_table

template <bool kCopies>
class BasicTextSet {
 public:
  // Forgets every text; the capacity stays.
  void clear() noexcept {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
    bytes_.clear();
  }

  // Adds `text` (borrowed by a TextSet: it must outlive its stay in the
  // set); false when an equal text is already in.
  bool insert(std::string_view text) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t tag = text_table::tag_of(text);
    Slot& slot = slots_[find(tag, text)];
    if (slot.tag != 0) return false;
    slot.tag = tag;
    slot.size = text.size();
    if constexpr (kCopies) {
      slot.at = bytes_.size();
      bytes_.append(text);
    } else {
      slot.at = reinterpret_cast<std::uintptr_t>(text.data());
    }
    ++size_;
    return true;
  }

  bool contains(std::string_view text) const noexcept {
    if (size_ == 0) return false;
    return slots_[find(text_table::tag_of(text), text)].tag != 0;
  }

  std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    std::uint64_t tag = 0;  // the hash with its low bit set; 0 marks a free slot
    std::uintptr_t at = 0;  // the text's address, or its offset in bytes_
    std::size_t size = 0;
  };

  std::string_view text_of(const Slot& slot) const noexcept {
    if constexpr (kCopies) {
      return {bytes_.data() + slot.at, slot.size};
    } else {
      return {reinterpret_cast<const char*>(slot.at), slot.size};
    }
  }

  std::size_t find(std::uint64_t tag, std::string_view text) const noexcept {
    return text_table::find(slots_, tag, text, [this](const Slot& slot) { return text_of(slot); });
  }

  void grow() { text_table::grow(slots_, 64); }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::string bytes_;  // a CopiedTextSet's texts, one after another
};

using TextSet = BasicTextSet<false>;
using CopiedTextSet = BasicTextSet<true>;

}  // namespace vl_engine
