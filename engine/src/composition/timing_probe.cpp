/*
 * Keeps a list of labelled counts and durations for each thread, so recording needs no lock. Both
 * recording calls find the label's entry by a linear search, or append a new one, and then add to
 * it without wrapping. add checks the flag itself, while record_duration does not, so its caller
 * decides whether to record.
 */
#include "velto/engine/timing_probe.hpp"

#include <limits>

namespace vl_engine::probe {

namespace {

// Created empty at the thread's first recording; lives until the thread ends.
thread_local std::vector<Entry> ENTRIES;

// The reference holds only until the next new label, since emplace_back may reallocate the vector.
Entry& entry_for(std::string_view label) {
  for (Entry& entry : ENTRIES) {
    if (entry.label == label) return entry;
  }
  return ENTRIES.emplace_back(Entry{label, 0, std::chrono::nanoseconds{0}});
}

// Totals and counts saturate instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  // Compares b with the room left above a, because a + b could already have wrapped: with a at max
  // - 1 and b = 2, only 1 is left, so the result is max.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::chrono::nanoseconds saturating_add(std::chrono::nanoseconds a, std::chrono::nanoseconds b) noexcept {
  using Rep = std::chrono::nanoseconds::rep;
  // The sign test comes first, as max - b would itself overflow for a negative b.
  if (b.count() > 0 && a.count() > std::numeric_limits<Rep>::max() - b.count()) {
    return std::chrono::nanoseconds{std::numeric_limits<Rep>::max()};
  }
  return a + b;
}

}  // namespace

const std::vector<Entry>& entries() noexcept { return ENTRIES; }

void record_duration(std::string_view label, std::chrono::nanoseconds elapsed) {
  Entry& entry = entry_for(label);
  entry.count = saturating_add(entry.count, 1);
  entry.total = saturating_add(entry.total, elapsed);
}

void add(std::string_view label, std::uint64_t amount) {
  if (!ENABLED) return;
  Entry& entry = entry_for(label);
  entry.count = saturating_add(entry.count, amount);
}

}  // namespace vl_engine::probe
