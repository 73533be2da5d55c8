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
  // Offsets into the word buffer and record numbers are 32-bit.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::uint64_t entry_count = *cursor.u64();
  const std::uint64_t bigram_count = *cursor.u64();
  const std::uint64_t trigram_count = *cursor.u64();
  const std::uint64_t block_count = *cursor.u64();

  // The fixed-size tables are decoded straight from the bytes once their
  // whole extent is known to be inside the file.
  Grammar grammar;
  if (!cursor.fits(bigram_count, kBigramRecord)) return std::nullopt;
  const std::uint8_t* p = cursor.bytes(bigram_count * kBigramRecord)->data();
  grammar.bigrams_.reserve(static_cast<std::size_t>(bigram_count));
  for (std::uint64_t i = 0; i < bigram_count; ++i, p += kBigramRecord) {
    grammar.bigrams_.push_back(BigramEntry{vl_base::load_le<std::uint64_t>(p), vl_base::load_le<std::int32_t>(p + 8)});
  }
  for (std::size_t i = 1; i < grammar.bigrams_.size(); ++i) {
    if (grammar.bigrams_[i].key <= grammar.bigrams_[i - 1].key) return std::nullopt;
  }
  if (!cursor.fits(trigram_count, kTrigramRecord)) return std::nullopt;
  p = cursor.bytes(trigram_count * kTrigramRecord)->data();
  grammar.trigrams_.reserve(static_cast<std::size_t>(trigram_count));
  for (std::uint64_t i = 0; i < trigram_count; ++i, p += kTrigramRecord) {
    const std::uint64_t high = vl_base::load_le<std::uint64_t>(p + 8);
    // The key's top 32 bits are zero in every table the writer produces; a
    // set bit there cannot be held and is damage.
    if (high > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    grammar.trigrams_.push_back(TrigramEntry{vl_base::load_le<std::uint64_t>(p), static_cast<std::uint32_t>(high),
                                             vl_base::load_le<std::int32_t>(p + 16)});
  }
  for (std::size_t i = 1; i < grammar.trigrams_.size(); ++i) {
    if (grammar.trigrams_[i].key() <= grammar.trigrams_[i - 1].key()) return std::nullopt;
  }

  // Word pairs: one pass checks the layout and sizes the table, a second
  // copies the words into it.
  if (!cursor.fits(block_count, kMinBlock)) return std::nullopt;
  const std::size_t pairs_start = cursor.offset();
  std::size_t pair_total = 0;
  std::size_t word_bytes = 0;
  {
    const std::uint8_t* q = bytes.data() + pairs_start;
    const std::uint8_t* const end = bytes.data() + bytes.size();
    // Each step checks what it reads against the bytes left.
    auto skip_word = [&]() -> bool {
      if (end - q < 4) return false;
      const std::uint32_t length = vl_base::load_le<std::uint32_t>(q);
      q += 4;
      if (static_cast<std::size_t>(end - q) < length) return false;
      q += length;
      word_bytes += length;
      return true;
    };
    for (std::uint64_t b = 0; b < block_count; ++b) {
      if (!skip_word() || end - q < 4) return std::nullopt;
      const std::uint32_t pair_count = vl_base::load_le<std::uint32_t>(q);
      q += 4;
      if (pair_count > static_cast<std::size_t>(end - q) / kMinPair) return std::nullopt;
      for (std::uint32_t i = 0; i < pair_count; ++i) {
        if (!skip_word() || end - q < 4) return std::nullopt;
        q += 4;
      }
      pair_total += pair_count;
    }
    if (q != end) return std::nullopt;
  }

  // The layout is known to be sound now: lengths are read directly.
  const std::uint8_t* q = bytes.data() + pairs_start;
  auto take_word = [&q]() {
    const std::uint32_t length = vl_base::load_le<std::uint32_t>(q);
    const std::string_view word(reinterpret_cast<const char*>(q + 4), length);
    q += 4 + std::size_t{length};
    return word;
  };
  WordPairTable::Builder builder(static_cast<std::size_t>(block_count), pair_total, word_bytes);
  for (std::uint64_t b = 0; b < block_count; ++b) {
    const std::string_view previous = take_word();
    if (!vl_base::is_valid_utf8(previous)) return std::nullopt;
    builder.begin_previous(previous);
    const std::uint32_t pair_count = vl_base::load_le<std::uint32_t>(q);
    q += 4;
    for (std::uint32_t i = 0; i < pair_count; ++i) {
      const std::string_view next = take_word();
      if (!vl_base::is_valid_utf8(next)) return std::nullopt;
      builder.add(next, vl_base::load_le<std::int32_t>(q));
      q += 4;
    }
  }
  grammar.word_pairs_ = std::move(builder).finish();
  grammar.entry_count_ = entry_count;
  grammar.rebuild_lookup_ranges();
  return grammar;
}

}  // namespace vl_engine::grammar
