// The flat word-pair table of the grammar (see word_pair_table.hpp).
#include "velto/engine/word_pair_table.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vl_engine::grammar {

namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMul2 = 0xFF51AFD7ED558CCDULL;
constexpr std::uint64_t kMul3 = 0xC4CEB9FE1A85EC53ULL;

// The shifts carry high bits down and the multiplications carry low bits up. Both halves matter:
// find_previous picks its slot by the low bits and compares the high half as a tag, while rows of
// pairs use the high half for both.
std::uint64_t finalize(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= kMul2;
  h ^= h >> 33;
  h *= kMul3;
  h ^= h >> 33;
  return h;
}

// Table size for `count` records at most three quarters full.
std::size_t slots_for(std::size_t count) {
  // The extra one leaves an empty slot in the fullest table, which is what ends the open-ended
  // probe loops, and a power of two lets size minus one serve as the mask. For 24 records this is
  // 24 + 8 + 1 = 33, rounded up to 64.
  return std::bit_ceil(std::max<std::size_t>(16, count + count / 3 + 1));
}

// A slot keeps a hash tag in its high 32 bits and a record's index plus one in its low 32, so that
// zero can mean empty. This limit keeps index plus one from spilling into the tag.
constexpr std::uint32_t kMaxRecords = std::numeric_limits<std::uint32_t>::max() - 1;
constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ULL;

}  // namespace

std::uint64_t hash_word(std::string_view word) noexcept {
  // Words are short (a few CJK characters): eight bytes a step, then the
  // tail, then a full avalanche so that both halves of the result are usable.
  std::uint64_t h = kMul1 ^ (word.size() * kMul3);
  const char* p = word.data();
  std::size_t n = word.size();
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = std::rotl((h ^ v) * kMul2, 29);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    // The bytes past the tail stay zero, so a word and the same word followed by zero bytes can
    // load alike here; the length mixed into the seed tells them apart. A nine-byte word takes one
    // full step and a tail of one byte.
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = std::rotl((h ^ v) * kMul1, 31);
  }
  return finalize(h);
}

// Records hold 32-bit offsets, which stay good when bytes_ reallocates; the size is therefore
// checked before appending. Equal words are not merged here.
std::uint32_t WordPairTable::store_text(std::string_view word) {
  if (bytes_.size() + word.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("word-pair table over 4 GiB of words");
  }
  const auto offset = static_cast<std::uint32_t>(bytes_.size());
  bytes_.append(word);
  return offset;
}

// Hashes the words again, because a slot keeps only the upper half of its hash. Replaced rows get
// no slot, since a newer row owns their word, yet they still count towards the size: 12 rows ask
// for 24 records and so get 64 slots.
void WordPairTable::grow_previous_slots() {
  previous_slots_.assign(slots_for(rows_.size() * 2), 0);
  const std::size_t mask = previous_slots_.size() - 1;
  for (Row r = 0; r < rows_.size(); ++r) {
    if (!rows_[r].live) continue;
    const std::uint64_t hash = hash_word(text(rows_[r].offset, rows_[r].length));
    std::size_t i = hash & mask;
    while (previous_slots_[i] != 0) i = (i + 1) & mask;
    previous_slots_[i] = (hash & kTagMask) | (std::uint64_t{r} + 1);
  }
}

