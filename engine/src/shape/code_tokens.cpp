// Code fragments of the mixed trie's full codes, and how fully an input
// types a word.
#include <algorithm>
#include <array>
#include <bit>

#include "velto/base/utf8.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed {
namespace {

// Fragments are cut at byte offsets, so a code with multi-byte characters could be split inside
// one; both token builders skip such codes. An empty code passes this test.
bool is_ascii(std::string_view code) noexcept {
  return std::all_of(code.begin(), code.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

// Two codes of one character can share a beginning: "abc" and "abd" both give "ab", and the
// character must be listed there once.
void add_once(std::vector<char32_t>& list, char32_t c) {
  if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
}

// Makes the lists ascend by character whatever order the full-code map was walked in.
void sort_lists(CodeTokens& tokens) {
  for (auto& [fragment, characters] : tokens) std::sort(characters.begin(), characters.end());
}

// The fragment lengths of a code: min(|code|, 2) up to |code|.
constexpr std::size_t shortest_fragment(std::size_t length) noexcept { return std::min<std::size_t>(length, 2); }

}  // namespace

// Files a character under each leading part of its codes from the shortest fragment up: "abcd"
// gives "ab", "abc" and "abcd", while "a" gives just "a".
CodeTokens code_tokens(const FullCodes& full) {
  CodeTokens out;
  for (const auto& [c, codes] : full) {
    for (const std::string& code : codes) {
      if (!is_ascii(code)) continue;
      // For an empty code the loop would start at length 0; the test l > 0 ends it before an empty
      // fragment is filed.
      for (std::size_t l = shortest_fragment(code.size()); l <= code.size() && l > 0; ++l) {
        add_once(out[code.substr(0, l)], c);
      }
    }
  }
  sort_lists(out);
  return out;
}

// Unlike code_tokens, files a character under its whole codes alone, so "abcd" adds nothing under
// "ab" or "abc".
CodeTokens complete_code_tokens(const FullCodes& full) {
  CodeTokens out;
  // Nearly every character has a code of its own.
  out.reserve(full.size());
  for (const auto& [c, codes] : full) {
    for (const std::string& code : codes) {
      if (is_ascii(code)) add_once(out[code], c);
    }
  }
  sort_lists(out);
  return out;
}

// Groups the two-byte fragments by their first byte. Fragments are map keys, so no list holds one
// twice, and a first byte with one-byte codes alone gets no entry.
PartialLists partial_lists(const CodeTokens& tokens) {
  PartialLists out;
  for (const auto& [fragment, characters] : tokens) {
    if (fragment.size() == 2) out[static_cast<std::uint8_t>(fragment[0])].push_back(fragment);
  }
  for (auto& [first, list] : out) std::sort(list.begin(), list.end());
  return out;
}

// Adds up the list lengths behind one first byte: "ab" with 3 characters and "ac" with 5 cost 8. A
// character found under both fragments is counted twice, and a fragment missing from the tokens
// adds nothing.
PartialCosts partial_costs(const PartialLists& partial, const CodeTokens& tokens) {
  PartialCosts out;
  for (const auto& [first, list] : partial) {
    std::size_t sum = 0;
    for (const std::string& fragment : list) {
      if (auto it = tokens.find(fragment); it != tokens.end()) sum += it->second.size();
    }
    out[first] = sum;
  }
  return out;
}

// Measured in bytes. The flag tells a map without any code, which gives 4, from one whose codes
// are all empty, which gives 0.
std::size_t longest_code(const FullCodes& full) {
  std::size_t longest = 0;
  bool any = false;
  for (const auto& [c, codes] : full) {
    for (const std::string& code : codes) {
      longest = std::max(longest, code.size());
      any = true;
    }
  }
  return any ? longest : 4;
}

namespace {

// full_count over any source of a character's codes: `codes_of(c)` gives a
// range of code texts, or none for an unknown character.
template <typename CodesOf>
std::optional<std::uint64_t> count_full(std::string_view input, std::string_view word, bool no_codes,
                                        CodesOf&& codes_of) {
  // Marks a position no spelling has reached, which must stay distinct from a reached position
  // with a count of 0.
  constexpr std::uint64_t kUnreached = static_cast<std::uint64_t>(-1);
  const std::size_t n = input.size();
  // An empty word goes on even without codes: it matches an empty input with count 0 and no other
  // input.
  if (!word.empty() && no_codes) return std::nullopt;
  // Counts per input position, and the positions the characters so far
  // reach: a word's codes must spell the input, so few positions are ever
  // reached and only those are read. Query inputs fit the buffers on the
  // stack.
  constexpr std::size_t kStack = 160;
  // Positions run from 0 to n inclusive, hence the extra slot. The buffers start uninitialized;
  // counts and next are filled below, while live and reached are read only as far as their
  // counters say.
  std::uint64_t stack_buffers[4][kStack + 1];
  std::vector<std::uint64_t> heap;
  std::uint64_t* counts = stack_buffers[0];
  std::uint64_t* next = stack_buffers[1];
  std::uint64_t* live = stack_buffers[2];
  std::uint64_t* reached = stack_buffers[3];
  if (n > kStack) {
    heap.resize(4 * (n + 1));
    counts = heap.data();
    next = counts + n + 1;
    live = next + n + 1;
    reached = live + n + 1;
  }
  std::fill(counts, counts + n + 1, kUnreached);
  std::fill(next, next + n + 1, kUnreached);
  // Before the first character, position 0 is reached with no character typed whole.
  counts[0] = 0;
  live[0] = 0;
  std::size_t live_count = 1;
  for (char32_t c : vl_base::Scalars(word)) {
    const auto codes = codes_of(c);
    if (!codes) return std::nullopt;
    std::size_t reached_count = 0;
    for (std::size_t i = 0; i < live_count; ++i) {
      const std::size_t p = live[i];
      const std::string_view rest = input.substr(p);
      for (const std::string_view code : *codes) {
        // The prefixes the rest begins with are those no longer than what
        // the two share.
        const std::size_t bound = std::min(code.size(), rest.size());
        std::size_t shared = 0;
        while (shared < bound && code[shared] == rest[shared]) ++shared;
        // Tries every allowed length, not just the longest, because a shorter part here may be
        // what lets the next character fit.
        for (std::size_t l = shortest_fragment(code.size()); l <= shared && l > 0; ++l) {
          // A character counts as whole at its full code or at its first four bytes. For "abcdef"
          // lengths 4 and 6 gain 1 while 2, 3 and 5 gain 0; for "abc" length 3 gains 1 and 2 gains
          // 0.
          const std::uint64_t gain = (l == code.size() || l == std::min<std::size_t>(code.size(), 4)) ? 1 : 0;
          std::uint64_t& slot = next[p + l];
          // A position is listed on its first reach only, so the list has no duplicates and cannot
          // outgrow n + 1 entries.
          if (slot == kUnreached) {
            reached[reached_count++] = p + l;
            slot = counts[p] + gain;
          } else {
            // Several spellings may meet at one position; the one with the most whole characters
            // is kept.
            slot = std::max(slot, counts[p] + gain);
          }
        }
      }
    }
    // No position reached: no later character reaches one either.
    if (reached_count == 0) return std::nullopt;
    // Clears just the slots that were set, before the swap turns this array into the next round's
    // targets. A stale count left here would look like a reached position.
    for (std::size_t i = 0; i < live_count; ++i) counts[live[i]] = kUnreached;
    std::swap(counts, next);
    std::swap(live, reached);
    live_count = reached_count;
  }
  // The word has to use up the whole input. No value means it cannot be spelled this way; 0 means
  // it can, but with no character whole.
  if (counts[n] == kUnreached) return std::nullopt;
  return counts[n];
}

}  // namespace

std::optional<std::uint64_t> full_count(std::string_view input, std::string_view word, const FullCodes& full) {
  return count_full(input, word, full.empty(), [&](char32_t c) -> std::optional<std::vector<std::string_view>> {
    const auto it = full.find(c);
    if (it == full.end()) return std::nullopt;
    // The views point into the strings of the map, so just the small vector is built anew for each
    // character.
    return std::vector<std::string_view>(it->second.begin(), it->second.end());
  });
}

// A cheap test on the last character alone: false rules out that it is typed whole, true proves
// nothing. With the code "abcde" the input must end in "abcde" or "abcd". An empty word or unknown
// last character gives true.
bool FlatLookups::may_end_whole(std::string_view input, std::string_view word) const {
  const std::optional<char32_t> last = vl_base::last_scalar(word);
  if (!last || !known(*last)) return true;
  for (const CodeRef& ref : codes(*last)) {
    const std::string_view code = text(ref);
    if (code.empty()) continue;
    if (input.ends_with(code) || input.ends_with(code.substr(0, std::min<std::size_t>(code.size(), 4)))) return true;
  }
  return false;
}

// Follows the reachable positions as count_full does, but allows just the lengths that count as
// whole, so one bit per position is enough. With codes "abcde" and "xy", input "abcdxy" moves from
// bit 0 to 4 to 6, its end, and the result is true.
bool FlatLookups::types_all_whole(std::string_view input, std::string_view word) const {
  if (word.empty()) return input.empty();
  if (code_refs.empty() && code_begin.size() <= 1) return false;
  const std::size_t n = input.size();
  // The positions reached, one bit each; typed inputs fit on the stack.
  constexpr std::size_t kStackWords = 4;
  // Bits 0 to n are needed, so n = 64 already takes two words. Four words on the stack serve
  // inputs of up to 255 bytes.
  const std::size_t words = n / 64 + 1;
  std::array<std::uint64_t, 2 * kStackWords> stack{};
  std::vector<std::uint64_t> heap;
  std::uint64_t* reached = stack.data();
  std::uint64_t* next = stack.data() + kStackWords;
  if (words > kStackWords) {
    heap.assign(2 * words, 0);
    reached = heap.data();
    next = heap.data() + words;
  }
  reached[0] = 1;
  for (char32_t c : vl_base::Scalars(word)) {
    if (!known(c)) return false;
    const std::span<const CodeRef> refs = codes(c);
    // After a swap this set still holds the positions of an earlier character and must be emptied
    // first.
    std::fill(next, next + words, 0);
    bool any = false;
    for (std::size_t w = 0; w < words; ++w) {
      // Visits the set bits from the lowest up, clearing one per step. New positions go into the
      // other set, so they are not taken up again for the same character.
      for (std::uint64_t bits = reached[w]; bits != 0; bits &= bits - 1) {
        const std::size_t p = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        const std::string_view rest = input.substr(p);
        for (const CodeRef& ref : refs) {
          const std::string_view code = text(ref);
          // The two lengths that count a character whole (one when equal);
          // neither is ever shorter than the shortest leading part.
          const std::size_t lengths[2] = {code.size(), std::min<std::size_t>(code.size(), 4)};
          for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t l = lengths[k];
            // Passes over empty codes, the second length when it equals the first, and lengths
            // beyond the rest, which keeps p + l within n.
            if (l == 0 || (k == 1 && l == lengths[0]) || l > rest.size()) continue;
            if (rest.compare(0, l, code, 0, l) != 0) continue;
            next[(p + l) / 64] |= std::uint64_t{1} << ((p + l) % 64);
            any = true;
          }
        }
      }
    }
    if (!any) return false;
    std::swap(reached, next);
  }
  return ((reached[n / 64] >> (n % 64)) & 1) != 0;
}

// Gives count_full the flat tables as its source of codes; the counting rules are the same as for
// the map.
std::optional<std::uint64_t> FlatLookups::full_count(std::string_view input, std::string_view word) const {
  const FlatLookups& flat = *this;
  // The texts of one character's codes, without allocating.
  struct Texts {
    const FlatLookups* flat;
    std::span<const CodeRef> refs;
    struct Iterator {
      const FlatLookups* flat;
      const CodeRef* at;
      std::string_view operator*() const { return flat->text(*at); }
      Iterator& operator++() {
        ++at;
        return *this;
      }
      bool operator!=(const Iterator& o) const { return at != o.at; }
    };
    Iterator begin() const { return {flat, refs.data()}; }
    Iterator end() const { return {flat, refs.data() + refs.size()}; }
  };
  return count_full(input, word, flat.code_refs.empty() && flat.code_begin.size() <= 1,
                    [&](char32_t c) -> std::optional<Texts> {
                      // A known character without codes gives an empty range instead; it reaches
                      // no position, so the result is no value either way.
                      if (!flat.known(c)) return std::nullopt;
                      return Texts{&flat, flat.codes(c)};
                    });
}

}  // namespace vl_engine::shape_mixed
