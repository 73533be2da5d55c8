// Validating and decoding .vlx file bytes.
#include <algorithm>
#include <cstring>

#include "velto/base/cursor.hpp"
#include "velto/base/utf8.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_index_cache {
namespace {

using vl_base::load_le;

std::unexpected<Error> fail(ErrorKind kind, std::string detail = {}) {
  return std::unexpected(Error{kind, std::move(detail)});
}

// Checks one pool piece against the layout and the file length.
Result<std::string_view> check_piece(std::span<const std::uint8_t> bytes, const ValidatedLayout& layout, Piece p) {
  // Widened to 64 bits before adding: offset 0xFFFFFFFF with length 2 gives 0x100000001, where a
  // 32-bit sum would wrap to 1 and pass the test below.
  const std::uint64_t end_in_pool = std::uint64_t{p.offset} + p.length;
  if (end_in_pool > layout.pool_length) return fail(ErrorKind::InvalidLayout);
  const std::uint64_t start = layout.pool_offset + p.offset;
  // A sum smaller than one of its parts means the 64-bit addition wrapped.
  if (start < layout.pool_offset) return fail(ErrorKind::InvalidLayout);
  if (start + p.length > bytes.size()) return fail(ErrorKind::InvalidLayout);
  std::string_view text(reinterpret_cast<const char*>(bytes.data() + start), p.length);
  // Checked per piece, because a piece can cut a character in half even when the pool as a whole
  // is valid UTF-8.
  if (!vl_base::is_valid_utf8(text)) return fail(ErrorKind::InvalidUtf8);
  return text;
}

// A piece is stored as offset, then length, both 32-bit little-endian. The caller must have made
// sure that eight bytes are readable at `at`.
Piece read_piece(const std::uint8_t* at) noexcept {
  return Piece{load_le<std::uint32_t>(at), load_le<std::uint32_t>(at + 4)};
}

// Every record decodes and its code keeps to the alphabet.
Result<void> check_records(const IndexView& view) {
  const ValidatedLayout& layout = view.layout();
  for (std::uint32_t i = 0; i < layout.count; ++i) {
    // entry() already checks the bounds and UTF-8 of both pieces, so the loop below adds just the
    // alphabet rule. As i stays below count, a successful result holds a record and the double
    // dereference is valid.
    auto record = view.entry(i);
    if (!record) return std::unexpected(record.error());
    for (char c : (*record)->code) {
      // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
      if (layout.ranks[static_cast<std::uint8_t>(c)] == kNotInAlphabet) return fail(ErrorKind::InvalidLayout);
    }
  }
  return {};
}

}  // namespace

// Checks run roughly from cheap to costly, and the first failure decides the error: header fields,
// expected digests, payload hash, header pieces, alphabet, records. The hash and the record walk
// happen only when expect.full is set; otherwise a damaged record is reported when entry() reads
// it.
Result<IndexView> IndexView::parse(std::span<const std::uint8_t> bytes, const Expectations& expect) {
  // Must come first: the fixed-offset reads below reach up to byte 164 of the header.
  if (bytes.size() < kHeaderSize) return fail(ErrorKind::Truncated);
  const std::uint8_t* h = bytes.data();
  if (std::memcmp(h, "VELTOVLX", 8) != 0) return fail(ErrorKind::BadMagic);
  const auto version = load_le<std::uint16_t>(h + 8);
  if (version != kVersion) return fail(ErrorKind::UnsupportedVersion, std::to_string(version));
  if (load_le<std::uint16_t>(h + 10) != kHeaderSize || load_le<std::uint16_t>(h + 16) != kRecordSize) {
    return fail(ErrorKind::InvalidLayout);
  }
  ValidatedLayout layout;
  layout.count = load_le<std::uint32_t>(h + 12);
  layout.records_offset = load_le<std::uint64_t>(h + 20);
  if (layout.records_offset != kHeaderSize) return fail(ErrorKind::InvalidLayout);
  // The pool must follow the records without a gap: with 3 records it starts at 192 + 24 * 3 =
  // 264.
  layout.pool_offset = load_le<std::uint64_t>(h + 28);
  // 192 + 24 * N cannot overflow 64 bits for a 32-bit N.
  if (layout.pool_offset != kHeaderSize + kRecordSize * std::uint64_t{layout.count}) {
    return fail(ErrorKind::InvalidLayout);
  }
  layout.pool_length = load_le<std::uint64_t>(h + 36);
  const std::uint64_t pool_end = layout.pool_offset + layout.pool_length;
  // A length of 2^64 - 1 with the pool at 264 wraps to 263, which the first comparison catches.
  // The second requires the pool to end on the last byte of the file, so both a missing and an
  // extra byte are refused.
  if (pool_end < layout.pool_offset || pool_end != bytes.size()) return fail(ErrorKind::InvalidLayout);

  // Compared before hashing, so an index built from another source is refused without reading the
  // whole payload.
  if (expect.source && std::memcmp(expect.source->data(), h + 68, 32) != 0) return fail(ErrorKind::SourceMismatch);
  if (expect.model && std::memcmp(expect.model->data(), h + 100, 32) != 0) return fail(ErrorKind::ModelMismatch);
  if (expect.full) {
    // The hash covers records and pool; the header, which stores it, lies outside.
    const auto payload = digest(bytes.subspan(kHeaderSize));
    if (std::memcmp(payload.data(), h + 132, 32) != 0) return fail(ErrorKind::PayloadMismatch);
  }

  layout.alphabet = read_piece(h + 44);
  layout.description = read_piece(h + 52);
  layout.phrase_rule = read_piece(h + 60);
  auto alphabet = check_piece(bytes, layout, layout.alphabet);
  if (!alphabet) return std::unexpected(alphabet.error());
  if (auto d = check_piece(bytes, layout, layout.description); !d) return std::unexpected(d.error());
  if (auto r = check_piece(bytes, layout, layout.phrase_rule); !r) return std::unexpected(r.error());
  auto ranks = alphabet_rank(*alphabet);
  if (!ranks) return std::unexpected(ranks.error());
  layout.ranks = *ranks;

  IndexView view(bytes, layout);
  if (expect.full) {
    if (auto checked = check_records(view); !checked) return std::unexpected(checked.error());
    // Set only after the walk has succeeded; verify_records() relies on it to skip a second one.
    view.layout_.records_verified = true;
  }
  return view;
}

