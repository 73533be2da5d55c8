// Index storage, row access, code order and the exact/prefix ranges.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "lazy_tables.hpp"
#include "ranked_list.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {

bool IndexEntry::common() const noexcept {
  // Only words of the character scope class are looked up; a word of any other class counts as
  // common without being read.
  if (class_byte != kClassCharacterScope) return true;
  // Nearly every such word is one three-byte character, read here without a
  // call; E1-EC and EE-EF leads with two continuation bytes are always well
  // formed (no overlong form, no surrogate). Anything else goes through the
  // full decoder.
  if (word.size() == 3) {
    const auto b0 = static_cast<unsigned char>(word[0]);
    const auto b1 = static_cast<unsigned char>(word[1]);
    const auto b2 = static_cast<unsigned char>(word[2]);
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      // Joins four, six and six payload bits. For 中, bytes E4 B8 AD, this is 0x4000 | 0xE00 | 0x2D
      // = 0x4E2D. Leads E0 and ED are left to the decoder because their second byte has a narrower
      // valid range.
      const char32_t c = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
      return character_scope::is_general_standard_han(c);
    }
  }
  std::size_t pos = 0;
  auto c = vl_base::next_scalar(word, pos);
  // The scalar must use up the whole word, so a word of several characters is not common.
  return c && pos == word.size() && character_scope::is_general_standard_han(*c);
}

namespace {
// Shared by every Index constructed in the process. Relaxed order is enough, since the serials
// only have to differ and no other data is published through the counter.
std::atomic<std::uint64_t> next_serial{1};
}  // namespace

Index::Index()
    : storage_(OwnedStorage{}), lazy_(std::make_unique<Lazy>()),
      serial_(next_serial.fetch_add(1, std::memory_order_relaxed)) {}
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;
Index::~Index() = default;

bool is_single_character_word(std::string_view word) noexcept {
  std::size_t pos = 0;
  // An empty word counts as single here. A caller that needs a real character has to test for
  // emptiness itself, as consumable_entries does.
  if (word.empty()) return true;
  // No scalar takes more than four bytes: most words of a query's answer
  // are refused without decoding.
  if (word.size() > 4) return false;
  return vl_base::next_scalar(word, pos) && pos == word.size();
}

// The abbreviation index must be collected first, because the T9 lexicon is built from its
// syllables. Without an abbreviation index `t9` keeps whatever it held.
void Index::attach_pinyin_search_tables() {
  abbreviation = collect_abbreviation_phrase_index();
  if (abbreviation) t9 = collect_t9_lexicon(abbreviation->syllables);
}

bool Index::is_full_pinyin_description(std::string_view description) noexcept {
  return description.find("Morla全拼") != std::string_view::npos &&
         description.find("双拼") == std::string_view::npos;
}

// Ranks count bytes, not characters: each byte of a multi-byte character gets the rank of its own
// position. The bound on `p` keeps every rank within one byte, and bytes that do not occur keep
// kNotInAlphabet.
vl_index_cache::RankTable Index::alphabet_ranks_of(std::string_view text) noexcept {
  vl_index_cache::RankTable ranks;
  ranks.fill(vl_index_cache::kNotInAlphabet);
  // A byte that occurs twice keeps the rank of its last position.
  for (std::size_t p = 0; p < text.size() && p < 0xFF; ++p) {
    ranks[static_cast<std::uint8_t>(text[p])] = static_cast<std::uint8_t>(p);
  }
  return ranks;
}

void Index::read_alphabet(std::string_view text) {
  alphabet_ranks = alphabet_ranks_of(text);
  alphabet.clear();
  for (char32_t c : vl_base::Scalars(text)) alphabet.push_back(c);
  // Reset first, so that reading a second alphabet cannot leave the old wildcard behind. If the
  // alphabet has both '/' and '?', the one listed first wins.
  wildcard.reset();
  for (char32_t c : alphabet) {
    if (c == U'/' || c == U'?') {
      wildcard = c;
      break;
    }
  }
}

