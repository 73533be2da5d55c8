// Grammar lookups and sentence scoring. This runs in the innermost loop of
// the sentence search: nothing here allocates.
#include <bit>
#include <cstdint>
#include <utility>

#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/timing_probe.hpp"

namespace vl_engine::grammar {

namespace {

void count_scoring_call() noexcept {
  if (probe::ENABLED) [[unlikely]] {
    // The scoring functions that call this are noexcept, so an exception let out of here would end
    // the process.
    try {
      probe::add(probe::label::grammar_scoring, 1);
    } catch (...) {
      // A tally that cannot grow is not worth failing a score for.
    }
  }
}

// Slot positions use only the low bits of the result, and a multiplication carries bits upward
// only, so the first shift folds the upper half of the key down, where a trigram prefix keeps its
// first character. Compact files store slots placed by this function: after a change here their
// runs are no longer found where they lie, and the files are refused.
std::uint64_t mix(std::uint64_t key) noexcept {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return key;
}

// The last scalar of text[0, end) and where it starts. Inputs are valid
// UTF-8; a stray byte counts as one replacement character, as forward
// iteration does.
struct Tail {
  Character character;
  // Passed back as `end` to last_scalar to get the character before this one.
  std::size_t start;
};
// Steps back over continuation bytes to a lead byte, looking at four bytes at most, then decodes
// forward from it. For "中" (three bytes) with end 3, it passes offsets 2 and 1, decodes at 0 and
// returns start 0.
std::optional<Tail> last_scalar(std::string_view text, std::size_t end) noexcept {
  if (end == 0) return std::nullopt;
  const std::size_t lowest = end >= 4 ? end - 4 : 0;
  for (std::size_t start = end - 1;; --start) {
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
      std::size_t pos = start;
      auto c = vl_base::next_scalar(text.substr(0, end), pos);
      // The decoded character must end exactly at `end`. In "a" followed by a stray 0x80, the
      // decode at "a" stops at 1 rather than 2, so the stray byte is returned as U+FFFD on its
      // own.
      if (c && pos == end) return Tail{*c, start};
      break;
    }
    // Tested before the loop decrements, so `start` cannot wrap below zero.
    if (start == lowest) break;
  }
  return Tail{0xFFFD, end - 1};
}

// Binary search of a sorted run for `target`, halving as the scoring paths
// of every grammar form do.
template <typename Entry, typename Key, typename KeyOf>
std::int64_t search_run(const Entry* run, std::size_t length, Key target, KeyOf key_of) noexcept {
  // The run must hold at least one entry, since run[base] is read whatever the length; both
  // callers return early on an empty table. The number of steps depends on the length alone: 5
  // shrinks to 3, 2, 1. An absent key and a stored score of 0 both give 0.
  std::size_t base = 0;
  std::size_t size = length;
  while (size > 1) {
    const std::size_t half = size / 2;
    if (key_of(run[base + half]) <= target) base += half;
    size -= half;
  }
  return key_of(run[base]) == target ? run[base].score : 0;
}

}  // namespace

// ---------------------------------------------------------------- RangeMap

void RangeMap::clear() noexcept {
  slots_.clear();
  slots_.shrink_to_fit();
  size_ = 0;
}

// A slot's position depends on the table size, so every run is inserted afresh, and size_ restarts
// at 0 because insert counts again. The doubled table is far enough below the load limit that
// these inserts cannot call grow themselves.
void RangeMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  size_ = 0;
  for (const Slot& slot : old) {
    if (slot.range.end != 0) insert(slot.key, slot.range);
  }
}

// Uses the same three-quarters limit as insert, so adding `count` distinct keys afterwards never
// grows the table. 12 keys fit 16 slots (48 is not above 48), while 13 need 32. It never shrinks
// the table.
void RangeMap::reserve(std::size_t count) {
  std::size_t slots = 16;
  while (count * 4 > slots * 3) slots *= 2;
  if (slots <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  size_ = 0;
  for (const Slot& slot : old) {
    if (slot.range.end != 0) insert(slot.key, slot.range);
  }
}

void RangeMap::prefetch(std::uint64_t key) const noexcept {
  if (!slots_.empty()) __builtin_prefetch(&slots_[mix(key) & (slots_.size() - 1)]);
}

void RangeMap::insert(std::uint64_t key, TableRange range) {
  if (range.start >= range.end) return;  // an empty run finds nothing either way
  // At most three quarters full: short probe runs, and a table of a few
  // hundred thousand runs stays within the cache a lookup can hope for.
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  // Taken after grow, which changes the slot count. The load limit also leaves a free slot, so the
  // probe below ends.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.range.end == 0) {
      slot = Slot{key, range};
      ++size_;
      return;
    }
    // A repeated key takes the new range and leaves size_ alone.
    if (slot.key == key) {
      slot.range = range;
      return;
    }
  }
}

