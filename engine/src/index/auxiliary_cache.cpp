// The "aux-v1" sidecar of a deployed index: the derived lookup tables,
// precomputed by the producer of the file, so that a session over a large
// table starts without computing them. Layout: "VLAUX004", the SHA-256 of
// the payload, then one AuxiliaryCache record in the compact record
// encoding (velto/base/compact_record.hpp):
//   source digest (32 raw bytes), optional model digest, record count,
//   full_code (map string -> string), singles (rows), first (u8 -> rows),
//   second (u16 -> rows), short (u32 -> rows), optional abbreviation index,
//   optional nine-key lexicon, association words (u32 rows).
// Rows are u64 in every list but the last. The sidecar is outside input:
// everything used as a row, a syllable id, a position or a keypad digit is
// checked before the tables are installed, and any doubt refuses the whole
// file with a short message.
#include <algorithm>
#include <cstring>
#include <expected>
#include <string>

#include "lazy_tables.hpp"
#include "velto/base/compact_record.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {

namespace {

using vl_base::CompactError;
using vl_base::CompactReader;
using vl_base::CompactResult;

constexpr std::string_view kMagic = "VLAUX004";
// Eight bytes of magic and 32 of SHA-256; the payload starts right after them.
constexpr std::size_t kHeaderSize = 40;
// Bounds the input before any of it is hashed or decoded.
constexpr std::size_t kMaxSidecarBytes = vl_base::kCompactRecordLimit + kHeaderSize;

// The record as read, not yet checked against the index file. Rows stay 64 bits wide here so that
// the bounds checks see the full stored value before it is converted to RowId.
struct Decoded {
  vl_index_cache::Digest source{};
  std::optional<vl_index_cache::Digest> model;
  std::uint64_t entries = 0;
  std::unordered_map<std::string, std::string> full_code;
  std::vector<std::uint64_t> singles;
  // The keys of this map and the next two are the first one, two or three bytes of a code, packed
  // with the first byte highest; "ni" is 0x6E69 in second.
  std::unordered_map<std::uint8_t, std::vector<std::uint64_t>> first;
  std::unordered_map<std::uint16_t, std::vector<std::uint64_t>> second;
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> short_lists;
  std::optional<search::AbbreviationPhraseIndex> abbreviation;
  std::optional<search::T9Lexicon> t9;
  // Already in the type the index keeps, so this list is moved in as it is, without narrowing.
  std::vector<std::uint32_t> association_words;
};

// `?` for the decoder: propagate an error, else take the value.
#define VL_TRY(var, ...)                                       \
  auto var##_result = (__VA_ARGS__);                           \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// Exactly 32 bytes are read but digest.size() bytes are copied, so Digest must not be larger than
// 32 bytes.
CompactResult<vl_index_cache::Digest> read_digest(CompactReader& r) {
  VL_TRY(bytes, r.raw(32));
  vl_index_cache::Digest digest{};
  std::memcpy(digest.data(), bytes.data(), digest.size());
  return digest;
}

// A sequence whose elements `read` decodes; memory grows only with what
// was decoded.
template <typename T, typename Read>
CompactResult<std::vector<T>> read_sequence(CompactReader& r, Read read) {
  // An error in one element ends the whole sequence, and the elements decoded so far are dropped.
  VL_TRY(count, r.count());
  std::vector<T> out;
  out.reserve(CompactReader::reserve_ahead(count, sizeof(T)));
  for (std::uint64_t i = 0; i < count; ++i) {
    VL_TRY(item, read(r));
    out.push_back(std::move(item));
  }
  return out;
}

// Reads a single row list, and also serves as the value reader for the three maps of row lists.
CompactResult<std::vector<std::uint64_t>> read_rows(CompactReader& r) {
  return read_sequence<std::uint64_t>(r, [](CompactReader& c) { return c.u64(); });
}

CompactResult<std::vector<search::SyllableId>> read_ids(CompactReader& r) {
  return read_sequence<search::SyllableId>(r, [](CompactReader& c) { return c.u16(); });
}

// Reads each key and then its value. A repeated key is not an error: the later value replaces the
// earlier one, so the map may hold fewer than count pairs.
template <typename Map, typename ReadKey, typename ReadValue>
CompactResult<Map> read_map(CompactReader& r, ReadKey read_key, ReadValue read_value) {
  VL_TRY(count, r.count());
  Map out;
  out.reserve(CompactReader::reserve_ahead(count, 64));
  for (std::uint64_t i = 0; i < count; ++i) {
    VL_TRY(key, read_key(r));
    VL_TRY(value, read_value(r));
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

// The reads must keep this order, as each one takes up the bytes where the last one stopped. Ids,
// rows and spans are only decoded here; they are checked once the whole record is in.
CompactResult<search::AbbreviationPhraseIndex> read_abbreviation(CompactReader& r) {
  search::AbbreviationPhraseIndex index;
  VL_TRY(syllables, read_sequence<std::string>(r, [](CompactReader& c) -> CompactResult<std::string> {
           VL_TRY(text, c.string());
           return std::string(text);
         }));
  index.syllables = std::move(syllables);
  VL_TRY(by_initial, read_map<std::unordered_map<std::uint8_t, std::vector<search::SyllableId>>>(
                         r, [](CompactReader& c) { return c.u8(); }, read_ids));
  index.syllables_by_initial.insert(by_initial.begin(), by_initial.end());
  VL_TRY(by_char, read_map<std::unordered_map<char32_t, std::vector<search::SyllableId>>>(
                      r, [](CompactReader& c) { return c.character(); }, read_ids));
  // Turned from a map into the list form, whose values() lets the id check later go over all the
  // lists in one pass.
  index.char_syllables = vl_base::ListMap<char32_t, search::SyllableId>::from(by_char);
  VL_TRY(keys, read_sequence<search::PhraseGroup>(r, [](CompactReader& c) -> CompactResult<search::PhraseGroup> {
           VL_TRY(key, c.u64());
           VL_TRY(position, c.u32());
           return search::PhraseGroup{key, position};
         }));
  index.phrase_groups = std::move(keys);
  VL_TRY(phrases, read_sequence<search::AbbreviationPhrase>(
                      r, [](CompactReader& c) -> CompactResult<search::AbbreviationPhrase> {
                        VL_TRY(row, c.u32());
                        VL_TRY(start, c.u32());
                        VL_TRY(count, c.u8());
                        return search::AbbreviationPhrase{row, start, count};
                      }));
  index.phrases = std::move(phrases);
  VL_TRY(phrase_syllables, read_ids(r));
  index.phrase_syllables = std::move(phrase_syllables);
  return index;
}

// Digit strings and ids are taken as they come; their ranges are checked before installation.
CompactResult<search::T9Lexicon> read_t9(CompactReader& r) {
  search::T9Lexicon lexicon;
  VL_TRY(syllables, read_sequence<search::T9Syllable>(r, [](CompactReader& c) -> CompactResult<search::T9Syllable> {
           VL_TRY(reading, c.string());
           VL_TRY(digits, c.string());
           VL_TRY(top, c.u32());
           return search::T9Syllable{std::string(reading), std::string(digits), top};
         }));
  lexicon.syllables = std::move(syllables);
  // The number of lists is not stored: one id list is read for each slot a fresh lexicon has.
  for (auto& list : lexicon.by_first_digit) {
    VL_TRY(ids, read_ids(r));
    list = std::move(ids);
  }
  VL_TRY(base, r.i64());
  lexicon.base = base;
  return lexicon;
}

// Absence is a successful result holding an empty optional; an unexpected result means that the
// bytes could not be decoded.
template <typename T, typename Read>
CompactResult<std::optional<T>> read_optional(CompactReader& r, Read read) {
  VL_TRY(present, r.present());
  if (!present) return std::optional<T>();
  VL_TRY(value, read(r));
  return std::optional<T>(std::move(value));
}

// Reads the record field by field in its fixed order and gives up at the first error. Success
// means only that the bytes have the right shape; whether rows and ids point at anything is left
// to the caller.
CompactResult<Decoded> decode(std::span<const std::uint8_t> payload) {
  CompactReader r(payload);
  Decoded d;
  VL_TRY(source, read_digest(r));
  d.source = source;
  VL_TRY(model, read_optional<vl_index_cache::Digest>(r, read_digest));
  d.model = model;
  VL_TRY(entries, r.u64());
  d.entries = entries;
  VL_TRY(full_code, (read_map<std::unordered_map<std::string, std::string>>(
                        r,
                        [](CompactReader& c) -> CompactResult<std::string> {
                          VL_TRY(text, c.string());
                          return std::string(text);
                        },
                        [](CompactReader& c) -> CompactResult<std::string> {
                          VL_TRY(text, c.string());
                          return std::string(text);
                        })));
  d.full_code = std::move(full_code);
  VL_TRY(singles, read_rows(r));
  d.singles = std::move(singles);
  VL_TRY(first, (read_map<std::unordered_map<std::uint8_t, std::vector<std::uint64_t>>>(
                    r, [](CompactReader& c) { return c.u8(); }, read_rows)));
  d.first = std::move(first);
  VL_TRY(second, (read_map<std::unordered_map<std::uint16_t, std::vector<std::uint64_t>>>(
                     r, [](CompactReader& c) { return c.u16(); }, read_rows)));
  d.second = std::move(second);
  VL_TRY(short_lists, (read_map<std::unordered_map<std::uint32_t, std::vector<std::uint64_t>>>(
                          r, [](CompactReader& c) { return c.u32(); }, read_rows)));
  d.short_lists = std::move(short_lists);
  VL_TRY(abbreviation, read_optional<search::AbbreviationPhraseIndex>(r, read_abbreviation));
  d.abbreviation = std::move(abbreviation);
  VL_TRY(t9, read_optional<search::T9Lexicon>(r, read_t9));
  d.t9 = std::move(t9);
  VL_TRY(association, read_sequence<std::uint32_t>(r, [](CompactReader& c) { return c.u32(); }));
  d.association_words = std::move(association);
  // The reader has the last word: even when every field was read, an error from finish refuses the
  // record.
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return d;
}

#undef VL_TRY

// With 10 entries, row 9 passes and row 10 fails. An empty list passes for any count.
bool rows_in_bounds(const std::vector<std::uint64_t>& rows, std::uint64_t entries) {
  for (std::uint64_t row : rows) {
    if (row >= entries) return false;
  }
  return true;
}

// The keys are not checked, because lookups search for them by value and do not use them as
// positions.
template <typename Map>
bool lists_in_bounds(const Map& lists, std::uint64_t entries) {
  for (const auto& [key, rows] : lists) {
    if (!rows_in_bounds(rows, entries)) return false;
  }
  return true;
}

// The limit is the number of syllables, so an id equal to it is already one past the end.
bool ids_in_bounds(std::span<const search::SyllableId> ids, std::size_t limit) {
  for (search::SyllableId id : ids) {
    if (id >= limit) return false;
  }
  return true;
}

// Converts without a range check, so call it only on rows that have passed rows_in_bounds.
std::vector<RowId> narrowed(const std::vector<std::uint64_t>& rows) {
  return std::vector<RowId>(rows.begin(), rows.end());
}

// Keys in the source map are unique, so each emplace inserts, and the rows within a list keep
// their order.
template <typename Key>
std::unordered_map<Key, std::vector<RowId>> narrowed(const std::unordered_map<Key, std::vector<std::uint64_t>>& lists) {
  std::unordered_map<Key, std::vector<RowId>> out;
  out.reserve(lists.size());
  for (const auto& [key, rows] : lists) out.emplace(key, narrowed(rows));
  return out;
}

}  // namespace

// Joins a sidecar's tables to the mapped file, or returns a message and no index. Each check
// relies on the ones before it: size and magic, checksum, decoding, identity, then bounds. The
// index is built only after the last of them, so a refusal leaves nothing half installed. The file
// comes in by value, so one that was moved in is gone after a refusal, too.
std::expected<Index, std::string> Index::from_mapped_with_auxiliary_cache(vl_index_cache::MappedIndex file,
                                                                          std::span<const std::uint8_t> sidecar) {
  // 1-2. Header and checksum.
  if (sidecar.size() < kHeaderSize || sidecar.size() > kMaxSidecarBytes ||
      std::memcmp(sidecar.data(), kMagic.data(), kMagic.size()) != 0) {
    // The size tests come first in the condition, so memcmp compares eight bytes that are really
    // there.
    return std::unexpected(std::string("invalid auxiliary cache header"));
  }
  // The header check has made sure of at least 40 bytes, which subspan needs. A sidecar of exactly
  // 40 bytes leaves an empty payload.
  const auto payload = sidecar.subspan(kHeaderSize);
  const auto checksum = vl_base::sha256(payload);
  // Bytes 8 to 39 hold the stored digest. A match shows only that the payload is undamaged, so its
  // contents are still checked below.
  if (std::memcmp(checksum.data(), sidecar.data() + 8, 32) != 0) {
    return std::unexpected(std::string("auxiliary cache checksum mismatch"));
  }
  // 3. The record.
  auto decoded = decode(payload);
  if (!decoded) return std::unexpected(decoded.error().message());
  Decoded& d = *decoded;
  // 4. It belongs to this file.
  const auto view = file.view();
  // Rows are plain numbers that mean something only in the file they were computed from, so both
  // digests and the count must agree. From here on d.entries equals the file's count and can serve
  // as the bound for rows.
  if (d.source != view.source_digest() || d.model != view.model_digest() || d.entries != view.count()) {
    return std::unexpected(std::string("auxiliary cache belongs to another VLX"));
  }
  // 5. Rows.
  if (!rows_in_bounds(d.singles, d.entries) || !lists_in_bounds(d.first, d.entries) ||
      !lists_in_bounds(d.second, d.entries) || !lists_in_bounds(d.short_lists, d.entries) ||
      !std::all_of(d.association_words.begin(), d.association_words.end(),
                   [&](std::uint32_t row) { return row < d.entries; })) {
    return std::unexpected(std::string("auxiliary cache index out of bounds"));
  }
  // 6. The abbreviation index: syllable ids, phrases, then its layout.
  if (d.abbreviation) {
    const auto& a = *d.abbreviation;
    const std::size_t syllables = a.syllables.size();
    // Once cleared, this stays false: the loops run on, but the short circuit skips the remaining
    // checks.
    bool ok = true;
    for (const auto& [initial, ids] : a.syllables_by_initial) ok = ok && ids_in_bounds(ids, syllables);
    ok = ok && ids_in_bounds(a.char_syllables.values(), syllables);
    ok = ok && ids_in_bounds(a.phrase_syllables, syllables);
    // A phrase has 2 to 12 syllables and its span must end inside phrase_syllables: start 5 with
    // count 3 needs at least 8 ids. The sum is made in 64 bits, because a 32-bit start near its
    // maximum would wrap round to a small number and pass.
    for (const auto& phrase : a.phrases) {
      ok = ok && phrase.index < d.entries && phrase.syllable_count >= 2 && phrase.syllable_count <= 12 &&
           std::uint64_t{phrase.syllable_start} + phrase.syllable_count <= a.phrase_syllables.size();
    }
    if (!ok) return std::unexpected(std::string("auxiliary cache syllable out of bounds"));
    // Comes last, when ids and spans are already known to be in range.
    if (!a.well_formed()) return std::unexpected(std::string("auxiliary cache abbreviation layout invalid"));
  }
  // 7. The nine-key table: syllable ids, and every keypad digit a digit
  // (lookups index the ten digit lists by them).
  if (d.t9) {
    bool ok = true;
    for (const auto& ids : d.t9->by_first_digit) ok = ok && ids_in_bounds(ids, d.t9->syllables.size());
    // Comparing characters from '0' to '9' means that digit - '0' falls between 0 and 9, one value
    // for each of the ten lists. An empty digit string passes.
    for (const auto& syllable : d.t9->syllables) {
      for (char digit : syllable.digits) ok = ok && digit >= '0' && digit <= '9';
    }
    if (!ok) return std::unexpected(std::string("auxiliary cache T9 out of bounds"));
  }
  // 8. Install the tables in the light index.
  Index index = from_mapped_exact_queries(std::move(file));
  // The file was handed over just above, so nothing from here on may read it; the tables come from
  // the decoded record alone.
  index.full_code = vl_base::TextMap::from(d.full_code);
  index.singles = narrowed(d.singles);
  index.first = vl_base::ListMap<std::uint8_t, RowId>::from(narrowed(d.first));
  index.second = vl_base::ListMap<std::uint16_t, RowId>::from(narrowed(d.second));
  index.short_lists = vl_base::ListMap<std::uint32_t, RowId>::from(narrowed(d.short_lists));
  // A table absent from the sidecar is passed on as absent; nothing here computes it instead.
  index.abbreviation = std::move(d.abbreviation);
  index.t9 = std::move(d.t9);
  // Filling the list through the once flag uses the flag up, so a later call_once on it skips its
  // own work and finds these words.
  std::call_once(index.lazy_->association_once,
                 [&] { index.lazy_->association_words = std::move(d.association_words); });
  return index;
}

}  // namespace vl_engine::index
