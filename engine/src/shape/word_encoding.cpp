// Spelling every lexicon word with its characters' sentence codes, then
// keeping each (word, code) pair once.
#include <algorithm>
#include <bit>

#include "velto/base/utf8.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"

namespace vl_engine::shape_sentence {
namespace {

// Depth-first split with a memo of (character, reading offset) pairs that
// cannot be completed, so that no row takes exponential time. Failures
// only prune what would fail again, so the first split found is unchanged.
class Splitter {
 public:
  // Borrows all three arguments. The size of chosen serves as the search depth, so it must be
  // empty when the search starts.
  Splitter(std::string_view reading, std::span<const CharInfo* const> infos, std::vector<std::uint16_t>& chosen)
      : reading_(reading), infos_(infos), chosen_(chosen) {}

  // On success chosen holds one reading index per character; on failure each push has been undone
  // and it is empty again.
  bool run() { return search(0); }

 private:
  // Tries the readings of character d at offset and recurses on the rest. For "fangan" with
  // readings {fang, fan} and {gan}, fang leaves "an", which fails, so it is popped and fan leaves
  // "gan": chosen ends as {1, 0}.
  bool search(std::size_t offset) {
    const std::size_t d = chosen_.size();
    // Both must run out together: leftover letters after the last character are a failure.
    if (d == infos_.size()) return offset == reading_.size();
    // Each character has one column more than the reading has letters, because offset may equal
    // its length. For "fangan", character 1 at offset 4 is 1 * 7 + 4 = 11.
    const std::size_t memo = d * (reading_.size() + 1) + offset;
    if (memo < failed_.size() && failed_[memo]) return false;
    const auto& readings = infos_[d]->readings;
    const std::string_view rest = reading_.substr(offset);
    for (std::size_t k = 0; k < readings.size(); ++k) {
      if (!rest.starts_with(readings[k])) continue;
      chosen_.push_back(static_cast<std::uint16_t>(k));
      if (search(offset + readings[k].size())) return true;
      chosen_.pop_back();
    }
    // Allocated at the first failure, so a split that succeeds without backtracking needs no memo;
    // until then the size test above skips the lookup.
    if (failed_.empty()) failed_.assign(infos_.size() * (reading_.size() + 1), false);
    failed_[memo] = true;
    return false;
  }

  std::string_view reading_;
  std::span<const CharInfo* const> infos_;
  std::vector<std::uint16_t>& chosen_;
  std::vector<bool> failed_;
};

}  // namespace

bool split_readings(std::string_view reading, std::span<const CharInfo* const> infos,
                    std::vector<std::uint16_t>& chosen) {
  return Splitter(reading, infos, chosen).run();
}

// Renders the rows [start, end) into a result of its own, so ranges can run in parallel. Code
// offsets count from this range's text and become global only in dedup_shard.
RangeResult encode_range(const index::Index& pinyin, const CharCodes& codes, std::uint64_t start, std::uint64_t end,
                         std::uint32_t bits, std::uint64_t text_limit) {
  RangeResult out;
  const std::size_t shard_count = std::size_t{1} << bits;
  const std::uint64_t rows = pinyin.row_count();
  // Clamping end first and then start to it keeps end - start from wrapping below zero.
  end = std::min(end, rows);
  start = std::min(start, end);
  out.text.reserve(std::min<std::uint64_t>((end - start) * 6, text_limit));
  out.shards.resize(shard_count);
  for (auto& shard : out.shards) shard.reserve((end - start) / shard_count + 16);
  std::vector<const CharInfo*> infos;
  std::vector<std::uint16_t> chosen;
  for (std::uint64_t i = start; i < end; ++i) {
    const auto e = pinyin.entry(i);
    if (e.word.empty()) continue;
    infos.clear();
    bool known = true;
    bool choices = false;
    std::size_t pos = 0;
    while (pos < e.word.size()) {
      const auto c = vl_base::next_scalar(e.word, pos);
      const CharInfo* info = c ? codes.find(*c) : nullptr;
      if (!info) {
        // One character without a sentence code, or text that does not decode, drops the whole
        // word.
        known = false;
        break;
      }
      // Only reading-dependent codes make the split matter; other words skip it.
      choices = choices || info->reading_codes.has_value();
      infos.push_back(info);
    }
    if (!known) continue;
    bool split = false;
    if (choices) {
      chosen.clear();
      // A failed split is not an error: the word is then spelled with each character's main code.
      split = split_readings(e.code, infos, chosen);
    }
    std::size_t length = 0;
    for (std::size_t j = 0; j < infos.size(); ++j) {
      const CharInfo* info = infos[j];
      // Must choose the same code as the append loop below, or the limit check would measure
      // another text.
      length += split && info->reading_codes ? (*info->reading_codes)[chosen[j]].size() : info->code.size();
    }
    // Checked before appending, so text never exceeds the limit. The 32-bit offsets below rely on
    // the limit itself fitting in 32 bits. The partial result is discarded by derive_entries.
    if (out.text.size() + length > text_limit) {
      out.too_large = true;
      break;
    }
    const auto code_start = static_cast<std::uint32_t>(out.text.size());
    for (std::size_t j = 0; j < infos.size(); ++j) {
      const CharInfo* info = infos[j];
      out.text += split && info->reading_codes ? (*info->reading_codes)[chosen[j]] : info->code;
    }
    // Hashes the word without its code, so all codes of a word meet in one shard and shards can be
    // deduplicated independently.
    const std::uint64_t hash = fast_hash::hash_bytes(e.word);
    out.shards[shard_of(hash, bits)].push_back(
        Rendered{e.word, code_start, static_cast<std::uint32_t>(out.text.size()), e.weight});
  }
  return out;
}

// Needs the same hash of the word that dedup_shard computes. Finds only the word's first row; rows
// for its further codes are reached through other_codes.
const Rendered* Shard::first_row(std::string_view word, std::uint64_t hash) const noexcept {
  // Without slots the mask would wrap around and the probe would read past the array.
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t slot = static_cast<std::size_t>((hash << bits) >> shift);; slot = (slot + 1) & mask) {
    const std::uint32_t row = slots[slot];
    if (row == kEmpty) return nullptr;
    if (rows[row].word == word) return &rows[row];
  }
}

