#pragma once
// The grammar's word-pair table: previous word -> (next word -> score), held
// flat so that building it from the binary cache costs a copy of the word
// bytes and two hash-table fills, not one allocation per pair.
//
// All words live back to back in one byte buffer. A previous word owns a
// contiguous run of pair records; two open-addressing tables (previous word,
// and (previous row, next word)) find rows and pairs without allocating.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_engine::grammar {

// One (next word, score) of a previous word; the text borrows the table.
struct WordPair {
  std::string_view next;
  std::int32_t score = 0;
};

class WordPairTable {
 public:
  using Row = std::uint32_t;

  // Fills a table block by block (defined below).
  class Builder;

  WordPairTable() = default;

  // The row of a previous word, also when it has no pairs.
  std::optional<Row> find_previous(std::string_view previous) const noexcept;
  std::optional<std::int32_t> find(Row row, std::string_view next) const noexcept;
  std::optional<std::int32_t> find(std::string_view previous, std::string_view next) const noexcept;
  std::size_t pair_count(Row row) const noexcept { return rows_[row].pair_count; }

  // Previous words (each counted once) and pairs reachable through them.
  std::size_t size() const noexcept { return live_rows_; }
  bool empty() const noexcept { return live_rows_ == 0; }
  std::size_t total_pairs() const noexcept { return live_pairs_; }

  // ---- iteration: for (const auto& [previous, nexts] : table)
  //                   for (const auto& [next, score] : nexts)
  class Pairs {
   public:
    class iterator {
     public:
      iterator(const WordPairTable* table, std::uint32_t pair) noexcept : table_(table), pair_(pair) {}
      WordPair operator*() const noexcept;
      iterator& operator++() noexcept {
        ++pair_;
        return *this;
      }
      bool operator==(const iterator& other) const noexcept { return pair_ == other.pair_; }

     private:
      const WordPairTable* table_;
      std::uint32_t pair_;
    };
    Pairs(const WordPairTable* table, std::uint32_t first, std::uint32_t count) noexcept
        : table_(table), first_(first), count_(count) {}
    iterator begin() const noexcept { return {table_, first_}; }
    iterator end() const noexcept { return {table_, first_ + count_}; }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

   private:
    const WordPairTable* table_;
    std::uint32_t first_;
    std::uint32_t count_;
  };

  struct Block {
    std::string_view previous;
    Pairs nexts;
  };

  class iterator {
   public:
    iterator(const WordPairTable* table, Row row) noexcept : table_(table), row_(row) { skip_dead(); }
    Block operator*() const noexcept;
    iterator& operator++() noexcept {
      ++row_;
      skip_dead();
      return *this;
    }
    bool operator==(const iterator& other) const noexcept { return row_ == other.row_; }

   private:
    void skip_dead() noexcept;
    const WordPairTable* table_;
    Row row_;
  };
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, static_cast<Row>(rows_.size())}; }

  // Same previous words with the same pairs and scores, whatever the order.
  friend bool operator==(const WordPairTable& a, const WordPairTable& b) noexcept;

  // Bytes held, for memory accounting.
  std::size_t memory_bytes() const noexcept;

 private:
  // Rows of at most this many pairs are scanned; longer ones get a small
  // hash table of their own, built when the block is complete, so that
  // building touches only memory near the block.
  static constexpr std::uint32_t kLinearPairs = 8;

  struct RowRecord {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t first_pair = 0;
    std::uint32_t pair_count = 0;
    std::uint32_t slot_begin = 0;  // rows over kLinearPairs: their slot run
    bool live = true;
  };
  struct PairRecord {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::int32_t score = 0;
    // High half of the word's hash: checked before the text is compared,
    // and its low bits place the pair in its row's slot run.
    std::uint32_t tag = 0;
  };
  // A slot: high 32 bits a hash tag, low 32 bits a record number + 1; 0 is free.
  using Slot = std::uint64_t;

  std::string_view text(std::uint32_t offset, std::uint32_t length) const noexcept {
    return std::string_view(bytes_).substr(offset, length);
  }
  std::uint32_t store_text(std::string_view word);
  std::optional<std::uint32_t> find_pair(const RowRecord& row, std::string_view next) const noexcept;
  void grow_previous_slots();
  // Drops repeated next words of the last row (the later score wins) and
  // builds its slot run.
  void close_last_row();

  std::string bytes_;
  std::vector<RowRecord> rows_;
  std::vector<PairRecord> pairs_;
  std::vector<Slot> previous_slots_;
  std::vector<Slot> pair_slots_;
  std::size_t live_rows_ = 0;
  std::size_t live_pairs_ = 0;
};

// Fills a table block by block. A block whose previous word repeats an
// earlier one replaces that block whole; a next word repeated inside a
// block replaces its score. The hints only size the buffers.
class WordPairTable::Builder {
 public:
  Builder() = default;
  Builder(std::size_t previous_hint, std::size_t pair_hint, std::size_t word_byte_hint);
  void begin_previous(std::string_view previous);
  // Adds to the block begun last; ignored before any block.
  void add(std::string_view next, std::int32_t score);
  WordPairTable finish() &&;

 private:
  WordPairTable table_;
  bool open_ = false;
};

// The hash every word lookup of the grammar uses.
std::uint64_t hash_word(std::string_view word) noexcept;

}  // namespace vl_engine::grammar