void Index::read_description(std::string_view description) {
  smzm_profile = description.find(kSmzmMarker) != std::string_view::npos;
  table_only_phrase_codes = description.find(kTableOnlyPhraseCodesMarker) != std::string_view::npos;
  self_segmenting_profile = self_segmenting::from_description(description);
}

// The last line takes mapped storage for granted. A new storage alternative needs its own branch
// above it, or std::get throws inside a noexcept function and ends the process.
std::size_t Index::row_count() const noexcept {
  if (const auto* owned = std::get_if<OwnedStorage>(&storage_)) return owned->rows.size();
  if (const auto* ling_z = std::get_if<LingZStorage>(&storage_)) return ling_z->rows.size();
  if (const auto* stored = std::get_if<StoredRows>(&storage_)) return stored->class_bytes.size();
  if (const auto* answer = std::get_if<AnswerStorage>(&storage_)) return answer->rows.size();
  return std::get<vl_index_cache::MappedIndex>(storage_).count();
}

// Turns a position in code order into a storage row number. Owned and stored rows go through their
// sorted list, and an answer does so only when it has one; for mapped and Ling Z storage the two
// numbers are equal. Nothing is checked here, so the position must be below row_count().
RowId Index::row_at(std::size_t position) const noexcept {
  if (const auto* owned = std::get_if<OwnedStorage>(&storage_)) return owned->sorted_rows[position];
  if (const auto* stored = std::get_if<StoredRows>(&storage_)) return stored->sorted_rows[position];
  if (const auto* answer = std::get_if<AnswerStorage>(&storage_); answer && !answer->sorted_rows.empty()) {
    return answer->sorted_rows[position];
  }
  return static_cast<RowId>(position);
}

// Takes a row number, not a position in code order; callers that hold a position go through
// row_at() first. A number out of range throws, whereas entry_at() returns nullopt.
IndexEntry Index::entry(std::uint64_t row) const {
  // Mapped storage first: it serves typing.
  if (const auto* file = std::get_if<vl_index_cache::MappedIndex>(&storage_)) {
    // The range is tested on the 64-bit number before it is narrowed, as a large value could
    // otherwise wrap round to an existing row.
    if (row >= file->count()) throw InvariantFailure("VLX 记录序号来自已验证边界");
    check_record(static_cast<RowId>(row));
    const auto r = file->entry_unchecked(static_cast<std::uint32_t>(row));
    return IndexEntry{r.code, r.text, r.weight, r.class_byte};
  }
  if (const auto* owned = std::get_if<OwnedStorage>(&storage_)) {
    if (row >= owned->rows.size()) throw InvariantFailure("索引行号越界");
    const auto& r = owned->rows[row];
    return IndexEntry{r.code, r.text, owned->weights[row], r.flag};
  }
  if (const auto* stored = std::get_if<StoredRows>(&storage_)) {
    if (row >= stored->class_bytes.size()) throw InvariantFailure("索引行号越界");
    return stored->at(row);
  }
  if (const auto* answer = std::get_if<AnswerStorage>(&storage_)) {
    if (row >= answer->rows.size()) throw InvariantFailure("索引行号越界");
    const AnswerRow& r = answer->rows[row];
    return IndexEntry{r.code, r.word, r.weight, kClassDerived};
  }
  const auto& ling_z = std::get<LingZStorage>(storage_);
  if (row >= ling_z.rows.size()) throw InvariantFailure("索引行号越界");
  // A Ling Z row borrows text, weight and class from its base row. Only the code may differ, and
  // then it comes from override_codes.
  const VirtualRow v = ling_z.rows[row];
  const auto& r = ling_z.base.rows[v.base];
  const std::string_view code =
      v.override_index == kNoOverride ? std::string_view(r.code) : ling_z.override_codes[v.override_index];
  return IndexEntry{code, r.text, ling_z.base.weights[v.base], r.flag};
}

