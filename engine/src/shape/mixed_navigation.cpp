// Walking the mixed trie and testing how typed codes type a word: child
// lookup, accepted prefixes, dictionary words inside a text, the display
// groups of a typed run, word coverage and complete codes.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>

#include "velto/base/utf8.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/engine/shape/shape_mixed_query.hpp"

namespace vl_engine::shape_mixed {
namespace {

// Words of at least this weight count towards a text's coverage.
constexpr std::uint32_t kCoverageWeight = 10'000;

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

std::vector<char32_t> characters_of(std::string_view text) {
  std::vector<char32_t> out;
  for (char32_t c : vl_base::Scalars(text)) out.push_back(c);
  return out;
}

void sort_unique(std::vector<std::size_t>& positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// The node the characters reach from the root, if the trie has them.
template <typename Chars>
std::optional<std::uint32_t> word_node(const ShapeMixedLexicon& lexicon, const Chars& chars) {
  std::uint32_t node = 0;
  for (const char32_t c : chars) {
    const auto next = lexicon.child(node, c);
    if (!next) return std::nullopt;
    node = *next;
  }
  return node;
}

[[noreturn, gnu::cold]] void node_out_of_range() { throw index::InvariantFailure("混码词树节点越界"); }

}  // namespace

// Read on every step of every walk: the check stays inline, the throw out
// of the way.
inline const Node& ShapeMixedLexicon::node_at(std::uint32_t node) const {
  if (node >= nodes.size()) [[unlikely]] node_out_of_range();
  return nodes[node];
}

std::optional<std::uint32_t> ShapeMixedLexicon::child(std::uint32_t node, char32_t c) const {
  const Node& parent = node_at(node);
  if (node == 0) {
    const std::uint32_t root = flat.root(c);
    if (root == kNone) return std::nullopt;
    return root;
  }
  if (flat.wide(node)) {
    const std::span<const ChildRef> list = flat.wide_children(node);
    const auto at = std::lower_bound(list.begin(), list.end(), c, [](const ChildRef& e, char32_t x) { return e.ch < x; });
    if (at == list.end() || at->ch != c) return std::nullopt;
    return at->node;
  }
  for (std::uint32_t x = parent.child; x != kNone; x = node_at(x).sibling) {
    if (nodes[x].ch == c) return x;
  }
  return std::nullopt;
}

std::size_t ShapeMixedLexicon::child_count(std::uint32_t node) const {
  const Node& parent = node_at(node);
  if (node == 0) return flat.root_count;
  if (flat.wide(node)) return flat.wide_children(node).size();
  std::size_t count = 0;
  for (std::uint32_t x = parent.child; x != kNone; x = node_at(x).sibling) ++count;
  return count;
}

std::vector<std::size_t> ShapeMixedLexicon::prefix_ends(std::string_view input, char32_t c,
                                                        std::span<const std::size_t> starts) const {
  std::vector<std::size_t> out;
  if (starts.empty() || flat.empty()) return out;
  for (std::size_t s : starts) {
    if (s > input.size()) throw index::InvariantFailure("混码起点超出输入");
    flat.for_each_prefix_end(input, c, s, 0, [&](std::size_t e) { out.push_back(e); });
  }
  sort_unique(out);
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> ShapeMixedLexicon::word_spans(std::string_view input,
                                                                               std::span<const char32_t> chars,
                                                                               std::size_t first,
                                                                               std::size_t from) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (first >= chars.size()) return out;
  std::uint32_t node = flat.root(chars[first]);
  if (node == kNone) return out;
  const std::size_t start[] = {from};
  std::vector<std::size_t> ends = prefix_ends(input, chars[first], start);
  // A one-character word is never reported.
  for (std::size_t i = first + 1; i < chars.size(); ++i) {
    const auto next = child(node, chars[i]);
    if (!next) break;
    node = *next;
    ends = prefix_ends(input, chars[i], ends);
    if (ends.empty()) break;
    if (nodes[node].entry != kNone) {
      for (std::size_t e : ends) out.emplace_back(i + 1, e);
    }
  }
  return out;
}

bool ShapeMixedLexicon::whole_span(std::string_view input, std::span<const char32_t> chars) const {
  // Most texts asked about are sentences no dictionary word spells: the
  // trie says so before any code of the input is read.
  if (chars.size() < 2) return false;
  const auto node = word_node(*this, chars);
  if (!node || nodes[*node].entry == kNone || flat.empty()) return false;
  const std::size_t n = input.size();
  if (n > query_order::kMaxInputBytes) {
    const auto spans = word_spans(input, chars, 0, 0);
    return std::find(spans.begin(), spans.end(), std::pair{chars.size(), n}) != spans.end();
  }
  // The positions the characters so far can end at, as bits (prefix_ends'
  // ends without the lists): the word spans the input when its last
  // character can end at the input's end.
  constexpr std::size_t kWords = (query_order::kMaxInputBytes + 64) / 64;
  std::array<std::uint64_t, kWords> ends{};
  ends[0] = 1;
  for (const char32_t c : chars) {
    std::array<std::uint64_t, kWords> next{};
    bool any = false;
    for (std::size_t w = 0; w < kWords; ++w) {
      for (std::uint64_t bits = ends[w]; bits != 0; bits &= bits - 1) {
        const std::size_t s = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        flat.for_each_prefix_end(input, c, s, 0, [&](std::size_t e) {
          next[e / 64] |= std::uint64_t{1} << (e % 64);
          any = true;
        });
      }
    }
    if (!any) return false;
    ends = next;
  }
  return (ends[n / 64] >> (n % 64) & 1) != 0;
}

std::optional<std::string> ShapeMixedLexicon::grouped_input(std::string_view input, std::string_view text) const {
  if (!is_ascii(input) || input.size() > query_order::kMaxInputBytes || flat.empty()) return std::nullopt;
  const std::vector<char32_t> chars = characters_of(text);
  if (chars.empty()) return std::nullopt;
  // Per end position: the most complete codes over a cut of the characters
  // so far ending there; per character and end, where its group began, so
  // that the best cut is read back once at the end.
  constexpr std::size_t kNoCut = std::numeric_limits<std::size_t>::max();
  const std::size_t length = input.size();
  const std::size_t width = length + 1;
  // Asked on every key: the per-position tables stay on the stack.
  constexpr std::size_t kPositions = query_order::kMaxInputBytes + 1;
  std::array<std::size_t, kPositions> first_cuts;
  std::array<std::size_t, kPositions> second_cuts;
  first_cuts.fill(kNoCut);
  second_cuts.fill(kNoCut);
  std::size_t* best = first_cuts.data();
  std::size_t* next = second_cuts.data();
  std::vector<std::uint8_t> from(chars.size() * width);
  static_assert(query_order::kMaxInputBytes <= std::numeric_limits<std::uint8_t>::max());
  best[0] = 0;
  // The positions some cut reaches, ascending: a few of the input's.
  std::array<std::uint8_t, kPositions> first_reached{0};
  std::array<std::uint8_t, kPositions> second_reached;
  std::span<std::uint8_t> reached(first_reached.data(), 1);
  std::uint8_t* next_reached = second_reached.data();
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (!flat.known(chars[k])) return std::nullopt;
    const std::span<const CodeRef> codes = flat.codes(chars[k]);
    const bool last = k + 1 == chars.size();
    std::size_t next_count = 0;
    for (const std::size_t p : reached) {
      if (p >= length) continue;
      for (const CodeRef& ref : codes) {
        const std::string_view code = flat.text(ref);
        if (code.empty() || !ref.ascii) continue;
        // The leading parts the input has at p are those no longer than
        // what the two share.
        const std::size_t bound = std::min(code.size(), length - p);
        std::size_t shared = 0;
        while (shared < bound && input[p + shared] == code[shared]) ++shared;
        for (std::size_t l = 1; l <= shared; ++l) {
          // The last group may be any leading part that ends the input.
          const bool allowed = (last && p + l == length) || l >= std::min<std::size_t>(2, code.size());
          if (!allowed) continue;
          const std::size_t complete = best[p] + (l == code.size() ? 1 : 0);
          std::size_t& slot = next[p + l];
          // Ties keep the cut found first.
          if (slot != kNoCut && slot >= complete) continue;
          if (slot == kNoCut) next_reached[next_count++] = static_cast<std::uint8_t>(p + l);
          slot = complete;
          from[k * width + p + l] = static_cast<std::uint8_t>(p);
        }
      }
    }
    for (const std::size_t p : reached) best[p] = kNoCut;
    std::swap(best, next);
    // No cut of the characters so far: none of the whole text either.
    if (next_count == 0) return std::nullopt;
    std::sort(next_reached, next_reached + next_count);
    std::uint8_t* const spare = reached.data();
    reached = std::span<std::uint8_t>(next_reached, next_count);
    next_reached = spare;
  }
  std::size_t end = length;
  bool leftover = false;
  if (best[length] == kNoCut) {
    // One letter left over becomes a group of its own.
    if (length < 2 || best[length - 1] == kNoCut) return std::nullopt;
    end = length - 1;
    leftover = true;
  }
  std::vector<std::size_t> ends(chars.size());
  for (std::size_t k = chars.size(); k-- > 0;) {
    ends[k] = end;
    end = from[k * width + end];
  }
  if (leftover) ends.push_back(length);
  return query_order::cut_groups(input, ends);
}

std::size_t ShapeMixedLexicon::word_coverage(std::string_view text) const {
  // Asked of every sentence on the list on every key: a sentence's
  // characters and counts stay on the stack.
  constexpr std::size_t kOnStack = 128;
  std::array<char32_t, kOnStack> char_room;
  std::array<std::uint32_t, 2 * kOnStack + 1> cell_room;
  std::vector<char32_t> char_heap;
  std::vector<std::uint32_t> cell_heap;
  std::span<const char32_t> chars;
  std::span<std::uint32_t> cells;
  if (text.size() <= kOnStack) {
    std::size_t n = 0;
    for (const char32_t c : vl_base::Scalars(text)) char_room[n++] = c;
    chars = std::span<const char32_t>(char_room.data(), n);
    cells = std::span<std::uint32_t>(cell_room.data(), 2 * n + 1);
  } else {
    char_heap = characters_of(text);
    cell_heap.resize(2 * char_heap.size() + 1);
    chars = char_heap;
    cells = cell_heap;
  }
  const std::size_t n = chars.size();
  return word_coverage(chars, 0, cells.first(n + 1), cells.subspan(n + 1));
}

std::size_t ShapeMixedLexicon::word_coverage(std::span<const char32_t> chars, std::size_t kept,
                                            std::span<std::uint32_t> covered, std::span<std::uint32_t> stops) const {
  const std::size_t n = chars.size();
  kept = std::min(kept, n);
  covered[0] = 0;
  std::fill(covered.begin() + static_cast<std::ptrdiff_t>(kept) + 1,
            covered.begin() + static_cast<std::ptrdiff_t>(n) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // A walk that stopped within the shared characters is this text's too,
    // and what it added is already counted.
    if (i < kept && stops[i] < kept) continue;
    if (i >= kept) covered[i + 1] = std::max(covered[i + 1], covered[i]);
    std::uint32_t node = flat.root(chars[i]);
    std::size_t j = i + 1;
    if (node == kNone) {
      j = i;
    } else {
      for (; j < n; ++j) {
        const auto next = child(node, chars[j]);
        if (!next) break;
        node = *next;
        const std::uint32_t entry = nodes[node].entry;
        if (entry == kNone) continue;
        const auto row = index->entry_at(entry);
        if (!row || row->weight < kCoverageWeight) continue;
        covered[j + 1] = std::max<std::uint32_t>(covered[j + 1], covered[i] + static_cast<std::uint32_t>(j - i + 1));
      }
    }
    stops[i] = static_cast<std::uint32_t>(j);
  }
  return covered[n];
}

bool ShapeMixedLexicon::matches_complete_codes(std::string_view input, std::string_view word) const {
  if (input.empty() || word.empty() || flat.empty()) return false;
  // The last character's code ends the input or nothing does: most texts
  // asked about end in a character whose code is only partly typed, and go
  // here before their other characters are walked.
  if (const auto last = vl_base::last_scalar(word)) {
    const std::span<const CodeRef> codes = flat.codes(*last);
    if (std::none_of(codes.begin(), codes.end(), [&](const CodeRef& ref) {
          const std::string_view code = flat.text(ref);
          return !code.empty() && ref.ascii && input.ends_with(code);
        })) {
      return false;
    }
  }
  // Typed inputs are short: the positions reached, one bit each, without a
  // list to sort for every character.
  constexpr std::size_t kWords = 3;
  if (input.size() < kWords * 64) {
    std::array<std::uint64_t, kWords> reached{1};
    for (char32_t c : vl_base::Scalars(word)) {
      if (!flat.known(c)) return false;
      const std::span<const CodeRef> codes = flat.codes(c);
      std::array<std::uint64_t, kWords> next{};
      bool any = false;
      for (std::size_t w = 0; w < kWords; ++w) {
        for (std::uint64_t bits = reached[w]; bits != 0; bits &= bits - 1) {
          const std::size_t p = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
          for (const CodeRef& ref : codes) {
            const std::string_view code = flat.text(ref);
            if (!code.empty() && ref.ascii && input.compare(p, code.size(), code) == 0 &&
                p + code.size() <= input.size()) {
              const std::size_t q = p + code.size();
              next[q / 64] |= std::uint64_t{1} << (q % 64);
              any = true;
            }
          }
        }
      }
      if (!any) return false;
      reached = next;
    }
    return (reached[input.size() / 64] >> (input.size() % 64)) & 1;
  }
  std::vector<std::size_t> positions{0};
  std::vector<std::size_t> next;
  for (char32_t c : vl_base::Scalars(word)) {
    if (!flat.known(c)) return false;
    next.clear();
    for (std::size_t p : positions) {
      for (const CodeRef& ref : flat.codes(c)) {
        const std::string_view code = flat.text(ref);
        if (!code.empty() && ref.ascii && input.compare(p, code.size(), code) == 0 &&
            p + code.size() <= input.size()) {
          next.push_back(p + code.size());
        }
      }
    }
    sort_unique(next);
    if (next.empty()) return false;
    positions.swap(next);
  }
  return std::binary_search(positions.begin(), positions.end(), input.size());
}

bool ShapeMixedLexicon::matches_complete_dictionary_word(std::string_view input, std::string_view word) const {
  // Asked of every sentence on the list, a long input's whole length.
  if (!vl_base::several_scalars(word)) return false;
  if (!matches_complete_codes(input, word)) return false;
  const auto node = word_node(*this, vl_base::Scalars(word));
  return node && nodes[*node].entry != kNone;
}

}  // namespace vl_engine::shape_mixed
