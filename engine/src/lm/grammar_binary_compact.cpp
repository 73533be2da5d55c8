// The "VLGRAM01" cache read into a compact form. Grammar::from_binary copies
// every record into 16-byte entries with hash maps beside them (some 60 MB
// for the default grammar); sentence search reaches nearly every part of
// them within a few keys, so leaving the file mapped saves little once a
// user types. Here each record becomes four bytes, a 16-bit identifier and
// a 16-bit score, when the grammar allows:
//   characters  code point -> identifier, in code point order, so that runs
//               sorted by character stay sorted by identifier
//   bigrams     previous character -> its run of (next, score)
//   trigrams    first character -> its (second, run start) entries, each run
//               of (third, score) ending where the next one starts
//   words       every distinct word once, found by hash; previous word ->
//               its run of (next word, score), sorted by identifier
// A grammar that does not fit (a score outside 16 bits, over 65,535
// characters or words, a key half beyond Unicode) gets from_binary's
// tables. The checks are from_binary's, so a file is accepted exactly when
// that would accept it, and every lookup answers as its grammar would.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "velto/base/cursor.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"

namespace vl_engine::grammar {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'G', 'R', 'A', 'M', '0', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kBigramRecord = 12;
constexpr std::size_t kTrigramRecord = 20;
constexpr std::size_t kMinBlock = 8;
constexpr std::size_t kMinPair = 8;
constexpr std::uint32_t kMaxCharacter = 0x10FFFF;
constexpr std::size_t kMaxIds = 0xFFFF;  // identifiers 1..65535; 0 is "absent"
constexpr std::uint32_t kNotPrevious = std::numeric_limits<std::uint32_t>::max();

// (identifier << 16) | score as 16 bits.
using Packed = std::uint32_t;
constexpr Packed pack(std::uint32_t id, std::int32_t score) noexcept {
  return (id << 16) | static_cast<std::uint16_t>(static_cast<std::int16_t>(score));
}
constexpr bool fits_score(std::int32_t score) noexcept {
  return score >= std::numeric_limits<std::int16_t>::min() && score <= std::numeric_limits<std::int16_t>::max();
}

// The score of identifier `id` in a run sorted by identifier.
std::optional<std::int32_t> find_packed(const Packed* run, std::size_t count, std::uint32_t id) noexcept {
  if (count == 0) return std::nullopt;
  std::size_t base = 0;
  std::size_t size = count;
  while (size > 1) {
    const std::size_t half = size / 2;
    if ((run[base + half] >> 16) <= id) base += half;
    size -= half;
  }
  if ((run[base] >> 16) != id) return std::nullopt;
  return static_cast<std::int16_t>(run[base] & 0xFFFF);
}

// What a file holds, once its layout is known to be sound.
struct CheckedFile {
  std::uint64_t entry_count = 0;
  std::span<const std::uint8_t> bigrams;   // B × 12 bytes, keys strictly increasing
  std::span<const std::uint8_t> trigrams;  // T × 20 bytes, likewise
  std::size_t pairs_at = 0;
  std::uint64_t block_count = 0;
};

// from_binary's checks, but for the words' UTF-8 (checked while they are
// read): none when the file is refused.
std::optional<CheckedFile> check_file(std::span<const std::uint8_t> bytes, std::uint64_t expected_fingerprint) {
  vl_base::ByteCursor cursor(bytes);
  auto magic = cursor.bytes(sizeof kMagic);
  if (!magic || std::memcmp(magic->data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (cursor.u32() != kVersion) return std::nullopt;
  if (cursor.u64() != expected_fingerprint) return std::nullopt;
  if (bytes.size() < kHeaderSize) return std::nullopt;
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  CheckedFile file;
  file.entry_count = *cursor.u64();
  const std::uint64_t bigram_count = *cursor.u64();
  const std::uint64_t trigram_count = *cursor.u64();
  file.block_count = *cursor.u64();
  if (!cursor.fits(bigram_count, kBigramRecord)) return std::nullopt;
  file.bigrams = *cursor.bytes(bigram_count * kBigramRecord);
  for (std::size_t at = kBigramRecord; at < file.bigrams.size(); at += kBigramRecord) {
    if (vl_base::load_le<std::uint64_t>(&file.bigrams[at]) <= vl_base::load_le<std::uint64_t>(&file.bigrams[at - kBigramRecord])) {
      return std::nullopt;
    }
  }
  if (!cursor.fits(trigram_count, kTrigramRecord)) return std::nullopt;
  file.trigrams = *cursor.bytes(trigram_count * kTrigramRecord);
  for (std::size_t at = 0; at < file.trigrams.size(); at += kTrigramRecord) {
    const std::uint64_t first = vl_base::load_le<std::uint64_t>(&file.trigrams[at + 8]);
    if (first > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (at == 0) continue;
    const std::uint64_t last_first = vl_base::load_le<std::uint64_t>(&file.trigrams[at - kTrigramRecord + 8]);
    const std::uint64_t low = vl_base::load_le<std::uint64_t>(&file.trigrams[at]);
    const std::uint64_t last_low = vl_base::load_le<std::uint64_t>(&file.trigrams[at - kTrigramRecord]);
    if (first < last_first || (first == last_first && low <= last_low)) return std::nullopt;
  }
  if (!cursor.fits(file.block_count, kMinBlock)) return std::nullopt;
  file.pairs_at = cursor.offset();
  const std::uint8_t* q = bytes.data() + file.pairs_at;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  auto skip_word = [&]() -> bool {
    if (end - q < 4) return false;
    const std::uint32_t length = vl_base::load_le<std::uint32_t>(q);
    q += 4;
    if (static_cast<std::size_t>(end - q) < length) return false;
    q += length;
    return true;
  };
  for (std::uint64_t b = 0; b < file.block_count; ++b) {
    if (!skip_word() || end - q < 4) return std::nullopt;
    const std::uint32_t pair_count = vl_base::load_le<std::uint32_t>(q);
    q += 4;
    if (pair_count > static_cast<std::size_t>(end - q) / kMinPair) return std::nullopt;
    for (std::uint32_t i = 0; i < pair_count; ++i) {
      if (!skip_word() || end - q < 4) return std::nullopt;
      q += 4;
    }
  }
  if (q != end) return std::nullopt;
  return file;
}

class CompactTables final : public MappedLookups {
 public:
  enum class Outcome { Built, Refused, DoesNotFit };
  Outcome build(std::span<const std::uint8_t> bytes, const CheckedFile& file);

  std::optional<std::int32_t> bigram(Character previous, Character next) const noexcept override;
  std::optional<std::int32_t> trigram(Character first, Character second, Character third) const noexcept override;
  std::optional<WordRowRange> word_pairs(std::string_view previous) const noexcept override;
  std::optional<std::int32_t> next_word_score(WordRowRange rows, std::string_view next) const noexcept override;
  std::expected<mapped::GrammarPackInfo, mapped::GrammarPackError> info() const override {
    return std::unexpected(mapped::GrammarPackError{"语法缓存没有来源信息"});
  }

 private:
  std::uint32_t character_id(Character c) const noexcept { return c < character_ids_.size() ? character_ids_[c] : 0; }
  bool build_characters(const CheckedFile& file);
  bool build_words(std::span<const std::uint8_t> bytes, const CheckedFile& file, bool& fits);
  std::uint32_t find_word(std::string_view word, std::uint64_t hash) const noexcept;
  std::string_view word(std::uint32_t id) const noexcept {
    return std::string_view(word_bytes_).substr(word_at_[id - 1], word_at_[id] - word_at_[id - 1]);
  }

  std::vector<std::uint16_t> character_ids_;  // by code point; 0: not in any table
  RangeMap bigram_runs_;                       // previous character -> range of bigrams_
  std::vector<Packed> bigrams_;
  RangeMap trigram_firsts_;                    // first character -> range of trigram_seconds_
  std::vector<std::uint16_t> trigram_seconds_;  // second character's identifier
  std::vector<std::uint32_t> trigram_starts_;   // run start in trigrams_; one more, the end
  std::vector<Packed> trigrams_;
  std::string word_bytes_;
  std::vector<std::uint32_t> word_at_{0};  // word id's bytes: [word_at_[id - 1], word_at_[id])
  std::vector<std::uint32_t> word_slots_;  // word id; 0 is free
  std::vector<TableRange> rows_;           // by word id - 1; start kNotPrevious: no block
  std::vector<Packed> pairs_;
};

bool CompactTables::build_characters(const CheckedFile& file) {
  // Identifiers in code point order, over every character of both tables.
  std::vector<bool> seen;
  auto see = [&seen](std::uint64_t c) {
    if (c > kMaxCharacter) return false;
    if (c >= seen.size()) seen.resize(c + 1);
    seen[c] = true;
    return true;
  };
  for (std::size_t at = 0; at < file.bigrams.size(); at += kBigramRecord) {
    const std::uint64_t key = vl_base::load_le<std::uint64_t>(&file.bigrams[at]);
    if (!see(key >> 32) || !see(key & 0xFFFFFFFF)) return false;
    if (!fits_score(vl_base::load_le<std::int32_t>(&file.bigrams[at + 8]))) return false;
  }
  for (std::size_t at = 0; at < file.trigrams.size(); at += kTrigramRecord) {
    const std::uint64_t low = vl_base::load_le<std::uint64_t>(&file.trigrams[at]);
    if (!see(vl_base::load_le<std::uint64_t>(&file.trigrams[at + 8])) || !see(low >> 32) || !see(low & 0xFFFFFFFF)) {
      return false;
    }
    if (!fits_score(vl_base::load_le<std::int32_t>(&file.trigrams[at + 16]))) return false;
  }
  character_ids_.assign(seen.size(), 0);
  std::size_t next_id = 0;
  for (std::size_t c = 0; c < seen.size(); ++c) {
    if (!seen[c]) continue;
    if (++next_id > kMaxIds) return false;
    character_ids_[c] = static_cast<std::uint16_t>(next_id);
  }

  // Records are in key order: runs are contiguous and sorted within.
  std::vector<std::pair<std::uint64_t, TableRange>> runs;
  bigrams_.reserve(file.bigrams.size() / kBigramRecord);
  for (std::size_t at = 0; at < file.bigrams.size(); at += kBigramRecord) {
    const std::uint64_t key = vl_base::load_le<std::uint64_t>(&file.bigrams[at]);
    const auto i = static_cast<std::uint32_t>(bigrams_.size());
    if (runs.empty() || runs.back().first != key >> 32) runs.emplace_back(key >> 32, TableRange{i, i});
    bigrams_.push_back(pack(character_ids_[key & 0xFFFFFFFF], vl_base::load_le<std::int32_t>(&file.bigrams[at + 8])));
    runs.back().second.end = i + 1;
  }
  bigram_runs_.reserve(runs.size());
  for (const auto& [key, range] : runs) bigram_runs_.insert(key, range);

  runs.clear();
  trigrams_.reserve(file.trigrams.size() / kTrigramRecord);
  std::uint64_t last_first = 0;
  std::uint64_t last_second = 0;
  for (std::size_t at = 0; at < file.trigrams.size(); at += kTrigramRecord) {
    const std::uint64_t low = vl_base::load_le<std::uint64_t>(&file.trigrams[at]);
    const std::uint64_t first = vl_base::load_le<std::uint64_t>(&file.trigrams[at + 8]);
    const std::uint64_t second = low >> 32;
    const bool new_first = at == 0 || first != last_first;
    if (new_first || second != last_second) {
      const auto s = static_cast<std::uint32_t>(trigram_seconds_.size());
      if (new_first) runs.emplace_back(first, TableRange{s, s});
      trigram_seconds_.push_back(character_ids_[second]);
      trigram_starts_.push_back(static_cast<std::uint32_t>(trigrams_.size()));
      runs.back().second.end = s + 1;
    }
    trigrams_.push_back(pack(character_ids_[low & 0xFFFFFFFF], vl_base::load_le<std::int32_t>(&file.trigrams[at + 16])));
    last_first = first;
    last_second = second;
  }
  trigram_starts_.push_back(static_cast<std::uint32_t>(trigrams_.size()));
  trigram_seconds_.shrink_to_fit();
  trigram_starts_.shrink_to_fit();
  trigram_firsts_.reserve(runs.size());
  for (const auto& [key, range] : runs) trigram_firsts_.insert(key, range);
  return true;
}

std::uint32_t CompactTables::find_word(std::string_view text, std::uint64_t hash) const noexcept {
  const std::size_t mask = word_slots_.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint32_t id = word_slots_[s];
    if (id == 0 || word(id) == text) return id;
  }
}

// False when the file is refused; `fits` false when the words do not fit.
bool CompactTables::build_words(std::span<const std::uint8_t> bytes, const CheckedFile& file, bool& fits) {
  word_slots_.assign(1024, 0);
  auto intern = [&](std::string_view text) -> std::uint32_t {
    const std::uint64_t hash = hash_word(text);
    if (const std::uint32_t id = find_word(text, hash); id != 0) return id;
    if (word_at_.size() > kMaxIds) return 0;
    if (word_bytes_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) return 0;
    word_bytes_.append(text);
    word_at_.push_back(static_cast<std::uint32_t>(word_bytes_.size()));
    rows_.push_back(TableRange{kNotPrevious, kNotPrevious});
    const auto id = static_cast<std::uint32_t>(word_at_.size() - 1);
    if ((id + 1) * 4 > word_slots_.size() * 3) {
      std::vector<std::uint32_t> old(word_slots_.size() * 2, 0);
      old.swap(word_slots_);
      const std::size_t mask = word_slots_.size() - 1;
      for (std::uint32_t other = 1; other <= id; ++other) {
        std::size_t s = hash_word(word(other)) & mask;
        while (word_slots_[s] != 0) s = (s + 1) & mask;
        word_slots_[s] = other;
      }
    } else {
      const std::size_t mask = word_slots_.size() - 1;
      std::size_t s = hash & mask;
      while (word_slots_[s] != 0) s = (s + 1) & mask;
      word_slots_[s] = id;
    }
    return id;
  };
  const std::uint8_t* q = bytes.data() + file.pairs_at;
  auto take_word = [&q]() {
    const std::uint32_t length = vl_base::load_le<std::uint32_t>(q);
    const std::string_view text(reinterpret_cast<const char*>(q + 4), length);
    q += 4 + std::size_t{length};
    return text;
  };
  for (std::uint64_t b = 0; b < file.block_count; ++b) {
    const std::string_view previous = take_word();
    if (!vl_base::is_valid_utf8(previous)) return false;
    const std::uint32_t pair_count = vl_base::load_le<std::uint32_t>(q);
    q += 4;
    const std::uint32_t previous_id = fits ? intern(previous) : 0;
    if (previous_id == 0) fits = false;
    const auto start = static_cast<std::uint32_t>(pairs_.size());
    for (std::uint32_t i = 0; i < pair_count; ++i) {
      const std::string_view next = take_word();
      if (!vl_base::is_valid_utf8(next)) return false;
      const std::int32_t score = vl_base::load_le<std::int32_t>(q);
      q += 4;
      if (!fits) continue;
      const std::uint32_t next_id = intern(next);
      if (next_id == 0 || !fits_score(score)) {
        fits = false;
        continue;
      }
      pairs_.push_back(pack(next_id, score));
    }
    if (!fits) continue;
    // Sorted by identifier; of a next word repeated in the block, the later
    // score counts.
    auto* run = pairs_.data() + start;
    const std::size_t count = pairs_.size() - start;
    std::stable_sort(run, run + count, [](Packed a, Packed b) { return (a >> 16) < (b >> 16); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && (run[i] >> 16) == (run[i + 1] >> 16)) continue;
      run[kept++] = run[i];
    }
    pairs_.resize(start + kept);
    // A previous word repeated in a later block takes that block whole.
    rows_[previous_id - 1] = TableRange{start, static_cast<std::uint32_t>(pairs_.size())};
  }
  return true;
}

CompactTables::Outcome CompactTables::build(std::span<const std::uint8_t> bytes, const CheckedFile& file) {
  bool fits = build_characters(file);
  if (!build_words(bytes, file, fits)) return Outcome::Refused;
  if (!fits) return Outcome::DoesNotFit;
  pairs_.shrink_to_fit();
  word_bytes_.shrink_to_fit();
  word_at_.shrink_to_fit();
  rows_.shrink_to_fit();
  return Outcome::Built;
}

std::optional<std::int32_t> CompactTables::bigram(Character previous, Character next) const noexcept {
  const TableRange* run = bigram_runs_.find(previous);
  const std::uint32_t id = character_id(next);
  if (run == nullptr || id == 0) return std::nullopt;
  return find_packed(bigrams_.data() + run->start, run->end - run->start, id);
}

std::optional<std::int32_t> CompactTables::trigram(Character first, Character second, Character third) const noexcept {
  const TableRange* seconds = trigram_firsts_.find(first);
  const std::uint32_t second_id = character_id(second);
  const std::uint32_t third_id = character_id(third);
  if (seconds == nullptr || second_id == 0 || third_id == 0) return std::nullopt;
  const std::uint16_t* begin = trigram_seconds_.data() + seconds->start;
  const std::uint16_t* end = trigram_seconds_.data() + seconds->end;
  const std::uint16_t* at = std::lower_bound(begin, end, second_id);
  if (at == end || *at != second_id) return std::nullopt;
  const std::size_t s = static_cast<std::size_t>(at - trigram_seconds_.data());
  return find_packed(trigrams_.data() + trigram_starts_[s], trigram_starts_[s + 1] - trigram_starts_[s], third_id);
}

std::optional<WordRowRange> CompactTables::word_pairs(std::string_view previous) const noexcept {
  // A known previous word answers even without pairs, as the heap table does.
  const std::uint32_t id = find_word(previous, hash_word(previous));
  if (id == 0 || rows_[id - 1].start == kNotPrevious) return std::nullopt;
  return WordRowRange{rows_[id - 1].start, rows_[id - 1].end};
}

std::optional<std::int32_t> CompactTables::next_word_score(WordRowRange rows, std::string_view next) const noexcept {
  if (rows.first >= rows.end || rows.end > pairs_.size()) return std::nullopt;
  const std::uint32_t id = find_word(next, hash_word(next));
  if (id == 0) return std::nullopt;
  return find_packed(pairs_.data() + rows.first, rows.end - rows.first, id);
}

}  // namespace

std::optional<Grammar> Grammar::from_binary_compact(std::span<const std::uint8_t> bytes,
                                                    std::uint64_t expected_fingerprint) {
  auto file = check_file(bytes, expected_fingerprint);
  if (!file) return std::nullopt;
  auto tables = std::make_shared<CompactTables>();
  switch (tables->build(bytes, *file)) {
    case CompactTables::Outcome::Built: return with_mapped(std::move(tables), file->entry_count);
    case CompactTables::Outcome::Refused: return std::nullopt;
    case CompactTables::Outcome::DoesNotFit: break;
  }
  tables.reset();
  return from_binary(bytes, expected_fingerprint);
}

}  // namespace vl_engine::grammar