// Decodes a record in full and then marks it in a bitmap of 64 rows per word: row 200 is bit 8 of
// word 3. The bit is set only after both tests pass, so a record that fails throws again on the
// next call. Two threads may decode the same row at once; the atomic OR keeps both their bits and
// those of neighbouring rows.
void Index::check_record_first(RowId row) const {
  std::atomic<std::uint64_t>& word = checked_records_[row / 64];
  const std::uint64_t bit = std::uint64_t{1} << (row % 64);
  auto decoded = std::get<vl_index_cache::MappedIndex>(storage_).entry(row);
  if (!decoded) throw InvariantFailure("完整校验后的 VLX 记录必须保持有效");
  if (!*decoded) throw InvariantFailure("VLX 记录序号来自已验证边界");
  word.fetch_or(bit, std::memory_order_relaxed);
}

std::optional<IndexEntry> Index::entry_at(std::uint64_t row) const {
  if (row >= row_count()) return std::nullopt;
  return entry(row);
}

// The completions of every shape key read many rows' words and weights.
std::string_view Index::word_at(std::uint64_t row) const {
  if (const auto* file = std::get_if<vl_index_cache::MappedIndex>(&storage_)) {
    if (row >= file->count()) throw InvariantFailure("VLX 记录序号来自已验证边界");
    check_record(static_cast<RowId>(row));
    return file->text_unchecked(static_cast<std::uint32_t>(row));
  }
  return entry(row).word;
}

std::uint32_t Index::weight_at(std::uint64_t row) const {
  if (const auto* file = std::get_if<vl_index_cache::MappedIndex>(&storage_)) {
    if (row >= file->count()) throw InvariantFailure("VLX 记录序号来自已验证边界");
    check_record(static_cast<RowId>(row));
    return file->weight_unchecked(static_cast<std::uint32_t>(row));
  }
  return entry(row).weight;
}

// Takes a position in code order, unlike word_at() and weight_at(), which take a row number. The
// binary searches below read codes through it, so the mapped, answer and stored cases avoid
// building an entry.
std::string_view Index::code_at(std::size_t position) const {
  if (const auto* file = std::get_if<vl_index_cache::MappedIndex>(&storage_)) {
    // In mapped storage the position is the row number, so row_at() is not needed.
    const auto row = static_cast<RowId>(position);
    if (row >= file->count()) throw InvariantFailure("VLX 记录序号来自已验证边界");
    check_record(row);
    return file->code_unchecked(row);
  }
  // A query's answer is searched by halving on every key: its codes are
  // read where they lie rather than through a whole entry.
  if (const auto* answer = std::get_if<AnswerStorage>(&storage_)) {
    const RowId row = row_at(position);
    if (row >= answer->rows.size()) throw InvariantFailure("索引行号越界");
    return answer->rows[row].code;
  }
  // So is a table cache's (a shape table's binary searches).
  if (const auto* stored = std::get_if<StoredRows>(&storage_)) {
    const RowId row = stored->sorted_rows[position];
    if (row >= stored->class_bytes.size()) throw InvariantFailure("索引行号越界");
    const auto bounds = std::as_const(stored->code_bounds).span();
    // Code bytes lie end to end and each code stops where the next begins, so code_bounds needs
    // one more element than there are rows.
    return std::string_view(stored->code_bytes.data() + bounds[row], bounds[row + 1] - bounds[row]);
  }
  return entry(row_at(position)).code;
}

RowKey Index::row_key_at(std::size_t position) const {
  const RowId row = row_at(position);
  if (const auto* owned = std::get_if<OwnedStorage>(&storage_)) {
    const auto& r = owned->rows[row];
    return RowKey{row, owned->weights[row], r.code.size(), r.flag};
  }
  if (const auto* stored = std::get_if<StoredRows>(&storage_)) {
    return RowKey{row, 0, std::size_t{stored->code_bounds[row + 1] - stored->code_bounds[row]},
                  stored->class_bytes[row]};
  }
  if (const auto* file = std::get_if<vl_index_cache::MappedIndex>(&storage_)) {
    if (row >= file->count()) throw InvariantFailure("VLX 记录序号来自已验证边界");
    check_record(row);
    const auto k = file->key_unchecked(row);
    return RowKey{row, k.weight, k.code_length, k.class_byte};
  }
  if (const auto* answer = std::get_if<AnswerStorage>(&storage_)) {
    if (row >= answer->rows.size()) throw InvariantFailure("索引行号越界");
    const AnswerRow& r = answer->rows[row];
    return RowKey{row, r.weight, r.code.size(), kClassDerived};
  }
  // Only Ling Z storage gets this far. Its code length depends on whether the row has an override,
  // which entry() resolves.
  const IndexEntry e = entry(row);
  return RowKey{row, e.weight, e.code.size(), e.class_byte};
}

