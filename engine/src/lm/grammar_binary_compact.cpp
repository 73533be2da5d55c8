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
//
// Building the form takes over a hundred milliseconds, so it is also kept as
// a file of its own ("VLGCMP01"), laid out to be mapped and read in place:
//   header  magic, version, section count (12), checksum of everything after
//           it, the cache's fingerprint, the entry count, and the element
//           count of each section
//   sections the twelve arrays of CompactViews in their order, little-endian
//           as they lie in memory, each starting on an 8-byte boundary and
//           the last padded to one
// The file holds hash-table positions (hash_word, RangeMap), so opening it
// checks that every word and run is found where it lies, besides every
// count, range and identifier a lookup follows; a file that fails any check
// is refused whole and built again from the cache.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "velto/base/checksum.hpp"
#include "velto/base/cursor.hpp"
#include "velto/base/io.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/grammar.hpp"
#include "run_samples.hpp"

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

// Asks for the cache line of `at`. GCC 12 drops __builtin_prefetch calls
// whose lines nothing reads in the same function, so on x86 the instruction
// is written out.
inline void prefetch(const char* at) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*at));
#else
  __builtin_prefetch(at);
#endif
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

// The arrays every lookup reads: the tables built here, or those of a
// compact file used in place.
struct CompactViews {
  std::span<const std::uint16_t> character_ids;  // by code point; 0: not in any table
  std::span<const RangeMap::Slot> bigram_runs;   // previous character -> range of bigrams
  std::span<const Packed> bigrams;
  std::span<const RangeMap::Slot> trigram_firsts;  // first character -> range of trigram_seconds
  std::span<const std::uint16_t> trigram_seconds;  // second character's identifier
  std::span<const std::uint32_t> trigram_starts;   // run start in trigrams; one more, the end
  std::span<const Packed> trigrams;
  std::span<const char> word_bytes;
  std::span<const std::uint32_t> word_at;     // word id's bytes: [word_at[id - 1], word_at[id])
  std::span<const std::uint32_t> word_slots;  // word id; 0 is free
  std::span<const TableRange> rows;           // by word id - 1; start kNotPrevious: no block
  std::span<const Packed> pairs;
};

std::string_view word_in(std::span<const char> bytes, std::span<const std::uint32_t> at, std::uint32_t id) noexcept {
  return std::string_view(bytes.data() + at[id - 1], at[id] - at[id - 1]);
}

// The id of `text` in open-addressed `slots`, or 0. The slots hold a free
// one, so the probe ends.
std::uint32_t find_word_in(std::span<const std::uint32_t> slots, std::span<const char> bytes,
                           std::span<const std::uint32_t> at, std::string_view text, std::uint64_t hash) noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint32_t id = slots[s];
    if (id == 0 || word_in(bytes, at, id) == text) return id;
  }
}

class CompactTables final : public MappedLookups {
 public:
  enum class Outcome { Built, Refused, DoesNotFit };
  Outcome build(std::span<const std::uint8_t> bytes, const CheckedFile& file);
  // Lookups read `views`, which lie in `file` or `copy`.
  CompactTables(vl_base::MappedFile file, std::vector<std::uint64_t> copy, const CompactViews& views)
      : file_(std::move(file)), copy_(std::move(copy)), views_(views) {
    take_samples();
  }
  CompactTables() = default;
  CompactTables(const CompactTables&) = delete;
  CompactTables& operator=(const CompactTables&) = delete;

  const CompactViews& views() const noexcept { return views_; }

  std::optional<std::int32_t> bigram(Character previous, Character next) const noexcept override;
  std::optional<std::int32_t> trigram(Character first, Character second, Character third) const noexcept override;
  std::optional<WordRowRange> word_pairs(std::string_view previous) const noexcept override;
  std::optional<std::int32_t> next_word_score(WordRowRange rows, std::string_view next) const noexcept override;
  std::expected<mapped::GrammarPackInfo, mapped::GrammarPackError> info() const override {
    return std::unexpected(mapped::GrammarPackError{"语法缓存没有来源信息"});
  }
  void resolve_word(std::string_view word, PreparedGrammarSegment& segment) const noexcept override;
  void resolve_context(PreparedGrammarContext& context) const noexcept override;
  std::int64_t joined_terms(const PreparedGrammarContext& context,
                            const PreparedGrammarSegment& segment) const noexcept override;
  void joined_terms_of(std::span<const PreparedGrammarContext* const> contexts, const PreparedGrammarSegment& segment,
                       std::int64_t* out) const noexcept override;

