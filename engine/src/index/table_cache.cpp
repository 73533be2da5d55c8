// The derived tables of a full index (what the "aux-v1" sidecar carries) as
// a cache file laid out to be mapped and read in place ("VLIDXT01"), so
// that opening a session neither decodes nor allocates them entry by entry:
//   header   magic, version, section count, checksum of everything after
//            it (vl_base::lane_checksum), the key (40 bytes, the sidecar's
//            header or zeros), the index's source digest, whether it has a
//            model digest and that digest (zeros without), the row count,
//            which optional tables are present, the nine-key base, then the
//            element count of each section; all integers little-endian u64
//   sections the arrays below in their order, little-endian as they lie in
//            memory, each starting on an 8-byte boundary, zero padding, the
//            last padded to one; version 2 added the phrase starts
//            (search::PhraseStarts), which a session's first search would
//            otherwise compute and fault in page by page
// The file is the user's own and rebuilt whenever it is refused, but it is
// still outside input: every count, offset, key order, row, syllable id and
// keypad digit is checked before an array is used, as the sidecar's are; the
// phrase starts by their sizes, since any bit in them is in bounds.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <map>

#include "lazy_tables.hpp"
#include "velto/base/checksum.hpp"
#include "velto/base/cursor.hpp"
#include "velto/base/stored_layout.hpp"
#include "velto/base/utf8.hpp"
#include "velto/engine/index/index.hpp"