// Rows keep the order of first appearance, and a repeated (word, code) pair only raises the
// weight: weights 5 and 9 leave one row with 9.
Shard dedup_shard(std::vector<std::pair<std::uint32_t, std::vector<Rendered>>> input, std::string_view text,
                  std::uint32_t bits) {
  Shard out;
  out.bits = bits;
  std::size_t total = 0;
  for (const auto& [base, rows] : input) total += rows.size();
  out.rows.reserve(total);
  // At most half the slots fill, so each probe meets an empty one and ends. Nine rows give
  // bit_ceil(18) = 32 slots and a shift of 59, which leaves slot numbers 0 to 31.
  const std::size_t slot_count = std::bit_ceil(std::max<std::size_t>(16, 2 * total));
  out.slots.assign(slot_count, Shard::kEmpty);
  out.shift = 64 - static_cast<std::uint32_t>(std::countr_zero(slot_count));
  const std::size_t mask = slot_count - 1;
  for (auto& [base, rows] : input) {
    for (Rendered row : rows) {
      // Rebased before any call of code(text), because text is the joined text of all ranges.
      row.code_start += base;
      row.code_end += base;
      const std::uint64_t hash = fast_hash::hash_bytes(row.word);
      for (std::size_t slot = static_cast<std::size_t>((hash << bits) >> out.shift);; slot = (slot + 1) & mask) {
        const std::uint32_t first = out.slots[slot];
        if (first == Shard::kEmpty) {
          out.slots[slot] = static_cast<std::uint32_t>(out.rows.size());
          ++out.distinct_words;
          out.rows.push_back(row);
          break;
        }
        Rendered& seen = out.rows[first];
        // A different word holds this slot, so probing moves on to the next.
        if (seen.word != row.word) continue;
        if (seen.code(text) == row.code(text)) {
          seen.weight = std::max(seen.weight, row.weight);
          break;
        }
        // A further code of a known word takes no slot. The map stores the row number it would
        // get, which is right only because the push follows directly.
        auto [it, inserted] = out.other_codes.try_emplace({row.word, std::string(row.code(text))},
                                                          static_cast<std::uint32_t>(out.rows.size()));
        if (inserted) {
          out.rows.push_back(row);
        } else {
          out.rows[it->second].weight = std::max(out.rows[it->second].weight, row.weight);
        }
        break;
      }
    }
    rows = {};
  }
  return out;
}

// Encodes row ranges in parallel, checks the totals, joins the texts, then deduplicates each shard
// in parallel.
vl_index_cache::Result<Derived> derive_entries(const index::Index& pinyin, const CharCodes& codes,
                                               const DerivationLimits& limits) {
  const std::size_t available = parallel::available_parallelism();
  const std::size_t n = std::min(available, parallel::kMaxThreads);
  // Rounds the shard count up to a power of two: six threads give bit_width(5) = 3 bits and eight
  // shards, one processor gives a single shard.
  const std::uint32_t bits = available < 2 ? 0 : static_cast<std::uint32_t>(std::bit_width(n - 1));
  std::vector<RangeResult> ranges =
      parallel::map_ranges(pinyin.row_count(), n, [&](std::size_t, parallel::Range r) {
        // Each range may use the full text limit alone, so the sum is checked again below.
        return encode_range(pinyin, codes, r.start, r.end, bits, limits.text_bytes);
      });
  const auto too_large = std::unexpected(vl_index_cache::Error{vl_index_cache::ErrorKind::TooLarge, {}});
  std::uint64_t text_bytes = 0;
  std::uint64_t rows = 0;
  for (const RangeResult& r : ranges) {
    if (r.too_large) return too_large;
    text_bytes += r.text.size();
    for (const auto& shard : r.shards) rows += shard.size();
  }
  // Row numbers of a shard are 32-bit with one value for an empty slot.
  if (text_bytes > limits.text_bytes || rows >= Shard::kEmpty) return too_large;

  Derived out;
  out.bits = bits;
  out.text.reserve(text_bytes);
  const std::size_t shard_count = std::size_t{1} << bits;
  std::vector<std::vector<std::pair<std::uint32_t, std::vector<Rendered>>>> inputs(shard_count);
  for (RangeResult& r : ranges) {
    // Taken before the append: after a first range of 100 bytes the next has base 100, and its
    // code at 8 to 12 moves to 108 to 112.
    const auto base = static_cast<std::uint32_t>(out.text.size());
    out.text += r.text;
    r.text = {};
    for (std::size_t s = 0; s < shard_count; ++s) inputs[s].emplace_back(base, std::move(r.shards[s]));
  }
  ranges = {};
  // Taken once the text is complete, since a later append could move the buffer under the workers'
  // view.
  const std::string_view text = out.text;
  out.shards = parallel::map_items(std::move(inputs), [text, bits](auto input) {
    return dedup_shard(std::move(input), text, bits);
  });
  return out;
}

}  // namespace vl_engine::shape_sentence
