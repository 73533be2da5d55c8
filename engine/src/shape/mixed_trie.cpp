// Word selection, sorting and the parallel building of the mixed trie.
#include <algorithm>

#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed {
namespace {

// Collects the rows whose words pass a character test, sorts them by word bytes and turns them
// into one trie stored as a flat node array. A node links to its first child and next sibling by
// index, with kNone as the end mark. The steps build on each other: selection yields WordKeys,
// sorting puts words with a shared prefix side by side, and the builder depends on that. With
// several processors the keys are cut between first characters, built as separate arrays and
// joined by shifting their links, so kNone must pass through unshifted.
constexpr std::uint32_t shifted(std::uint32_t link, std::uint32_t d) noexcept { return link == kNone ? kNone : link + d; }

std::vector<char32_t> characters_of(std::string_view word) {
  std::vector<char32_t> out;
  for (char32_t c : vl_base::Scalars(word)) out.push_back(c);
  return out;
}

}  // namespace

// Bytes are packed most significant first, so comparing the two integers gives the same result as
// comparing the first 16 bytes as unsigned values. Shorter words are padded with zeros: "ab" gives
// prefix_high 0x6162000000000000 and prefix_low 0.
WordKey WordKey::of(std::string_view word, std::uint32_t row) noexcept {
  WordKey key;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint64_t byte = i < word.size() ? static_cast<std::uint8_t>(word[i]) : 0;
    if (i < 8) {
      key.prefix_high |= byte << (8 * (7 - i));
    } else {
      key.prefix_low |= byte << (8 * (15 - i));
    }
  }
  key.entry = row;
  key.byte_len = static_cast<std::uint32_t>(word.size());
  return key;
}

std::strong_ordering WordKey::order(const WordKey& a, const WordKey& b, const index::Index& sentence) {
  if (a.prefix_high != b.prefix_high) return a.prefix_high <=> b.prefix_high;
  if (a.prefix_low != b.prefix_low) return a.prefix_low <=> b.prefix_low;
  // Equal prefixes settle nothing once a word runs past 16 bytes, so the full text is fetched from
  // the index.
  if (a.byte_len > 16 || b.byte_len > 16) {
    if (auto c = sentence.entry(a.entry).word.compare(sentence.entry(b.entry).word) <=> 0; c != 0) return c;
  } else if (a.byte_len != b.byte_len) {
    // Zero padding makes "a" and "a" plus a NUL byte look alike; the length tells them apart.
    return a.byte_len <=> b.byte_len;
  }
  // Identical words fall back to the row number, so the order is total and the lower row comes
  // first.
  return a.entry <=> b.entry;
}

// The lead byte gives the sequence length, 0xE4 for example meaning three bytes, so the prefix
// suffices without an index lookup. An empty word, or bytes that do not decode to exactly that
// length, gives U'\0'.
char32_t WordKey::first_char() const noexcept {
  const auto lead = static_cast<std::uint8_t>(prefix_high >> 56);
  const std::size_t length = lead < 0x80 ? 1 : lead > 0xEF ? 4 : lead >= 0xE0 ? 3 : 2;
  char bytes[4];
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((prefix_high >> (8 * (7 - i))) & 0xFF);
  const std::string_view text(bytes, length);
  std::size_t pos = 0;
  const auto c = vl_base::next_scalar(text, pos);
  return c && pos == length ? *c : U'\0';
}

namespace {

// The rows whose word is non-empty and whose every character passes.
template <typename Allowed>
std::vector<WordKey> select_rows(const index::Index& sentence, const Allowed& allowed) {
  auto ranges = parallel::map_ranges(sentence.row_count(), parallel::worker_count(), [&](std::size_t, parallel::Range r) {
    std::vector<WordKey> keys;
    for (std::uint64_t row = r.start; row < r.end; ++row) {
      const auto e = sentence.entry_at(row);
      // An empty word would pass the test without a single character being checked.
      if (!e || e->word.empty()) continue;
      bool all_allowed = true;
      for (char32_t c : vl_base::Scalars(e->word)) {
        if (!allowed(c)) {
          all_allowed = false;
          break;
        }
      }
      if (all_allowed) keys.push_back(WordKey::of(e->word, static_cast<std::uint32_t>(row)));
    }
    return keys;
  });
  std::size_t total = 0;
  for (const auto& keys : ranges) total += keys.size();
  std::vector<WordKey> out;
  out.reserve(total);
  for (const auto& keys : ranges) out.insert(out.end(), keys.begin(), keys.end());
  return out;
}

}  // namespace

std::vector<WordKey> select_words(const index::Index& sentence, const KnownChars& known) {
  return select_rows(sentence, [&known](char32_t c) { return known.contains(c); });
}

std::vector<WordKey> select_han_words(const index::Index& sentence) {
  return select_rows(sentence, [](char32_t c) { return character_scope::is_han(c); });
}

void sort_word_keys(std::vector<WordKey>& keys, const index::Index& sentence) {
  // The bucket number is the word's first two bytes, the top of what WordKey::order compares
  // first, so bucket order agrees with the full comparison.
  parallel::sort_bucketed(
      std::span<WordKey>(keys), 0x10000, [](const WordKey& k) { return static_cast<std::size_t>(k.prefix_high >> 48); },
      [&sentence](const WordKey& a, const WordKey& b) { return WordKey::order(a, b, sentence); });
}

