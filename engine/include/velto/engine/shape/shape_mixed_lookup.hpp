#pragma once
// The mixed lexicon's tables in flat form: every lookup of the query's inner
// steps (a character's codes, a root child, a fragment's characters, a wide
// node's sorted children, the two-letter fragments of a first byte) is an
// array read. Each table is a set of plain arrays, so that a lexicon's cache
// file can hold them as they lie in memory and a session reads them in place
// (see shape_mixed_file.hpp); built ones own their arrays.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/base/stored_array.hpp"

namespace vl_engine::shape_mixed {

using vl_base::ListMap;
using vl_base::StoredArray;

// Characters numbered 0, 1, 2, … through a two-level table of 256-slot
// pages, allocated only for pages that hold a character.
class CharNumbering {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

  CharNumbering() = default;
  // `pages` holds kAbsent or the start of a page in `slots`.
  CharNumbering(StoredArray<std::uint32_t> pages, StoredArray<std::uint32_t> slots) noexcept
      : pages_(std::move(pages)), slots_(std::move(slots)) {}

  void add(char32_t c, std::uint32_t number);
  std::uint32_t find(char32_t c) const noexcept {
    const std::size_t page = c >> 8;
    if (page >= pages_.size() || pages_[page] == kAbsent) return kAbsent;
    return slots_[pages_[page] + (c & 0xFF)];
  }
  const StoredArray<std::uint32_t>& pages() const noexcept { return pages_; }
  const StoredArray<std::uint32_t>& slots() const noexcept { return slots_; }
  bool operator==(const CharNumbering&) const = default;

 private:
  StoredArray<std::uint32_t> pages_;
  StoredArray<std::uint32_t> slots_;
};

// Fragment -> characters, keyed by the fragment's bytes packed into one
// word when they fit (1 to 7 ASCII bytes, open addressing), else by the
// text (a sorted list searched by halving).
class FragmentTable {
 public:
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
    bool operator==(const Range&) const = default;
  };
  struct Slot {
    std::uint64_t key = 0;
    Range range;
    bool operator==(const Slot&) const = default;
  };
  // The arrays of a table: `slots` a power of two of at least 16 with one
  // empty slot or more; `other_bounds` the n + 1 bounds of the n unpacked
  // fragments in `other_bytes`, ascending, with their ranges in
  // `other_ranges`; every range inside `chars`.
  struct Parts {
    StoredArray<Slot> slots;
    StoredArray<char32_t> chars;
    StoredArray<char> other_bytes;
    StoredArray<std::uint32_t> other_bounds{0};
    StoredArray<Range> other_ranges;
  };

  template <typename Map>
  explicit FragmentTable(const Map& map) {
    std::size_t total = 0;
    for (const auto& [fragment, characters] : map) total += characters.size();
    std::vector<char32_t> chars;
    chars.reserve(total);
    std::size_t capacity = 16;
    while (capacity < map.size() * 2) capacity *= 2;
    std::vector<Slot> slots(capacity);
    std::vector<std::pair<std::string_view, Range>> others;
    for (const auto& [fragment, characters] : map) {
      const Range range{static_cast<std::uint32_t>(chars.size()), static_cast<std::uint32_t>(characters.size())};
      chars.insert(chars.end(), characters.begin(), characters.end());
      if (const std::uint64_t key = pack(fragment); key != 0) {
        std::size_t at = slot_of(key, slots.size());
        while (slots[at].key != 0) at = (at + 1) & (slots.size() - 1);
        slots[at] = Slot{key, range};
      } else {
        others.emplace_back(fragment, range);
      }
    }
    std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<char> other_bytes;
    std::vector<std::uint32_t> other_bounds{0};
    std::vector<Range> other_ranges;
    for (const auto& [fragment, range] : others) {
      other_bytes.insert(other_bytes.end(), fragment.begin(), fragment.end());
      other_bounds.push_back(static_cast<std::uint32_t>(other_bytes.size()));
      other_ranges.push_back(range);
    }
    parts_ = Parts{std::move(slots), std::move(chars), std::move(other_bytes), std::move(other_bounds),
                   std::move(other_ranges)};
  }
  FragmentTable() { parts_.slots = std::vector<Slot>(16); }
  explicit FragmentTable(Parts parts) noexcept : parts_(std::move(parts)) {}