const TableRange* RangeMap::find(std::uint64_t key) const noexcept { return find_in(slots_, key); }

// Needs a power-of-two slot count, for the mask, and at least one free slot, without which a
// search for an absent key would never end. Single keys are never removed, so reaching a free slot
// proves absence. Compact files are checked for both conditions before their slots are searched
// here.
const TableRange* RangeMap::find_in(std::span<const Slot> slots, std::uint64_t key) noexcept {
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.range.end == 0) return nullptr;
    if (slot.key == key) return &slot.range;
  }
}

// ---------------------------------------------------------------- Grammar

Grammar Grammar::with_mapped(std::shared_ptr<const MappedLookups> mapped, std::uint64_t entry_count) {
  // The heap tables stay empty; the lookups test mapped_ before they turn to those tables.
  Grammar grammar;
  grammar.mapped_ = std::move(mapped);
  grammar.entry_count_ = entry_count;
  return grammar;
}

// Must run after the sorted tables are filled or changed: from kRangeThreshold entries up, the
// score lookups go through these ranges, and a run missing here scores 0.
void Grammar::rebuild_lookup_ranges() {
  bigram_ranges_.clear();
  trigram_ranges_.clear();
  // The runs are gathered first so that the map is sized once and its
  // random inserts can be prefetched: a large grammar has some 200,000
  // trigram runs, and inserting them one miss at a time was a good part of
  // loading its cache.
  auto fill = [](RangeMap& map, const auto& table, auto run_key) {
    // The lookups compare against the same constant and search a smaller table whole, so the two
    // tests must agree.
    if (table.size() < kRangeThreshold) return;
    std::vector<std::pair<std::uint64_t, TableRange>> runs;
    std::size_t start = 0;
    while (start < table.size()) {
      const std::uint64_t key = run_key(table[start]);
      std::size_t end = start + 1;
      while (end < table.size() && run_key(table[end]) == key) ++end;
      // Half-open indices into the whole table: entries whose run keys are A, A, B give A [0, 2)
      // and B [2, 3).
      runs.emplace_back(key, TableRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
      start = end;
    }
    map.reserve(runs.size());
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // Worthwhile only because reserve has already sized the map: were an insert to grow it, the
      // slots asked for would be abandoned.
      if (i + kAhead < runs.size()) map.prefetch(runs[i + kAhead].first);
      map.insert(runs[i].first, runs[i].second);
    }
  };
  fill(bigram_ranges_, bigrams_, [](const BigramEntry& e) { return e.key >> 32; });
  fill(trigram_ranges_, trigrams_, [](const TrigramEntry& e) { return e.prefix(); });
}

std::int64_t Grammar::character_score(Character previous, Character next) const noexcept {
  if (mapped_) [[unlikely]] {
    return mapped_->bigram(previous, next).value_or(0);
  }
  if (bigrams_.empty()) return 0;
  const BigramEntry* run = bigrams_.data();
  std::size_t length = bigrams_.size();
  if (length >= kRangeThreshold) {
    const TableRange* range = bigram_ranges_.find(previous);
    if (range == nullptr || range->start >= range->end) return 0;
    run += range->start;
    length = range->end - range->start;
  }
  return search_run(run, length, bigram_key(previous, next), [](const BigramEntry& e) { return e.key; });
}

std::int64_t Grammar::character_trigram_score(Character first, Character second, Character third) const noexcept {
  if (mapped_) [[unlikely]] {
    return mapped_->trigram(first, second, third).value_or(0);
  }
  if (trigrams_.empty()) return 0;
  const TrigramEntry* run = trigrams_.data();
  std::size_t length = trigrams_.size();
  if (length >= kRangeThreshold) {
    const TableRange* range = trigram_ranges_.find(bigram_key(first, second));
    if (range == nullptr || range->start >= range->end) return 0;
    run += range->start;
    length = range->end - range->start;
  }
  return search_run(run, length, trigram_key(first, second, third), [](const TrigramEntry& e) { return e.key(); });
}