namespace vl_engine::index {

namespace {

using search::AbbreviationPhrase;
using search::PhraseGroup;
using search::SyllableId;
using vl_base::ListMap;
using vl_base::StoredArray;

constexpr char kMagic[8] = {'V', 'L', 'I', 'D', 'X', 'T', '0', '1'};
// A file with another number is refused, not converted, so a change to the section order or an
// element's layout needs a new one.
constexpr std::uint64_t kVersion = 2;
// Arrays are used as they lie in the file, which works only where memory is little-endian;
// elsewhere no cache is written or accepted.
constexpr bool kInPlace = std::endian::native == std::endian::little;

// The order is the file's order, and code relies on neighbours: a list map takes three sections in
// a row (keys, starts, values) and texts take two (bytes, bounds). The sections from SyllableBytes
// up to T9Bytes belong to the abbreviation table and those from T9Bytes on to T9, which the
// emptiness checks in the reader use as ranges.
enum Section : std::size_t {
  FullCodeBytes,
  FullCodeBounds,
  Singles,
  FirstKeys,
  FirstStarts,
  FirstRows,
  SecondKeys,
  SecondStarts,
  SecondRows,
  ShortKeys,
  ShortStarts,
  ShortRows,
  AssociationWords,
  SyllableBytes,
  SyllableBounds,
  InitialKeys,
  InitialStarts,
  InitialIds,
  CharacterKeys,
  CharacterStarts,
  CharacterIds,
  PhraseGroups,
  Phrases,
  PhraseSyllables,
  PhraseStartCounts,
  PhraseLongStarts,
  T9Bytes,
  T9Bounds,
  T9TopScores,
  T9DigitStarts,
  T9Ids,
  kSectionCount
};

// Bytes per element, in the order of Section. The writer divides a section's bytes by it to get
// the stored count: 32 bytes of PhraseGroups are 2 elements.
constexpr std::array<std::size_t, kSectionCount> kElementSizes = {1, 4, 4, 1, 4, 4, 2, 4, 4,  4, 4, 4, 4, 1, 4, 1,
                                                                  4, 2, 4, 4, 2, 16, 12, 2, 2, 8, 1, 4, 4, 4, 2};
// The writer puts these structs out field by field, while the reader casts the mapped bytes to
// them, so a changed size or offset would make it read wrong fields.
static_assert(sizeof(PhraseGroup) == 16 && offsetof(PhraseGroup, second) == 8);
static_assert(sizeof(AbbreviationPhrase) == 12 && offsetof(AbbreviationPhrase, syllable_count) == 8);

// Header: magic, version, section count, checksum, key (40), source (32),
// model flag, model (32), rows, present flags, nine-key base, counts.
constexpr std::size_t kChecksumAt = 24;
// Bits of the present flags; together they make 3, the highest value the reader accepts.
constexpr std::uint64_t kHasAbbreviation = 1;
constexpr std::uint64_t kHasT9 = 2;

using Sections = std::array<std::vector<std::uint8_t>, kSectionCount>;

// Each element is written at the width of T, which has to agree with the section's size in
// kElementSizes.
template <typename T>
void put_array(std::vector<std::uint8_t>& out, std::span<const T> items) {
  for (const T& item : items) vl_base::put_le(out, item);
}

// Key i owns the values from starts[i] up to starts[i + 1]. The starts and values go to the two
// sections right after `keys`.
template <typename K, typename T>
void put_list_map(Sections& s, Section keys, const ListMap<K, T>& map) {
  put_array<K>(s[keys], map.keys());
  put_array<std::uint32_t>(s[keys + 1], map.starts());
  put_array<T>(s[keys + 2], map.values());
}

// Texts one after another and their 2n+1 (pairs) or n+1 bounds.
template <typename Texts>
void put_texts(Sections& s, Section bytes, const Texts& texts) {
  // The leading 0 gives every text both a start and an end: "ni" and "hao" become the bytes
  // "nihao" with bounds 0, 2, 5.
  vl_base::put_le(s[bytes + 1], std::uint32_t{0});
  for (std::string_view text : texts) {
    s[bytes].insert(s[bytes].end(), text.begin(), text.end());
    vl_base::put_le(s[bytes + 1], static_cast<std::uint32_t>(s[bytes].size()));
  }
}

// ---- reading --------------------------------------------------------------

template <typename T>
std::span<const T> typed(std::span<const std::uint8_t> bytes) noexcept {
  // The cast needs aligned data. That holds because sections start on 8-byte boundaries and the
  // reader refuses a buffer whose own address isn't a multiple of 8.
  return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

// Hands over the owner of the bytes along with the span, since a span alone doesn't keep the
// mapping alive.
template <typename T>
StoredArray<T> in_place(std::span<const std::uint8_t> bytes, const std::shared_ptr<const void>& keep) {
  return StoredArray<T>(typed<T>(bytes), keep);
}

using vl_base::sound_bounds;
using vl_base::sound_list_map;

// The limit is exclusive, as rows count from 0: with 100 entries, row 99 passes and row 100
// doesn't. An empty list passes.
bool all_below(std::span<const std::uint32_t> rows, std::uint64_t limit) noexcept {
  return std::all_of(rows.begin(), rows.end(), [&](std::uint32_t row) { return row < limit; });
}

bool ids_below(std::span<const SyllableId> ids, std::size_t limit) noexcept {
  return std::all_of(ids.begin(), ids.end(), [&](SyllableId id) { return id < limit; });
}

// Does no checking itself: the bounds must have been found sound already, and i + 1 must be a
// valid place in them.
std::string_view text_at(std::span<const char> bytes, std::span<const std::uint32_t> bounds, std::size_t i) noexcept {
  return std::string_view(bytes.data() + bounds[i], bounds[i + 1] - bounds[i]);
}

}  // namespace

// Gives nothing for an index without a mapped file, since the header's digests and row count come
// from that file. The key is stored as given, and a reader must present the same bytes.
std::optional<std::vector<std::uint8_t>> Index::to_table_cache(std::span<const std::uint8_t, kTableCacheKeySize> key) const {
  const auto* file = mapped_file();
  if (file == nullptr || !kInPlace) return std::nullopt;
  Sections s;
  std::vector<std::uint8_t> text(full_code.bytes().begin(), full_code.bytes().end());
  s[FullCodeBytes] = std::move(text);
  put_array<std::uint32_t>(s[FullCodeBounds], full_code.bounds());
  put_array<RowId>(s[Singles], singles);
  put_list_map(s, FirstKeys, first);
  put_list_map(s, SecondKeys, second);
  put_list_map(s, ShortKeys, short_lists);
  put_array<RowId>(s[AssociationWords], association_word_positions());
  std::uint64_t present = 0;
  // An absent table leaves its flag clear and its sections entirely empty, bounds included; the
  // reader refuses a file where the two disagree.
  if (abbreviation) {
    const auto& a = *abbreviation;
    present |= kHasAbbreviation;
    put_texts(s, SyllableBytes, a.syllables);
    // This map is converted first so that it can be stored as the same three arrays as the others.
    put_list_map(s, InitialKeys, ListMap<std::uint8_t, SyllableId>::from(a.syllables_by_initial));
    put_list_map(s, CharacterKeys, a.char_syllables);
    for (const PhraseGroup& g : a.phrase_groups) {
      vl_base::put_le(s[PhraseGroups], g.first);
      vl_base::put_le(s[PhraseGroups], g.second);
      // Fills the struct's tail: 8 bytes of first, 4 of second and these 4 make 16.
      vl_base::put_le(s[PhraseGroups], std::uint32_t{0});
    }
    for (const AbbreviationPhrase& p : a.phrases) {
      vl_base::put_le(s[Phrases], p.index);
      vl_base::put_le(s[Phrases], p.syllable_start);
      vl_base::put_le(s[Phrases], p.syllable_count);
      // Three zero bytes bring 4 + 4 + 1 up to the struct's 12, so the padding in the file has a
      // fixed value.
      s[Phrases].insert(s[Phrases].end(), 3, 0);
    }
    put_array<SyllableId>(s[PhraseSyllables], a.phrase_syllables);
    const search::PhraseStarts& starts = phrase_starts();
    put_array<std::uint16_t>(s[PhraseStartCounts], starts.counts);
    put_array<std::uint64_t>(s[PhraseLongStarts], starts.long_starts);
  }
  std::int64_t t9_base = 0;
  if (t9) {
    present |= kHasT9;
    t9_base = t9->base;
    std::vector<std::string_view> texts;
    for (const auto& syllable : t9->syllables) {
      // Reading and digits alternate, so syllable i has texts 2i and 2i + 1. The number of top
      // scores is what tells the reader how many syllables there are.
      texts.push_back(syllable.reading);
      texts.push_back(syllable.digits);
      vl_base::put_le(s[T9TopScores], syllable.top_score);
    }
    put_texts(s, T9Bytes, texts);
    vl_base::put_le(s[T9DigitStarts], std::uint32_t{0});
    for (const auto& ids : t9->by_first_digit) {
      put_array<SyllableId>(s[T9Ids], ids);
      // Starts count ids, not bytes: three ids take 6 bytes, so the next list starts at 3.
      vl_base::put_le(s[T9DigitStarts], static_cast<std::uint32_t>(s[T9Ids].size() / 2));
    }
  }

  const auto view = file->view();
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  vl_base::put_le(out, kVersion);
  vl_base::put_le(out, std::uint64_t{kSectionCount});
  vl_base::put_le(out, std::uint64_t{0});  // the checksum, once the rest is written
  out.insert(out.end(), key.begin(), key.end());
  const auto source = view.source_digest();
  out.insert(out.end(), source.begin(), source.end());
  const auto model = view.model_digest();
  // The flag distinguishes a missing model digest from one that happens to be stored as the same
  // bytes.
  vl_base::put_le(out, std::uint64_t{model ? 1u : 0u});
  const vl_index_cache::Digest model_bytes = model.value_or(vl_index_cache::Digest{});
  out.insert(out.end(), model_bytes.begin(), model_bytes.end());
  vl_base::put_le(out, std::uint64_t{view.count()});
  vl_base::put_le(out, present);
  vl_base::put_le(out, t9_base);
  for (std::size_t i = 0; i < kSectionCount; ++i) vl_base::put_le(out, std::uint64_t{s[i].size() / kElementSizes[i]});
  for (const auto& section : s) {
    // Rounds up to a multiple of 8: a length of 13 grows to 16, while 16 stays. The counts above
    // were taken from the unpadded sections, so padding isn't counted as elements.
    out.resize((out.size() + 7) / 8 * 8, 0);
    out.insert(out.end(), section.begin(), section.end());
  }
  out.resize((out.size() + 7) / 8 * 8, 0);
  // The sum starts at byte 32, just after its own field, so it covers the key, digests, counts,
  // sections and padding. It has to wait until all of them are written.
  const std::uint64_t sum = vl_base::lane_checksum(std::span(out).subspan(kChecksumAt + 8));
  for (std::size_t i = 0; i < 8; ++i) out[kChecksumAt + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return out;
}

// The checks run from the cheap header comparisons to the contents of each table, and the index is
// built only after the last of them. A refusal therefore never yields a partly filled index.
// `keep` has to own `bytes`, because the installed arrays go on pointing into them.
std::expected<Index, std::string> Index::from_mapped_with_table_cache(
    vl_index_cache::MappedIndex file, std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keep,
    std::span<const std::uint8_t, kTableCacheKeySize> key) {
  const auto refuse = [](const char* why) { return std::unexpected(std::string("table cache ") + why); };
  // 1. Header: this layout, this key, this index.
  if (!kInPlace || reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 != 0) return refuse("not aligned");
  vl_base::ByteCursor cursor(bytes);
  const auto magic = cursor.bytes(sizeof kMagic);
  if (!magic || std::memcmp(magic->data(), kMagic, sizeof kMagic) != 0) return refuse("header invalid");
  // A read past the end gives no value and so compares unequal, which means a file cut short here
  // is refused as well. The order of the two reads matters, as each moves the cursor.
  if (cursor.u64() != kVersion || cursor.u64() != std::uint64_t{kSectionCount}) return refuse("version differs");
  const auto sum = cursor.u64();
  const auto stored_key = cursor.bytes(key.size());
  if (!sum || !stored_key || !std::equal(key.begin(), key.end(), stored_key->begin())) return refuse("key differs");
  const auto view = file.view();
  const auto source = cursor.bytes(32);
  const auto has_model = cursor.u64();
  const auto model = cursor.bytes(32);
  const auto rows = cursor.u64();
  const auto present = cursor.u64();
  const auto t9_base = cursor.i64();
  // All the fields are tested together before any of them is dereferenced below.
  if (!source || !has_model || !model || !rows || !present || !t9_base) return refuse("header invalid");
  const auto own_source = view.source_digest();
  const auto own_model = view.model_digest();
  // The stored model digest is compared only if the index has one; otherwise the flag alone must
  // match. The row count must be equal because the row checks below use it as their limit. Any
  // present bit beyond the two known ones makes the value exceed 3.
  if (!std::equal(own_source.begin(), own_source.end(), source->begin()) || *has_model != (own_model ? 1u : 0u) ||
      (own_model && !std::equal(own_model->begin(), own_model->end(), model->begin())) || *rows != view.count() ||
      *present > (kHasAbbreviation | kHasT9)) {
    return refuse("belongs to another index");
  }
  // 2. Sections: each count against the bytes left, zero padding, nothing
  // after the last; then the checksum.
  const auto read = vl_base::read_sections(cursor, kElementSizes);
  if (!read) return refuse(vl_base::section_fault_text(read.error(), "header invalid"));
  const auto& sections = *read;
  // Runs once the section sizes are known to fit, over the same range the writer summed.
  if (vl_base::lane_checksum(bytes.subspan(kChecksumAt + 8)) != *sum) return refuse("checksum mismatch");

  // 3. The tables, each checked before it is installed.
  const std::uint64_t entries = *rows;
  const auto u32s = [&](Section s) { return typed<std::uint32_t>(sections[s]); };
  const auto ids = [&](Section s) { return typed<SyllableId>(sections[s]); };
  const auto chars = [&](Section s) { return typed<char>(sections[s]); };
  const auto full_bytes = chars(FullCodeBytes);
  const auto full_bounds = u32s(FullCodeBounds);
  // n pairs have 2n texts and so 2n + 1 bounds; an even number can't describe whole pairs.
  if (full_bounds.size() % 2 != 1 || !sound_bounds(full_bounds, full_bounds.size(), full_bytes.size())) {
    return refuse("full codes invalid");
  }
  // Texts 0, 2, 4 are keys and 1, 3, 5 their values, so a key is compared with the text two places
  // back. The comparison is strict, which refuses duplicate keys as well as unsorted ones. Key 0
  // has nothing before it.
  for (std::size_t i = 0; i + 1 < full_bounds.size(); ++i) {
    const std::string_view text = text_at(full_bytes, full_bounds, i);
    if (!vl_base::is_valid_utf8(text)) return refuse("full codes invalid");
    if (i % 2 == 0 && i >= 2 && !(text_at(full_bytes, full_bounds, i - 2) < text)) return refuse("full codes invalid");
  }
  if (!sound_list_map(typed<std::uint8_t>(sections[FirstKeys]), u32s(FirstStarts), u32s(FirstRows)) ||
      !sound_list_map(typed<std::uint16_t>(sections[SecondKeys]), u32s(SecondStarts), u32s(SecondRows)) ||
      !sound_list_map(u32s(ShortKeys), u32s(ShortStarts), u32s(ShortRows))) {
    return refuse("lists invalid");
  }
  // These lists hold plain row numbers; the rows inside the phrases are checked separately below.
  for (Section s : {Singles, FirstRows, SecondRows, ShortRows, AssociationWords}) {
    if (!all_below(u32s(s), entries)) return refuse("index out of bounds");
  }

  std::optional<search::AbbreviationPhraseIndex> abbreviation;
  search::PhraseStarts phrase_starts;
  if ((*present & kHasAbbreviation) != 0) {
    search::AbbreviationPhraseIndex a;
    const auto syllable_bytes = chars(SyllableBytes);
    const auto syllable_bounds = u32s(SyllableBounds);
    // No separate syllable count is stored, so the bounds array is checked against its own length
    // and gives the count: 5 bounds for 4 syllables.
    if (!sound_bounds(syllable_bounds, syllable_bounds.size(), syllable_bytes.size())) return refuse("syllables invalid");
    const std::size_t syllables = syllable_bounds.size() - 1;
    a.syllables.reserve(syllables);
    for (std::size_t i = 0; i < syllables; ++i) a.syllables.emplace_back(text_at(syllable_bytes, syllable_bounds, i));
    const auto initial_keys = typed<std::uint8_t>(sections[InitialKeys]);
    const auto initial_starts = u32s(InitialStarts);
    const auto character_keys = u32s(CharacterKeys);
    // Syllable ids are places in a.syllables, so the ids of all three sections are held below its
    // size.
    if (!sound_list_map(initial_keys, initial_starts, ids(InitialIds)) ||
        !sound_list_map(character_keys, u32s(CharacterStarts), ids(CharacterIds)) ||
        !ids_below(ids(InitialIds), syllables) || !ids_below(ids(CharacterIds), syllables) ||
        !ids_below(ids(PhraseSyllables), syllables)) {
      return refuse("syllable out of bounds");
    }
    for (std::size_t i = 0; i < initial_keys.size(); ++i) {
      // The starts have passed sound_list_map, so the subspan stays inside the ids. With starts 0,
      // 3, 5 the second key gets ids 3 and 4. This map is copied out into vectors, unlike the
      // character map below, which stays in the file.
      const auto list = ids(InitialIds).subspan(initial_starts[i], initial_starts[i + 1] - initial_starts[i]);
      a.syllables_by_initial.emplace(initial_keys[i], std::vector<SyllableId>(list.begin(), list.end()));
    }
    a.char_syllables = ListMap<char32_t, SyllableId>(in_place<char32_t>(sections[CharacterKeys], keep),
                                                      in_place<std::uint32_t>(sections[CharacterStarts], keep),
                                                      in_place<SyllableId>(sections[CharacterIds], keep));
    const auto phrases = typed<AbbreviationPhrase>(sections[Phrases]);
    const std::size_t phrase_syllables = sections[PhraseSyllables].size() / 2;
    for (const auto& phrase : phrases) {
      // The sum is made in 64 bits: a start of 4294967295 plus a count of 2 would wrap to 1 in 32
      // bits and pass the test.
      if (phrase.index >= entries || phrase.syllable_count < 2 || phrase.syllable_count > 12 ||
          std::uint64_t{phrase.syllable_start} + phrase.syllable_count > phrase_syllables) {
        return refuse("syllable out of bounds");
      }
    }
    a.phrase_groups = in_place<PhraseGroup>(sections[PhraseGroups], keep);
    a.phrases = in_place<AbbreviationPhrase>(sections[Phrases], keep);
    a.phrase_syllables = in_place<SyllableId>(sections[PhraseSyllables], keep);
    // The groups aren't examined one by one here, so this call has to wait until the groups,
    // phrases and syllables are all in place.
    if (!a.well_formed()) return refuse("abbreviation layout invalid");
    // Any bits are in bounds; only the sizes are checked.
    const std::size_t counts = sections[PhraseStartCounts].size() / 2;
    // The long starts may be missing altogether, but if there are any, the array must have its
    // full length.
    const std::size_t long_words = sections[PhraseLongStarts].size() / 8;
    if (counts != search::PhraseStarts::kCounts || (long_words != 0 && long_words != search::PhraseStarts::kLongWords)) {
      return refuse("phrase starts invalid");
    }
    phrase_starts.counts = in_place<std::uint16_t>(sections[PhraseStartCounts], keep);
    phrase_starts.long_starts = in_place<std::uint64_t>(sections[PhraseLongStarts], keep);
    abbreviation = std::move(a);
  } else if (std::any_of(sections.begin() + SyllableBytes, sections.begin() + T9Bytes,
                         [](const auto& s) { return !s.empty(); })) {
    // The flag is clear, yet some section of the table, phrase starts included, has content.
    return refuse("abbreviation layout invalid");
  }

  std::optional<search::T9Lexicon> t9;
  if ((*present & kHasT9) != 0) {
    search::T9Lexicon lexicon;
    const auto text = chars(T9Bytes);
    const auto bounds = u32s(T9Bounds);
    const auto tops = u32s(T9TopScores);
    const auto starts = u32s(T9DigitStarts);
    const auto digit_ids = ids(T9Ids);
    // The number of top scores fixes the other sizes: 3 syllables need 7 text bounds, and ids must
    // be below 3. The digit lists need one start more than there are lists.
    if (!sound_bounds(bounds, 2 * tops.size() + 1, text.size()) ||
        !sound_bounds(starts, lexicon.by_first_digit.size() + 1, digit_ids.size()) ||
        !ids_below(digit_ids, tops.size())) {
      return refuse("T9 out of bounds");
    }
    lexicon.syllables.reserve(tops.size());
    for (std::size_t i = 0; i < tops.size(); ++i) {
      std::string_view digits = text_at(text, bounds, 2 * i + 1);
      // Digits are the odd texts. Only the characters 0 to 9 are accepted; an empty text passes.
      if (!std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
        return refuse("T9 out of bounds");
      }
      // The texts are copied into strings here, so the lexicon doesn't point into the mapped file.
      lexicon.syllables.push_back({std::string(text_at(text, bounds, 2 * i)), std::string(digits), tops[i]});
    }
    for (std::size_t d = 0; d < lexicon.by_first_digit.size(); ++d) {
      const auto list = digit_ids.subspan(starts[d], starts[d + 1] - starts[d]);
      lexicon.by_first_digit[d].assign(list.begin(), list.end());
    }
    lexicon.base = *t9_base;
    t9 = std::move(lexicon);
  } else if (std::any_of(sections.begin() + T9Bytes, sections.end(), [](const auto& s) { return !s.empty(); })) {
    return refuse("T9 out of bounds");
  }

  // 4. Install the tables in the light index; they read the file in place.
  Index index = from_mapped_exact_queries(std::move(file));
  // `file` has been moved from by now, so nothing from here on may use `file` or `view`; the
  // sections point into `bytes` and are unaffected.
  index.full_code = vl_base::TextMap(in_place<char>(sections[FullCodeBytes], keep),
                                     in_place<std::uint32_t>(sections[FullCodeBounds], keep));
  index.singles = in_place<RowId>(sections[Singles], keep);
  index.first = ListMap<std::uint8_t, RowId>(in_place<std::uint8_t>(sections[FirstKeys], keep),
                                             in_place<std::uint32_t>(sections[FirstStarts], keep),
                                             in_place<RowId>(sections[FirstRows], keep));
  index.second = ListMap<std::uint16_t, RowId>(in_place<std::uint16_t>(sections[SecondKeys], keep),
                                               in_place<std::uint32_t>(sections[SecondStarts], keep),
                                               in_place<RowId>(sections[SecondRows], keep));
  index.short_lists = ListMap<std::uint32_t, RowId>(in_place<std::uint32_t>(sections[ShortKeys], keep),
                                                    in_place<std::uint32_t>(sections[ShortStarts], keep),
                                                    in_place<RowId>(sections[ShortRows], keep));
  index.abbreviation = std::move(abbreviation);
  index.t9 = std::move(t9);
  // Running the once flag here uses it up: a later call_once on it skips its own work and leaves
  // the list from the file in place.
  std::call_once(index.lazy_->association_once, [&] {
    index.lazy_->association_words = in_place<RowId>(sections[AssociationWords], keep);
  });
  // The flag is used up even when the file has no abbreviation table; the phrase starts are then
  // the empty default.
  std::call_once(index.lazy_->long_phrase_once, [&] { index.lazy_->phrase_starts = std::move(phrase_starts); });
  return index;
}

}  // namespace vl_engine::index