 private:
  std::uint32_t character_id(Character c) const noexcept {
    return c < views_.character_ids.size() ? views_.character_ids[c] : 0;
  }
  bool build_characters(const CheckedFile& file);
  bool build_words(std::span<const std::uint8_t> bytes, const CheckedFile& file, bool& fits);
  std::uint32_t find_word(std::string_view word, std::uint64_t hash) const noexcept {
    return find_word_in(views_.word_slots, views_.word_bytes, views_.word_at, word, hash);
  }
  std::uint32_t find_built_word(std::string_view word, std::uint64_t hash) const noexcept {
    return find_word_in(word_slots_, word_bytes_, word_at_, word, hash);
  }
  void view_built_tables() noexcept;
  void take_samples();
  // The trigram run of (first's seconds, second), or an empty range.
  TableRange thirds_of(const TableRange& seconds, std::uint32_t second_id) const noexcept {
    return thirds_in(second_samples_.narrow(seconds, second_id), second_id);
  }
  // The same, searched within the part of the seconds that holds `second_id`
  // if they do.
  TableRange thirds_in(const TableRange& part, std::uint32_t second_id) const noexcept;
  // The parts of a context's bigram and trigram-second runs that hold the
  // word's first character if the runs do.
  struct NarrowedRuns {
    TableRange bigrams;
    TableRange seconds;
  };
  NarrowedRuns narrowed(const ResolvedContext& context, const ResolvedWord& word) const noexcept {
    return {bigram_samples_.narrow(context.next_characters, word.first),
            word.second != 0 ? second_samples_.narrow(context.seconds, word.first) : TableRange{}};
  }
  std::int64_t joined_terms_in(const PreparedGrammarContext& context, const ResolvedWord& word,
                               const NarrowedRuns& runs) const noexcept;
  // The pairs run of the context's previous word holding the word's
  // identifier, or an empty range when either side has none.
  TableRange pair_run(const PreparedGrammarContext& context, const ResolvedWord& word) const noexcept {
    const WordRowRange rows = context.mapped_rows;
    if (!context.previous_word || word.word == 0 || rows.first >= rows.end || rows.end > views_.pairs.size()) return {};
    return {rows.first, rows.end};
  }

  // Tables built from a cache file; empty for a compact file's tables.
  std::vector<std::uint16_t> character_ids_;
  RangeMap bigram_runs_;
  std::vector<Packed> bigrams_;
  RangeMap trigram_firsts_;
  std::vector<std::uint16_t> trigram_seconds_;
  std::vector<std::uint32_t> trigram_starts_;
  std::vector<Packed> trigrams_;
  std::string word_bytes_;
  std::vector<std::uint32_t> word_at_{0};
  std::vector<std::uint32_t> word_slots_;
  std::vector<TableRange> rows_;
  std::vector<Packed> pairs_;
  // A compact file's bytes: mapped, or copied to 8-byte alignment.
  vl_base::MappedFile file_;
  std::vector<std::uint64_t> copy_;

  CompactViews views_;
  // Taken from views_ whenever they are set; not part of the file, which
  // they would lengthen by more than they take to compute.
  RunSamples<16, 64> bigram_samples_;  // 16 entries: a cache line of bigrams
  RunSamples<32, 128> second_samples_;
};

void CompactTables::take_samples() {
  bigram_samples_.take(views_.bigrams, [](Packed entry) { return entry >> 16; });
  second_samples_.take(views_.trigram_seconds, [](std::uint16_t id) { return id; });
}

void CompactTables::view_built_tables() noexcept {
  views_ = CompactViews{character_ids_, bigram_runs_.slots(), bigrams_, trigram_firsts_.slots(), trigram_seconds_,
                        trigram_starts_, trigrams_, word_bytes_, word_at_, word_slots_, rows_, pairs_};
}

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

