// Building the mixed lexicon's flat lookups from its maps, and the fields
// derived from them.
#include <algorithm>
#include <span>
#include <utility>

#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed {

// Turns the lexicon's maps into dense arrays that are cheap to read while typing. Each character
// gets a small consecutive number through a two-level table of 256-slot pages, and that number
// indexes the code ranges and root children. Wide child lists and partial fragments become sorted
// keys with start offsets into one shared array. The derived fields are computed last, because
// they read the finished arrays.
void CharNumbering::add(char32_t c, std::uint32_t number) {
  const std::size_t page = c >> 8;
  if (page >= pages_.size()) {
    const std::size_t old = pages_.size();
    pages_.resize(page + 1);
    // 0 is a real offset, that of the first block in slots_, so pages not yet used must hold
    // kAbsent instead.
    for (std::size_t i = old; i < pages_.size(); ++i) pages_[i] = kAbsent;
  }
  if (pages_[page] == kAbsent) {
    pages_[page] = static_cast<std::uint32_t>(slots_.size());
    const std::size_t old = slots_.size();
    slots_.resize(old + 256);
    for (std::size_t i = old; i < slots_.size(); ++i) slots_[i] = kAbsent;
  }
  // The high bits choose the block and the low byte the slot: U+4E2D lands in page 0x4E, slot
  // 0x2D.
  slots_[pages_[page] + (c & 0xFF)] = number;
}

static_assert(CharNumbering::kAbsent == kNone);

void FlatLookups::derive(std::size_t root_children) {
  partial_cost.fill(kNoCost);
  for (const auto& [first, fragments] : partial) {
    std::size_t sum = 0;
    for (const TwoLetters& f : fragments) sum += tokens.find(std::string_view(f.data(), f.size())).size();
    partial_cost[first] = sum;
  }
  root_count = root_children;
  // One pass over the codes, without a branch per code but for empty ones:
  // a table's characters are many, and a reopen pays for this pass. It
  // also finds the longest code.
  longest_code = 0;
  const std::span<const std::uint32_t> begins = std::as_const(code_begin).span();
  const std::span<const CodeRef> refs = std::as_const(code_refs).span();
  const std::span<const char> texts = std::as_const(code_text).span();
  // begins holds one entry more than there are characters; the empty case is split off because 0 -
  // 1 would wrap around.
  const std::size_t characters = begins.empty() ? 0 : begins.size() - 1;
  first_bytes.clear();
  first_bytes.reserve(characters);
  const CodeRef* ref = refs.data();
  const CodeRef* const last = refs.data() + refs.size();
  for (std::size_t n = 0; n < characters; ++n) {
    std::uint32_t mask = 0;
    // ref is not reset between characters: the ranges lie end to end, so each starts where the
    // previous one stopped.
    for (const CodeRef* end = refs.data() + begins[n + 1]; ref < end; ++ref) {
      longest_code = std::max<std::size_t>(longest_code, ref->length);
      if (ref->length == 0) continue;  // begins with nothing, and has no byte to read
      const std::uint32_t counted = ref->ascii != 0 ? 1 : 0;
      // Only the low five bits of the first byte pick the bit, so 'a' (0x61) and 'A' (0x41) both
      // set bit 1. A set bit is therefore only a hint, while a clear one rules out ASCII codes
      // with that first byte. Codes that are not ASCII shift in a 0.
      mask |= counted << (static_cast<unsigned char>(texts[ref->offset]) & 31);
    }
    first_bytes.push_back(mask);
  }
  for (; ref < last; ++ref) longest_code = std::max<std::size_t>(longest_code, ref->length);
  if (refs.empty()) longest_code = 4;
}