// The keys must be sorted: only the previous word's path is kept, so a prefix that came back later
// would get a second set of nodes. path[k] is the node reached after k characters, path[0] being
// the root. For "ab" then "ac", the second word keeps path {0, 1} and adds node 3 beside node 2.
std::vector<Node> build_trie_range(std::span<const WordKey> keys, const index::Index& sentence) {
  std::vector<Node> nodes(1);
  std::vector<std::uint32_t> path{0};
  std::vector<char32_t> previous;
  for (const WordKey& key : keys) {
    const auto e = sentence.entry(key.entry);
    std::vector<char32_t> word = characters_of(e.word);
    std::size_t common = 0;
    while (common < word.size() && common < previous.size() && word[common] == previous[common]) ++common;
    path.resize(common + 1);
    for (std::size_t i = common; i < word.size(); ++i) {
      // A new child goes in front of its older siblings.
      const auto created = static_cast<std::uint32_t>(nodes.size());
      const std::uint32_t older = nodes[path.back()].child;
      // push_back may move the array, so the older child is read before it and the parent is
      // looked up again by index after it.
      nodes.push_back(Node{word[i], kNone, older, kNone});
      nodes[path.back()].child = created;
      path.push_back(created);
    }
    Node& end = nodes[path.back()];
    // Among repeated words the heavier entry wins; on equal weight the earlier key stays, which in
    // sorted input is the lower row.
    if (end.entry == kNone || e.weight > sentence.entry(end.entry).weight) end.entry = key.entry;
    previous = std::move(word);
  }
  return nodes;
}

// The keys must arrive in sort_word_keys order; they are not sorted here.
Trie build_trie(std::vector<WordKey> keys, const index::Index& sentence) {
  // Cut points move forward until they separate first characters, so each
  // group builds whole subtrees of the root.
  const std::size_t w = parallel::available_parallelism();
  const std::size_t k = std::min(w, parallel::kMaxThreads);
  const std::size_t n = keys.size();
  std::vector<std::size_t> bounds{0};
  if (w >= 2) {
    for (std::size_t i = 1; i < k; ++i) {
      // Starting no lower than the last bound keeps the cuts ascending after a long run of one
      // character. With n = 10 and k = 2 the first try is 5; if keys 4 to 6 share a first
      // character, the cut lands at 7.
      std::size_t j = std::max(n * i / k, bounds.back());
      if (j == 0) continue;
      while (j < n && keys[j].first_char() == keys[j - 1].first_char()) ++j;
      // A cut that would leave an empty group is dropped, so there can be fewer groups than k.
      if (j > bounds.back() && j < n) bounds.push_back(j);
    }
  }
  bounds.push_back(n);
  const std::size_t groups = bounds.size() - 1;
  const std::span<const WordKey> all(keys);
  std::vector<std::vector<Node>> parts = parallel::map_ranges(groups, groups, [&](std::size_t g, parallel::Range) {
    return build_trie_range(all.subspan(bounds[g], bounds[g + 1] - bounds[g]), sentence);
  });

  Trie out;
  std::size_t capacity = 1;
  for (const auto& part : parts) capacity += part.size() - 1;
  out.nodes.reserve(capacity);
  out.nodes.push_back(Node{});
  for (const auto& part : parts) {
    // Local index x lands at x + d because the part's own root is not copied. After a first part
    // of four nodes, d is 3 and local node 1 becomes node 4.
    const auto d = static_cast<std::uint32_t>(out.nodes.size() - 1);
    std::uint32_t last = kNone;
    for (std::uint32_t top = part[0].child; top != kNone; top = part[top].sibling) last = top;
    for (std::size_t x = 1; x < part.size(); ++x) {
      const Node& local = part[x];
      Node node{local.ch, shifted(local.child, d), shifted(local.sibling, d), local.entry};
      // The tail of this part's top-level chain is tied to the head built so far, so newer parts
      // come first, just as newer children do within a part.
      if (x == last) node.sibling = out.nodes[0].child;
      out.nodes.push_back(node);
    }
    for (std::uint32_t top = part[0].child; top != kNone; top = part[top].sibling) out.roots.emplace(part[top].ch, top + d);
    // The head moves only after the copying loop, which still needs the old one for the tail link.
    if (part[0].child != kNone) out.nodes[0].child = part[0].child + d;
  }
  return out;
}

ChildList sorted_children(std::span<const Node> nodes, std::uint32_t node) {
  ChildList out;
  for (std::uint32_t c = nodes[node].child; c != kNone; c = nodes[c].sibling) out.emplace_back(nodes[c].ch, c);
  std::sort(out.begin(), out.end());
  return out;
}

WideLists wide_lists(std::span<const Node> nodes) {
  WideLists out;
  // The root is left out; build_trie records its children in roots.
  for (std::uint32_t i = 1; i < nodes.size(); ++i) {
    std::size_t count = 0;
    // Counting stops at kWideChildren, so a long chain is not walked to its end just to learn that
    // it is wide.
    for (std::uint32_t c = nodes[i].child; c != kNone && count < kWideChildren; c = nodes[c].sibling) ++count;
    if (count >= kWideChildren) out.emplace(i, sorted_children(nodes, i));
  }
  return out;
}

}  // namespace vl_engine::shape_mixed