// Compares by alphabet rank rather than by byte value. The rows are sorted in this order, so each
// search for a starting position must use the same comparison and the same ranks.
bool Index::code_less(std::string_view a, std::string_view b) const noexcept {
  return vl_index_cache::compare_codes(a, b, alphabet_ranks) == std::strong_ordering::less;
}

// Codes before `lo` are less than `code`, and those from `hi` on are not. The result is
// row_count() when every code is less, so a caller must test for that before reading the position.
std::size_t Index::lower_bound(std::string_view code) const {
  std::size_t lo = 0;
  std::size_t hi = row_count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (code_less(code_at(mid), code)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Returns the rows whose code equals `code`, with a flag that tells whether any code starts with
// it, equal ones included. With the codes "ni" and "nihao", the query "nih" gives an empty run and
// true, and "ni" gives its own rows and true.
ExactRun Index::exact_indexes_with_prefix(std::string_view code) const {
  // A Duze Z override code is found among the bucket codes, in byte order.
  if (const auto* ling_z = std::get_if<LingZStorage>(&storage_);
      ling_z && code.size() >= 2 && code[1] == 'z' &&
      std::all_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const auto& codes = ling_z->override_codes;
    auto it = std::lower_bound(codes.begin(), codes.end(), code,
                               [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    if (it != codes.end() && *it == code) {
      // override_ranges runs parallel to override_codes, so the place of the code found is also
      // the place of its range. A code that is not among them goes on to the general search.
      const auto [start, end] = ling_z->override_ranges[static_cast<std::size_t>(it - codes.begin())];
      return ExactRun{EntryIndexes(this, start, end), true};
    }
  }
  const std::size_t n = row_count();
  const std::size_t start = lower_bound(code);
  if (start == n) return ExactRun{EntryIndexes(this, n, n), false};
  const std::string_view at_start = code_at(start);
  // Codes that extend `code` sort directly after the place where it would stand, so looking at
  // this one row settles the flag.
  if (at_start != code) return ExactRun{EntryIndexes(this, start, start), at_start.starts_with(code)};
  return ExactRun{EntryIndexes(this, start, exact_run_end(code, PrefixRange{start, n})), true};
}

EntryIndexes Index::prefixed_indexes(std::string_view prefix) const {
  const PrefixRange range = prefix_range_within(prefix, PrefixRange{0, row_count()});
  return EntryIndexes(this, range.start, range.end);
}

// Finds the first code not less than the prefix, then the first one after it that lacks the
// prefix. `within` must be in code order and hold every row wanted, since nothing outside it is
// looked at; the range of a shorter prefix will do.
PrefixRange Index::prefix_range_within(std::string_view prefix, PrefixRange within) const {
  std::size_t lo = within.start;
  std::size_t hi = within.end;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (code_less(code_at(mid), prefix)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t start = lo;
  // The end test comes first because `within.end` may be the row count, where there is no code to
  // read. A miss returns an empty range at the place searched.
  if (start == within.end || !code_at(start).starts_with(prefix)) return PrefixRange{start, start};
  // For the sorted codes a, guo, hao, ni, nihao, zhong, zhongguo and the prefix "ni", start is 3.
  // The search from 4 to 7 then stops at 5, giving the range 3 to 5.
  lo = start + 1;
  hi = within.end;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (code_at(mid).starts_with(prefix)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return PrefixRange{start, lo};
}

// Narrows the range of a prefix by one more byte. `shorter` must be exactly the range of `prefix`
// without its last byte: the earlier bytes are not compared again. The prefix must not be empty,
// or the subtraction below wraps.
PrefixRange Index::prefix_range_one_longer(std::string_view prefix, PrefixRange shorter) const {
  const std::size_t at = prefix.size() - 1;
  const std::uint8_t rank = alphabet_ranks[static_cast<std::uint8_t>(prefix[at])];
  // Bytes outside the alphabet share one rank, so only a letter's rows lie
  // together by that byte.
  if (rank == vl_index_cache::kNotInAlphabet) return prefix_range_within(prefix, shorter);
  // A row's place by its byte at `at`: the code that ends before it first
  // (0), then by rank, so the sort key of the rows of `shorter`.
  const auto key = [&](std::size_t position) {
    const std::string_view code = code_at(position);
    // Widened to int so that adding one cannot wrap a byte. With the alphabet a to z and the
    // prefix "nih", 'h' has rank 7 and the wanted key is 8; "ni" ends too early and gets 0, while
    // "nihao" gets 8.
    return code.size() > at ? int{alphabet_ranks[static_cast<std::uint8_t>(code[at])]} + 1 : 0;
  };
  const int wanted = int{rank} + 1;
  std::size_t lo = shorter.start;
  std::size_t hi = shorter.end;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int k = key(mid);
    if (k < wanted) {
      lo = mid + 1;
    } else if (k > wanted) {
      hi = mid;
    } else {
      // mid holds the byte: the range's start lies in [lo, mid], its end in
      // (mid, hi].
      std::size_t end_lo = mid + 1;
      // The upper bound has to be saved before `hi` is cut down to `mid` for the start search; the
      // end may lie anywhere up to the old value.
      std::size_t end_hi = hi;
      hi = mid;
      while (lo < hi) {
        const std::size_t m = lo + (hi - lo) / 2;
        if (key(m) < wanted) {
          lo = m + 1;
        } else {
          hi = m;
        }
      }
      while (end_lo < end_hi) {
        const std::size_t m = end_lo + (end_hi - end_lo) / 2;
        if (key(m) == wanted) {
          end_lo = m + 1;
        } else {
          end_hi = m;
        }
      }
      return PrefixRange{lo, end_lo};
    }
  }
  // No row has the byte here, so the range is empty and stands where such rows would be.
  return PrefixRange{lo, lo};
}

// `prefixed.start` must be the first row that could equal `code`. If that row differs, the start
// itself is returned, which makes the run empty. The steps double from the start, so the cost
// follows the length of the run rather than the size of the table.
std::size_t Index::exact_run_end(std::string_view code, PrefixRange prefixed) const {
  const std::size_t start = prefixed.start;
  const std::size_t n = prefixed.end;
  if (start == n || code_at(start) != code) return start;
  // Exponential probe for the end of the run, then a binary search.
  std::size_t inside = start;
  std::size_t step = 1;
  std::size_t probe = std::min(n, start + step);
  // A run of five rows from 10 is probed at 11, 12, 14 and 18. The last one differs, so the binary
  // search covers 15 to 18 and returns 15.
  while (probe < n && code_at(probe) == code) {
    inside = probe;
    step *= 2;
    // Comparing the step with the space left avoids adding a step that would run past `n`.
    probe = step > n - start ? n : std::min(n, start + step);
  }
  std::size_t lo = inside + 1;
  std::size_t hi = probe;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (code_at(mid) == code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Hidden rows count here, unlike in exact_word_entry().
bool Index::contains(std::string_view code, std::string_view word) const {
  for (RowId row : exact_indexes_with_prefix(code).rows) {
    if (entry(row).word == word) return true;
  }
  return false;
}

bool Index::allows_code_char(char32_t c) const noexcept {
  return alphabet.find(c) != std::u32string::npos;
}

const vl_index_cache::MappedIndex* Index::mapped_file() const noexcept {
  return std::get_if<vl_index_cache::MappedIndex>(&storage_);
}

bool Index::is_ling_z() const noexcept { return std::holds_alternative<LingZStorage>(storage_); }

// Only mapped storage has digests to report; every other kind gives nullopt.
std::optional<MappedCacheIdentity> Index::mapped_cache_identity() const {
  const auto* file = mapped_file();
  if (!file) return std::nullopt;
  const auto view = file->view();
  return MappedCacheIdentity{view.source_digest(), view.model_digest(), file->count()};
}

}  // namespace vl_engine::index