FlatLookups flat_lookups(const FullCodes& full, const RootMap& roots, const WideLists& wide, const CodeTokens& tokens,
                         const CodeTokens& complete, const PartialLists& partial, std::size_t node_count) {
  FlatLookups out;
  out.tokens = FragmentTable(tokens);
  out.complete = FragmentTable(complete);
  std::size_t code_count = 0;
  std::size_t code_bytes = 0;
  for (const auto& [c, codes] : full) {
    code_count += codes.size();
    for (const std::string& code : codes) code_bytes += code.size();
  }
  std::vector<std::uint32_t> code_begin{0};
  std::vector<std::uint32_t> root_child;
  std::vector<CodeRef> code_refs;
  std::vector<char> code_text;
  code_begin.reserve(full.size() + 1);
  root_child.reserve(full.size());
  code_refs.reserve(code_count);
  code_text.reserve(code_bytes);
  std::uint32_t next = 0;
  const auto number = [&](char32_t c) {
    std::uint32_t n = out.numbers.find(c);
    if (n == CharNumbering::kAbsent) {
      n = next++;
      out.numbers.add(c, n);
      // A new character starts with an empty range and no child, which keeps code_begin one longer
      // than root_child.
      code_begin.push_back(code_begin.back());
      root_child.push_back(kNone);
    }
    return n;
  };
  for (const auto& [c, codes] : full) {
    number(c);
    for (const std::string& code : codes) {
      const bool ascii = std::all_of(code.begin(), code.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
      // The offset is the text size before the code is appended, so this must come before the
      // insert.
      code_refs.push_back(CodeRef{static_cast<std::uint32_t>(code_text.size()), static_cast<std::uint32_t>(code.size()),
                                  ascii ? 1u : 0u});
      code_text.insert(code_text.end(), code.begin(), code.end());
    }
    // Closes the range of the character just numbered, the last one: two codes and then three give
    // 0, 2, 5.
    code_begin.back() = static_cast<std::uint32_t>(code_refs.size());
  }
  // A root character without codes (never in a checked lexicon) still finds
  // its child, as the root map does.
  for (const auto& [c, child] : roots) root_child[number(c)] = child;
  out.code_begin = std::move(code_begin);
  out.code_refs = std::move(code_refs);
  out.code_text = std::move(code_text);
  out.root_child = std::move(root_child);

  std::vector<std::uint64_t> wide_bits((node_count + 63) / 64, 0);
  std::vector<std::uint32_t> wide_keys;
  for (const auto& [node, list] : wide) {
    // A node past node_count has no bit in wide_bits, and setting one could write past its end.
    if (node >= node_count) continue;
    // Node 70 is bit 6 of word 1.
    wide_bits[node / 64] |= std::uint64_t{1} << (node % 64);
    wide_keys.push_back(node);
  }
  std::sort(wide_keys.begin(), wide_keys.end());
  std::vector<std::uint32_t> wide_starts{0};
  std::vector<ChildRef> wide_children;
  for (std::uint32_t node : wide_keys) {
    // ShapeMixedLexicon::child searches these lists by bisection, so each source list must run in
    // ascending character order.
    for (const auto& [c, child] : wide.at(node)) wide_children.push_back(ChildRef{c, child});
    wide_starts.push_back(static_cast<std::uint32_t>(wide_children.size()));
  }
  out.wide_bits = std::move(wide_bits);
  out.wide_lists = ListMap<std::uint32_t, ChildRef>(std::move(wide_keys), std::move(wide_starts), std::move(wide_children));

  std::vector<std::uint8_t> partial_keys;
  for (const auto& [first, list] : partial) partial_keys.push_back(first);
  std::sort(partial_keys.begin(), partial_keys.end());
  std::vector<std::uint32_t> partial_starts{0};
  std::vector<TwoLetters> fragments;
  for (std::uint8_t first : partial_keys) {
    for (const std::string& f : partial.at(first)) {
      // TwoLetters holds exactly two bytes, so fragments of other lengths are dropped; their key
      // stays, if need be with an empty list.
      if (f.size() == 2) fragments.push_back(TwoLetters{f[0], f[1]});
    }
    partial_starts.push_back(static_cast<std::uint32_t>(fragments.size()));
  }
  out.partial = ListMap<std::uint8_t, TwoLetters>(std::move(partial_keys), std::move(partial_starts), std::move(fragments));
  // Needs tokens, partial and the code arrays in place, so it runs after all of them are moved in.
  out.derive(roots.size());
  return out;
}

}  // namespace vl_engine::shape_mixed
