// The working structures of the sentence search that outlive one search:
// the arena of path nodes, the span table, the grammar context numbers and the term
// cache.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "sentence_beam.hpp"

#include "velto/base/utf8.hpp"
#include "velto/engine/index/position_tables.hpp"
#include "velto/engine/shape/fast_hash.hpp"

namespace vl_engine::index {

namespace beam {

namespace {

// The first and last sizeof(Word) bytes of n (at least that many): two
// moves that may overlap cover all of them.
template <typename Word>
inline void copy_ends(char* to, const char* from, std::size_t n) noexcept {
  // Both ends are loaded before either is stored. The two moves cover the piece only while n is at
  // most twice the word size, which copy_piece ensures.
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// A word's or a code's bytes, most a few long: copied with fixed-size moves
// rather than a call, which costs more than the copy.
inline void copy_piece(char* to, const char* from, std::size_t n) noexcept {
  // Sizes 8 to 16 take two 8-byte moves and 4 to 7 two 4-byte moves: 12 bytes are copied as bytes
  // 0 to 7 and 4 to 11. Below 4 no fixed move fits inside the piece.
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
      return;
    }
    copy_ends<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_ends<std::uint32_t>(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace

// Hands out bytes from the current chunk and moves on when the rest is too small. Chunks kept from
// before a reset are tried before a new one is made.
char* TextArena::allocate(std::size_t n) {
  constexpr std::size_t kAlign = alignof(Node);
  // Rounding up keeps the next piece aligned for a Node: with an alignment of 8, a request for 13
  // bytes takes 16.
  n = (n + kAlign - 1) & ~(kAlign - 1);
  char* at = nullptr;
  while (chunk_ < chunks_.size()) {
    if (capacities_[chunk_] - used_ >= n) {
      at = chunks_[chunk_].get() + used_;
      break;
    }
    // The unused end of a chunk passed over here stays unused until the next reset.
    ++chunk_;
    used_ = 0;
  }
  if (at == nullptr) {
    // A request larger than the usual chunk gets a chunk of its own size.
    const std::size_t capacity = std::max(kChunk, n);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(capacity));
    capacities_.push_back(capacity);
    chunk_ = chunks_.size() - 1;
    used_ = 0;
    at = chunks_.back().get();
  }
  used_ += n;
  in_use_ += n;
  return at;
}

// Lays the node, its word and its code out in one allocation, so the three share a lifetime. The
// word and code are copied, and the caller's views need not outlive the call; the parent must.
const Node* store_node(TextArena& arena, const Node* parent, std::string_view word, std::string_view code) {
  char* at = arena.allocate(sizeof(Node) + word.size() + code.size());
  auto* node = new (at) Node;
  node->parent = parent;
  // Text and code sizes count the whole path, not just this node: a 3-byte word after 6 bytes of
  // text stores 9. That lets joined_into size its string before walking.
  node->text_size = static_cast<std::uint32_t>(text_size(parent) + word.size());
  node->code_size = static_cast<std::uint32_t>((parent == nullptr ? 0 : parent->code_size) + code.size());
  node->depth = parent == nullptr ? 1 : parent->depth + 1;
  node->word_size = static_cast<std::uint32_t>(word.size());
  node->code_piece_size = static_cast<std::uint32_t>(code.size());
  char* bytes = at + sizeof(Node);
  copy_piece(bytes, word.data(), word.size());
  copy_piece(bytes + word.size(), code.data(), code.size());
  return node;
}

// Copies a path into another arena and leaves each old node pointing to its copy through moved.
// Paths that share a beginning therefore share it after the move too. The old nodes must stay
// readable until the last path has been moved.
const Node* move_node(TextArena& arena, const Node* node, std::vector<const Node*>& stack) {
  stack.clear();
  // The climb stops at the first ancestor already copied, since everything above it has been
  // copied as well.
  for (const Node* n = node; n != nullptr && n->moved == nullptr; n = n->parent) stack.push_back(n);
  for (std::size_t i = stack.size(); i-- > 0;) {
    const Node* old = stack[i];
    // The stack is emptied from the root end, so a parent's copy exists before its child asks for
    // it.
    const Node* parent = old->parent == nullptr ? nullptr : old->parent->moved;
    old->moved = store_node(arena, parent, old->word(), old->code());
  }
  return node == nullptr ? nullptr : node->moved;
}

namespace {

std::string_view piece_of(Strand strand, const Node* node) noexcept {
  return strand == Strand::Text ? node->word() : node->code();
}

std::uint32_t depth_of(const Node* node) noexcept { return node == nullptr ? 0 : node->depth; }

// The pieces of one side of a comparison, last first; short lists stay in
// place (left uninitialised: most comparisons push a piece or two).
class Pieces {
 public:
  void push(std::string_view piece) {
    if (size_ < kInline) {
      inline_[size_++] = {piece.data(), piece.size()};
      return;
    }
    // At the 17th piece the 16 inline ones are copied over, so that more_ holds the whole list and
    // indexing reads from one place.
    if (size_ == kInline) {
      for (const Piece& p : inline_) more_.emplace_back(p.data, p.size);
    }
    more_.push_back(piece);
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  // The i-th piece from the first.
  std::string_view operator[](std::size_t i) const noexcept {
    // Pieces arrive last first, so the index is mirrored: of three pieces, number 0 is read from
    // slot 2.
    const std::size_t at = size_ - 1 - i;
    return size_ <= kInline ? std::string_view(inline_[at].data, inline_[at].size) : more_[at];
  }

 private:
  struct Piece {
    const char* data;
    std::size_t size;
  };
  static constexpr std::size_t kInline = 16;
  Piece inline_[kInline];
  std::vector<std::string_view> more_;
  std::size_t size_ = 0;
};

int sign(int c) noexcept { return (c > 0) - (c < 0); }

}  // namespace

// Orders two strands, each a path followed by a tail, by their bytes without joining them. The
// result is negative, zero or positive in the manner of memcmp.
int compare_strands(Strand strand, const Node* a, std::string_view a_tail, const Node* b,
                    std::string_view b_tail) noexcept {
  if (a == b) {
    // One path and two words after it, as when a cell's paths grow.
    const std::size_t m = std::min(a_tail.size(), b_tail.size());
    // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
    if (m != 0) {
      if (const int c = std::memcmp(a_tail.data(), b_tail.data(), m); c != 0) return sign(c);
    }
    // The shared length is equal here, so the longer tail sorts later: "ab" against "abc" gives 0
    // - 1 = -1.
    return (a_tail.size() > m) - (b_tail.size() > m);
  }
  // Both strands begin with the strand of their last shared node: compare
  // what follows it.
  Pieces x;
  Pieces y;
  x.push(a_tail);
  y.push(b_tail);
  // The deeper path climbs first. From equal depths both then climb in step, and meet at their
  // last shared node or reach null together.
  while (depth_of(a) > depth_of(b)) {
    x.push(piece_of(strand, a));
    a = a->parent;
  }
  while (depth_of(b) > depth_of(a)) {
    y.push(piece_of(strand, b));
    b = b->parent;
  }
  while (a != b) {
    x.push(piece_of(strand, a));
    y.push(piece_of(strand, b));
    a = a->parent;
    b = b->parent;
  }
  // The two sides may be cut into pieces at different bytes, so each keeps its own position. "ab"
  // + "c" against "a" + "bc" is compared as a, b and c, and comes out equal.
  std::size_t i = 0, j = 0;      // pieces
  std::size_t at_i = 0, at_j = 0;  // bytes into them
  while (true) {
    while (i < x.size() && at_i == x[i].size()) ++i, at_i = 0;
    while (j < y.size() && at_j == y[j].size()) ++j, at_j = 0;
    // The strand that runs out first is the smaller; if both end together they are equal.
    if (i == x.size() || j == y.size()) return (i == x.size() ? 0 : 1) - (j == y.size() ? 0 : 1);
    const std::string_view p = x[i].substr(at_i);
    const std::string_view q = y[j].substr(at_j);
    const std::size_t m = std::min(p.size(), q.size());
    if (const int c = std::memcmp(p.data(), q.data(), m); c != 0) return sign(c);
    at_i += m;
    at_j += m;
  }
}

std::string joined(Strand strand, const Node* node) {
  std::string out;
  joined_into(strand, node, out);
  return out;
}

// Fills the string from its end while climbing towards the root, so the path needs no reversing.
// The string's old contents are replaced and its storage can be reused.
void joined_into(Strand strand, const Node* node, std::string& out) {
  out.resize(node == nullptr ? 0 : (strand == Strand::Text ? node->text_size : node->code_size));
  std::size_t end = out.size();
  for (const Node* n = node; n != nullptr; n = n->parent) {
    const std::string_view piece = piece_of(strand, n);
    end -= piece.size();
    copy_piece(out.data() + end, piece.data(), piece.size());
  }
}

// Gives the last bytes of the path's text, as many as the buffer holds: with room for 4, "abc"
// then "de" gives "bcde". The cut may fall inside a UTF-8 character, and the view lasts only as
// long as the buffer's contents.
std::string_view text_tail(const Node* node, std::span<char> buffer) noexcept {
  const std::size_t size = std::min(buffer.size(), text_size(node));
  std::size_t end = size;
  for (const Node* n = node; n != nullptr && end > 0; n = n->parent) {
    const std::string_view word = n->word();
    const std::size_t take = std::min(end, word.size());
    copy_piece(buffer.data() + end - take, word.data() + word.size() - take, take);
    end -= take;
  }
  return {buffer.data(), size};
}

// Keeps the chunks for the next round. Nodes and text handed out earlier must no longer be used,
// as their bytes will be overwritten.
void TextArena::reset() noexcept {
  chunk_ = 0;
  used_ = 0;
  in_use_ = 0;
}

// Keeps the spans found for the part the new query shares with the last one. A change of index,
// character scope or arcs, or a syllable plan on either side, leaves no shared part, and every
// touched start is cleared.
void SpanTable::reset(const Index& index, std::string_view query, bool all_characters, std::size_t arcs,
                      bool syllable_plan) {
  std::size_t agree = 0;
  if (index_.is(index) && all_characters_ == all_characters && arcs_ == arcs && !syllable_plan && !syllable_plan_) {
    while (agree < query_.size() && agree < query.size() && query_[agree] == query[agree]) ++agree;
  }
  index_.set(index);
  all_characters_ = all_characters;
  arcs_ = arcs;
  syllable_plan_ = syllable_plan;
  query_.assign(query);
  resize_positions(starts_, query.size());
  // Entries dropped by the resize come back empty.
  const std::size_t to = std::min(touched_.to, starts_.size());
  for (std::size_t s = touched_.from; s < to; ++s) {
    auto& start = starts_[s];
    // Going from "nihao" to "nihe" the shared length is 3: starts 3 and later are cleared, and
    // earlier starts keep their spans that end at 3 or before.
    if (s >= agree) {
      start.clear();
      continue;
    }
    // Ends within the shared part hold; the rest is looked up again.
    if (start.stop > agree) start.stop = 0;
    start.scanned = std::min(start.scanned, agree);
    // Spans lie in order of their ends with their rows in the same order, so cutting from the back
    // removes just the rows of the dropped spans.
    while (!start.spans.empty() && start.spans.back().end > agree) {
      start.rows.resize(start.spans.back().first);
      start.spans.pop_back();
    }
  }
  touched_.cut(std::min(to, agree));
}

// Decides which starts may keep their arcs for a new input. A start stays valid if the input it
// depended on is unchanged and, for a walk made with a plan, the mask as well. Without a new mask
// the stored one is left alone.
void StartArcsTable::settle(const Index& new_index, std::string_view new_input,
                            const std::vector<std::uint8_t>* new_mask) {
  if (index != &new_index) {
    index = &new_index;
    // Their rows are another index's: nothing of them may be kept.
    for (auto& start : starts) {
      start.valid = false;
      start.arcs.clear();
      start.forget_groups();
    }
  }
  const auto common = [](const auto& a, const auto& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  };
  // Both shared lengths must be taken before input and mask are overwritten below.
  const std::size_t same_input = common(new_input, std::string_view(input));
  const std::size_t same_mask = new_mask == nullptr ? 0 : common(*new_mask, mask);
  for (auto& start : starts) {
    if (!start.valid) continue;
    if (start.input_size > same_input || (new_mask != nullptr && start.plan_walks && start.mask_size > same_mask)) {
      start.valid = false;
    }
  }
  input.assign(new_input);
  if (new_mask != nullptr) mask.assign(new_mask->begin(), new_mask->end());
  // There is one entry for each offset including the end, and the table is not shrunk for a
  // shorter input.
  if (starts.size() < new_input.size() + 1) resize_positions(starts, new_input.size() + 1);
}

// The same index, scope and query keep what was remembered; any difference forgets it all. Old row
// lists may stay in rows_, but known_ marks them as not valid for the new query.
void TailCompletions::reset(const Index& index, std::string_view query, bool all_characters) {
  if (index_.is(index) && all_characters_ == all_characters && query_ == query) return;
  index_.set(index);
  all_characters_ = all_characters;
  query_.assign(query);
  if (rows_.size() < query.size()) resize_positions(rows_, query.size());
  known_.assign(query.size(), 0);
}

// The start must be below the length of the query last given to reset, because known_ has just
// that many entries.
const std::vector<RowId>& TailCompletions::remember(std::size_t start, std::vector<RowId> rows) {
  rows_[start] = std::move(rows);
  known_[start] = 1;
  return rows_[start];
}

// The number of slots must be a power of two above one. With 1024 slots the shift is 54, so the
// top 10 bits of a hash give a slot from 0 to 1023.
void NumberedSlots::resize(std::size_t slots) {
  slots_.assign(slots, Slot{});
  shift_ = 64 - std::countr_zero(slots);
}

// Takes the first free slot from the hashed one on, wrapping at the end, so at least one slot must
// be free. The number is stored plus one because zero marks a free slot. Duplicates are not looked
// for.
void NumberedSlots::place(std::uint64_t hash, std::uint32_t number) noexcept {
  std::size_t i = hash >> shift_;
  while (slots_[i].number_after != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = Slot{static_cast<std::uint32_t>(hash), number + 1};
}

std::uint64_t ContextTable::side_hash(std::uint64_t characters, bool has_word, std::string_view word) noexcept {
  fast_hash::FxHasher h;
  h.add(characters);
  // Tells a missing word from an empty one, which would otherwise hash alike.
  h.add(has_word ? 1 : 0);
  h.write(word);
  return h.finish();
}

std::uint64_t ContextTable::identity_hash(const grammar::PreparedGrammarContext& context) noexcept {
  // The grammar's own hash of a context mixes every step; its top bits pick
  // a slot.
  return grammar::PreparedGrammarContextHash{}(context);
}

// The sides hold views into words_, so they have to go whenever its bytes are released for reuse.
// Entries handed out by of end here too.
void ContextTable::clear() noexcept {
  sides_.clear();
  side_slots_.clear();
  words_.reset();
  identities_.clear();
  identity_hashes_.clear();
  identity_slots_.clear();
}

namespace {

// The last two scalars of a text, packed as in ContextTable::Side.
std::uint64_t last_two_characters(std::string_view text) noexcept {
  std::uint64_t packed = 0;
  std::size_t end = text.size();
  for (int i = 0; i < 2 && end > 0; ++i) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // ASCII and three-byte scalars (nearly every Chinese character) are
    // read here, as next_scalar reads them; anything else goes through it.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    char32_t scalar = 0;
    if (end - start == 1 && bytes[start] < 0x80) {
      scalar = bytes[start];
    } else if (end - start == 3 && (bytes[start] & 0xF0) == 0xE0) {
      // The bytes E4 BD A0 give 0x4000, 0xF40 and 0x20, together 0x4F60. The step back has already
      // shown the last two to be continuation bytes.
      scalar = (char32_t{bytes[start] & 0x0Fu} << 12) | (char32_t{bytes[start + 1] & 0x3Fu} << 6) |
               char32_t{bytes[start + 2] & 0x3Fu};
      // Three bytes must not encode a value that fits in two, nor a surrogate.
      if (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF)) return ~std::uint64_t{0};
    } else {
      std::size_t pos = start;
      const auto read = vl_base::next_scalar(text.substr(0, end), pos);
      if (!read || pos != end) return ~std::uint64_t{0};  // not plain UTF-8: never shared
      scalar = *read;
    }
    packed |= std::uint64_t{scalar + 1} << (32 * i);
    end = start;
  }
  return packed;
}

}  // namespace

// Looks up the word and the last two characters first, and prepares a grammar context only for a
// pair not seen before. Pairs whose contexts turn out equal receive the same id, so whatever is
// keyed by the id is shared between them.
const ContextTable::Entry* ContextTable::of(const grammar::Grammar& grammar, std::optional<std::string_view> last_word,
                                            std::string_view text, bool whole) {
  const std::string_view word = last_word.value_or(std::string_view{});
  const std::uint64_t characters = last_two_characters(text);
  const bool has_word = last_word.has_value();
  std::string_view key = word;
  // A text that is not plain UTF-8 is told apart by all of it.
  std::string all;
  if (characters == ~std::uint64_t{0}) {
    // Unless whole is set, such a text gets no entry, and the caller must be ready for null.
    if (!whole) return nullptr;
    // The byte 0xFF does not occur in valid UTF-8 and parts the word from the text, so "ab" before
    // "c" and "a" before "bc" make different keys.
    all.append(word).push_back('\xff');
    all.append(text);
    key = all;
  }
  const std::uint64_t hash = side_hash(characters, has_word, key);
  const std::uint32_t known = side_slots_.find(hash, [&](std::uint32_t n) {
    const Side& s = sides_[n];
    return s.characters == characters && s.has_word == has_word && s.word == key;
  });
  if (known != NumberedSlots::kNone) return &sides_[known].entry;

  const auto number = static_cast<std::uint32_t>(sides_.size());
  Side& stored = sides_.emplace_back();
  stored.characters = characters;
  stored.hash = hash;
  stored.has_word = has_word;
  // The key may point into the caller's memory or the local string, so the stored side needs its
  // own copy.
  if (!key.empty()) {
    char* bytes = words_.allocate(key.size());
    std::memcpy(bytes, key.data(), key.size());
    stored.word = std::string_view(bytes, key.size());
  }
  side_slots_.insert(hash, number, [&](std::uint32_t n) { return sides_[n].hash; });
  // For a text that is not plain UTF-8 the stored key has the text behind the word, hence the cut
  // to the word's own length.
  Entry& entry = stored.entry;
  // The context reads the text's last two characters only.
  entry.context = grammar.prepare_context(
      has_word ? std::optional<std::string_view>(stored.word.substr(0, word.size())) : std::nullopt, text);
  // A second table finds contexts by value; a new id is simply the next position in identities_.
  const Identity identity(entry.context);
  const std::uint64_t identity_hash_value = identity_hash(entry.context);
  std::uint32_t id = identity_slots_.find(identity_hash_value, [&](std::uint32_t n) { return identities_[n] == identity; });
  if (id == NumberedSlots::kNone) {
    id = static_cast<std::uint32_t>(identities_.size());
    identities_.push_back(identity);
    identity_hashes_.push_back(identity_hash_value);
    identity_slots_.insert(identity_hash_value, id, [&](std::uint32_t n) { return identity_hashes_[n]; });
  }
  entry.id = id;
  return &entry;
}

std::optional<std::int64_t> TermCache::find(std::uint32_t context, RowId row) const noexcept {
  if (slots_.empty()) return std::nullopt;
  // Rows are stored plus one, which leaves zero to mark a free slot.
  if (const Slot* slot = in_set(slots_.data() + set_of(context, row, bits_), context, row + 1)) return slot->term;
  return std::nullopt;
}

// Looks one row up under many contexts. A hit writes its term at the context's position; a miss
// leaves that position untouched and adds it to missing, in rising order. The terms array needs
// room for every context.
void TermCache::find_row(std::span<const std::uint32_t> contexts, RowId row, std::int64_t* terms,
                         std::vector<std::uint32_t>& missing) const {
  missing.clear();
  if (slots_.empty()) {
    for (std::size_t d = 0; d < contexts.size(); ++d) missing.push_back(static_cast<std::uint32_t>(d));
    return;
  }
  const std::uint32_t row_after = row + 1;
  constexpr std::size_t kBatch = 16;
  const Slot* sets[kBatch];
  for (std::size_t first = 0; first < contexts.size(); first += kBatch) {
    const std::size_t n = std::min(kBatch, contexts.size() - first);
    for (std::size_t i = 0; i < n; ++i) {
      sets[i] = slots_.data() + set_of(contexts[first + i], row, bits_);
      // The sets of a batch are requested before any is read, so their memory loads can overlap
      // instead of being waited for one by one.
      __builtin_prefetch(sets[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (const Slot* slot = in_set(sets[i], contexts[first + i], row_after)) {
        terms[first + i] = slot->term;
      } else {
        missing.push_back(static_cast<std::uint32_t>(first + i));
      }
    }
  }
}

// Returns the number of a set that has just received its first term, and kNoSet otherwise. A term
// already held is left as it is.
std::size_t TermCache::place(const Slot& slot) {
  const std::size_t first = set_of(slot.context, slot.row_after - 1, bits_);
  Slot* set = slots_.data() + first;
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set[w].row_after == slot.row_after && set[w].context == slot.context) return kNoSet;
    if (set[w].row_after == 0) {
      set[w] = slot;
      ++size_;
      // Ways fill in order and empty only all at once: a term in the first
      // way is the set's first.
      return w == 0 ? first / kWays : kNoSet;
    }
  }
  // Full: the ways are replaced in turn, oldest first.
  std::uint8_t& way = next_way_[first / kWays];
  // A replacement does not change size_, which counts occupied slots.
  set[way] = slot;
  way = static_cast<std::uint8_t>((way + 1) % kWays);
  return kNoSet;
}

// Keeps a list of the sets in use so that clear can wipe those alone. Past a quarter of the sets
// the list is given up and clear wipes the whole table: with 1024 sets, at most 256 are listed.
void TermCache::note_held_set(std::size_t set) {
  if (set == kNoSet || many_sets_) return;
  if (held_sets_.size() < capacity() / kWays / 4) {
    held_sets_.push_back(static_cast<std::uint32_t>(set));
  } else {
    many_sets_ = true;
  }
}

// True only when placing this term would push out a different one; a free way or the term itself
// means no loss.
bool TermCache::set_full(std::uint32_t context, RowId row) const noexcept {
  const std::uint32_t row_after = row + 1;
  const Slot* set = slots_.data() + set_of(context, row, bits_);
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set[w].row_after == 0 || (set[w].row_after == row_after && set[w].context == context)) return false;
  }
  return true;
}

// Extends the zeroed part of the storage without changing the table's size in use. The largest
// size is reserved at the first call, so later extensions do not move the slots.
void TermCache::make_resident(std::size_t slots) {
  slots = std::min(slots, kSlots);
  if (slots <= slots_.size()) return;
  if (slots_.capacity() < kSlots) {
    // Reserved, not touched: pages become resident as they are zeroed.
    slots_.reserve(kSlots);
    next_way_.reserve(kSlots / kWays);
  }
  slots_.resize(slots);
  next_way_.resize(slots / kWays);
}

void TermCache::grow_to(unsigned bits) {
  make_resident(std::size_t{1} << bits);
  // Must be read before bits_ changes, since the capacity follows it.
  const std::size_t old_sets = capacity() / kWays;
  bits_ = bits;
  size_ = 0;
  // The sets are found again as the terms are placed anew.
  held_sets_.clear();
  many_sets_ = false;
  // In place, from the last set down: the terms of set i go to sets 2i and
  // 2i + 1 of the larger table, whose slots the sets after i have already
  // left (or lay past the smaller table, zeroed). Each new set receives at
  // most the four terms of one old set, so every term is kept.
  for (std::size_t i = old_sets; i-- > 0;) {
    Slot held[kWays];
    Slot* set = slots_.data() + i * kWays;
    std::copy_n(set, kWays, held);
    // The set is emptied after its terms are held aside, because set 0 spreads over sets 0 and 1
    // and so receives some of its own terms again.
    std::fill_n(set, kWays, Slot{});
    next_way_[i] = 0;
    for (const Slot& slot : held) {
      if (slot.row_after != 0) note_held_set(place(slot));
    }
  }
}

void TermCache::insert(std::uint32_t context, RowId row, std::int64_t term) {
  // The largest row plus one would wrap to the free mark, and a slot stores the term in 32 bits.
  // Such a term is not cached, and find goes on reporting it as absent.
  if (row == std::numeric_limits<RowId>::max() || term < std::numeric_limits<std::int32_t>::min() ||
      term > std::numeric_limits<std::int32_t>::max()) {
    return;
  }
  if (bits_ == 0) {
    // The table grows at three quarters full, 768 terms of 1024 slots, or sooner if this term's
    // set has no way left.
    grow_to(kFirstSlotBits);
  } else if (bits_ < kSlotBits && (size_ >= capacity() / 4 * 3 || set_full(context, row))) {
    // A set fills long before the table does: a term replaced there while
    // the table may still grow would only be computed again on a later key.
    grow_to(bits_ + 1);
  }
  note_held_set(place({context, row + 1, static_cast<std::int32_t>(term)}));
  // Zeroes part of the next doubling with each insert, so that the growth itself has little or
  // nothing left to zero.
  if (bits_ < kSlotBits) make_resident(std::min(slots_.size() + kSlotsAheadPerTerm, capacity() * 2));
}

// Empties the table but keeps its storage and size. Slots past the capacity are already zero, as
// terms are placed only below it.
void TermCache::clear() noexcept {
  if (size_ != 0 && many_sets_) {
    const std::size_t slots = capacity();
    std::fill_n(slots_.begin(), slots, Slot{});
    std::fill_n(next_way_.begin(), slots / kWays, std::uint8_t{0});
  } else if (size_ != 0) {
    for (const std::uint32_t set : held_sets_) {
      std::fill_n(slots_.begin() + static_cast<std::ptrdiff_t>(set * kWays), kWays, Slot{});
      next_way_[set] = 0;
    }
  }
  held_sets_.clear();
  many_sets_ = false;
  size_ = 0;
}

// Rebuilds the segment from its packed slot: kNone stands for an absent character, and the
// resolved ids are handed back together with the source they belong to.
std::optional<grammar::PreparedGrammarSegment> SegmentCache::find(RowId row) const noexcept {
  if (!slots_) return std::nullopt;
  const Slot* set = slots_.get() + set_of(row, bits_);
  for (std::size_t w = 0; w < kWays; ++w) {
    const Slot& slot = set[w];
    // The sum is taken in 64 bits, so the largest row cannot wrap to zero and match a free slot.
    if (slot.row_after != row + std::uint64_t{1}) continue;
    grammar::PreparedGrammarSegment segment;
    segment.inner_score = slot.inner_score;
    if (slot.first != kNone) segment.first_character = slot.first;
    if (slot.second != kNone) segment.second_character = slot.second;
    if (slot.resolved != 0) segment.resolved = {by_, slot.word, slot.first_id, slot.second_id};
    return segment;
  }
  return std::nullopt;
}

// The newest row goes first and the previous first moves to the second way, pushing out what was
// there. The second way being free means the set gains a row, hence the count.
void SegmentCache::place(const Slot& slot) noexcept {
  Slot* set = slots_.get() + set_of(slot.row_after - 1, bits_);
  if (set[1].row_after == 0) ++size_;
  set[1] = set[0];
  set[0] = slot;
}

// Builds the larger table beside the old one. If memory runs out it returns false with the old
// table untouched, and insert carries on with that.
bool SegmentCache::grow_to(unsigned bits) noexcept {
  // Zeroed by the allocator: a zero row is a free slot.
  std::unique_ptr<Slot[], Free> grown(static_cast<Slot*>(std::calloc(kWays << bits, sizeof(Slot))));
  if (!grown) return false;
  std::unique_ptr<Slot[], Free> old = std::move(slots_);
  const std::size_t old_slots = old ? kWays << bits_ : 0;
  slots_ = std::move(grown);
  bits_ = bits;
  size_ = 0;
  // The older way of each set first, so that a set's newer row stays first.
  for (std::size_t i = old_slots; i-- > 0;) {
    if (old[i].row_after != 0) place(old[i]);
  }
  return true;
}

void SegmentCache::insert(RowId row, const grammar::PreparedGrammarSegment& segment) {
  // As in TermCache, a row whose successor is the free mark or a score beyond 32 bits is not
  // cached.
  if (row == std::numeric_limits<RowId>::max() || segment.inner_score < std::numeric_limits<std::int32_t>::min() ||
      segment.inner_score > std::numeric_limits<std::int32_t>::max()) {
    return;
  }
  const bool resolved = segment.resolved.by != nullptr;
  if (resolved) {
    // Resolved ids have meaning only for the source that gave them, and slots do not record it.
    // The cache is bound to the first source it meets and ignores segments resolved by another
    // until clear.
    if (by_ == nullptr) by_ = segment.resolved.by;
    if (segment.resolved.by != by_) return;
  }
  if (!slots_) {
    // Without a first table there is nowhere to put the row, whereas a failed later growth still
    // leaves a usable one.
    if (!grow_to(kFirstSetBits)) return;
  } else if (bits_ < kSetBits && size_ >= capacity() / 2) {
    (void)grow_to(bits_ + 1);
  }
  Slot slot;
  slot.row_after = row + 1;
  slot.inner_score = static_cast<std::int32_t>(segment.inner_score);
  slot.first = segment.first_character.value_or(kNone);
  slot.second = segment.second_character.value_or(kNone);
  slot.word = segment.resolved.word;
  slot.first_id = segment.resolved.first;
  slot.second_id = segment.resolved.second;
  slot.resolved = resolved ? 1 : 0;
  place(slot);
}

// Gives the memory back, unlike TermCache::clear, and releases the binding to a source.
void SegmentCache::clear() noexcept {
  slots_.reset();
  bits_ = 0;
  size_ = 0;
  by_ = nullptr;
}

// The returned ranking lives in the table, so a later store or clear may overwrite it.
const GroupRankings::Ranking* GroupRankings::find(std::uint64_t group, std::uint32_t context) const noexcept {
  if (slots_.empty()) return nullptr;
  const Slot* set = slots_.data() + set_of(group, context);
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set[w].group == group && set[w].context == context) return &set[w].ranking;
  }
  return nullptr;
}

// The table gets its fixed size at the first store. A known pair of group and context is updated
// in place, then a free way is used, and a full set replaces its ways in turn.
void GroupRankings::store(std::uint64_t group, std::uint32_t context, const Ranking& ranking) {
  if (slots_.empty()) {
    slots_.resize(kSlots);
    next_way_.resize(kSlots / kWays);
  }
  const std::size_t first = set_of(group, context);
  Slot* set = slots_.data() + first;
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set[w].group == group && set[w].context == context) {
      set[w].ranking = ranking;
      return;
    }
    // Group 0 marks a free way, so a real group must have another number.
    if (set[w].group == 0) {
      set[w] = {group, context, ranking};
      ++size_;
      return;
    }
  }
  std::uint8_t& way = next_way_[first / kWays];
  set[way] = {group, context, ranking};
  way = static_cast<std::uint8_t>((way + 1) % kWays);
}

void GroupRankings::clear() noexcept {
  // Nothing has been stored since the last clear, so wiping the whole table can be skipped.
  if (size_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), Slot{});
  std::fill(next_way_.begin(), next_way_.end(), std::uint8_t{0});
  size_ = 0;
}

}  // namespace beam


}  // namespace vl_engine::index
