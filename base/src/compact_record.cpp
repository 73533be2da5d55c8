/*
 * Decodes and encodes a compact byte format in which small integers take one byte and larger ones
 * a marker byte followed by a little-endian payload. The reader moves a position over a borrowed
 * span, and its typed reads build on single bytes, raw runs and the variable-width integer,
 * handing errors up as values. The writer appends to its own buffer and remembers when the size
 * limit was hit, so callers may chain writes and learn of the failure once, at the end.
 */
#include "velto/base/compact_record.hpp"

#include <algorithm>

#include "velto/base/text_format.hpp"
#include "velto/base/utf8.hpp"

namespace vl_base {

std::string CompactError::message() const {
  switch (kind) {
    case CompactErrorKind::UnexpectedEnd:
      return "io error: unexpected end of input";
    case CompactErrorKind::U128Marker:
      return "Invalid value (u128 range): you may have a version or configuration disagreement?";
    case CompactErrorKind::ReservedMarker:
      return "byte 255 is reserved as an extension point and must not encode anything";
    case CompactErrorKind::InvalidU16:
      return fill("Invalid u16 {}: you may have a version disagreement?", value);
    case CompactErrorKind::InvalidU32:
      return fill("Invalid u32 {}: you may have a version disagreement?", value);
    case CompactErrorKind::InvalidTag:
      return fill("tag for enum is not valid, found {}", value);
    case CompactErrorKind::InvalidUtf8:
      return fill("string is not valid utf8: invalid utf-8 sequence in a string of {} bytes", value);
    case CompactErrorKind::InvalidChar:
      return "char is not valid";
    case CompactErrorKind::TrailingBytes:
      return "Slice had bytes remaining after deserialization";
    case CompactErrorKind::SizeLimit:
      return "the size limit has been reached";
  }
  // Reached only when kind holds a value outside the cases above.
  return "";
}

namespace {

// The value stays 0 for kinds whose message has no number to fill in.
std::unexpected<CompactError> error(CompactErrorKind kind, std::uint64_t value = 0) {
  return std::unexpected(CompactError{kind, value});
}

}  // namespace

// Comparing n with what remains, rather than adding it to the position, cannot overflow. The
// result views the input without copying, and a failed call leaves the position where it was.
CompactResult<std::span<const std::uint8_t>> CompactReader::raw(std::size_t n) noexcept {
  if (n > remaining()) return error(CompactErrorKind::UnexpectedEnd);
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

CompactResult<std::uint8_t> CompactReader::u8() noexcept {
  if (remaining() < 1) return error(CompactErrorKind::UnexpectedEnd);
  return bytes_[pos_++];
}

// A first byte up to 250 is the value itself; 251, 252 and 253 announce 2, 4 or 8 bytes, lowest
// first. For example 251, 44, 1 gives 44 + 1 * 256 = 300.
CompactResult<std::uint64_t> CompactReader::u64() noexcept {
  auto marker = u8();
  if (!marker) return std::unexpected(marker.error());
  std::size_t width = 0;
  switch (*marker) {
    case 251: width = 2; break;
    case 252: width = 4; break;
    case 253: width = 8; break;
    case 254: return error(CompactErrorKind::U128Marker);
    case 255: return error(CompactErrorKind::ReservedMarker);
    default: return *marker;
  }
  auto bytes = raw(width);
  if (!bytes) return std::unexpected(bytes.error());
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{(*bytes)[i]} << (8 * i);
  return v;
}

CompactResult<std::uint16_t> CompactReader::u16() noexcept {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  // The range is checked on the decoded value, not the marker, so a small number stored in a wider
  // form is still accepted.
  if (*v > 0xFFFF) return error(CompactErrorKind::InvalidU16, *v);
  return static_cast<std::uint16_t>(*v);
}

CompactResult<std::uint32_t> CompactReader::u32() noexcept {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  if (*v > 0xFFFFFFFFULL) return error(CompactErrorKind::InvalidU32, *v);
  return static_cast<std::uint32_t>(*v);
}

CompactResult<std::int64_t> CompactReader::i64() noexcept {
  auto u = u64();
  if (!u) return std::unexpected(u.error());
  // Undoes the zigzag mapping: the lowest bit selects an all-ones mask for negatives. 3 becomes 1
  // ^ ~0 = -2, and 4 becomes 2.
  return static_cast<std::int64_t>((*u >> 1) ^ (0 - (*u & 1)));
}

CompactResult<char32_t> CompactReader::character() noexcept {
  auto lead = u8();
  if (!lead) return std::unexpected(lead.error());
  const std::uint8_t b = *lead;
  const std::size_t width = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  // The lead byte is already consumed, so only width - 1 more bytes are needed and the text starts
  // one before the position. Width 0 marks a byte that cannot begin a sequence.
  if (width == 0 || width - 1 > remaining()) return error(CompactErrorKind::InvalidChar);
  const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + pos_ - 1), width);
  std::size_t at = 0;
  auto scalar = next_scalar(text, at);
  if (!scalar) return error(CompactErrorKind::InvalidChar);
  pos_ += width - 1;
  return *scalar;
}

