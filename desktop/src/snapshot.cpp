// Reading the state record strictly in field order.
#include "velto/desktop/snapshot.hpp"

#include <cstring>
#include <utility>

namespace velto {

namespace {

// Decodes the core's little-endian state record into the Snapshot, checking each read against the
// bytes left. decode validates the header, jumps to the header's declared end and then reads the
// strings in order. Candidate and hint strings pass through spare lists, so repeated decodes reuse
// their storage. A failed decode can leave fields partly updated, so the contents count only when
// it returns true.
constexpr std::uint32_t kMagic = 0x534D4C56;  // "VLMS" read little-endian
constexpr std::uint16_t kVersion = 1;
// Magic 4, version and header size 4, four single bytes 4, four integers 16 and three integers 12
// add up to 40. Each optional caret adds 4, hence the 44 and 48 below.
constexpr std::uint16_t kBaseHeader = 40;

// Moves every text of `list` to `spare`, emptying `list` but keeping its
// capacity and the texts' storage. Taken back from the end, the texts come
// in their old order, so each position gets the storage it had.
void recycle(std::vector<std::string>& list, std::vector<std::string>& spare) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) spare.push_back(std::move(*it));
  list.clear();
}

std::string take(std::vector<std::string>& spare) {
  if (spare.empty()) return {};
  std::string text = std::move(spare.back());
  spare.pop_back();
  return text;
}

}  // namespace

bool Snapshot::Reader::u8(std::uint8_t& out) {
  // `position` never exceeds `length`, so this subtraction cannot wrap; the other readers rely on
  // the same rule.
  if (length - position < 1) return false;
  out = start[position++];
  return true;
}

bool Snapshot::Reader::u16(std::uint16_t& out) {
  if (length - position < 2) return false;
  out = static_cast<std::uint16_t>(start[position] | (start[position + 1] << 8));
  position += 2;
  return true;
}

bool Snapshot::Reader::i32(std::int32_t& out) {
  if (length - position < 4) return false;
  std::uint32_t v = 0;
  // Goes from the highest byte down, so the result does not depend on the host's byte order: 28 00
  // 00 00 gives 40.
  for (int i = 3; i >= 0; --i) v = (v << 8) | start[position + static_cast<std::size_t>(i)];
  out = static_cast<std::int32_t>(v);
  position += 4;
  return true;
}

bool Snapshot::Reader::str(std::string& out) {
  std::int32_t size = 0;
  if (!i32(size)) return false;
  // Comparing with the bytes left avoids adding an unchecked size to `position`.
  if (size < 0 || static_cast<std::size_t>(size) > length - position) return false;
  out.assign(reinterpret_cast<const char*>(start + position), static_cast<std::size_t>(size));
  position += static_cast<std::size_t>(size);
  return true;
}

bool Snapshot::decode(const std::uint8_t* data, std::size_t length) {
  // A null record becomes an empty one and fails at the first read.
  if (data == nullptr) length = 0;
  Reader r{data, length, 0};
  std::int32_t magic = 0;
  if (!r.i32(magic) || static_cast<std::uint32_t>(magic) != kMagic) return false;
  std::uint16_t version = 0;
  if (!r.u16(version) || version != kVersion) return false;
  std::uint16_t header = 0;
  if (!r.u16(header) || header < kBaseHeader || header > length) return false;
  if (!r.u8(action) || !r.u8(mode) || !r.u8(flags) || !r.u8(commitKind)) return false;
  if (!r.i32(argument) || !r.i32(page) || !r.i32(pageCount) || !r.i32(total)) return false;
  std::int32_t candidate_count = 0;
  std::int32_t hint_count = 0;
  std::int32_t payload_length = 0;  // not needed: every string carries its own length
  if (!r.i32(candidate_count) || !r.i32(hint_count) || !r.i32(payload_length)) return false;
  if (candidate_count < 0 || hint_count < 0) return false;
  // -1 stays when the header is too short to carry this caret.
  sentenceCaret = -1;
  if (header >= 44 && !r.i32(sentenceCaret)) return false;
  codeCaret = -1;
  if (header >= 48 && !r.i32(codeCaret)) return false;
  // Skips header fields beyond the ones read here, so a longer header still decodes.
  r.position = header;

  // Done only once the header has passed, so a bad header leaves the old lists in place.
  recycle(candidates, spareCandidates_);
  recycle(hints, spareHints_);
  kinds.clear();
  if (!r.str(text) || !r.str(preedit) || !r.str(pendingDeletion) || !r.str(promptFirst) ||
      !r.str(promptSecond))
    return false;
  // No space is reserved from the count, so an oversized count just fails when the bytes run out.
  for (std::int32_t i = 0; i < candidate_count; ++i) {
    std::uint8_t kind = 0;
    std::string candidate = take(spareCandidates_);
    if (!r.u8(kind) || !r.str(candidate)) {
      // Gives the storage back to the spares even on failure.
      spareCandidates_.push_back(std::move(candidate));
      return false;
    }
    kinds.push_back(kind);
    candidates.push_back(std::move(candidate));
  }
  for (std::int32_t i = 0; i < hint_count; ++i) {
    std::string hint = take(spareHints_);
    if (!r.str(hint) || !r.str(hintSecond_)) {
      spareHints_.push_back(std::move(hint));
      return false;
    }
    // Each hint is two strings joined by one space: "a" and "b" become "a b".
    hint.push_back(' ');
    hint += hintSecond_;
    hints.push_back(std::move(hint));
  }
  return true;
}

}  // namespace velto
