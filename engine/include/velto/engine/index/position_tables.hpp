#pragma once
// Tables with an entry per position of a typed input, grown as the input
// grows by a key at a time.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace vl_engine::index {

// Up to this many positions a table grows as any vector does: short
// inputs, the usual ones, keep their small tables among the heap's blocks
// instead of a mapping of their own with at least a page resident.
inline constexpr std::size_t kSmallPositions = 64;
// Positions a longer table reserves at once: address space only, since a
// page becomes resident when its first entry is written.
inline constexpr std::size_t kReservedPositions = 4096;

// Resizes `table` to `size` entries; past kSmallPositions, reserving ahead
// for kReservedPositions (past that, for twice what it held). A
// reallocation moves every entry into fresh pages, all inside the key that
// crossed the capacity; on some virtual machines each fresh page costs tens
// of microseconds, so a long input met hundreds of them in a single key.
template <typename T>
void resize_positions(std::vector<T>& table, std::size_t size) {
  if (size > table.capacity() && size > kSmallPositions) {
    table.reserve(std::max({size, table.capacity() * 2, kReservedPositions}));
  }
  table.resize(size);
}

// Entries past an input's end that a table extended to it keeps.
inline constexpr std::size_t kSparePositions = 16;

// Makes `table` hold at least `size` entries, for tables read only up to
// `size`: up to kSparePositions entries past it keep what they allocated,
// for the next longer input. Resizing to each input's length freed and
// built them again whenever a table moved between inputs a few letters apart
// (a lattice brought up to a prefix, then used for the whole input, or a
// key taken back); entries further out are given back, so that a long
// input's table does not stay whole while shorter inputs follow.
template <typename T>
void extend_positions(std::vector<T>& table, std::size_t size) {
  if (table.size() > size + kSparePositions) {
    table.resize(size + kSparePositions);
  } else if (table.size() < size) {
    resize_positions(table, size);
  }
}

// The positions [from, to) of a table that may hold anything: a search
// over a long input takes up only the positions near its end, and clearing
// those alone for the next key keeps a key's cost from growing with the
// input. Empty when from == to.
struct TouchedPositions {
  std::size_t from = 0;
  std::size_t to = 0;
  void note(std::size_t position) noexcept {
    if (from >= to) {
      from = position;
      to = position + 1;
    } else {
      from = std::min(from, position);
      to = std::max(to, position + 1);
    }
  }
  // What stays after the positions from `end` on were cleared.
  void cut(std::size_t end) noexcept {
    to = std::min(to, end);
    if (from >= to) from = to = 0;
  }
};

}  // namespace vl_engine::index
