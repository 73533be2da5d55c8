/*
 * Writes the lookup tables of a full index into a checksummed file beside the index file.
 * write_sidecar maps the file, builds the index from it, encodes both and replaces the old sidecar
 * in one atomic write. The payload carries no field names, so the order of the writes is the
 * format, and a reader must take the values in exactly this order.
 */
#include "sidecar.hpp"

#include <algorithm>
#include <map>

#include "velto/base/compact_record.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"

namespace vl_vlx_tool {

namespace {

using vl_base::CompactWriter;

// The count goes first so that a reader knows where the list ends; the values keep the order they
// have in the list.
template <typename Rows>
void rows(CompactWriter& w, const Rows& list) {
  w.varint(list.size());
  for (auto row : list) w.varint(row);
}

// Keys in order, so that the file does not depend on hash-map iteration.
template <typename Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Pairs are written in the containers' own iteration order, not through sorted_keys, so identical
// output on a rebuild depends on those containers having a fixed order.
void write_abbreviation(CompactWriter& w, const vl_engine::search::AbbreviationPhraseIndex& a) {
  w.varint(a.syllables.size());
  for (const auto& s : a.syllables) w.string(s);
  w.varint(a.syllables_by_initial.size());
  for (const auto& [initial, ids] : a.syllables_by_initial) {
    w.u8(initial);
    rows(w, ids);
  }
  w.varint(a.char_syllables.size());
  for (const auto& [character, ids] : a.char_syllables) {
    w.character(character);
    rows(w, ids);
  }
  w.varint(a.phrase_groups.size());
  for (const auto& [key, position] : a.phrase_groups) {
    w.varint(key);
    w.varint(position);
  }
  w.varint(a.phrases.size());
  for (const auto& p : a.phrases) {
    w.varint(p.index);
    w.varint(p.syllable_start);
    w.u8(p.syllable_count);
  }
  rows(w, a.phrase_syllables);
}

void write_t9(CompactWriter& w, const vl_engine::search::T9Lexicon& t9) {
  w.varint(t9.syllables.size());
  for (const auto& s : t9.syllables) {
    w.string(s.reading);
    w.string(s.digits);
    w.varint(s.top_score);
  }
  // No count of the lists is written, so a reader must already know how many there are; each list
  // still carries its own length.
  for (const auto& ids : t9.by_first_digit) rows(w, ids);
  w.i64(t9.base);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_sidecar(const vl_engine::index::Index& index,
                                                                     const vl_index_cache::IndexView& file) {
  CompactWriter w;
  // The digests and the row count come from `file` but the tables come from `index`, so both
  // arguments must describe the same deployed file.
  const auto source = file.source_digest();
  w.raw(source);
  const auto model = file.model_digest();
  w.present(model.has_value());
  if (model) w.raw(*model);
  w.varint(file.count());
  w.varint(index.full_code.size());
  for (const auto& character : sorted_keys(index.full_code)) {
    w.string(character);
    w.string(index.full_code.at(character));
  }
  rows(w, index.singles);
  w.varint(index.first.size());
  for (auto key : sorted_keys(index.first)) {
    w.u8(key);
    rows(w, index.first.at(key));
  }
  w.varint(index.second.size());
  for (auto key : sorted_keys(index.second)) {
    w.varint(key);
    rows(w, index.second.at(key));
  }
  w.varint(index.short_lists.size());
  for (auto key : sorted_keys(index.short_lists)) {
    w.varint(key);
    rows(w, index.short_lists.at(key));
  }
  // The presence flag lets a reader tell a table that was not built from one that is empty.
  w.present(index.abbreviation.has_value());
  if (index.abbreviation) write_abbreviation(w, *index.abbreviation);
  w.present(index.t9.has_value());
  if (index.t9) write_t9(w, *index.t9);
  rows(w, index.association_word_positions());
  // finish() consumes the writer and is the one place where an encoding error is checked, so
  // nothing may be written after it.
  auto payload = std::move(w).finish();
  if (!payload) return std::unexpected(payload.error().message());

  std::vector<std::uint8_t> out;
  // 40 is the 8-byte marker plus the 32-byte SHA-256. The checksum covers the payload only, not
  // the marker.
  out.reserve(40 + payload->size());
  for (char c : std::string_view("VLAUX004")) out.push_back(static_cast<std::uint8_t>(c));
  const auto checksum = vl_base::sha256(*payload);
  out.insert(out.end(), checksum.begin(), checksum.end());
  out.insert(out.end(), payload->begin(), payload->end());
  return out;
}

std::filesystem::path sidecar_path(const std::filesystem::path& vlx) {
  std::filesystem::path path = vlx;
  // replace_extension adds the dot itself and changes only the last extension: "a.b.vlx" becomes
  // "a.b.aux-v1".
  path.replace_extension("aux-v1");
  return path;
}

std::expected<std::filesystem::path, std::string> write_sidecar(const std::filesystem::path& vlx) {
  auto mapped = vl_index_cache::MappedIndex::open(vlx, std::nullopt, std::nullopt);
  if (!mapped) return std::unexpected(vlx.string() + ": " + mapped.error().message());
  auto index = vl_engine::index::Index::from_mapped(std::move(*mapped));
  if (!index) return std::unexpected(vlx.string() + ": " + index.error().message());
  // The mapping was moved into the index, so the file must be reached through it, and the index
  // has to stay alive while the encoder reads the view.
  const auto* file = index->mapped_file();
  auto bytes = encode_sidecar(*index, file->view());
  if (!bytes) return std::unexpected(vlx.string() + ": " + bytes.error());
  const auto path = sidecar_path(vlx);
  auto written = vl_base::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!written) return std::unexpected(written.error().message());
  return path;
}

}  // namespace vl_vlx_tool
