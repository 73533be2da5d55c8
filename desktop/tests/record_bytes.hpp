#pragma once
// State records written field by field, so a reader can check each test
// record against the format: "VLMS", version, header length, four bytes,
// seven 32-bit fields, the optional carets, then the payload strings.
#include <cstdint>
#include <string>
#include <string_view>

namespace record_bytes {

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

inline std::string le32(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A payload string: its byte length, then its bytes.
inline std::string str(std::string_view text) {
  return le32(static_cast<std::int32_t>(text.size())) + std::string(text);
}

struct Header {
  std::string magic = "VLMS";
  std::uint16_t version = 1;
  std::uint16_t length = 40;
  std::uint8_t action = 1;
  std::uint8_t mode = 0;
  std::uint8_t flags = 1;
  std::uint8_t commit_kind = 255;
  std::int32_t argument = 0;
  std::int32_t page = 0;
  std::int32_t page_count = 0;
  std::int32_t total = 0;
  std::int32_t candidates = 0;
  std::int32_t hints = 0;
  std::int32_t payload = 0;
  std::int32_t sentence_caret = -1;  // written when length >= 44
  std::int32_t code_caret = -1;      // written when length >= 48
};

// The header, padded with 0xEE bytes up to its declared length.
inline std::string header(const Header& h) {
  std::string out = h.magic + le16(h.version) + le16(h.length);
  out += static_cast<char>(h.action);
  out += static_cast<char>(h.mode);
  out += static_cast<char>(h.flags);
  out += static_cast<char>(h.commit_kind);
  for (std::int32_t v : {h.argument, h.page, h.page_count, h.total, h.candidates, h.hints, h.payload}) out += le32(v);
  if (h.length >= 44) out += le32(h.sentence_caret);
  if (h.length >= 48) out += le32(h.code_caret);
  if (out.size() < h.length) out.append(h.length - out.size(), '\xEE');
  return out;
}

// Five payload strings: action text, preedit, pending deletion, prompt.
inline std::string texts(std::string_view text = "", std::string_view preedit = "", std::string_view deletion = "",
                         std::string_view first = "", std::string_view second = "") {
  return str(text) + str(preedit) + str(deletion) + str(first) + str(second);
}

inline std::string candidate(std::uint8_t kind, std::string_view text) {
  return std::string(1, static_cast<char>(kind)) + str(text);
}

}  // namespace record_bytes