// False when the file is refused; `fits` false when the words do not fit.
bool CompactTables::build_words(std::span<const std::uint8_t> bytes, const CheckedFile& file, bool& fits) {
  word_slots_.assign(1024, 0);
  auto intern = [&](std::string_view text) -> std::uint32_t {
    const std::uint64_t hash = hash_word(text);
    if (const std::uint32_t id = find_built_word(text, hash); id != 0) return id;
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
        std::size_t s = hash_word(word_in(word_bytes_, word_at_, other)) & mask;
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
  view_built_tables();
  take_samples();
  return Outcome::Built;
}

std::optional<std::int32_t> CompactTables::bigram(Character previous, Character next) const noexcept {
  const TableRange* run = RangeMap::find_in(views_.bigram_runs, previous);
  const std::uint32_t id = character_id(next);
  if (run == nullptr || id == 0) return std::nullopt;
  const TableRange part = bigram_samples_.narrow(*run, id);
  return find_packed(views_.bigrams.data() + part.start, part.end - part.start, id);
}

TableRange CompactTables::thirds_in(const TableRange& part, std::uint32_t second_id) const noexcept {
  if (second_id == 0 || part.start >= part.end) return {};
  // Halving without a branch on the comparison, as find_packed does: the
  // comparisons of a run go either way at random.
  const std::uint16_t* run = views_.trigram_seconds.data() + part.start;
  std::size_t base = 0;
  std::size_t size = part.end - part.start;
  while (size > 1) {
    const std::size_t half = size / 2;
    if (run[base + half] <= second_id) base += half;
    size -= half;
  }
  if (run[base] != second_id) return {};
  const std::size_t s = part.start + base;
  return {views_.trigram_starts[s], views_.trigram_starts[s + 1]};
}

std::optional<std::int32_t> CompactTables::trigram(Character first, Character second, Character third) const noexcept {
  const TableRange* seconds = RangeMap::find_in(views_.trigram_firsts, first);
  const std::uint32_t third_id = character_id(third);
  if (seconds == nullptr || third_id == 0) return std::nullopt;
  const TableRange thirds = thirds_of(*seconds, character_id(second));
  return find_packed(views_.trigrams.data() + thirds.start, thirds.end - thirds.start, third_id);
}

void CompactTables::resolve_word(std::string_view word, PreparedGrammarSegment& segment) const noexcept {
  ResolvedWord& resolved = segment.resolved;
  resolved.by = static_cast<const MappedLookups*>(this);  // as Grammar::mapped() holds it
  resolved.word = find_word(word, hash_word(word));
  resolved.first = segment.first_character ? character_id(*segment.first_character) : 0;
  resolved.second = segment.second_character ? character_id(*segment.second_character) : 0;
}

void CompactTables::resolve_context(PreparedGrammarContext& context) const noexcept {
  ResolvedContext& resolved = context.resolved;
  resolved = ResolvedContext{};
  resolved.by = static_cast<const MappedLookups*>(this);  // as Grammar::mapped() holds it
  const Character last = *context.last_character;
  if (const TableRange* run = RangeMap::find_in(views_.bigram_runs, last)) resolved.next_characters = *run;
  if (const TableRange* seconds = RangeMap::find_in(views_.trigram_firsts, last)) resolved.seconds = *seconds;
  if (context.previous_character) {
    if (const TableRange* seconds = RangeMap::find_in(views_.trigram_firsts, *context.previous_character)) {
      resolved.thirds = thirds_of(*seconds, character_id(last));
    }
  }
}

// What score_prepared_context adds to the word's own score through
// next_word_score, bigram and trigram, with the identifiers and runs each
// side resolved: only the probes that need both are left.
std::int64_t CompactTables::joined_terms(const PreparedGrammarContext& context,
                                         const PreparedGrammarSegment& segment) const noexcept {
  const ResolvedWord& word = segment.resolved;
  return joined_terms_in(context, word, word.first == 0 ? NarrowedRuns{} : narrowed(context.resolved, word));
}

std::int64_t CompactTables::joined_terms_in(const PreparedGrammarContext& context, const ResolvedWord& word,
                                            const NarrowedRuns& runs) const noexcept {
  std::int64_t total = 0;
  if (const TableRange pairs = pair_run(context, word); pairs.start < pairs.end) {
    if (auto pair = find_packed(views_.pairs.data() + pairs.start, pairs.end - pairs.start, word.word)) total += *pair >> 1;
  }
  if (word.first == 0) return total;
  const auto in = [](std::span<const Packed> table, const TableRange& run, std::uint32_t id) -> std::int32_t {
    return find_packed(table.data() + run.start, run.end - run.start, id).value_or(0);
  };
  total += in(views_.bigrams, runs.bigrams, word.first);
  total += in(views_.trigrams, context.resolved.thirds, word.first);
  if (word.second != 0) total += in(views_.trigrams, thirds_in(runs.seconds, word.first), word.second);
  return total;
}

void CompactTables::joined_terms_of(std::span<const PreparedGrammarContext* const> contexts,
                                    const PreparedGrammarSegment& segment, std::int64_t* out) const noexcept {
  // The first probes of every context's searches are requested before any
  // search starts, so that their cache misses overlap; the searches then
  // run one after another on lines already on their way. Long runs are
  // narrowed through their samples first (a small array, mostly cached),
  // so that what is requested is where their searches end.
  const ResolvedWord& word = segment.resolved;
  const auto ask = [](const auto* table, const TableRange& run) {
    if (run.end <= run.start) return;
    const std::size_t size = run.end - run.start;
    const char* at = reinterpret_cast<const char*>(table + run.start);
    const std::size_t bytes = size * sizeof *table;
    prefetch(at + bytes / 2);
    prefetch(at + bytes / 4);
    prefetch(at + bytes / 2 + bytes / 4);
  };
  constexpr std::size_t kAhead = 16;  // score_prepared_contexts' batches
  for (std::size_t from = 0; from < contexts.size(); from += kAhead) {
    const std::size_t n = std::min(kAhead, contexts.size() - from);
    NarrowedRuns runs[kAhead];
    for (std::size_t i = 0; i < n; ++i) {
      const PreparedGrammarContext& context = *contexts[from + i];
      ask(views_.pairs.data(), pair_run(context, word));
      if (word.first == 0) continue;
      runs[i] = narrowed(context.resolved, word);
      ask(views_.bigrams.data(), runs[i].bigrams);
      ask(views_.trigrams.data(), context.resolved.thirds);
      if (word.second != 0) ask(views_.trigram_seconds.data(), runs[i].seconds);
    }
    for (std::size_t i = 0; i < n; ++i) out[from + i] = joined_terms_in(*contexts[from + i], word, runs[i]);
  }
}

std::optional<WordRowRange> CompactTables::word_pairs(std::string_view previous) const noexcept {
  // A known previous word answers even without pairs, as the heap table does.
  const std::uint32_t id = find_word(previous, hash_word(previous));
  if (id == 0 || views_.rows[id - 1].start == kNotPrevious) return std::nullopt;
  return WordRowRange{views_.rows[id - 1].start, views_.rows[id - 1].end};
}

std::optional<std::int32_t> CompactTables::next_word_score(WordRowRange rows, std::string_view next) const noexcept {
  if (rows.first >= rows.end || rows.end > views_.pairs.size()) return std::nullopt;
  const std::uint32_t id = find_word(next, hash_word(next));
  if (id == 0) return std::nullopt;
  return find_packed(views_.pairs.data() + rows.first, rows.end - rows.first, id);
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

namespace {

constexpr char kFileMagic[8] = {'V', 'L', 'G', 'C', 'M', 'P', '0', '1'};
constexpr std::uint32_t kFileVersion = 1;
constexpr std::uint32_t kSectionCount = 12;
constexpr std::size_t kChecksumAt = 16;
constexpr std::size_t kChecksummedFrom = 24;
constexpr std::size_t kFileHeaderSize = kChecksummedFrom + 16 + 8 * kSectionCount;
constexpr bool kInPlace = std::endian::native == std::endian::little;
// From this size up a file's checksum is taken on a worker thread.
constexpr std::size_t kSumApartBytes = 1u << 20;

static_assert(sizeof(RangeMap::Slot) == 16 && sizeof(TableRange) == 8 && sizeof(Packed) == 4);

// Four independent lanes of multiply-rotate over 8-byte words: damage
// anywhere changes the sum, at memory speed. `bytes` is a multiple of 8.
std::uint64_t checksum(std::span<const std::uint8_t> bytes) noexcept { return vl_base::lane_checksum(bytes); }

template <typename T>
std::span<const std::uint8_t> raw(std::span<const T> items) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(items.data()), items.size_bytes()};
}

// The sections of CompactViews in file order, as bytes.
std::array<std::span<const std::uint8_t>, kSectionCount> sections_of(const CompactViews& v) noexcept {
  return {raw(v.character_ids), raw(v.bigram_runs), raw(v.bigrams),      raw(v.trigram_firsts),
          raw(v.trigram_seconds), raw(v.trigram_starts), raw(v.trigrams), raw(v.word_bytes),
          raw(v.word_at),       raw(v.word_slots),     raw(v.rows),       raw(v.pairs)};
}

constexpr std::array<std::size_t, kSectionCount> kElementSizes = {2, 16, 4, 16, 2, 4, 4, 1, 4, 4, 8, 4};

template <typename T>
std::span<const T> typed(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

bool is_power_of_two_or_empty(std::size_t n) noexcept { return n == 0 || std::has_single_bit(n); }

// A range map read from a file: a power-of-two slot count with a free slot,
// every run inside `target` entries and found by a lookup of its key where
// it lies.
bool sound_range_map(std::span<const RangeMap::Slot> slots, std::size_t target) noexcept {
  if (!is_power_of_two_or_empty(slots.size())) return false;
  bool free = slots.empty();
  for (const RangeMap::Slot& slot : slots) {
    if (slot.range.end == 0) {
      free = true;
      continue;
    }
    if (slot.range.start >= slot.range.end || slot.range.end > target) return false;
  }
  if (!free) return false;
  for (const RangeMap::Slot& slot : slots) {
    if (slot.range.end != 0 && RangeMap::find_in(slots, slot.key) != &slot.range) return false;
  }
  return true;
}

// Every word is found by find_word_in where it lies: the probe from its
// hash's home slot meets no free slot and no word of the same text before
// it. Probing for each word in turn reads slots and texts at random; here
// the slots are walked in order, each run of used slots from its start, and
// each word's hash is taken once, where it lies. The slots hold exactly the
// ids 1..words, each once.
bool words_found_where_they_lie(const CompactViews& v) {
  const auto slots = v.word_slots;
  const std::size_t words = v.word_at.size() - 1;
  const std::size_t mask = slots.size() - 1;
  std::vector<bool> seen(words + 1);
  const std::size_t free_slot = static_cast<std::size_t>(std::find(slots.begin(), slots.end(), 0u) - slots.begin());
  std::size_t run = 0;  // used slots right before this one
  for (std::size_t step = 1; step <= slots.size(); ++step) {
    const std::size_t s = (free_slot + step) & mask;
    const std::uint32_t id = slots[s];
    if (id == 0) {
      run = 0;
      continue;
    }
    if (seen[id]) return false;
    seen[id] = true;
    const std::string_view word = word_in(v.word_bytes, v.word_at, id);
    const std::size_t home = hash_word(word) & mask;
    if (((s - home) & mask) > run) return false;
    // The slots passed are all used (within the run); a word of the same
    // text among them would be found first.
    for (std::size_t t = home; t != s; t = (t + 1) & mask) {
      if (word_in(v.word_bytes, v.word_at, slots[t]) == word) return false;
    }
    ++run;
  }
  return true;
}

bool sound_views(const CompactViews& v) {
  if (v.character_ids.size() > std::size_t{kMaxCharacter} + 1) return false;
  if (!sound_range_map(v.bigram_runs, v.bigrams.size())) return false;
  if (!sound_range_map(v.trigram_firsts, v.trigram_seconds.size())) return false;
  const auto& starts = v.trigram_starts;
  if (starts.size() != v.trigram_seconds.size() + 1 || starts.back() != v.trigrams.size()) return false;
  if (!std::is_sorted(starts.begin(), starts.end())) return false;
  const auto& at = v.word_at;
  if (at.empty() || at.front() != 0 || at.back() != v.word_bytes.size()) return false;
  if (!std::is_sorted(at.begin(), at.end())) return false;
  const std::size_t words = at.size() - 1;
  if (words > kMaxIds || v.rows.size() != words) return false;
  if (v.word_slots.empty() || !std::has_single_bit(v.word_slots.size())) return false;
  std::size_t used = 0;
  bool free = false;
  for (const std::uint32_t id : v.word_slots) {
    if (id > words) return false;
    if (id == 0) {
      free = true;
    } else {
      ++used;
    }
  }
  if (!free || used != words) return false;
  if (!words_found_where_they_lie(v)) return false;
  for (const TableRange& row : v.rows) {
    if (row.start == kNotPrevious && row.end == kNotPrevious) continue;
    if (row.start > row.end || row.end > v.pairs.size()) return false;
  }
  return true;
}

// The tables of a compact file held in `bytes` (8-byte aligned), which
// `file` or `copy` owns; none when anything is amiss.
std::shared_ptr<CompactTables> read_compact_file(std::span<const std::uint8_t> bytes, std::uint64_t expected_fingerprint,
                                                 std::uint64_t& entry_count, vl_base::MappedFile file,
                                                 std::vector<std::uint64_t> copy) {
  if (!kInPlace || reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 != 0) return nullptr;
  vl_base::ByteCursor cursor(bytes);
  auto magic = cursor.bytes(sizeof kFileMagic);
  if (!magic || std::memcmp(magic->data(), kFileMagic, sizeof kFileMagic) != 0) return nullptr;
  if (cursor.u32() != kFileVersion || cursor.u32() != kSectionCount) return nullptr;
  const auto sum = cursor.u64();
  if (!sum || cursor.u64() != expected_fingerprint) return nullptr;
  const auto entries = cursor.u64();
  if (!entries) return nullptr;
  // Padding is zero, so that a file is exactly what the writer makes of it.
  const auto read = vl_base::read_sections(cursor, kElementSizes);
  if (!read) return nullptr;
  const auto& sections = *read;
  // The checksum and the checks of the tables below each read a large file
  // whole: its sum is taken on a worker meanwhile. (The checks are safe on
  // any bytes, as a forged file with a right sum must be refused by them.)
  const auto sum_matches = [bytes, want = *sum] { return compact_file_checksum(bytes) == want; };
  std::future<bool> summed;
  if (bytes.size() >= kSumApartBytes) {
    try {
      summed = std::async(std::launch::async, sum_matches);
    } catch (const std::system_error&) {
      // No thread to be had: the sum is taken here, after the checks.
    }
  }
  const CompactViews views{typed<std::uint16_t>(sections[0]), typed<RangeMap::Slot>(sections[1]),
                           typed<Packed>(sections[2]),        typed<RangeMap::Slot>(sections[3]),
                           typed<std::uint16_t>(sections[4]), typed<std::uint32_t>(sections[5]),
                           typed<Packed>(sections[6]),        typed<char>(sections[7]),
                           typed<std::uint32_t>(sections[8]), typed<std::uint32_t>(sections[9]),
                           typed<TableRange>(sections[10]),   typed<Packed>(sections[11])};
  const bool sound = sound_views(views);
  const bool matches = summed.valid() ? summed.get() : sum_matches();
  if (!matches || !sound) return nullptr;
  entry_count = *entries;
  return std::make_shared<CompactTables>(std::move(file), std::move(copy), views);
}

}  // namespace

std::uint64_t compact_file_checksum(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() < kChecksummedFrom ? 0 : checksum(bytes.subspan(kChecksummedFrom));
}

std::optional<std::vector<std::uint8_t>> Grammar::to_compact_file(std::uint64_t fingerprint) const {
  const auto* tables = dynamic_cast<const CompactTables*>(mapped_.get());
  if (tables == nullptr || !kInPlace) return std::nullopt;
  const auto sections = sections_of(tables->views());
  std::vector<std::uint8_t> out;
  out.insert(out.end(), std::begin(kFileMagic), std::end(kFileMagic));
  vl_base::put_le(out, kFileVersion);
  vl_base::put_le(out, kSectionCount);
  vl_base::put_le(out, std::uint64_t{0});  // the checksum, once the rest is written
  vl_base::put_le(out, fingerprint);
  vl_base::put_le(out, entry_count_);
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    vl_base::put_le(out, static_cast<std::uint64_t>(sections[i].size() / kElementSizes[i]));
  }
  for (const auto& section : sections) {
    out.resize((out.size() + 7) / 8 * 8, 0);
    out.insert(out.end(), section.begin(), section.end());
  }
  out.resize((out.size() + 7) / 8 * 8, 0);
  const std::uint64_t sum = compact_file_checksum(out);
  for (std::size_t i = 0; i < 8; ++i) out[kChecksumAt + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return out;
}

std::optional<Grammar> Grammar::from_compact_file(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t expected_fingerprint) {
  std::vector<std::uint64_t> copy((bytes.size() + 7) / 8);
  if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
  const std::span<const std::uint8_t> aligned(reinterpret_cast<const std::uint8_t*>(copy.data()), bytes.size());
  std::uint64_t entries = 0;
  auto tables = read_compact_file(aligned, expected_fingerprint, entries, vl_base::MappedFile(), std::move(copy));
  if (!tables) return std::nullopt;
  return with_mapped(std::move(tables), entries);
}

std::optional<Grammar> Grammar::open_compact_file(const std::filesystem::path& path,
                                                  std::uint64_t expected_fingerprint) {
  // The checksum reads every byte before anything else is used; a copy, so
  // that the file rewritten in place later cannot fault a key.
  auto file = vl_base::MappedFile::open(path, vl_base::MappedFile::Reading::Copied);
  if (!file) return std::nullopt;
  const auto bytes = file->bytes();
  std::uint64_t entries = 0;
  auto tables = read_compact_file(bytes, expected_fingerprint, entries, std::move(*file), {});
  if (!tables) return std::nullopt;
  return with_mapped(std::move(tables), entries);
}

}  // namespace vl_engine::grammar
