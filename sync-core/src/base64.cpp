#include "velto/sync_core/base64.hpp"

#include <array>

namespace vl_sync_core {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable decode_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr DecodeTable kStandardTable = decode_table(kStandard);
constexpr DecodeTable kUrlSafeTable = decode_table(kUrlSafe);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[v >> 18];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out += alphabet[v >> 18];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

// The number of bytes `digits` (the text without padding) decodes to, if
// every character is in the table and the unused low bits are zero.
std::optional<std::size_t> checked_length(std::string_view digits, const DecodeTable& table) {
  if (digits.size() % 4 == 1) return std::nullopt;
  for (char c : digits) {
    if (table[static_cast<unsigned char>(c)] == kInvalid) return std::nullopt;
  }
  const std::size_t tail = digits.size() % 4;
  if (tail != 0) {
    const std::uint8_t last = table[static_cast<unsigned char>(digits.back())];
    // Two characters carry one byte (4 spare bits), three carry two (2).
    const std::uint8_t spare = tail == 2 ? 0x0F : 0x03;
    if ((last & spare) != 0) return std::nullopt;
  }
  return digits.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1);
}

void decode_into(std::string_view digits, const DecodeTable& table, std::uint8_t* out) {
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : digits) {
    buffer = buffer << 6 | table[static_cast<unsigned char>(c)];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<std::uint8_t>(buffer >> bits);
    }
  }
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string_view digits = text;
  // At most two "=", and only at the very end.
  for (int i = 0; i < 2 && digits.ends_with('='); ++i) digits.remove_suffix(1);
  const auto length = checked_length(digits, kStandardTable);
  if (!length) return std::nullopt;
  std::vector<std::uint8_t> out(*length);
  decode_into(digits, kStandardTable, out.data());
  return out;
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }

std::optional<SecretBytes> decode_base64url(std::string_view text) {
  const auto length = checked_length(text, kUrlSafeTable);
  if (!length) return std::nullopt;
  SecretBytes out(*length);
  decode_into(text, kUrlSafeTable, out.data());
  return out;
}

}  // namespace vl_sync_core
