// Decoding of the action record for velto-type.
#include "action_record.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velto_type {
namespace {

constexpr std::size_t kMinHeader = 40;
constexpr std::uint16_t kVersion = 1;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A forward reader over the payload that never reads past its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool byte(std::uint8_t& out) {
    if (pos_ >= bytes_.size()) return false;
    out = bytes_[pos_++];
    return true;
  }
  // A 4-byte length and that many bytes; `out` may be null to skip them.
  bool text(std::string* out) {
    if (bytes_.size() - pos_ < 4) return false;
    const std::uint32_t length = le32(bytes_.data() + pos_);
    pos_ += 4;
    if (bytes_.size() - pos_ < length) return false;
    if (out) out->assign(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
    pos_ += length;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<ActionRecord> decode_action_record(std::span<const std::uint8_t> bytes, std::size_t max_candidates) {
  if (bytes.size() < kMinHeader || std::memcmp(bytes.data(), "VLMS", 4) != 0) return std::nullopt;
  const std::uint8_t* h = bytes.data();
  if ((h[4] | h[5] << 8) != kVersion) return std::nullopt;
  const std::size_t header_length = h[6] | h[7] << 8;
  if (header_length < kMinHeader || header_length > bytes.size()) return std::nullopt;
  const std::uint32_t payload_length = le32(h + 36);
  if (payload_length != bytes.size() - header_length) return std::nullopt;

  ActionRecord record;
  record.action_code = h[8];
  record.has_state = (h[10] & 0x01) != 0;
  record.page_number = le32(h + 16);
  record.page_count = le32(h + 20);
  record.total_candidates = le32(h + 24);
  record.page_candidates = le32(h + 28);

  Reader payload(bytes.subspan(header_length));
  // Action text, preedit, pending deletion and the two prompt texts.
  if (!payload.text(&record.action_text) || !payload.text(&record.preedit)) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (!payload.text(nullptr)) return std::nullopt;
  }
  // Each candidate takes at least five bytes (kind and length), so a count
  // larger than the payload cannot reserve more than the payload allows.
  const std::size_t wanted = std::min<std::size_t>(record.page_candidates, max_candidates);
  record.candidates.reserve(std::min<std::size_t>(wanted, payload_length / 5));
  for (std::size_t i = 0; i < wanted; ++i) {
    std::uint8_t kind = 0;
    std::string text;
    if (!payload.byte(kind) || !payload.text(&text)) return std::nullopt;
    record.candidates.push_back(std::move(text));
  }
  return record;
}

}  // namespace velto_type
