// The mixed lexicon kept between sessions as a file mapped and read in
// place ("VLSMXM01"), so that opening a session neither decodes the trie
// and its tables nor builds lookups from them:
//   header   magic, version, section count, checksum of everything after it
//            (vl_base::lane_checksum); the sentence index's source digest,
//            whether it has a model digest and that digest (zeros without),
//            its row count; whether the table has an identity, and the same
//            three fields of it; then the element count of each section;
//            all integers little-endian u64
//   sections the arrays below in their order, as they lie in memory
//            (little-endian), each starting on an 8-byte boundary, zero
//            padding, the last padded to one
// A table without an identity of its own (read from its source text) is
// identified by the digest of its source the caller passes. Whatever the
// identities say, the full codes the file holds must be those the table and
// the sentence index give: compared by digest with the record kept beside
// the file (mixed_codes_record.cpp), or computed again without one.
// The file is the user's own and rebuilt whenever it is refused, but it is
// still outside input: every count, bound, link, entry, character number,
// range and fragment key is checked before an array is used.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "shape/full_codes_pass.hpp"
#include "velto/base/checksum.hpp"
#include "velto/base/cursor.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/stored_layout.hpp"
#include "velto/engine/shape/parallel.hpp"
#include "velto/engine/shape/shape_mixed_cache.hpp"
#include "velto/engine/timing_probe.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_engine::shape_mixed {
namespace {

namespace fs = std::filesystem;
namespace label = probe::label;
using Slot = FragmentTable::Slot;
using Range = FragmentTable::Range;

constexpr std::uint64_t kVersion = 1;
constexpr bool kInPlace = std::endian::native == std::endian::little;
constexpr std::string_view kRevision = "dictionary or shape revision";
// Larger files are neither written nor read.
constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 30;

enum Section : std::size_t {
  Nodes,
  NumberPages,
  NumberSlots,
  CodeBegin,
  CodeRefs,
  CodeText,
  RootChild,
  WideBits,
  WideKeys,
  WideStarts,
  WideChildren,
  TokenSlots,
  TokenChars,
  TokenOtherBytes,
  TokenOtherBounds,
  TokenOtherRanges,
  CompleteSlots,
  CompleteChars,
  CompleteOtherBytes,
  CompleteOtherBounds,
  CompleteOtherRanges,
  PartialKeys,
  PartialStarts,
  PartialFragments,
  kSectionCount
};

constexpr std::array<std::size_t, kSectionCount> kElementSizes = {16, 4, 4, 4, 12, 1, 4, 8, 4, 4, 8, 16,
                                                                  4,  1, 4, 8, 16, 4, 1, 4, 8, 1, 4, 2};
static_assert(sizeof(Node) == 16 && sizeof(CodeRef) == 12 && sizeof(ChildRef) == 8 && sizeof(Slot) == 16 &&
              sizeof(Range) == 8 && sizeof(TwoLetters) == 2);

using Sections = std::array<std::vector<std::uint8_t>, kSectionCount>;

// An array's bytes as they lie in memory (little-endian, no padding).
template <typename T>
void put_array(Sections& s, Section at, std::span<const T> items) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(items.data());
  s[at].assign(bytes, bytes + items.size_bytes());
}

void put_table(Sections& s, Section first, const FragmentTable& table) {
  const FragmentTable::Parts& p = table.parts();
  put_array<Slot>(s, first, p.slots);
  put_array<char32_t>(s, static_cast<Section>(first + 1), p.chars);
  put_array<char>(s, static_cast<Section>(first + 2), p.other_bytes);
  put_array<std::uint32_t>(s, static_cast<Section>(first + 3), p.other_bounds);
  put_array<Range>(s, static_cast<Section>(first + 4), p.other_ranges);
}