// Unlike the character scores, an absent pair is kept apart from a stored score of 0.
std::optional<std::int32_t> Grammar::word_score(std::string_view previous, std::string_view next) const noexcept {
  if (mapped_) [[unlikely]] {
    auto rows = mapped_->word_pairs(previous);
    return rows ? mapped_->next_word_score(*rows, next) : std::nullopt;
  }
  return word_pairs_.find(previous, next);
}

// A pair score enters a sentence halved, rounding toward minus infinity.
std::int32_t Grammar::pair_term(std::string_view previous, std::string_view word) const noexcept {
  // The shift turns -3 into -2 and 3 into 1; dividing by 2 would give -1 for -3. The other scoring
  // paths shift too, and must round alike for totals to match.
  auto s = word_score(previous, word);
  return s ? (*s >> 1) : 0;
}

// Does the part of the scoring that depends only on the preceding text, so that one context can be
// scored against many words.
PreparedGrammarContext Grammar::prepare_context(std::optional<std::string_view> previous_word,
                                                std::string_view text) const noexcept {
  PreparedGrammarContext context;
  if (auto last = last_scalar(text, text.size())) {
    context.last_character = last->character;
    if (auto before = last_scalar(text, last->start)) context.previous_character = before->character;
  }
  if (mapped_) [[unlikely]] {
    // A previous word without an entry is left unset, so contexts that differ only in such words
    // hash alike.
    if (auto rows = previous_word ? mapped_->word_pairs(*previous_word) : std::nullopt) {
      context.previous_word = previous_word;
      context.mapped_rows = *rows;
    }
    // resolve_context reads last_character without testing it.
    if (context.last_character) mapped_->resolve_context(context);
    return context;
  }
  if (!previous_word) return context;
  if (auto row = word_pairs_.find_previous(*previous_word)) {
    context.previous_word = previous_word;
    context.word_row = row;
  }
  return context;
}

// Sums the scores that lie wholly inside the word. For characters a, b, c that is pair(a, b) +
// pair(b, c) + triple(a, b, c); terms reaching into the preceding text are left to
// score_prepared_context.
PreparedGrammarSegment Grammar::prepare_segment(std::string_view word) const noexcept {
  PreparedGrammarSegment segment;
  std::optional<Character> pp;
  std::optional<Character> p;
  for (Character c : vl_base::Scalars(word)) {
    if (!segment.first_character) {
      segment.first_character = c;
    } else if (!segment.second_character) {
      segment.second_character = c;
    }
    if (p) {
      segment.inner_score += character_score(*p, c);
      if (pp) segment.inner_score += character_trigram_score(*pp, *p, c);
    }
    pp = p;
    p = c;
  }
  if (mapped_ && segment.first_character) mapped_->resolve_word(word, segment);
  return segment;
}

// `which` lists indices into `contexts`, and `out` is written at those same indices; other
// elements of `out` are left untouched.
void Grammar::score_prepared_contexts(std::span<const PreparedGrammarContext> contexts,
                                      std::span<const std::uint32_t> which, std::string_view word,
                                      const PreparedGrammarSegment& segment, std::int64_t* out) const noexcept {
  // Resolved identifiers and runs mean something only to the tables that produced them, hence the
  // comparison of addresses.
  if (!mapped_ || segment.resolved.by != mapped_.get()) {
    for (const std::uint32_t d : which) out[d] = score_prepared_context(contexts[d], word, segment);
    return;
  }
  // Contexts the tables resolved go through joined_terms_of in small
  // batches, so that their binary searches wait on memory together.
  constexpr std::size_t kBatch = 16;
  const PreparedGrammarContext* batch[kBatch];
  std::uint32_t slots[kBatch];
  std::int64_t joined[kBatch];
  std::size_t n = 0;
  const auto flush = [&] {
    mapped_->joined_terms_of(std::span(batch, n), segment, joined);
    // Results come back in batch order and go to their context's own index: with `which` = {5, 2},
    // joined[0] lands in out[5].
    for (std::size_t i = 0; i < n; ++i) out[slots[i]] = segment.inner_score + joined[i];
    n = 0;
  };
  for (const std::uint32_t d : which) {
    const PreparedGrammarContext& context = contexts[d];
    if (!segment.first_character || !context.last_character || context.resolved.by != mapped_.get()) {
      out[d] = score_prepared_context(context, word, segment);
      continue;
    }
    // Counted here only for batched contexts, as score_prepared_context counts its own calls.
    count_scoring_call();
    batch[n] = &context;
    slots[n] = d;
    if (++n == kBatch) flush();
  }
  if (n != 0) flush();
}

