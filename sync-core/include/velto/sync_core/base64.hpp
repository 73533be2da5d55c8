#pragma once
// The two Base64 forms of RFC 4648 that the sync records use, decoded
// strictly (the decoder of the crypto library is lenient about padding,
// white space and the unused low bits):
// - standard: alphabet with "+" and "/", padded with "=" to whole groups of
//   four; salts, nonces, wrapped keys and ciphertexts;
// - URL-safe: alphabet with "-" and "_", never padded; recovery codes.
// A decoder refuses any character outside its alphabet (white space
// included), misplaced or missing padding, an impossible length, and a last
// character whose bits that carry no data are not zero, so every byte string
// has exactly one accepted text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/sync_core/secret_bytes.hpp"

namespace vl_sync_core {

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

std::string encode_base64url(std::span<const std::uint8_t> bytes);
// Only secrets (the bytes of a recovery code) are written in this form.
std::optional<SecretBytes> decode_base64url(std::string_view text);

}  // namespace vl_sync_core
