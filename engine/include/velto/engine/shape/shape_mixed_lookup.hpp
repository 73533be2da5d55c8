#pragma once
// Flat lookups of the mixed lexicon, built once from its maps so that the
// query's inner steps (a character's codes, a root child, a fragment's
// characters, whether a node is wide) are array reads instead of hash-map
// walks. They answer exactly as the maps do.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vl_engine::shape_mixed {

// Characters numbered 0, 1, 2, … through a two-level table of 256-slot
// pages, allocated only for pages that hold a character.
class CharNumbering {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

  void add(char32_t c, std::uint32_t number);
  std::uint32_t find(char32_t c) const noexcept {
    const std::size_t page = c >> 8;
    if (page >= pages_.size() || pages_[page] == kAbsent) return kAbsent;
    return slots_[pages_[page] + (c & 0xFF)];
  }

 private:
  std::vector<std::uint32_t> pages_;
  std::vector<std::uint32_t> slots_;
};

// Fragment -> characters, keyed by the fragment's bytes packed into one
// word when they fit (1 to 7 ASCII bytes), else by the text.
class FragmentTable {
 public:
  template <typename Map>
  explicit FragmentTable(const Map& map) {
    std::size_t total = 0;
    for (const auto& [fragment, characters] : map) total += characters.size();
    chars_.reserve(total);
    std::size_t capacity = 16;
    while (capacity < map.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    for (const auto& [fragment, characters] : map) {
      const Range range{static_cast<std::uint32_t>(chars_.size()), static_cast<std::uint32_t>(characters.size())};
      chars_.insert(chars_.end(), characters.begin(), characters.end());
      if (const std::uint64_t key = pack(fragment); key != 0) {
        std::size_t at = slot_of(key);
        while (slots_[at].key != 0) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = Slot{key, range};
      } else {
        others_.emplace(fragment, range);
      }
    }
  }
  FragmentTable() : slots_(16) {}

  // The characters of the fragment; none (a null data pointer) when absent.
  std::span<const char32_t> find(std::string_view fragment) const {
    if (const std::uint64_t key = pack(fragment); key != 0) {
      for (std::size_t at = slot_of(key);; at = (at + 1) & (slots_.size() - 1)) {
        const Slot& s = slots_[at];
        if (s.key == key) return span_of(s.range);
        if (s.key == 0) return {};
      }
    }
    if (others_.empty()) return {};
    const auto it = others_.find(std::string(fragment));
    return it == others_.end() ? std::span<const char32_t>{} : span_of(it->second);
  }

 private:
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
  };
  struct Slot {
    std::uint64_t key = 0;
    Range range;
  };

  // Length in the top byte, the bytes below it; 0 when it does not fit.
  static std::uint64_t pack(std::string_view fragment) noexcept {
    if (fragment.empty() || fragment.size() > 7) return 0;
    std::uint64_t key = std::uint64_t{fragment.size()} << 56;
    for (std::size_t i = 0; i < fragment.size(); ++i) {
      const auto b = static_cast<unsigned char>(fragment[i]);
      if (b >= 0x80) return 0;
      key |= std::uint64_t{b} << (8 * i);
    }
    return key;
  }
  std::size_t slot_of(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & (slots_.size() - 1);
  }
  std::span<const char32_t> span_of(Range r) const noexcept {
    // A present empty list still answers with a non-null pointer.
    static constexpr char32_t kEmpty = 0;
    return r.size == 0 ? std::span<const char32_t>(&kEmpty, 0) : std::span<const char32_t>(chars_.data() + r.begin, r.size);
  }

  std::vector<Slot> slots_;
  std::unordered_map<std::string, Range> others_;
  std::vector<char32_t> chars_;
};

// One full code of a character, held in FlatLookups::code_text.
struct CodeRef {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool ascii = true;
};

struct FlatLookups {
  CharNumbering numbers;
  // Per character number: its codes are code_refs[code_begin[n], code_begin[n + 1]).
  std::vector<std::uint32_t> code_begin{0};
  std::vector<CodeRef> code_refs;
  std::string code_text;
  // Per character number: the root's child with that character, or kNone.
  std::vector<std::uint32_t> root_child;
  // A bit per node: set for the nodes with a sorted child list.
  std::vector<std::uint64_t> wide_bits;
  FragmentTable tokens;
  FragmentTable complete;
  // Per first byte: the (two-byte fragment, character) pairs it leads; none
  // (kNoCost) for a byte that leads no two-byte fragment.
  static constexpr std::size_t kNoCost = static_cast<std::size_t>(-1);
  std::array<std::size_t, 256> partial_cost{};

  std::string_view text(const CodeRef& code) const noexcept {
    return std::string_view(code_text).substr(code.offset, code.length);
  }
  // The full codes of a character, in the order of its list; empty for an
  // unknown character. `known` tells the two apart.
  std::span<const CodeRef> codes(char32_t c) const noexcept {
    const std::uint32_t n = numbers.find(c);
    if (n == CharNumbering::kAbsent) return {};
    return std::span<const CodeRef>(code_refs).subspan(code_begin[n], code_begin[n + 1] - code_begin[n]);
  }
  bool known(char32_t c) const noexcept { return numbers.find(c) != CharNumbering::kAbsent; }
  // The root's child with the character, or all bits set (kNone).
  std::uint32_t root(char32_t c) const noexcept {
    const std::uint32_t n = numbers.find(c);
    return n == CharNumbering::kAbsent ? CharNumbering::kAbsent : root_child[n];
  }
  // full_count (shape_mixed.hpp) over these codes.
  std::optional<std::uint64_t> full_count(std::string_view input, std::string_view word) const;
  bool wide(std::uint32_t node) const noexcept {
    return node / 64 < wide_bits.size() && ((wide_bits[node / 64] >> (node % 64)) & 1) != 0;
  }
};

}  // namespace vl_engine::shape_mixed