// Settles the row under construction: merges repeated next words, builds the slot run of a long
// row, and only then counts its pairs as live. It works on the last row alone, because merging
// cuts pairs_ off at its end.
void WordPairTable::close_last_row() {
  if (rows_.empty()) return;
  RowRecord& row = rows_.back();
  PairRecord* run = pairs_.data() + row.first_pair;
  std::uint32_t count = row.pair_count;
  auto same = [&](const PairRecord& a, const PairRecord& b) {
    return a.tag == b.tag && text(a.offset, a.length) == text(b.offset, b.length);
  };
  // Repeated next words: the first keeps its place with the last score.
  // Rare (a text listing a pair twice), so a plain pass per pair will do
  // for short rows and the slot run finds them for long ones.
  std::vector<bool> dropped;
  // Repeats are met in order, so the last score wins: one word added with 5, 7 and 9 keeps its
  // first place with 9. The flags are allocated at the first repeat, so an empty vector means
  // nothing was dropped.
  auto drop = [&](std::uint32_t later, std::uint32_t earlier) {
    run[earlier].score = run[later].score;
    if (dropped.empty()) dropped.assign(count, false);
    dropped[later] = true;
  };
  auto compact = [&] {
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!dropped[i]) run[out++] = run[i];
    }
    pairs_.resize(row.first_pair + out);
    count = out;
    dropped.clear();
  };
  if (count <= kLinearPairs) {
    for (std::uint32_t i = 1; i < count; ++i) {
      for (std::uint32_t j = 0; j < i; ++j) {
        if ((dropped.empty() || !dropped[j]) && same(run[i], run[j])) {
          drop(i, j);
          break;
        }
      }
    }
    if (!dropped.empty()) compact();
  } else {
    // Merging shifts positions and may change the capacity, which find_pair derives from the final
    // count, so the run is built once more. That second pass meets no repeats and ends the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::size_t capacity = slots_for(count);
      // Cutting back to slot_begin discards an earlier attempt, so the regrown run is all zero.
      // The slots pointer is taken afterwards because growing may move the buffer.
      pair_slots_.resize(row.slot_begin);
      pair_slots_.resize(row.slot_begin + capacity, 0);
      Slot* slots = pair_slots_.data() + row.slot_begin;
      const std::size_t mask = capacity - 1;
      for (std::uint32_t p = 0; p < count; ++p) {
        const std::uint64_t tag = std::uint64_t{run[p].tag} << 32;
        // The tag is the only part of the hash a PairRecord keeps, so probing starts from it;
        // find_pair has to start the same way.
        for (std::size_t i = run[p].tag & mask;; i = (i + 1) & mask) {
          if (slots[i] == 0) {
            slots[i] = tag | (std::uint64_t{p} + 1);
            break;
          }
          if ((slots[i] & kTagMask) == tag && same(run[p], run[(slots[i] & 0xFFFFFFFFULL) - 1])) {
            drop(p, static_cast<std::uint32_t>((slots[i] & 0xFFFFFFFFULL) - 1));
            break;
          }
        }
      }
      if (dropped.empty()) break;
      compact();  // then build the run again over the remaining pairs
    }
  }
  row.pair_count = count;
  live_pairs_ += count;
}

// Probes from the low hash bits until the word or an empty slot turns up. An equal tag only
// suggests a match; the text decides. Without slots the mask would wrap to all ones, hence the
// check first.
std::optional<WordPairTable::Row> WordPairTable::find_previous(std::string_view previous) const noexcept {
  if (previous_slots_.empty()) return std::nullopt;
  const std::uint64_t hash = hash_word(previous);
  const std::uint64_t tag = hash & kTagMask;
  const std::size_t mask = previous_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot slot = previous_slots_[i];
    if (slot == 0) return std::nullopt;
    if ((slot & kTagMask) != tag) continue;
    const auto row = static_cast<Row>((slot & 0xFFFFFFFFULL) - 1);
    const RowRecord& record = rows_[row];
    if (text(record.offset, record.length) == previous) return row;
  }
}

// The result is an index into pairs_, not a position within the row. A row of at most kLinearPairs
// pairs is scanned, even one that got a slot run before merging shortened it.
std::optional<std::uint32_t> WordPairTable::find_pair(const RowRecord& row, std::string_view next) const noexcept {
  const std::uint64_t hash = hash_word(next);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const PairRecord* run = pairs_.data() + row.first_pair;
  if (row.pair_count <= kLinearPairs) {
    for (std::uint32_t p = 0; p < row.pair_count; ++p) {
      if (run[p].tag == tag && text(run[p].offset, run[p].length) == next) return row.first_pair + p;
    }
    return std::nullopt;
  }
  const Slot* slots = pair_slots_.data() + row.slot_begin;
  const std::size_t mask = slots_for(row.pair_count) - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot slot = slots[i];
    if (slot == 0) return std::nullopt;
    if ((slot >> 32) != tag) continue;
    const auto p = static_cast<std::uint32_t>((slot & 0xFFFFFFFFULL) - 1);
    if (text(run[p].offset, run[p].length) == next) return row.first_pair + p;
  }
}

// The row index is not checked, so it must come from this same table.
std::optional<std::int32_t> WordPairTable::find(Row row, std::string_view next) const noexcept {
  const RowRecord& record = rows_[row];
  if (record.pair_count == 0) return std::nullopt;
  auto pair = find_pair(record, next);
  if (!pair) return std::nullopt;
  return pairs_[*pair].score;
}

std::optional<std::int32_t> WordPairTable::find(std::string_view previous, std::string_view next) const noexcept {
  auto row = find_previous(previous);
  if (!row) return std::nullopt;
  return find(*row, next);
}

WordPair WordPairTable::Pairs::iterator::operator*() const noexcept {
  const PairRecord& record = table_->pairs_[pair_];
  return WordPair{table_->text(record.offset, record.length), record.score};
}

WordPairTable::Block WordPairTable::iterator::operator*() const noexcept {
  const RowRecord& record = table_->rows_[row_];
  return Block{table_->text(record.offset, record.length), Pairs(table_, record.first_pair, record.pair_count)};
}

void WordPairTable::iterator::skip_dead() noexcept {
  while (row_ < table_->rows_.size() && !table_->rows_[row_].live) ++row_;
}

