#pragma once
// Sealed bundles: one sync payload encrypted under the master key, bound to
// the account id, the namespace, the payload's format version and a revision
// through the additional data, and carrying the SHA-256 of its ciphertext,
// which opening compares before it decrypts. Stateless.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/json_reader.hpp"
#include "velto/sync_core/secret_bytes.hpp"
#include "velto/sync_core/sync_error.hpp"
#include "velto/sync_core/vault.hpp"

namespace vl_sync_core {

struct SealedBundle {
  std::uint32_t format_version = 0;
  std::string nonce;       // padded standard Base64 of 12 bytes
  std::string ciphertext;  // padded standard Base64 of the ciphertext and tag
  std::string sha256;      // lowercase hexadecimal SHA-256 of the decoded ciphertext
  friend bool operator==(const SealedBundle&, const SealedBundle&) = default;
};

// "{account}|{namespace}|{format version}|{revision}", nothing escaped.
std::string bundle_aad(std::string_view account_id, std::string_view name_space, std::uint32_t format_version,
                       std::uint64_t revision);
std::string hex_sha256(std::span<const std::uint8_t> bytes);

// The namespace is one of "skins", "lexicon" and "config".
SyncResult<SealedBundle> seal_bundle(std::string_view name_space, std::uint32_t format_version,
                                     std::string_view account_id, std::uint64_t revision,
                                     std::span<const std::uint8_t, kKeyBytes> master_key,
                                     std::span<const std::uint8_t> plaintext);
// Checks in this order: namespace, format version, Base64 of the
// ciphertext, its digest, the nonce, then decryption.
SyncResult<SecretBytes> open_bundle(std::string_view name_space, std::uint32_t expected_format_version,
                                    std::string_view account_id, std::uint64_t revision,
                                    std::span<const std::uint8_t, kKeyBytes> master_key, const SealedBundle& bundle);

// Compact JSON with the fields in declaration order.
std::string write_sealed_bundle_json(const SealedBundle& bundle);
// Strict JSON: object or array form, one value and nothing after it.
vl_base::JsonResult<SealedBundle> read_sealed_bundle_json(std::string_view text);

}  // namespace vl_sync_core
