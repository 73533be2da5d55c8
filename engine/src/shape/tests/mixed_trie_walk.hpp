#pragma once
// Checks the invariants of a built trie by walking it from the root.
#include <span>
#include <vector>

#include "velto/engine/shape/shape_mixed.hpp"

namespace mixed_trie_walk {

// Every node reached exactly once; a child numbered above its parent and a
// sibling below its node; children chained in descending character order;
// entries below the row count; the root without sibling or entry.
inline bool invariants_hold(std::span<const vl_engine::shape_mixed::Node> nodes, std::size_t rows) {
  using vl_engine::shape_mixed::kNone;
  if (nodes.empty() || nodes[0].ch != 0 || nodes[0].sibling != kNone || nodes[0].entry != kNone) return false;
  std::vector<bool> seen(nodes.size(), false);
  std::vector<std::uint32_t> stack{0};
  seen[0] = true;
  while (!stack.empty()) {
    const std::uint32_t parent = stack.back();
    stack.pop_back();
    char32_t previous = 0;
    bool first = true;
    for (std::uint32_t c = nodes[parent].child; c != kNone; c = nodes[c].sibling) {
      if (c >= nodes.size() || c <= parent || seen[c]) return false;
      if (nodes[c].sibling != kNone && nodes[c].sibling >= c) return false;
      if (!first && nodes[c].ch >= previous) return false;
      if (nodes[c].entry != kNone && nodes[c].entry >= rows) return false;
      seen[c] = true;
      previous = nodes[c].ch;
      first = false;
      stack.push_back(c);
    }
  }
  for (bool s : seen) {
    if (!s) return false;
  }
  return true;
}

}  // namespace mixed_trie_walk
