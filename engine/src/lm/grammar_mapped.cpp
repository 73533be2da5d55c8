// The "VLGMAP01" memory-mapped grammar: written once from a decoded pack,
// then queried in place. Opening checks only the header and the info block;
// every lookup bounds-checks what it reads, so a damaged file gives absent
// results instead of a fault. The writer builds the file in one zero-filled
// buffer of its final size, so the same grammar always gives the same bytes.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "velto/base/cursor.hpp"
#include "velto/base/text_format.hpp"
#include "velto/engine/grammar.hpp"
#include "velto/engine/grammar_mapped.hpp"

namespace vl_engine::grammar::mapped {

namespace {

// The magic fills bytes 0 to 7 and the version starts at byte 8, so a magic of another length
// would break the fixed header positions used by both writer and reader.
constexpr std::string_view kMappedMagic = "VLGMAP01";
constexpr std::uint32_t kMappedVersion = 1;
// All three directories share this slot size but fill it differently. A bigram slot holds
// character, first index, count and four unused bytes; a trigram slot holds a u64 prefix, first
// index and count; a word slot holds string offset, length, first row and row count.
constexpr std::uint64_t kSlotBytes = 16;
// A row is three 4-byte fields: the next word's string offset, its length, and the score.
constexpr std::uint64_t kRowBytes = 12;
// Marks a free bigram slot. It lies far above 0x10FFFF, the last Unicode code point.
constexpr std::uint32_t kEmptyCharacter = 0xFFFFFFFF;
// Marks a free trigram slot. A prefix is two 21-bit parts, so it uses 42 bits at most and cannot
// equal this value.
constexpr std::uint64_t kEmptyPrefix = 0xFFFFFFFFFFFFFFFF;
// Marks a free word slot through its length field, because a string offset of 0 is a valid place
// for a word.
constexpr std::uint32_t kEmptyWordLength = 0xFFFFFFFF;
// The largest value of 21 bits. Three such parts pack into 63 bits, so a trigram key fits one u64.
constexpr std::uint64_t kMaxPart = 0x1FFFFF;

std::unexpected<GrammarPackError> fail(std::string message) {
  return std::unexpected(GrammarPackError{std::move(message)});
}

constexpr std::string_view kDamaged = "映射语法文件损坏或不完整";

// Overflow-checked offset arithmetic for Layout::compute.
struct Offset {
  // Has meaning only while `ok` is true; after an overflow the number left here must not be used.
  std::uint64_t value = 0;
  bool ok = true;
  Offset plus(std::uint64_t n) const noexcept {
    Offset out = *this;
    // Once `ok` is false the addition is skipped and the result stays failed, so a chain of sums
    // can be checked after it is finished instead of at each step.
    out.ok = ok && !__builtin_add_overflow(value, n, &out.value);
    return out;
  }
  Offset plus(std::uint64_t count, std::uint64_t size) const noexcept {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) return Offset{0, false};
    return plus(bytes);
  }
  // Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 41 becomes 48, while
  // 48 becomes 55 and then 48 again.
  Offset align8() const noexcept {
    Offset out = plus(7);
    out.value &= ~std::uint64_t{7};
    return out;
  }
};

// Writes the value byte by byte, lowest byte first, so the file is the same on any host. The cast
// to unsigned keeps the bit pattern of negative scores: -2 as an int32 is stored as FE FF FF FF.
// There is no bounds check, so the buffer must already have its final size.
template <typename T>
void store_le(std::vector<std::uint8_t>& buffer, std::uint64_t at, T value) noexcept {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) buffer[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// One directory entry as the writer collects it.
struct DirectoryEntry {
  // Used to pick the home slot. For characters and prefixes it is also stored and compared; for
  // words the hash is not stored, and the lookup compares the text itself.
  std::uint64_t key;    // previous character, prefix, or the word's hash
  std::uint64_t first;  // for words: offset of the word in the string area
  std::uint64_t count;  // for words: its length
  std::uint32_t rows_first = 0;
  std::uint32_t rows_count = 0;
};

// Writes the empty marker into every slot of one directory.
void fill_directory(std::vector<std::uint8_t>& buffer, std::uint64_t at, std::uint64_t slots,
                    std::uint64_t marker_offset, std::size_t marker_bytes) {
  // Only the marker bytes are set. The other bytes of a slot stay zero from the buffer's creation,
  // which keeps unused slots identical on every write.
  for (std::uint64_t i = 0; i < slots; ++i) {
    std::memset(buffer.data() + at + i * kSlotBytes + marker_offset, 0xFF, marker_bytes);
  }
}

// The first free slot from `home` on, stepping with wrap-around. The
// directory is at most two-thirds full, so one is always found.
std::uint64_t free_slot(const std::vector<std::uint8_t>& buffer, std::uint64_t at, std::uint64_t slots,
                        std::uint64_t home, std::uint64_t marker_offset, std::size_t marker_bytes) {
  // The mask replaces a modulo and is right only when `slots` is a power of two. With 16 slots the
  // mask is 15, so a home of 35 starts at slot 3, and slot 15 is followed by slot 0.
  const std::uint64_t mask = slots - 1;
  for (std::uint64_t i = home & mask;; i = (i + 1) & mask) {
    const std::uint8_t* marker = buffer.data() + at + i * kSlotBytes + marker_offset;
    // The lookups walk from the same home in the same direction and stop at the first free slot.
    // An entry must therefore take the first free one; skipping ahead would make it unreachable.
    if (std::all_of(marker, marker + marker_bytes, [](std::uint8_t b) { return b == 0xFF; })) return i;
  }
}

// Binary search of `count` (at least 1) ascending u64 keys from index
// `first` of the array at `at`, halving without early exits so that the
// compiler can keep it free of branches.
std::optional<std::uint64_t> find_key(const std::uint8_t* base, std::uint64_t at, std::uint64_t first,
                                      std::uint64_t count, std::uint64_t target) noexcept {
  // The pointer may have any alignment, since the keys are read through load_le and not through a
  // u64 pointer.
  const std::uint8_t* keys = base + at + first * 8;
  std::uint64_t b = 0;
  std::uint64_t size = count;
  // The answer, if present, stays within [b, b + size). For keys 3, 7, 9, 12 and target 9, half is
  // 2 and key 9 is not above the target, so b becomes 2; then half is 1, key 12 is above it and b
  // stays 2.
  while (size > 1) {
    const std::uint64_t half = size / 2;
    b = vl_base::load_le<std::uint64_t>(keys + (b + half) * 8) <= target ? b + half : b;
    size -= half;
  }
  // The loop ends on one candidate whether or not the target exists, so this comparison decides.
  // With `count` 0 it would read a key outside the range, which is why callers reject an empty
  // range first.
  if (vl_base::load_le<std::uint64_t>(keys + b * 8) != target) return std::nullopt;
  // The index counts from the start of the whole key array, so it also selects the matching entry
  // of the score array.
  return first + b;
}

}  // namespace

// Aims at one and a half slots per entry, rounded up to a power of two. 100 entries give x = 150,
// whose bit_floor is 128, so 256 slots; 10 give x = 15 and 16 slots; 11 give x = 16 and 32 slots.
// The result is strictly above x, so free slots remain to end a failed probe. No entries still get
// 16 slots, the least that validate accepts.
std::uint64_t slot_count(std::uint64_t entries) noexcept {
  const std::uint64_t x = entries + entries / 2;
  const std::uint64_t slots = std::bit_floor(x) << 1;  // least power of two above x (x > 0)
  return std::max<std::uint64_t>(16, x == 0 ? 1 : slots);
}

// Copies the pair table into rows sorted by previous word and, within each, by next word. The next
// words are views, so `pairs` must outlive the result and stay unchanged while it is used.
WordRows sorted_word_rows(const WordPairTable& pairs) {
  WordRows rows;
  rows.reserve(pairs.size());
  for (const auto& [previous, nexts] : pairs) {
    std::vector<std::pair<std::string_view, std::int32_t>> inner;
    inner.reserve(nexts.size());
    for (const auto& [next, score] : nexts) inner.emplace_back(next, score);
    // string_view orders by unsigned bytes, the same order that compare() uses in next_word_score.
    // Another order here would make that binary search miss words.
    std::sort(inner.begin(), inner.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.emplace_back(previous, std::move(inner));
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return rows;
}

// ---------------------------------------------------------------- Layout

std::optional<Layout> Layout::compute(std::uint64_t entry_count, std::uint64_t bigram_count,
                                      std::uint64_t trigram_count, std::uint64_t bigram_slots,
                                      std::uint64_t trigram_slots, std::uint64_t word_slots,
                                      std::uint64_t word_rows, std::uint64_t string_bytes,
                                      std::uint64_t info_bytes) noexcept {
  // Slots and rows hold u32 offsets and indexes.
  constexpr std::uint64_t kU32Range = std::uint64_t{1} << 32;
  // The limit also covers the largest sum of string offset and length, so a u32 can name every
  // position in the string area.
  if (word_rows >= kU32Range || string_bytes >= kU32Range) return std::nullopt;
  Layout l{entry_count, bigram_count, trigram_count, bigram_slots, trigram_slots, word_slots, word_rows,
           string_bytes, info_bytes};
  // Each section starts where the one before it ends, and the reader recomputes this chain from
  // the header counts instead of storing offsets. Changing the order or padding therefore changes
  // the file format.
  const Offset bigram_keys{kMappedHeaderBytes};
  const Offset bigram_scores = bigram_keys.plus(bigram_count, 8);
  // Three bigrams take 24 bytes of keys and 12 bytes of scores; the padding then brings the u64
  // trigram keys back to a multiple of 8.
  const Offset trigram_keys = bigram_scores.plus(bigram_count, 4).align8();
  const Offset trigram_scores = trigram_keys.plus(trigram_count, 8);
  const Offset bigram_directory = trigram_scores.plus(trigram_count, 4).align8();
  const Offset trigram_directory = bigram_directory.plus(bigram_slots, kSlotBytes);
  const Offset word_directory = trigram_directory.plus(trigram_slots, kSlotBytes);
  const Offset rows = word_directory.plus(word_slots, kSlotBytes);
  const Offset strings = rows.plus(word_rows, kRowBytes).align8();
  const Offset info = strings.plus(string_bytes).align8();
  const Offset end = info.plus(info_bytes).align8();
  // An overflowed offset could look small and plausible, so nothing is copied into the result
  // until the whole chain is known to be good.
  for (const Offset& o : {bigram_scores, trigram_keys, trigram_scores, bigram_directory, trigram_directory,
                          word_directory, rows, strings, info, end}) {
    if (!o.ok) return std::nullopt;
  }
  l.bigram_keys_at = bigram_keys.value;
  l.bigram_scores_at = bigram_scores.value;
  l.trigram_keys_at = trigram_keys.value;
  l.trigram_scores_at = trigram_scores.value;
  l.bigram_directory_at = bigram_directory.value;
  l.trigram_directory_at = trigram_directory.value;
  l.word_directory_at = word_directory.value;
  l.word_rows_at = rows.value;
  l.string_area_at = strings.value;
  l.info_at = info.value;
  l.end = end.value;
  return l;
}

// Rebuilds the layout from the header and accepts it only if it matches the file's exact size.
// After that every section is known to lie inside the file, so a lookup needs to check only
// indexes and offsets within a section. Slot contents are not looked at here.
std::expected<Layout, GrammarPackError> Layout::validate(std::span<const std::uint8_t> file) {
  // The size test comes first, so the magic and the fixed header fields are read only from a file
  // long enough to hold them.
  if (file.size() < kMappedHeaderBytes || std::memcmp(file.data(), kMappedMagic.data(), kMappedMagic.size()) != 0) {
    return fail("不是Mivora映射语法文件");
  }
  const std::uint8_t* p = file.data();
  if (vl_base::load_le<std::uint32_t>(p + 8) != kMappedVersion) return fail("映射语法版本不符，请重新下载高级模型");
  // The fields are u64 from offset 16 on, in the order of to_mapped's header array. Bytes 12 to 15
  // are not read.
  auto u64_at = [p](std::size_t at) { return vl_base::load_le<std::uint64_t>(p + at); };
  const std::uint64_t entry_count = u64_at(16);
  const std::uint64_t bigrams = u64_at(24);
  const std::uint64_t trigrams = u64_at(32);
  const std::uint64_t slots[3] = {u64_at(40), u64_at(48), u64_at(56)};
  const std::uint64_t rows = u64_at(64);
  std::uint64_t sum = 0;
  // The sum is checked for overflow because huge counts could otherwise wrap round to a value that
  // happens to equal entry_count.
  if (__builtin_add_overflow(bigrams, trigrams, &sum) || __builtin_add_overflow(sum, rows, &sum)) {
    return fail(std::string(kDamaged));
  }
  if (entry_count > kMaxEntries || entry_count != sum) return fail(std::string(kDamaged));
  for (std::uint64_t s : slots) {
    // Probing uses slots - 1 as a mask, which visits every slot only when the count is a power of
    // two.
    if (s < 16 || !std::has_single_bit(s)) return fail(std::string(kDamaged));
  }
  auto layout = compute(entry_count, bigrams, trigrams, slots[0], slots[1], slots[2], rows, u64_at(72), u64_at(80));
  // Demanding equality with the file size, not just a fit, rejects both a cut-off file and one
  // with extra bytes at the end.
  if (!layout || layout->end != u64_at(88) || layout->end != file.size()) return fail(std::string(kDamaged));
  return *layout;
}

// ---------------------------------------------------------------- MappedTables

MappedTables::MappedTables(vl_base::MappedFile file, std::vector<std::uint8_t> owned, Layout layout) noexcept
    : file_(std::move(file)), owned_(std::move(owned)), layout_(layout) {
  // The span is taken from the members, after the arguments have been moved into them. It borrows
  // from this object's own storage, so it must not outlive the object.
  bytes_ = owned_.empty() ? file_.bytes() : std::span<const std::uint8_t>(owned_);
}

std::expected<std::shared_ptr<const MappedTables>, GrammarPackError> MappedTables::build(
    vl_base::MappedFile file, std::vector<std::uint8_t> owned) {
  // An empty `owned` means that the data is in the mapping; the constructor makes the same choice,
  // so both look at the same bytes.
  const std::span<const std::uint8_t> bytes = owned.empty() ? file.bytes() : std::span<const std::uint8_t>(owned);
  // The constructor stores the layout without checking it, so validation has to succeed before the
  // object is made.
  auto layout = Layout::validate(bytes);
  if (!layout) return std::unexpected(std::move(layout.error()));
  std::shared_ptr<const MappedTables> tables(new MappedTables(std::move(file), std::move(owned), *layout));
  // Only proves the block readable; the texts are read again on demand.
  if (auto info = tables->info(); !info) return std::unexpected(std::move(info.error()));
  return tables;
}

std::expected<std::shared_ptr<const MappedTables>, GrammarPackError> MappedTables::open(
    const std::filesystem::path& path) {
  auto file = vl_base::MappedFile::open(path);
  if (!file) {
    // Failing to open the file and failing to map it give different messages; both include the
    // path and the system's error text.
    const char* what = file.error().op == vl_base::IoOp::Open ? "打不开映射语法 {}：{}" : "映射语法失败 {}：{}";
    return fail(vl_base::fill(what, path.string(), std::strerror(file.error().error_number)));
  }
  return build(std::move(*file), {});
}

std::expected<std::shared_ptr<const MappedTables>, GrammarPackError> MappedTables::from_bytes(
    std::vector<std::uint8_t> bytes) {
  // build() reads an empty vector as "use the mapped file", so an empty input has to be refused
  // before it gets there.
  if (bytes.empty()) return fail("不是Mivora映射语法文件");
  return build(vl_base::MappedFile(), std::move(bytes));
}

// Gives a view into the string area without copying; it stays valid only as long as these tables
// do.
std::optional<std::string_view> MappedTables::string_at(std::uint32_t offset, std::uint32_t length) const noexcept {
  // The sum is made in 64 bits. In 32 bits, offset 0xFFFFFFFF with length 2 would wrap to 1 and
  // pass.
  if (std::uint64_t{offset} + length > layout_.string_bytes) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes_.data() + layout_.string_area_at + offset), length);
}

std::optional<std::int32_t> MappedTables::bigram(Character previous, Character next) const noexcept {
  const std::uint8_t* base = bytes_.data();
  const std::uint64_t mask = layout_.bigram_slots - 1;
  const std::uint8_t* directory = base + layout_.bigram_directory_at;
  // The home slot must come from the same mix64 and mask that to_mapped used, or stored entries
  // would not be found.
  std::uint64_t i = mix64(previous) & mask;
  // The probe count ends the walk after one full round, even if a damaged directory has no free
  // slot left.
  for (std::uint64_t probes = 0; probes < layout_.bigram_slots; ++probes, i = (i + 1) & mask) {
    const std::uint8_t* slot = directory + i * kSlotBytes;
    const std::uint32_t character = vl_base::load_le<std::uint32_t>(slot);
    // A free slot proves absence, because the writer would have placed the character here or
    // earlier. The test precedes the comparison, so asking for 0xFFFFFFFF also ends here and does
    // not match a free slot.
    if (character == kEmptyCharacter) return std::nullopt;
    if (character != previous) continue;
    const std::uint64_t first = vl_base::load_le<std::uint32_t>(slot + 4);
    const std::uint64_t count = vl_base::load_le<std::uint32_t>(slot + 8);
    // find_key needs at least one key and checks no bounds itself. Both numbers are held in 64
    // bits, so their sum cannot wrap before the comparison.
    if (count == 0 || first + count > layout_.bigram_count) return std::nullopt;
    auto at = find_key(base, layout_.bigram_keys_at, first, count, bigram_key(previous, next));
    if (!at) return std::nullopt;
    // Scores lie in a separate array in the same order as the keys, so the key's index, times 4
    // bytes, finds the score.
    return vl_base::load_le<std::int32_t>(base + layout_.bigram_scores_at + *at * 4);
  }
  return std::nullopt;
}

std::optional<std::int32_t> MappedTables::trigram(Character first_character, Character second,
                                                  Character third) const noexcept {
  // Wider parts cannot be stored; packing them would alias other keys.
  if (first_character > kMaxPart || second > kMaxPart || third > kMaxPart) return std::nullopt;
  // Packs the two leading parts into the directory key: 1 and 2 give 1 × 2097152 + 2 = 2097154.
  // Shifting by another 21 bits and adding the third part gives the full key searched below.
  const std::uint64_t prefix = (std::uint64_t{first_character} << 21) | second;
  const std::uint8_t* base = bytes_.data();
  const std::uint64_t mask = layout_.trigram_slots - 1;
  const std::uint8_t* directory = base + layout_.trigram_directory_at;
  std::uint64_t i = mix64(prefix) & mask;
  // The same bounded walk as in bigram(), but the key fills the first 8 bytes of the slot, so the
  // range fields start at offset 8.
  for (std::uint64_t probes = 0; probes < layout_.trigram_slots; ++probes, i = (i + 1) & mask) {
    const std::uint8_t* slot = directory + i * kSlotBytes;
    const std::uint64_t key = vl_base::load_le<std::uint64_t>(slot);
    if (key == kEmptyPrefix) return std::nullopt;
    if (key != prefix) continue;
    const std::uint64_t first = vl_base::load_le<std::uint32_t>(slot + 8);
    const std::uint64_t count = vl_base::load_le<std::uint32_t>(slot + 12);
    // Checks the range against the trigram count before find_key reads any key, for the same
    // reasons as in bigram().
    if (count == 0 || first + count > layout_.trigram_count) return std::nullopt;
    auto at = find_key(base, layout_.trigram_keys_at, first, count, (prefix << 21) | third);
    if (!at) return std::nullopt;
    return vl_base::load_le<std::int32_t>(base + layout_.trigram_scores_at + *at * 4);
  }
  return std::nullopt;
}

// Finds the rows for a previous word and returns them as a half-open range that next_word_score
// can search, so one directory lookup can serve many next words.
std::optional<WordRowRange> MappedTables::word_pairs(std::string_view previous) const noexcept {
  // A word of this length would look like the free-slot marker, and longer ones cannot be
  // expressed in the length field.
  if (previous.size() >= kEmptyWordLength) return std::nullopt;
  const std::uint8_t* base = bytes_.data();
  const std::uint64_t mask = layout_.word_slots - 1;
  const std::uint8_t* directory = base + layout_.word_directory_at;
  std::uint64_t i = mix64(fnv1a64(previous)) & mask;
  for (std::uint64_t probes = 0; probes < layout_.word_slots; ++probes, i = (i + 1) & mask) {
    const std::uint8_t* slot = directory + i * kSlotBytes;
    const std::uint32_t length = vl_base::load_le<std::uint32_t>(slot + 4);
    if (length == kEmptyWordLength) return std::nullopt;
    // Comparing lengths first avoids touching the string area for most mismatches on the probe
    // path.
    if (length != previous.size()) continue;
    auto word = string_at(vl_base::load_le<std::uint32_t>(slot), length);
    if (!word) return std::nullopt;
    // Different words can share a home slot and a length, so only equal text ends the search;
    // otherwise the walk goes on.
    if (*word != previous) continue;
    const std::uint64_t first = vl_base::load_le<std::uint32_t>(slot + 8);
    const std::uint64_t count = vl_base::load_le<std::uint32_t>(slot + 12);
    // A row count of 0 is let through here as an empty range, which next_word_score answers with
    // no score.
    if (first + count > layout_.word_rows) return std::nullopt;
    return WordRowRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + count)};
  }
  return std::nullopt;
}