  // The characters of the fragment; none (a null data pointer) when absent.
  std::span<const char32_t> find(std::string_view fragment) const noexcept {
    if (const std::uint64_t key = pack(fragment); key != 0) {
      const std::size_t mask = parts_.slots.size() - 1;
      for (std::size_t at = slot_of(key, parts_.slots.size());; at = (at + 1) & mask) {
        const Slot& s = parts_.slots[at];
        if (s.key == key) return span_of(s.range);
        if (s.key == 0) return {};
      }
    }
    std::size_t low = 0;
    std::size_t high = parts_.other_ranges.size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (other(mid) < fragment) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low == parts_.other_ranges.size() || other(low) != fragment) return {};
    return span_of(parts_.other_ranges[low]);
  }

  const Parts& parts() const noexcept { return parts_; }
  bool operator==(const FragmentTable& o) const noexcept {
    return parts_.slots == o.parts_.slots && parts_.chars == o.parts_.chars &&
           parts_.other_bytes == o.parts_.other_bytes && parts_.other_bounds == o.parts_.other_bounds &&
           parts_.other_ranges == o.parts_.other_ranges;
  }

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

 private:
  static std::size_t slot_of(std::uint64_t key, std::size_t size) noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & (size - 1);
  }
  std::string_view other(std::size_t i) const noexcept {
    return std::string_view(parts_.other_bytes.data() + parts_.other_bounds[i],
                            parts_.other_bounds[i + 1] - parts_.other_bounds[i]);
  }
  std::span<const char32_t> span_of(Range r) const noexcept {
    // A present empty list still answers with a non-null pointer.
    static constexpr char32_t kEmpty = 0;
    return r.size == 0 ? std::span<const char32_t>(&kEmpty, 0)
                       : std::span<const char32_t>(parts_.chars.data() + r.begin, r.size);
  }

  Parts parts_;
};

// One full code of a character, held in FlatLookups::code_text; `ascii` is
// 1 when every byte is ASCII (a four-byte flag, so that a record has no
// padding and lies in a file as it does in memory).
struct CodeRef {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t ascii = 1;
  bool operator==(const CodeRef&) const = default;
};
static_assert(sizeof(CodeRef) == 12);

// One entry of a wide node's child list.
struct ChildRef {
  char32_t ch = 0;
  std::uint32_t node = 0;
  bool operator==(const ChildRef&) const = default;
};
static_assert(sizeof(ChildRef) == 8);

using TwoLetters = std::array<char, 2>;

struct FlatLookups {
  CharNumbering numbers;
  // Per character number: its codes are code_refs[code_begin[n], code_begin[n + 1]).
  StoredArray<std::uint32_t> code_begin{0};
  StoredArray<CodeRef> code_refs;
  StoredArray<char> code_text;
  // Per character number: the root's child with that character, or kNone.
  StoredArray<std::uint32_t> root_child;
  // A bit per node: set for the nodes with a sorted child list, which
  // `wide_lists` holds (node -> children ascending by character).
  StoredArray<std::uint64_t> wide_bits;
  ListMap<std::uint32_t, ChildRef> wide_lists;
  FragmentTable tokens;
  FragmentTable complete;
  // Per first byte: its two-byte fragments, ascending.
  ListMap<std::uint8_t, TwoLetters> partial;
  // Derived from the tables above whenever they are made or read.
  // Per first byte: the (two-byte fragment, character) pairs it leads; none
  // (kNoCost) for a byte that leads no two-byte fragment.
  static constexpr std::size_t kNoCost = static_cast<std::size_t>(-1);
  std::array<std::size_t, 256> partial_cost{};
  std::size_t root_count = 0;
  // The longest full code in bytes; 4 without any code.
  std::size_t longest_code = 4;
  // Per character number: bit (b & 31) set for the first byte b of each of
  // its ASCII codes (each letter a bit of its own), so that a walk passes
  // over a character none of whose codes begins with the letter it reads.
  std::vector<std::uint32_t> first_bytes;

  // Fills the derived fields above from the tables and the root's chain of
  // `root_children`.
  void derive(std::size_t root_children);