std::int64_t Grammar::score_prepared_context(const PreparedGrammarContext& context, std::string_view word,
                                             const PreparedGrammarSegment& segment) const noexcept {
  count_scoring_call();
  if (!segment.first_character) return 0;
  // With no text before the word even the word pair is left out, as in segment_score_with_text.
  if (!context.last_character) return segment.inner_score;
  if (mapped_ && segment.resolved.by == mapped_.get() && context.resolved.by == mapped_.get()) {
    return segment.inner_score + mapped_->joined_terms(context, segment);
  }
  const Character last = *context.last_character;
  const Character first = *segment.first_character;
  std::int64_t total = segment.inner_score;
  if (context.word_row) {
    if (auto pair = word_pairs_.find(*context.word_row, word)) total += *pair >> 1;
  } else if (mapped_ && context.previous_word) {
    if (auto s = mapped_->next_word_score(context.mapped_rows, word)) total += *s >> 1;
  } else if (context.previous_word) {
    total += pair_term(*context.previous_word, word);
  }
  total += character_score(last, first);
  if (context.previous_character) total += character_trigram_score(*context.previous_character, last, first);
  // The triple that starts in the text and ends in the word; later triples are already in
  // inner_score.
  if (segment.second_character) total += character_trigram_score(last, first, *segment.second_character);
  return total;
}

// Scores in one pass what prepare_context, prepare_segment and score_prepared_context compute in
// steps, and must give the same total. For text ending in x, y and word a, b: pair(y, a) +
// triple(x, y, a) + pair(a, b) + triple(y, a, b), plus the halved word pair.
std::int64_t Grammar::segment_score_with_text(std::optional<std::string_view> previous_word, std::string_view text,
                                              std::string_view word) const noexcept {
  count_scoring_call();
  // Also guards the read of the first character below.
  if (word.empty()) return 0;
  auto last = last_scalar(text, text.size());
  std::int64_t total = 0;
  std::optional<Character> pp;
  std::optional<Character> p;
  vl_base::Scalars scalars(word);
  auto it = scalars.begin();
  const Character first = *it;
  if (last) {
    total = character_score(last->character, first);
    if (previous_word) total += pair_term(*previous_word, word);
    if (auto before = last_scalar(text, last->start)) {
      total += character_trigram_score(before->character, last->character, first);
    }
    // Lets the first turn of the loop score the triple that spans text and word. Without text it
    // stays empty, and triples begin at the word's third character.
    pp = last->character;
  }
  p = first;
  for (++it; it != scalars.end(); ++it) {
    const Character c = *it;
    total += character_score(*p, c);
    if (pp) total += character_trigram_score(*pp, *p, c);
    pp = p;
    p = c;
  }
  return total;
}

std::size_t PreparedGrammarContextHash::operator()(const PreparedGrammarContext& context) const noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  auto add = [&h](std::uint64_t v) { h = mix(h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2))); };
  // Bit 32 marks a character as present, so U+0000 differs from none; for the word below, the low
  // bit does the same.
  add(context.previous_character ? (std::uint64_t{1} << 32) | *context.previous_character : 0);
  add(context.last_character ? (std::uint64_t{1} << 32) | *context.last_character : 0);
  add(context.previous_word ? std::hash<std::string_view>{}(*context.previous_word) | 1 : 0);
  return static_cast<std::size_t>(h);
}

std::optional<Character> single_character(std::string_view text) noexcept {
  std::size_t pos = 0;
  auto c = vl_base::next_scalar(text, pos);
  // Rejects text that goes on after its first character: "ab" leaves pos at 1 of 2.
  if (!c || pos != text.size()) return std::nullopt;
  return c;
}

}  // namespace vl_engine::grammar