void put_identity(std::vector<std::uint8_t>& out, const index::MappedCacheIdentity& identity) {
  out.insert(out.end(), identity.source.begin(), identity.source.end());
  vl_base::put_le(out, std::uint64_t{identity.model ? 1u : 0u});
  const vl_index_cache::Digest model = identity.model.value_or(vl_index_cache::Digest{});
  out.insert(out.end(), model.begin(), model.end());
  vl_base::put_le(out, identity.rows);
}

// ---- reading ----------------------------------------------------------------

template <typename T>
std::span<const T> typed(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

std::optional<index::MappedCacheIdentity> read_identity(vl_base::ByteCursor& cursor) {
  const auto source = cursor.bytes(32);
  const auto has_model = cursor.u64();
  const auto model = cursor.bytes(32);
  const auto rows = cursor.u64();
  if (!source || !has_model || *has_model > 1 || !model || !rows) return std::nullopt;
  index::MappedCacheIdentity out;
  std::copy(source->begin(), source->end(), out.source.begin());
  if (*has_model == 1) {
    out.model.emplace();
    std::copy(model->begin(), model->end(), out.model->begin());
  }
  out.rows = *rows;
  return out;
}

using vl_base::sound_bounds;
using vl_base::sound_list_map;

bool range_inside(Range r, std::size_t size) noexcept { return std::uint64_t{r.begin} + r.size <= size; }

// A packed key: length 1 to 7 in the top byte, that many ASCII bytes below
// it and zeros above them.
bool sound_key(std::uint64_t key) noexcept {
  const std::uint64_t length = key >> 56;
  if (length == 0 || length > 7) return false;
  // Tested a word at a time: two tables of 131,072 slots are read at every
  // open.
  const std::uint64_t used = (std::uint64_t{1} << (8 * length)) - 1;
  const std::uint64_t bytes = key & 0x00FFFFFFFFFFFFFFULL;
  return (bytes & ~used) == 0 && (bytes & used & 0x8080808080808080ULL) == 0;
}

// Slots a power of two of at least 16 with an empty one (so that a missing
// key's probe ends), sound keys; unpacked fragments ascending and unpackable;
// every range inside the characters.
bool sound_table(const FragmentTable::Parts& p) noexcept {
  const std::size_t size = p.slots.size();
  if (size < 16 || !std::has_single_bit(size)) return false;
  bool empty_slot = false;
  for (const Slot& slot : p.slots) {
    if (slot.key == 0) {
      empty_slot = true;
    } else if (!sound_key(slot.key) || !range_inside(slot.range, p.chars.size())) {
      return false;
    }
  }
  if (!empty_slot) return false;
  if (!sound_bounds(p.other_bounds, p.other_ranges.size() + 1, p.other_bytes.size())) return false;
  std::string_view previous;
  for (std::size_t i = 0; i < p.other_ranges.size(); ++i) {
    const std::string_view text(p.other_bytes.data() + p.other_bounds[i], p.other_bounds[i + 1] - p.other_bounds[i]);
    if (FragmentTable::pack(text) != 0 || (i > 0 && !(previous < text)) ||
        !range_inside(p.other_ranges[i], p.chars.size())) {
      return false;
    }
    previous = text;
  }
  return true;
}

// The stored full codes equal the ones computed from the table and the
// sentence index now; compared as they are computed.
bool same_full_codes(const FlatLookups& flat, const index::Index& table, const index::Index& sentence) {
  const shape_sentence::FullCodesPass pass(table, sentence, 2);
  if (pass.size() != flat.character_count()) return false;
  bool same = true;
  pass.for_each([&](char32_t c, std::span<const std::string_view> codes) {
    if (!same) return;
    const std::span<const CodeRef> refs = flat.codes(c);
    same = flat.known(c) && std::equal(codes.begin(), codes.end(), refs.begin(), refs.end(),
                                       [&](std::string_view code, const CodeRef& ref) { return code == flat.text(ref); });
  });
  return same;
}

// Why the flat tables read from a file cannot serve the node array, or none.
std::optional<std::string_view> tables_fault(std::span<const Node> nodes, const FlatLookups& flat) {
  // Character numbers: whole pages, numbers below the character count.
  const auto pages = flat.numbers.pages().span();
  const auto slots = flat.numbers.slots().span();
  if (flat.code_begin.empty()) return "character table";
  const std::size_t characters = flat.character_count();
  if (slots.size() % 256 != 0 ||
      !std::all_of(pages.begin(), pages.end(),
                   [&](std::uint32_t p) { return p == CharNumbering::kAbsent || (p % 256 == 0 && p < slots.size()); }) ||
      !std::all_of(slots.begin(), slots.end(),
                   [&](std::uint32_t n) { return n == CharNumbering::kAbsent || n < characters; })) {
    return "character table";
  }
  // Codes: bounds per character, texts inside the pool, the ASCII flag true.
  if (!sound_bounds(flat.code_begin, characters + 1, flat.code_refs.size())) return "codes";
  for (const CodeRef& ref : flat.code_refs) {
    if (std::uint64_t{ref.offset} + ref.length > flat.code_text.size() || ref.ascii > 1) return "codes";
    const std::string_view text = flat.text(ref);
    unsigned char high = 0;
    for (char b : text) high |= static_cast<unsigned char>(b);
    if ((high < 0x80) != (ref.ascii == 1)) return "codes";
  }
  // The root's children, each listed under its character, and no others.
  if (flat.root_child.size() != characters) return "root directory";
  std::size_t listed = 0;
  for (std::uint32_t c = nodes[0].child; c != kNone; c = nodes[c].sibling, ++listed) {
    if (flat.root(nodes[c].ch) != c) return "root directory";
  }
  if (listed != static_cast<std::size_t>(std::count_if(flat.root_child.begin(), flat.root_child.end(),
                                                       [](std::uint32_t n) { return n != kNone; }))) {
    return "root directory";
  }
  // Wide nodes: a bit for each listed node, each list the node's children
  // ascending by character.
  const auto wide_keys = flat.wide_lists.keys().span();
  const auto wide_children = flat.wide_lists.values().span();
  if (!sound_list_map(wide_keys, flat.wide_lists.starts().span(), wide_children) ||
      flat.wide_bits.size() != (nodes.size() + 63) / 64) {
    return "wide directory";
  }
  std::size_t bits = 0;
  for (std::uint64_t word : flat.wide_bits) bits += static_cast<std::size_t>(std::popcount(word));
  if (bits != wide_keys.size()) return "wide directory";
  for (std::uint32_t node : wide_keys) {
    if (node == 0 || node >= nodes.size() || !flat.wide(node)) return "wide directory";
    const std::span<const ChildRef> list = flat.wide_children(node);
    if (std::adjacent_find(list.begin(), list.end(), [](const ChildRef& a, const ChildRef& b) { return a.ch >= b.ch; }) !=
        list.end()) {
      return "wide directory";
    }
    std::size_t chain = 0;
    for (std::uint32_t c = nodes[node].child; c != kNone; c = nodes[c].sibling, ++chain) {
      const auto at = std::lower_bound(list.begin(), list.end(), nodes[c].ch,
                                       [](const ChildRef& e, char32_t x) { return e.ch < x; });
      if (at == list.end() || at->ch != nodes[c].ch || at->node != c) return "wide directory";
    }
    if (chain != list.size()) return "wide directory";
  }
  // Fragments, and the two-letter lists found among them.
  if (!sound_table(flat.tokens.parts()) || !sound_table(flat.complete.parts())) return "fragment table";
  if (!sound_list_map(flat.partial.keys().span(), flat.partial.starts().span(), flat.partial.values().span())) {
    return "two-letter lists";
  }
  for (const auto& [first, fragments] : flat.partial) {
    for (const TwoLetters& f : fragments) {
      if (static_cast<std::uint8_t>(f[0]) != first ||
          flat.tokens.find(std::string_view(f.data(), f.size())).data() == nullptr) {
        return "two-letter lists";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<index::MappedCacheIdentity> ShapeMixedLexicon::table_identity(const index::Index& table,
                                                                            std::string_view table_key) {
  if (auto own = table.mapped_cache_identity()) return own;
  if (table_key.empty()) return std::nullopt;
  return index::MappedCacheIdentity{vl_index_cache::digest(table_key), std::nullopt, table.row_count()};
}

std::expected<std::string, std::string> ShapeMixedLexicon::cache_bytes(const index::Index& table,
                                                                      std::string_view table_key) const {
  const auto identity = index ? index->mapped_cache_identity() : std::nullopt;
  if (!identity) return std::unexpected(std::string("requires mapped complete dictionary"));
  if (!kInPlace) return std::unexpected(std::string("big-endian machine"));
  Sections s;
  put_array<Node>(s, Nodes, nodes);
  put_array<std::uint32_t>(s, NumberPages, flat.numbers.pages());
  put_array<std::uint32_t>(s, NumberSlots, flat.numbers.slots());
  put_array<std::uint32_t>(s, CodeBegin, flat.code_begin);
  put_array<CodeRef>(s, CodeRefs, flat.code_refs);
  put_array<char>(s, CodeText, flat.code_text);
  put_array<std::uint32_t>(s, RootChild, flat.root_child);
  put_array<std::uint64_t>(s, WideBits, flat.wide_bits);
  put_array<std::uint32_t>(s, WideKeys, flat.wide_lists.keys());
  put_array<std::uint32_t>(s, WideStarts, flat.wide_lists.starts());
  put_array<ChildRef>(s, WideChildren, flat.wide_lists.values());
  put_table(s, TokenSlots, flat.tokens);
  put_table(s, CompleteSlots, flat.complete);
  put_array<std::uint8_t>(s, PartialKeys, flat.partial.keys());
  put_array<std::uint32_t>(s, PartialStarts, flat.partial.starts());
  put_array<TwoLetters>(s, PartialFragments, flat.partial.values());

  std::vector<std::uint8_t> out(cache_file::kMagic.begin(), cache_file::kMagic.end());
  vl_base::put_le(out, kVersion);
  vl_base::put_le(out, std::uint64_t{kSectionCount});
  vl_base::put_le(out, std::uint64_t{0});  // the checksum, once the rest is written
  put_identity(out, *identity);
  const auto table_id = table_identity(table, table_key);
  vl_base::put_le(out, std::uint64_t{table_id ? 1u : 0u});
  put_identity(out, table_id.value_or(index::MappedCacheIdentity{}));
  for (std::size_t i = 0; i < kSectionCount; ++i) vl_base::put_le(out, std::uint64_t{s[i].size() / kElementSizes[i]});
  for (const auto& section : s) {
    out.resize((out.size() + 7) / 8 * 8, 0);
    out.insert(out.end(), section.begin(), section.end());
  }
  out.resize((out.size() + 7) / 8 * 8, 0);
  if (out.size() > kFileLimit) return std::unexpected(std::string("oversized mixed trie cache"));
  const std::uint64_t sum = vl_base::lane_checksum(std::span(out).subspan(cache_file::kChecksumAt + 8));
  for (std::size_t i = 0; i < 8; ++i) out[cache_file::kChecksumAt + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::expected<ShapeMixedLexicon, std::string> ShapeMixedLexicon::from_cache(
    std::span<const std::uint8_t> file, std::shared_ptr<const void> keep,
    const std::shared_ptr<const index::Index>& sentence, const index::Index& table, std::string_view table_key,
    const vl_index_cache::Digest* known_codes, const vl_index_cache::Digest* known_file,
    vl_index_cache::Digest* file_codes) {
  const auto refuse = [](std::string_view why) { return std::unexpected(std::string(why)); };
  // 1. Header: this layout, this sentence index and table.
  if (!kInPlace || reinterpret_cast<std::uintptr_t>(file.data()) % 8 != 0) return refuse("not aligned");
  vl_base::ByteCursor cursor(file);
  const auto magic = cursor.bytes(cache_file::kMagic.size());
  if (!magic || std::memcmp(magic->data(), cache_file::kMagic.data(), cache_file::kMagic.size()) != 0 ||
      cursor.u64() != kVersion || cursor.u64() != std::uint64_t{kSectionCount}) {
    return refuse("header");
  }
  const auto sum = cursor.u64();
  const auto sentence_identity = read_identity(cursor);
  const auto has_table = cursor.u64();
  const auto stored_table = read_identity(cursor);
  if (!sum || !sentence_identity || !has_table || *has_table > 1 || !stored_table) return refuse("header");
  const auto own_sentence = sentence->mapped_cache_identity();
  const auto own_table = table_identity(table, table_key);
  if (!own_sentence || *own_sentence != *sentence_identity || own_table.has_value() != (*has_table == 1) ||
      (own_table && *own_table != *stored_table)) {
    return refuse(kRevision);
  }
  // 2. Sections: each count against the bytes left, zero padding, nothing
  // after the last; then the checksum, summed on a worker while the arrays
  // are checked below (those checks stay inside the arrays whatever their
  // bytes), and still the refusal told first.
  const auto read = vl_base::read_sections(cursor, kElementSizes);
  if (!read) return refuse(vl_base::section_fault_text(read.error(), "header"));
  const auto& sections = *read;
  // The digest of the code arrays, when a record is compared with it or
  // written from it: hashed on another worker, beside the checks below.
  const auto code_arrays = std::span(sections).subspan<NumberPages, CodeText - NumberPages + 1>();
  std::optional<vl_index_cache::Digest> stored;
  parallel::Worker stored_worker([&] { stored = cache::stored_codes_digest(code_arrays); });
  const bool stored_in_background = (known_file != nullptr || file_codes != nullptr) && stored_worker.start();
  const auto stored_codes = [&]() -> const vl_index_cache::Digest& {
    if (stored_in_background) {
      if (auto failure = stored_worker.join()) std::rethrow_exception(failure);
    }
    if (!stored) stored = cache::stored_codes_digest(code_arrays);
    return *stored;
  };
  const auto payload = file.subspan(cache_file::kChecksumAt + 8);
  parallel::BackgroundChecksum checksum(payload);
  std::optional<bool> sum_matches;
  const auto summed = [&] {
    if (!sum_matches) {
      sum_matches = probe::measure(label::mixed_trie_cache_checksum, [&] { return checksum.get() == *sum; });
    }
    return *sum_matches;
  };

  // 3. The arrays in place, checked before anything reads through them.
  const auto in_place = [&]<typename T>(Section at, T*) { return StoredArray<T>(typed<T>(sections[at]), keep); };
  const auto table_at = [&](Section first) {
    return FragmentTable(FragmentTable::Parts{
        in_place(first, static_cast<Slot*>(nullptr)),
        in_place(static_cast<Section>(first + 1), static_cast<char32_t*>(nullptr)),
        in_place(static_cast<Section>(first + 2), static_cast<char*>(nullptr)),
        in_place(static_cast<Section>(first + 3), static_cast<std::uint32_t*>(nullptr)),
        in_place(static_cast<Section>(first + 4), static_cast<Range*>(nullptr))});
  };
  using U32 = std::uint32_t;
  ShapeMixedLexicon out;
  out.nodes = in_place(Nodes, static_cast<Node*>(nullptr));
  out.index = sentence;
  FlatLookups& flat = out.flat;
  flat.numbers = CharNumbering(in_place(NumberPages, static_cast<U32*>(nullptr)),
                               in_place(NumberSlots, static_cast<U32*>(nullptr)));
  flat.code_begin = in_place(CodeBegin, static_cast<U32*>(nullptr));
  flat.code_refs = in_place(CodeRefs, static_cast<CodeRef*>(nullptr));
  flat.code_text = in_place(CodeText, static_cast<char*>(nullptr));
  flat.root_child = in_place(RootChild, static_cast<U32*>(nullptr));
  flat.wide_bits = in_place(WideBits, static_cast<std::uint64_t*>(nullptr));
  flat.wide_lists = ListMap<U32, ChildRef>(in_place(WideKeys, static_cast<U32*>(nullptr)),
                                           in_place(WideStarts, static_cast<U32*>(nullptr)),
                                           in_place(WideChildren, static_cast<ChildRef*>(nullptr)));
  flat.tokens = table_at(TokenSlots);
  flat.complete = table_at(CompleteSlots);
  flat.partial = ListMap<std::uint8_t, TwoLetters>(in_place(PartialKeys, static_cast<std::uint8_t*>(nullptr)),
                                                   in_place(PartialStarts, static_cast<U32*>(nullptr)),
                                                   in_place(PartialFragments, static_cast<TwoLetters*>(nullptr)));
  // Entries stay inside the sentence index and characters among those with
  // codes, which every query relies on.
  const auto fault = probe::measure(label::mixed_trie_cache_trie, [&]() -> std::optional<std::string_view> {
    // The character numbers are checked before the node check reads them.
    const auto pages = flat.numbers.pages().span();
    const auto slots = flat.numbers.slots().span();
    if (flat.code_begin.empty() || slots.size() % 256 != 0 ||
        !std::all_of(pages.begin(), pages.end(), [&](std::uint32_t p) {
          return p == CharNumbering::kAbsent || (p % 256 == 0 && p < slots.size());
        })) {
      return "character table";
    }
    if (auto links = cache::trie_links_fault(out.nodes, sentence->row_count(),
                                             [&flat](char32_t c) { return flat.known(c); })) {
      return links;
    }
    return std::nullopt;
  });
  if (fault) return refuse(summed() ? *fault : "checksum");
  const auto tables = probe::measure(label::mixed_trie_cache_tables, [&] { return tables_fault(out.nodes, flat); });
  if (!summed()) return refuse("checksum");
  if (tables) return refuse(*tables);
  // The codes must be those the table gives now, whatever its identity
  // says: known when the code arrays are those of the file found to hold
  // them (by their SHA-256: the checksum above is no proof, a forger can
  // keep it), else compared by digest when it is known, else computed again.
  const bool same = probe::measure(label::mixed_trie_cache_full_codes, [&] {
    if (known_file != nullptr && stored_codes() == *known_file) return true;
    if (known_codes != nullptr) return cache::full_codes_digest(flat) == *known_codes;
    return same_full_codes(flat, table, *sentence);
  });
  if (!same) return refuse(kRevision);
  if (file_codes != nullptr) *file_codes = stored_codes();
  // Read through a view: StoredArray's writable access would copy the file.
  const std::span<const Node> nodes = out.nodes;
  std::size_t root_children = 0;
  for (std::uint32_t c = nodes[0].child; c != kNone; c = nodes[c].sibling) ++root_children;
  flat.derive(root_children);
  return out;
}

ShapeMixedLexicon ShapeMixedLexicon::load_or_build_cached(std::shared_ptr<const index::Index> sentence,
                                                          const index::Index& table,
                                                          const std::filesystem::path& path,
                                                          std::string_view table_key,
                                                          const std::filesystem::path& deployed) {
  // The record of the codes this table and sentence index give, when both
  // have identities; a record of others, or one that does not read, is
  // none (the codes are then computed).
  const auto sentence_identity = sentence->mapped_cache_identity();
  const auto table_id = table_identity(table, table_key);
  const fs::path record_path = cache::codes_record_path(path);
  struct Known {
    vl_index_cache::Digest codes;
    vl_index_cache::Digest file_codes;
  };
  const auto read_record = [&](const fs::path& at) -> std::optional<Known> {
    if (!sentence_identity || !table_id) return std::nullopt;
    auto bytes = vl_base::read_file(at, 4096);
    if (!bytes) return std::nullopt;
    const auto record =
        cache::read_codes_record(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (record && record->sentence == *sentence_identity && record->table == *table_id) {
      return Known{record->codes, record->file_codes};
    }
    return std::nullopt;
  };
  std::optional<Known> known = read_record(record_path);
  // Written only with a digest of codes computed from the indexes, or
  // compared with one, and the digest of the code arrays that hold them.
  const auto remember = [&](const vl_index_cache::Digest& codes, const vl_index_cache::Digest& file_codes) {
    if (!sentence_identity || !table_id) return;
    known = Known{codes, file_codes};
    (void)cache::write_cache(record_path,
                             cache::codes_record_bytes({*sentence_identity, *table_id, codes, file_codes}));
  };
  // `own`: the file at `path`, whose record may be written; else the
  // deployed one, read with its own record and nothing written. Why a file
  // was refused is told only when the lexicon is then built: a deployed
  // file that serves leaves nothing to tell.
  bool own_refused = false;
  std::vector<std::string> refusals;
  const auto open = [&](const fs::path& file, bool own, bool report) -> std::optional<ShapeMixedLexicon> {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kFileLimit) return std::nullopt;
    // A copy: the checksum reads every byte anyway, and the file rewritten
    // in place later cannot fault a key.
    auto mapped = probe::measure(label::mixed_trie_cache_read,
                                 [&] { return vl_base::MappedFile::open(file, vl_base::MappedFile::Reading::Copied); });
    if (!mapped) return std::nullopt;
    auto shared = std::make_shared<const vl_base::MappedFile>(std::move(*mapped));
    const auto bytes = shared->bytes();
    const std::optional<Known> record = own ? known : read_record(cache::codes_record_path(file));
    vl_index_cache::Digest file_codes{};
    auto loaded = from_cache(bytes, std::move(shared), sentence, table, table_key,
                             record ? &record->codes : nullptr, record ? &record->file_codes : nullptr,
                             own ? &file_codes : nullptr);
    if (loaded) {
      // A file not yet in the record: its codes were hashed or computed.
      // The deployed record is never written.
      if (own && !record) {
        remember(cache::full_codes_digest(loaded->flat), file_codes);
      } else if (own && record->file_codes != file_codes) {
        remember(record->codes, file_codes);
      }
      return std::move(*loaded);
    }
    if (report) refusals.push_back(std::move(loaded.error()));
    if (own) own_refused = true;
    return std::nullopt;
  };
  if (auto loaded = open(path, true, true)) return std::move(*loaded);
  if (!deployed.empty()) {
    if (auto loaded = open(deployed, false, true)) {
      // An own file refused where the deployed one serves (built before the
      // data was upgraded) would be read and refused again at every open.
      if (own_refused) {
        std::error_code ignored;
        fs::remove(path, ignored);
        fs::remove(record_path, ignored);
      }
      return std::move(*loaded);
    }
  }

  for (const std::string& why : refusals) vl_base::diagnosticf("混码词树缓存失配，完整重建：{}", why);
  ShapeMixedLexicon built = build(sentence, table);
  auto image = probe::measure(label::mixed_trie_encode_cache, [&] { return built.cache_bytes(table, table_key); });
  if (!image) return built;
  auto written = probe::measure(label::mixed_trie_write_cache, [&] { return cache::write_cache(path, *image); });
  if (!written) {
    vl_base::diagnosticf("混码词树缓存写入失败，不影响当前完整词库：{}", written.error().message());
    return built;
  }
  // The file holds the built arrays as they are.
  remember(cache::full_codes_digest(built.flat), cache::stored_codes_digest(built.flat));
  // Read back, so that this session holds what later ones hold.
  if (auto in_place = open(path, true, false)) return std::move(*in_place);
  return built;
}

}  // namespace vl_engine::shape_mixed