  std::string_view text(const CodeRef& code) const noexcept {
    return std::string_view(code_text.data() + code.offset, code.length);
  }
  // Whether no character has codes.
  bool empty() const noexcept { return code_begin.size() <= 1; }
  std::size_t character_count() const noexcept { return code_begin.size() - 1; }
  // The full codes of a character, in the order of its list; empty for an
  // unknown character. `known` tells the two apart.
  std::span<const CodeRef> codes(char32_t c) const noexcept {
    const std::uint32_t n = numbers.find(c);
    if (n == CharNumbering::kAbsent) return {};
    return number_codes(n);
  }
  // The texts of a character's full codes.
  std::vector<std::string_view> code_texts(char32_t c) const {
    std::vector<std::string_view> out;
    code_texts(c, out);
    return out;
  }
  // The same into `out`, emptied first, whose room is kept.
  void code_texts(char32_t c, std::vector<std::string_view>& out) const {
    out.clear();
    for (const CodeRef& ref : codes(c)) out.push_back(text(ref));
  }
  bool known(char32_t c) const noexcept { return numbers.find(c) != CharNumbering::kAbsent; }
  // False when c is unknown or none of its ASCII codes begins with byte b.
  bool may_begin_with(char32_t c, unsigned char b) const noexcept {
    const std::uint32_t n = numbers.find(c);
    return n != CharNumbering::kAbsent && number_may_begin_with(n, b);
  }
  // Calls visit(e) for the end e of every accepted prefix of c's ASCII codes
  // (two letters or more, or a whole shorter code; at least `shortest`)
  // that the input has at s, in code order, then shortest first.
  // Inlined: the trie walk calls it for every child it tries.
  template <typename Visit>
  [[gnu::always_inline]] void for_each_prefix_end(std::string_view input, char32_t c, std::size_t s, std::size_t shortest,
                           Visit&& visit) const {
    // Every accepted prefix is at least one byte of the input.
    if (s >= input.size()) return;
    const std::uint32_t n = numbers.find(c);
    if (n == CharNumbering::kAbsent || !number_may_begin_with(n, static_cast<unsigned char>(input[s]))) return;
    for (const CodeRef& ref : number_codes(n)) {
      if (!ref.ascii) continue;
      const std::string_view code = text(ref);
      // The prefixes the input has at s are those no longer than what the
      // two share.
      const std::size_t bound = std::min(code.size(), input.size() - s);
      std::size_t shared = 0;
      while (shared < bound && input[s + shared] == code[shared]) ++shared;
      for (std::size_t l = std::max(std::min<std::size_t>(2, code.size()), shortest); l <= shared && l > 0; ++l) {
        visit(s + l);
      }
    }
  }
  // The root's child with the character, or all bits set (kNone).
  std::uint32_t root(char32_t c) const noexcept {
    const std::uint32_t n = numbers.find(c);
    return n == CharNumbering::kAbsent ? CharNumbering::kAbsent : root_child[n];
  }
  // full_count (shape_mixed.hpp) over these codes.
  std::optional<std::uint64_t> full_count(std::string_view input, std::string_view word) const;
  // Whether full_count counts every character of the word: some cut of the
  // input types each character with a whole code (or a code's first four
  // letters). Only those cuts are followed, not every leading part.
  bool types_all_whole(std::string_view input, std::string_view word) const;
  // False when the input ends with no whole code (nor a code's first four
  // letters) of the word's last character: then full_count counts fewer
  // than all of the word's characters, if any cut exists. A word without
  // characters, or ending in an unknown character or a malformed byte,
  // gives true.
  bool may_end_whole(std::string_view input, std::string_view word) const;
  bool wide(std::uint32_t node) const noexcept {
    return node / 64 < wide_bits.size() && ((wide_bits[node / 64] >> (node % 64)) & 1) != 0;
  }
  // The sorted child list of a wide node; empty for any other node.
  std::span<const ChildRef> wide_children(std::uint32_t node) const noexcept { return wide_lists.list(node); }
  // The two-byte fragments that begin with `first`, ascending.
  std::span<const TwoLetters> two_letters(std::uint8_t first) const noexcept { return partial.list(first); }

  bool operator==(const FlatLookups&) const = default;

 private:
  // The codes of a character by the number `numbers` gives it.
  std::span<const CodeRef> number_codes(std::uint32_t n) const noexcept {
    return code_refs.span().subspan(code_begin[n], code_begin[n + 1] - code_begin[n]);
  }
  // False when none of the character's ASCII codes begins with byte b (true
  // before the masks are derived).
  bool number_may_begin_with(std::uint32_t n, unsigned char b) const noexcept {
    return n >= first_bytes.size() || ((first_bytes[n] >> (b & 31)) & 1) != 0;
  }
};

}  // namespace vl_engine::shape_mixed
