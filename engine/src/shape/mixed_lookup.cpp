// Building the mixed lexicon's flat lookups from its maps.
#include <algorithm>

#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed {

void CharNumbering::add(char32_t c, std::uint32_t number) {
  const std::size_t page = c >> 8;
  if (page >= pages_.size()) pages_.resize(page + 1, kAbsent);
  if (pages_[page] == kAbsent) {
    pages_[page] = static_cast<std::uint32_t>(slots_.size());
    slots_.resize(slots_.size() + 256, kAbsent);
  }
  slots_[pages_[page] + (c & 0xFF)] = number;
}

static_assert(CharNumbering::kAbsent == kNone);

FlatLookups flat_lookups(const FullCodes& full, const RootMap& roots, const WideLists& wide, const CodeTokens& tokens,
                         const CodeTokens& complete, const PartialCosts& partial_costs, std::size_t node_count) {
  FlatLookups out;
  out.tokens = FragmentTable(tokens);
  out.complete = FragmentTable(complete);
  std::size_t code_count = 0;
  std::size_t code_bytes = 0;
  for (const auto& [c, codes] : full) {
    code_count += codes.size();
    for (const std::string& code : codes) code_bytes += code.size();
  }
  out.code_begin.reserve(full.size() + 1);
  out.root_child.reserve(full.size());
  out.code_refs.reserve(code_count);
  out.code_text.reserve(code_bytes);
  std::uint32_t next = 0;
  const auto number = [&](char32_t c) {
    std::uint32_t n = out.numbers.find(c);
    if (n == CharNumbering::kAbsent) {
      n = next++;
      out.numbers.add(c, n);
      out.code_begin.push_back(out.code_begin.back());
      out.root_child.push_back(kNone);
    }
    return n;
  };
  for (const auto& [c, codes] : full) {
    number(c);
    for (const std::string& code : codes) {
      const bool ascii = std::all_of(code.begin(), code.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
      out.code_refs.push_back(CodeRef{static_cast<std::uint32_t>(out.code_text.size()),
                                      static_cast<std::uint32_t>(code.size()), ascii});
      out.code_text += code;
    }
    out.code_begin.back() = static_cast<std::uint32_t>(out.code_refs.size());
  }
  // A root character without codes (never in a checked lexicon) still finds
  // its child, as the root map does.
  for (const auto& [c, child] : roots) out.root_child[number(c)] = child;
  out.wide_bits.assign((node_count + 63) / 64, 0);
  for (const auto& [node, list] : wide) {
    if (node < node_count) out.wide_bits[node / 64] |= std::uint64_t{1} << (node % 64);
  }
  out.partial_cost.fill(FlatLookups::kNoCost);
  for (const auto& [first, cost] : partial_costs) out.partial_cost[first] = cost;
  return out;
}

}  // namespace vl_engine::shape_mixed
