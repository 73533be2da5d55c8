// The record of the full codes a mixed lexicon's cache must hold: a digest
// of the codes computed once, when they were computed from the table and the
// sentence index themselves, so that later opens compare digests instead of
// computing every character's codes again.
//   "VLSMXD03", the sentence index's identity, the table's identity (each:
//   source digest, whether a model digest follows and that digest or zeros,
//   row count; integers little-endian u64), the 32-byte digest of the codes,
//   the 32-byte digest of the code arrays of the cache file last found to
//   hold them. A digest that trial cannot match: a file's own checksum
//   catches damage, and a file forged to keep it must not pass for the file
//   found sound.
#include <algorithm>

#include "velto/base/cursor.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/shape/shape_mixed_cache.hpp"

namespace vl_engine::shape_mixed::cache {
namespace {

constexpr std::string_view kCodesMagic = "VLSMXD03";

void put_identity(std::string& out, const index::MappedCacheIdentity& identity) {
  out.append(reinterpret_cast<const char*>(identity.source.data()), identity.source.size());
  vl_base::put_le(out, std::uint64_t{identity.model ? 1u : 0u});
  const vl_index_cache::Digest model = identity.model.value_or(vl_index_cache::Digest{});
  out.append(reinterpret_cast<const char*>(model.data()), model.size());
  vl_base::put_le(out, identity.rows);
}

std::optional<index::MappedCacheIdentity> read_identity(vl_base::ByteCursor& cursor) {
  const auto source = cursor.bytes(32);
  const auto has_model = cursor.le<std::uint64_t>();
  const auto model = cursor.bytes(32);
  const auto rows = cursor.le<std::uint64_t>();
  if (!source || !has_model || *has_model > 1 || !model || !rows) return std::nullopt;
  index::MappedCacheIdentity out;
  std::copy(source->begin(), source->end(), out.source.begin());
  if (*has_model == 1) {
    out.model.emplace();
    std::copy(model->begin(), model->end(), out.model->begin());
  } else if (std::any_of(model->begin(), model->end(), [](std::uint8_t b) { return b != 0; })) {
    return std::nullopt;
  }
  out.rows = *rows;
  return out;
}

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  out.append(bytes, 4);
}

}  // namespace

vl_index_cache::Digest full_codes_digest(const FlatLookups& flat) {
  // Characters in scalar order as the numbering reaches them, so that two
  // tables giving every character the same codes in the same order have the
  // same digest however their numbers and pools are laid out. Hashed in
  // large pieces: a call per code would cost more than the hashing.
  constexpr std::size_t kPiece = 1 << 16;
  vl_base::Sha256 hash;
  std::string buffer;
  buffer.reserve(kPiece + 256);
  const auto pages = flat.numbers.pages().span();
  const auto slots = flat.numbers.slots().span();
  const std::size_t characters = flat.character_count();
  std::uint32_t reached = 0;
  for (std::size_t page = 0; page < pages.size(); ++page) {
    if (pages[page] == CharNumbering::kAbsent || std::size_t{pages[page]} + 256 > slots.size()) continue;
    for (std::uint32_t low = 0; low < 256; ++low) {
      const std::uint32_t n = slots[pages[page] + low];
      if (n == CharNumbering::kAbsent || n >= characters) continue;
      const std::uint32_t begin = flat.code_begin[n];
      const std::uint32_t end = flat.code_begin[n + 1];
      if (begin > end || end > flat.code_refs.size()) continue;
      put_u32(buffer, static_cast<std::uint32_t>(page << 8 | low));
      put_u32(buffer, end - begin);
      for (std::uint32_t i = begin; i < end; ++i) {
        const std::string_view code = flat.text(flat.code_refs[i]);
        put_u32(buffer, static_cast<std::uint32_t>(code.size()));
        buffer.append(code);
      }
      ++reached;
      if (buffer.size() >= kPiece) {
        hash.update(buffer);
        buffer.clear();
      }
    }
  }
  put_u32(buffer, reached);
  hash.update(buffer);
  return hash.finish();
}

vl_index_cache::Digest stored_codes_digest(std::span<const std::span<const std::uint8_t>, 5> arrays) {
  vl_base::Sha256 hash;
  // Each array behind its length, so that no bytes can pass from one to
  // the next.
  for (const auto bytes : arrays) {
    std::string length;
    vl_base::put_le(length, std::uint64_t{bytes.size()});
    hash.update(length);
    hash.update(bytes);
  }
  return hash.finish();
}

vl_index_cache::Digest stored_codes_digest(const FlatLookups& flat) {
  const auto bytes = [](auto items) {
    const auto raw = std::as_bytes(items);
    return std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  };
  const std::span<const std::uint8_t> arrays[] = {
      bytes(flat.numbers.pages().span()), bytes(flat.numbers.slots().span()), bytes(flat.code_begin.span()),
      bytes(flat.code_refs.span()), bytes(flat.code_text.span())};
  return stored_codes_digest(arrays);
}

std::string codes_record_bytes(const CodesRecord& record) {
  std::string out(kCodesMagic);
  put_identity(out, record.sentence);
  put_identity(out, record.table);
  out.append(reinterpret_cast<const char*>(record.codes.data()), record.codes.size());
  out.append(reinterpret_cast<const char*>(record.file_codes.data()), record.file_codes.size());
  return out;
}

std::optional<CodesRecord> read_codes_record(std::span<const std::uint8_t> bytes) {
  vl_base::ByteCursor cursor(bytes);
  const auto magic = cursor.text(kCodesMagic.size());
  if (!magic || *magic != kCodesMagic) return std::nullopt;
  auto sentence = read_identity(cursor);
  auto table = read_identity(cursor);
  const auto codes = cursor.bytes(32);
  const auto file_codes = cursor.bytes(32);
  if (!sentence || !table || !codes || !file_codes || !cursor.at_end()) return std::nullopt;
  CodesRecord out{std::move(*sentence), std::move(*table), {}, {}};
  std::copy(codes->begin(), codes->end(), out.codes.begin());
  std::copy(file_codes->begin(), file_codes->end(), out.file_codes.begin());
  return out;
}

std::filesystem::path codes_record_path(const std::filesystem::path& cache_path) {
  std::filesystem::path out = cache_path;
  out.replace_extension(".codes");
  return out;
}

}  // namespace vl_engine::shape_mixed::cache