// Next words are unique within a closed row, so equal counts and finding each pair of a in b prove
// equal content in whatever order. A missing pair gives an empty optional, which never equals a
// score.
bool operator==(const WordPairTable& a, const WordPairTable& b) noexcept {
  if (a.size() != b.size() || a.total_pairs() != b.total_pairs()) return false;
  for (const auto& [previous, nexts] : a) {
    auto row = b.find_previous(previous);
    if (!row || b.pair_count(*row) != nexts.size()) return false;
    for (const auto& [next, score] : nexts) {
      if (b.find(*row, next) != score) return false;
    }
  }
  return true;
}

// Counts reserved capacity, not size, so the words and pairs of replaced blocks, which stay in the
// buffers, are included.
std::size_t WordPairTable::memory_bytes() const noexcept {
  return bytes_.capacity() + rows_.capacity() * sizeof(RowRecord) + pairs_.capacity() * sizeof(PairRecord) +
         (previous_slots_.capacity() + pair_slots_.capacity()) * sizeof(Slot);
}

// ---------------------------------------------------------------- Builder

WordPairTable::Builder::Builder(std::size_t previous_hint, std::size_t pair_hint, std::size_t word_byte_hint) {
  table_.bytes_.reserve(word_byte_hint);
  table_.rows_.reserve(previous_hint);
  table_.pairs_.reserve(pair_hint);
  table_.previous_slots_.assign(slots_for(previous_hint), 0);
  // A row of more than kLinearPairs pairs takes slots_for(count) slots, at
  // most three a pair. Reserving that bound spares the table's last
  // doublings, whose old and new buffers, held together, were the peak of
  // parsing a large grammar; the pages a table never writes never become
  // resident.
  table_.pair_slots_.reserve(3 * pair_hint);
}

// Closing the open row first gives it its final count, so the subtraction from live_pairs_ below
// is right even when the same word is begun twice running.
void WordPairTable::Builder::begin_previous(std::string_view previous) {
  WordPairTable& t = table_;
  if (open_) t.close_last_row();
  if (t.rows_.size() >= kMaxRecords) throw std::length_error("word-pair table over 2^32 previous words");
  // Growing before the probe guarantees an empty slot to stop at. With 16 slots the 12th row still
  // fits (48 is not above 48), while the 13th makes the table grow.
  if (t.previous_slots_.empty() || (t.rows_.size() + 1) * 4 > t.previous_slots_.size() * 3) t.grow_previous_slots();
  const auto row = static_cast<Row>(t.rows_.size());
  const auto first_pair = static_cast<std::uint32_t>(t.pairs_.size());
  const auto slot_begin = static_cast<std::uint32_t>(t.pair_slots_.size());
  const std::uint64_t hash = hash_word(previous);
  const std::uint64_t tag = hash & kTagMask;
  const std::size_t mask = t.previous_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = t.previous_slots_[i];
    if (slot == 0) {
      slot = tag | (std::uint64_t{row} + 1);
      const std::uint32_t offset = t.store_text(previous);
      t.rows_.push_back(
          RowRecord{offset, static_cast<std::uint32_t>(previous.size()), first_pair, 0, slot_begin, true});
      ++t.live_rows_;
      break;
    }
    if ((slot & kTagMask) != tag) continue;
    RowRecord& old = t.rows_[(slot & 0xFFFFFFFFULL) - 1];
    if (t.text(old.offset, old.length) != previous) continue;
    // A repeated previous word: its earlier block is dropped whole. The new
    // row reuses the stored word.
    old.live = false;
    t.live_pairs_ -= old.pair_count;
    slot = tag | (std::uint64_t{row} + 1);
    t.rows_.push_back(RowRecord{old.offset, old.length, first_pair, 0, slot_begin, true});
    break;
  }
  open_ = true;
}

// A pair added before the first begin_previous is ignored. Repeats are simply appended, each with
// its own copy of the text, until close_last_row merges them.
void WordPairTable::Builder::add(std::string_view next, std::int32_t score) {
  if (!open_) return;
  WordPairTable& t = table_;
  if (t.pairs_.size() >= kMaxRecords) throw std::length_error("word-pair table over 2^32 pairs");
  const std::uint32_t offset = t.store_text(next);
  t.pairs_.push_back(PairRecord{offset, static_cast<std::uint32_t>(next.size()), score,
                                static_cast<std::uint32_t>(hash_word(next) >> 32)});
  ++t.rows_.back().pair_count;
}

// No later begin_previous closes the last block, so it is closed here; otherwise its repeats would
// stay and its pairs would be missing from live_pairs_.
WordPairTable WordPairTable::Builder::finish() && {
  if (open_) table_.close_last_row();
  open_ = false;
  return std::move(table_);
}

}  // namespace vl_engine::grammar
