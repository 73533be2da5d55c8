// The "VLGRAM01" cache of a parsed grammar. Little-endian, no gaps, no
// trailing bytes:
//   header (52 bytes): magic, version u32 = 1, source fingerprint u64,
//                      entry_count u64, bigram count B, trigram count T,
//                      previous-word block count P (u64 each)
//   B × (key u64, score i32)
//   T × (key low u64, key high u64, score i32)
//   P × (len u32, previous word, N u32, N × (len u32, next word, score i32))
// Every count is untrusted: it is checked against the bytes left before
// anything is reserved for it.
#include <array>
#include <cstring>
#include <limits>

#include "velto/base/cursor.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"

namespace vl_engine::grammar {

namespace {

constexpr std::array<char, 8> kMagic = {'V', 'L', 'G', 'R', 'A', 'M', '0', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kBigramRecord = 12;
constexpr std::size_t kTrigramRecord = 20;
// Smallest block: word length + pair count; smallest pair: length + score.
constexpr std::size_t kMinBlock = 8;
constexpr std::size_t kMinPair = 8;

void put_word(std::vector<std::uint8_t>& out, std::string_view word) {
  vl_base::put_le<std::uint32_t>(out, static_cast<std::uint32_t>(word.size()));
  out.insert(out.end(), word.begin(), word.end());
}

std::optional<std::string_view> read_word(vl_base::ByteCursor& cursor) {
  auto length = cursor.u32();
  if (!length) return std::nullopt;
  auto word = cursor.text(*length);
  if (!word || !vl_base::is_valid_utf8(*word)) return std::nullopt;
  return word;
}

}  // namespace

std::vector<std::uint8_t> Grammar::to_binary(std::uint64_t source_fingerprint) const {
  std::size_t size = kHeaderSize + bigrams_.size() * kBigramRecord + trigrams_.size() * kTrigramRecord;
  for (const auto& [previous, nexts] : word_pairs_) {
    size += kMinBlock + previous.size();
    for (const auto& [next, score] : nexts) size += kMinPair + next.size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
  vl_base::put_le<std::uint32_t>(out, kVersion);
  vl_base::put_le<std::uint64_t>(out, source_fingerprint);
  vl_base::put_le<std::uint64_t>(out, entry_count_);
  vl_base::put_le<std::uint64_t>(out, bigrams_.size());
  vl_base::put_le<std::uint64_t>(out, trigrams_.size());
  vl_base::put_le<std::uint64_t>(out, word_pairs_.size());
  for (const BigramEntry& entry : bigrams_) {
    vl_base::put_le<std::uint64_t>(out, entry.key);
    vl_base::put_le<std::int32_t>(out, entry.score);
  }
  for (const TrigramEntry& entry : trigrams_) {
    vl_base::put_le<std::uint64_t>(out, entry.low);
    vl_base::put_le<std::uint64_t>(out, entry.first);
    vl_base::put_le<std::int32_t>(out, entry.score);
  }
  for (const auto& [previous, nexts] : word_pairs_) {
    put_word(out, previous);
    vl_base::put_le<std::uint32_t>(out, static_cast<std::uint32_t>(nexts.size()));
    for (const auto& [next, score] : nexts) {
      put_word(out, next);
      vl_base::put_le<std::int32_t>(out, score);
    }
  }
  return out;
}

std::optional<Grammar> Grammar::from_binary(std::span<const std::uint8_t> bytes, std::uint64_t expected_fingerprint) {
  vl_base::ByteCursor cursor(bytes);
  auto magic = cursor.bytes(kMagic.size());
  if (!magic || std::memcmp(magic->data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  if (cursor.u32() != kVersion) return std::nullopt;
  if (cursor.u64() != expected_fingerprint) return std::nullopt;
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const std::uint64_t entry_count = *cursor.u64();
  const std::uint64_t bigram_count = *cursor.u64();
  const std::uint64_t trigram_count = *cursor.u64();
  const std::uint64_t block_count = *cursor.u64();
  // Range indexes are 32-bit; no writer produces larger tables.
  constexpr std::uint64_t kMaxTable = std::numeric_limits<std::uint32_t>::max();
  if (bigram_count > kMaxTable || trigram_count > kMaxTable) return std::nullopt;

  Grammar grammar;
  if (!cursor.fits(bigram_count, kBigramRecord)) return std::nullopt;
  grammar.bigrams_.reserve(static_cast<std::size_t>(bigram_count));
  for (std::uint64_t i = 0; i < bigram_count; ++i) {
    const std::uint64_t key = *cursor.u64();
    const std::int32_t score = *cursor.i32();
    if (!grammar.bigrams_.empty() && key <= grammar.bigrams_.back().key) return std::nullopt;
    grammar.bigrams_.push_back(BigramEntry{key, score});
  }
  if (!cursor.fits(trigram_count, kTrigramRecord)) return std::nullopt;
  grammar.trigrams_.reserve(static_cast<std::size_t>(trigram_count));
  for (std::uint64_t i = 0; i < trigram_count; ++i) {
    const std::uint64_t low = *cursor.u64();
    const std::uint64_t high = *cursor.u64();
    const std::int32_t score = *cursor.i32();
    // The key's top 32 bits are zero in every table the writer produces; a
    // set bit there cannot be held and is damage.
    if (high > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const TrigramEntry entry{low, static_cast<std::uint32_t>(high), score};
    if (!grammar.trigrams_.empty() && entry.key() <= grammar.trigrams_.back().key()) return std::nullopt;
    grammar.trigrams_.push_back(entry);
  }
  if (!cursor.fits(block_count, kMinBlock)) return std::nullopt;
  grammar.word_pairs_.reserve(static_cast<std::size_t>(block_count));
  for (std::uint64_t b = 0; b < block_count; ++b) {
    auto previous = read_word(cursor);
    if (!previous) return std::nullopt;
    auto pair_count = cursor.u32();
    if (!pair_count || !cursor.fits(*pair_count, kMinPair)) return std::nullopt;
    NextWordScores nexts;
    nexts.reserve(*pair_count);
    for (std::uint32_t i = 0; i < *pair_count; ++i) {
      auto next = read_word(cursor);
      if (!next) return std::nullopt;
      auto score = cursor.i32();
      if (!score) return std::nullopt;
      nexts.insert_or_assign(std::string(*next), *score);
    }
    grammar.word_pairs_.insert_or_assign(std::string(*previous), std::move(nexts));
  }
  if (!cursor.at_end()) return std::nullopt;
  grammar.entry_count_ = entry_count;
  grammar.rebuild_lookup_ranges();
  return grammar;
}

}  // namespace vl_engine::grammar