CompactResult<std::string_view> CompactReader::string() noexcept {
  auto length = count();
  if (!length) return std::unexpected(length.error());
  // Checked in 64 bits before the narrowing cast; it also guarantees that the raw read below
  // succeeds, which is why its result is used unchecked.
  if (*length > remaining()) return error(CompactErrorKind::UnexpectedEnd);
  auto bytes = raw(static_cast<std::size_t>(*length));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return error(CompactErrorKind::InvalidUtf8, text.size());
  // Points into the reader's input, so it must not outlive those bytes.
  return text;
}

CompactResult<bool> CompactReader::present() noexcept {
  auto tag = u8();
  if (!tag) return std::unexpected(tag.error());
  if (*tag > 1) return error(CompactErrorKind::InvalidTag, *tag);
  return *tag == 1;
}

CompactResult<void> CompactReader::finish() const noexcept {
  if (remaining() != 0) return error(CompactErrorKind::TrailingBytes);
  return {};
}

std::size_t CompactReader::reserve_ahead(std::uint64_t count, std::size_t element_size) noexcept {
  // Bounds the reservation to about 1 MiB of elements, however large the count: 16-byte elements
  // give at most 65536. An element size of 0 counts as 1, and huge elements still get one slot.
  const std::size_t cap = std::max<std::size_t>(1, (1u << 20) / std::max<std::size_t>(1, element_size));
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

// Once a write is refused, all later ones are too, even those that would fit, so no record
// continues after a gap.
bool CompactWriter::room(std::size_t n) noexcept {
  if (over_ || out_.size() + n > kCompactRecordLimit) {
    over_ = true;
    return false;
  }
  return true;
}

void CompactWriter::u8(std::uint8_t v) {
  if (room(1)) out_.push_back(v);
}

void CompactWriter::varint(std::uint64_t v) {
  std::size_t width = 0;
  std::uint8_t marker = 0;
  if (v <= 250) {
    u8(static_cast<std::uint8_t>(v));
    return;
  }
  if (v <= 0xFFFF) {
    marker = 251;
    width = 2;
  } else if (v <= 0xFFFFFFFFULL) {
    marker = 252;
    width = 4;
  } else {
    marker = 253;
    width = 8;
  }
  // Room for marker and payload is claimed together, so a marker is never left without its bytes.
  if (!room(1 + width)) return;
  out_.push_back(marker);
  for (std::size_t i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void CompactWriter::i64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  // Zigzag keeps numbers near zero short whatever their sign: -2 becomes 3, and 2 becomes 4.
  varint((u << 1) ^ (0 - (u >> 63)));
}

void CompactWriter::character(char32_t c) {
  // No length is written, since the reader derives the width from the lead byte.
  std::string text;
  append_utf8(text, c);
  raw({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void CompactWriter::string(std::string_view s) {
  varint(s.size());
  raw({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

void CompactWriter::raw(std::span<const std::uint8_t> bytes) {
  if (room(bytes.size())) out_.insert(out_.end(), bytes.begin(), bytes.end());
}

CompactResult<std::vector<std::uint8_t>> CompactWriter::finish() && {
  if (over_) return error(CompactErrorKind::SizeLimit);
  return std::move(out_);
}

}  // namespace vl_base