// Does no checking, so the piece must have passed check_piece first, as the three header pieces do
// in parse().
std::string_view IndexView::piece_text(Piece p) const noexcept {
  return {reinterpret_cast<const char*>(bytes_.data() + layout_.pool_offset + p.offset), p.length};
}

std::optional<std::string_view> IndexView::phrase_rule() const noexcept {
  // A zero length stands for "no rule", which is also how the writer stores an empty one.
  if (layout_.phrase_rule.length == 0) return std::nullopt;
  return piece_text(layout_.phrase_rule);
}

Digest IndexView::source_digest() const noexcept {
  Digest d;
  std::memcpy(d.data(), bytes_.data() + 68, 32);
  return d;
}

std::optional<Digest> IndexView::model_digest() const noexcept {
  Digest d;
  std::memcpy(d.data(), bytes_.data() + 100, 32);
  // The writer leaves this field zeroed when it is given no model digest, so all zeros read as
  // none.
  if (std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return d;
}

Digest IndexView::payload_digest() const noexcept {
  Digest d;
  std::memcpy(d.data(), bytes_.data() + 132, 32);
  return d;
}

Result<std::optional<Record>> IndexView::entry(std::uint64_t i) const {
  // An index past the end is no error: the result succeeds with an empty optional, which lets a
  // caller loop until nothing comes back.
  if (i >= layout_.count) return std::optional<Record>{};
  // i < 2^32, so the position cannot overflow.
  const std::uint64_t at = layout_.records_offset + kRecordSize * i;
  // A record's fields take 8 + 8 + 4 + 1 = 21 bytes; the rest of its 24 bytes is not read.
  if (at + 21 > bytes_.size()) return fail(ErrorKind::Truncated);
  const std::uint8_t* r = bytes_.data() + at;
  auto code = check_piece(bytes_, layout_, read_piece(r));
  if (!code) return std::unexpected(code.error());
  auto text = check_piece(bytes_, layout_, read_piece(r + 8));
  if (!text) return std::unexpected(text.error());
  return Record{*code, *text, load_le<std::uint32_t>(r + 16), r[20]};
}

Result<MappedIndex> MappedIndex::open_with(const std::filesystem::path& path, const Expectations& expect,
                                          vl_base::MappedFile::Reading reading) {
  auto file = vl_base::MappedFile::open(path, reading);
  if (!file) return std::unexpected(io_error(file.error()));
  auto view = IndexView::parse(file->bytes(), expect);
  // On failure the mapping is released as `file` goes out of scope.
  if (!view) return std::unexpected(view.error());
  return MappedIndex(std::move(*file), view->layout());
}

Result<MappedIndex> MappedIndex::from_memory(vl_base::MappedFile bytes) {
  auto view = IndexView::parse(bytes.bytes(), Expectations{std::nullopt, std::nullopt, false});
  if (!view) return std::unexpected(view.error());
  // Copied out before the bytes are moved into the result. Pieces are offsets into the pool, not
  // pointers, so they hold wherever the bytes end up.
  const ValidatedLayout layout = view->layout();
  return MappedIndex(std::move(bytes), layout);
}

Result<MappedIndex> MappedIndex::open(const std::filesystem::path& path, const std::optional<Digest>& source_digest,
                                      const std::optional<Digest>& model_digest) {
  return open_with(path, Expectations{source_digest, model_digest, true}, vl_base::MappedFile::Reading::AsNeeded);
}

Result<MappedIndex> MappedIndex::open_deployed(const std::filesystem::path& path, vl_base::MappedFile::Reading reading) {
  return open_with(path, Expectations{std::nullopt, std::nullopt, false}, reading);
}

// Brings an index opened with layout checks up to verified records. The payload is not hashed
// here, so a changed weight goes unnoticed. A failure leaves the flag unset, and the next call
// walks the records again.
Result<void> MappedIndex::verify_records() {
  if (layout_.records_verified) return {};
  if (auto checked = check_records(view()); !checked) return checked;
  layout_.records_verified = true;
  return {};
}

}  // namespace vl_index_cache