std::optional<std::int32_t> MappedTables::word_score(std::string_view previous, std::string_view next) const noexcept {
  auto range = word_pairs(previous);
  if (!range) return std::nullopt;
  return next_word_score(*range, next);
}

std::optional<std::int32_t> MappedTables::next_word_score(WordRowRange range, std::string_view next) const noexcept {
  // The range comes from the caller, so it is checked again before any row is read.
  if (range.first >= range.end || range.end > layout_.word_rows) return std::nullopt;
  const std::uint8_t* rows = bytes_.data() + layout_.word_rows_at;
  std::uint64_t lo = range.first;
  std::uint64_t hi = range.end;
  // A half-open binary search by the text of each row. For rows 4 to 6 (first 4, end 7) it looks
  // at row 5; if that word sorts before `next`, lo becomes 6 and row 6 is tried, otherwise hi
  // becomes 5 and row 4 is tried.
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* row = rows + mid * kRowBytes;
    auto word = string_at(vl_base::load_le<std::uint32_t>(row), vl_base::load_le<std::uint32_t>(row + 4));
    // A row whose text lies outside the string area cannot be ordered, so the search gives up
    // instead of guessing a direction.
    if (!word) return std::nullopt;
    const int order = word->compare(next);
    if (order == 0) return vl_base::load_le<std::int32_t>(row + 8);
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

// Parses the block anew on each call and copies both texts, so the result does not depend on the
// mapping staying alive.
std::expected<GrammarPackInfo, GrammarPackError> MappedTables::info() const {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(layout_.info_at, layout_.info_bytes, &end) || end > bytes_.size()) {
    return fail("映射语法的来源信息越界");
  }
  // The cursor sees only the info block, so a damaged length inside it cannot lead the read into
  // other sections.
  PackCursor cursor(bytes_.subspan(static_cast<std::size_t>(layout_.info_at), static_cast<std::size_t>(layout_.info_bytes)), 0);
  auto id = cursor.text(kMaxIdBytes);
  if (!id) return std::unexpected(std::move(id.error()));
  auto terms = cursor.text(kMaxTermsBytes);
  if (!terms) return std::unexpected(std::move(terms.error()));
  return GrammarPackInfo{std::string(*id), std::string(*terms)};
}

std::expected<Grammar, GrammarPackError> mapped_grammar_from_bytes(std::vector<std::uint8_t> bytes) {
  auto tables = MappedTables::from_bytes(std::move(bytes));
  if (!tables) return std::unexpected(std::move(tables.error()));
  // Read before the call below: if it were an argument there, the pointer might already have been
  // moved from when it was evaluated.
  const std::uint64_t entries = (*tables)->layout().entry_count;
  return Grammar::with_mapped(std::move(*tables), entries);
}

}  // namespace vl_engine::grammar::mapped

namespace vl_engine::grammar {

std::expected<Grammar, mapped::GrammarPackError> Grammar::open_mapped(const std::filesystem::path& path) {
  auto tables = mapped::MappedTables::open(path);
  if (!tables) return std::unexpected(std::move(tables.error()));
  // Taken out before the tables are moved, as in mapped_grammar_from_bytes.
  const std::uint64_t entries = (*tables)->layout().entry_count;
  return with_mapped(std::move(*tables), entries);
}

// Gives nothing both for a grammar that is not mapped and for an info block that cannot be read;
// callers cannot tell the two apart.
std::optional<mapped::GrammarPackInfo> Grammar::mapped_info() const {
  if (!mapped_) return std::nullopt;
  auto info = mapped_->info();
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::expected<std::vector<std::uint8_t>, mapped::GrammarPackError> Grammar::to_mapped(
    const mapped::GrammarPackInfo& info) const {
  using namespace mapped;
  // The writer works from the decoded tables in memory, not from the mapped form.
  if (mapped_) return fail("映射语法不能再生成映射文件");
  // Applies the limits on id and terms before writing, because info() refuses longer texts when
  // the file is opened.
  if (auto checked = check_info(info); !checked) return std::unexpected(std::move(checked.error()));

  std::vector<DirectoryEntry> bigram_groups;
  // Gathers neighbouring keys with the same upper half into one directory entry. Keys for
  // characters A, A, B give {A, 0, 2} and {B, 2, 1}. This depends on the table being sorted; a
  // character split over two runs would get two entries, and lookups would stop at the first.
  for (std::size_t i = 0; i < bigrams_.size();) {
    const std::uint64_t character = bigrams_[i].key >> 32;
    std::size_t end = i + 1;
    while (end < bigrams_.size() && (bigrams_[end].key >> 32) == character) ++end;
    bigram_groups.push_back(DirectoryEntry{character, i, end - i});
    i = end;
  }
  std::vector<std::uint64_t> trigram_keys;
  trigram_keys.reserve(trigrams_.size());
  for (const TrigramEntry& entry : trigrams_) {
    // In memory the key is 96 bits wide: the first character in `first`, the other two in the
    // halves of `low`.
    const std::uint64_t c1 = entry.first;
    const std::uint64_t c2 = entry.low >> 32;
    const std::uint64_t c3 = entry.low & 0xFFFFFFFF;
    // A part wider than 21 bits would spill into its neighbour's bits and turn into a different
    // key.
    if (c1 > kMaxPart || c2 > kMaxPart || c3 > kMaxPart) return fail("三元关系里有超出 Unicode 范围的字");
    // The first character stays in the highest bits, so packed keys sort just as the wide ones do
    // and need no second sort.
    trigram_keys.push_back((c1 << 42) | (c2 << 21) | c3);
  }
  std::vector<DirectoryEntry> trigram_groups;
  for (std::size_t i = 0; i < trigram_keys.size();) {
    // Dropping the third part leaves the 42-bit prefix that trigram() looks up.
    const std::uint64_t prefix = trigram_keys[i] >> 21;
    std::size_t end = i + 1;
    while (end < trigram_keys.size() && (trigram_keys[end] >> 21) == prefix) ++end;
    trigram_groups.push_back(DirectoryEntry{prefix, i, end - i});
    i = end;
  }

  // Words are stored once, where first used.
  std::string strings;
  // Maps a word to its offset and length. The keys view the source words and not `strings`, whose
  // buffer may move as it grows.
  std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> placed;
  auto intern = [&](std::string_view word) -> std::expected<std::pair<std::uint32_t, std::uint32_t>, GrammarPackError> {
    if (auto found = placed.find(word); found != placed.end()) return found->second;
    // The current size becomes the word's offset, so it has to fit in 32 bits.
    if (strings.size() >= (std::uint64_t{1} << 32)) return fail("词串太多");
    if (word.size() >= (std::uint64_t{1} << 32)) return fail("词串太长");
    const std::pair<std::uint32_t, std::uint32_t> at{static_cast<std::uint32_t>(strings.size()),
                                                     static_cast<std::uint32_t>(word.size())};
    strings.append(word);
    placed.emplace(word, at);
    return at;
  };
  struct Row {
    std::uint32_t offset;
    std::uint32_t length;
    std::int32_t score;
  };
  std::vector<Row> rows;
  std::vector<DirectoryEntry> word_groups;
  for (const auto& [previous, nexts] : sorted_word_rows(word_pairs_)) {
    // A previous word without next words gets neither string nor directory entry; a lookup then
    // finds it absent.
    if (nexts.empty()) continue;
    auto at = intern(previous);
    if (!at) return std::unexpected(std::move(at.error()));
    if (rows.size() > 0xFFFFFFFFull) return fail("词级关系太多");
    // rows.size() is taken before this group's rows are added, so it is the index of the first
    // one. The group's rows follow without gaps, in sorted order.
    DirectoryEntry group{fnv1a64(previous), at->first, at->second, static_cast<std::uint32_t>(rows.size()),
                         static_cast<std::uint32_t>(nexts.size())};
    for (const auto& [next, score] : nexts) {
      auto next_at = intern(next);
      if (!next_at) return std::unexpected(std::move(next_at.error()));
      rows.push_back(Row{next_at->first, next_at->second, score});
    }
    word_groups.push_back(group);
  }

  // Each text is a u32 length followed by its bytes, id first, which is the order in which info()
  // reads them back.
  std::vector<std::uint8_t> info_block;
  vl_base::put_le<std::uint32_t>(info_block, static_cast<std::uint32_t>(info.id.size()));
  info_block.insert(info_block.end(), info.id.begin(), info.id.end());
  vl_base::put_le<std::uint32_t>(info_block, static_cast<std::uint32_t>(info.terms.size()));
  info_block.insert(info_block.end(), info.terms.begin(), info.terms.end());

  // validate() requires entry_count to be the sum of these three, so previous words are not
  // counted, only their rows.
  const std::uint64_t b = bigrams_.size();
  const std::uint64_t t = trigrams_.size();
  const std::uint64_t w = rows.size();
  // Directories are sized by the number of groups, not entries: 1000 bigrams that share 100
  // previous characters need 256 slots.
  auto layout = Layout::compute(b + t + w, b, t, slot_count(bigram_groups.size()), slot_count(trigram_groups.size()),
                                slot_count(word_groups.size()), w, strings.size(), info_block.size());
  if (!layout || layout->end > std::numeric_limits<std::size_t>::max()) return fail("语法太大，映射文件放不下");

  std::vector<std::uint8_t> out(static_cast<std::size_t>(layout->end), 0);
  std::memcpy(out.data(), kMappedMagic.data(), kMappedMagic.size());
  store_le<std::uint32_t>(out, 8, kMappedVersion);
  // The order is part of the format: element i goes to offset 16 + 8 × i, so entry_count lands at
  // 16 and the file's end at 88, where validate() expects them.
  const std::uint64_t header[] = {layout->entry_count,   layout->bigram_count, layout->trigram_count,
                                  layout->bigram_slots,  layout->trigram_slots, layout->word_slots,
                                  layout->word_rows,     layout->string_bytes, layout->info_bytes,
                                  layout->end};
  for (std::size_t i = 0; i < std::size(header); ++i) store_le<std::uint64_t>(out, 16 + 8 * i, header[i]);

  for (std::size_t i = 0; i < bigrams_.size(); ++i) {
    store_le<std::uint64_t>(out, layout->bigram_keys_at + 8 * i, bigrams_[i].key);
    store_le<std::int32_t>(out, layout->bigram_scores_at + 4 * i, bigrams_[i].score);
  }
  for (std::size_t i = 0; i < trigrams_.size(); ++i) {
    // trigram_keys was filled in table order, so index i names the same trigram in both arrays.
    store_le<std::uint64_t>(out, layout->trigram_keys_at + 8 * i, trigram_keys[i]);
    store_le<std::int32_t>(out, layout->trigram_scores_at + 4 * i, trigrams_[i].score);
  }

  // Entries go in ascending key order (tables and rows are sorted), so every
  // entry's slot is the same on every write.
  fill_directory(out, layout->bigram_directory_at, layout->bigram_slots, 0, 4);
  // Relies on fill_directory having run, since free_slot recognises a free slot only by its
  // marker. Storing the character then overwrites the marker and makes the slot taken.
  for (const DirectoryEntry& group : bigram_groups) {
    const std::uint64_t at = layout->bigram_directory_at +
                             kSlotBytes * free_slot(out, layout->bigram_directory_at, layout->bigram_slots,
                                                    mix64(group.key), 0, 4);
    store_le<std::uint32_t>(out, at, static_cast<std::uint32_t>(group.key));
    store_le<std::uint32_t>(out, at + 4, static_cast<std::uint32_t>(group.first));
    store_le<std::uint32_t>(out, at + 8, static_cast<std::uint32_t>(group.count));
  }
  fill_directory(out, layout->trigram_directory_at, layout->trigram_slots, 0, 8);
  for (const DirectoryEntry& group : trigram_groups) {
    const std::uint64_t at = layout->trigram_directory_at +
                             kSlotBytes * free_slot(out, layout->trigram_directory_at, layout->trigram_slots,
                                                    mix64(group.key), 0, 8);
    // Writing the prefix replaces all 8 marker bytes. Its upper bits are zero, so a used slot
    // cannot be mistaken for a free one.
    store_le<std::uint64_t>(out, at, group.key);
    store_le<std::uint32_t>(out, at + 8, static_cast<std::uint32_t>(group.first));
    store_le<std::uint32_t>(out, at + 12, static_cast<std::uint32_t>(group.count));
  }
  fill_directory(out, layout->word_directory_at, layout->word_slots, 4, 4);
  // The marker is the length at offset 4, so free_slot tests that field. The home slot is mix64 of
  // the fnv1a64 hash, as in word_pairs().
  for (const DirectoryEntry& group : word_groups) {
    const std::uint64_t at = layout->word_directory_at +
                             kSlotBytes * free_slot(out, layout->word_directory_at, layout->word_slots,
                                                    mix64(group.key), 4, 4);
    store_le<std::uint32_t>(out, at, static_cast<std::uint32_t>(group.first));
    store_le<std::uint32_t>(out, at + 4, static_cast<std::uint32_t>(group.count));
    store_le<std::uint32_t>(out, at + 8, group.rows_first);
    store_le<std::uint32_t>(out, at + 12, group.rows_count);
  }
  // Rows keep the order in which they were collected, since rows_first in the directory refers to
  // these indexes.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t at = layout->word_rows_at + kRowBytes * i;
    store_le<std::uint32_t>(out, at, rows[i].offset);
    store_le<std::uint32_t>(out, at + 4, rows[i].length);
    store_le<std::int32_t>(out, at + 8, rows[i].score);
  }
  std::memcpy(out.data() + layout->string_area_at, strings.data(), strings.size());
  std::memcpy(out.data() + layout->info_at, info_block.data(), info_block.size());
  return out;
}

}  // namespace vl_engine::grammar
