#pragma once
// The key vault: the random master key that encrypts every sync payload,
// wrapped under a recovery key that Argon2id derives from a recovery code
// (43 characters of URL-safe Base64), and the AES-256-GCM layer that the
// sealed bundles use as well. Stateless: nothing is cached or written.
//
// Keys, code bytes and opened plaintexts are held in SecretBytes. A failure
// of the random source throws (see random.hpp); every other failure is a
// SyncError.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/json_reader.hpp"
#include "velto/sync_core/secret_bytes.hpp"
#include "velto/sync_core/sync_error.hpp"

namespace vl_sync_core {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kTagBytes = 16;

using Nonce = std::array<std::uint8_t, kNonceBytes>;

// The additional data of every master-key wrap and unwrap. A wrapped key
// made under one label never unwraps under another: never change it.
inline constexpr std::string_view kKeyWrapLabel = "velto-sync-keywrap";
static_assert(kKeyWrapLabel.size() == 18);

// What a wrap writes: 19456 KiB, 2 passes, 1 lane.
inline constexpr std::uint32_t kWrapMemoryKib = 19456;
inline constexpr std::uint32_t kWrapIterations = 2;
inline constexpr std::uint32_t kWrapParallelism = 1;

struct KdfEnvelope {
  std::string name;
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  std::string salt;  // padded standard Base64
  friend bool operator==(const KdfEnvelope&, const KdfEnvelope&) = default;
};

struct WrappedMasterKey {
  KdfEnvelope kdf;
  std::string nonce;        // padded standard Base64 of 12 bytes
  std::string wrapped_key;  // padded standard Base64 of 48 bytes
  friend bool operator==(const WrappedMasterKey&, const WrappedMasterKey&) = default;
};

// A wrapped key as the caller stores it, with a generation the caller adds.
// Unlocking requires the field and ignores its value.
struct KeyEnvelope {
  std::uint64_t generation = 0;
  KdfEnvelope kdf;
  std::string nonce;
  std::string wrapped_key;
  friend bool operator==(const KeyEnvelope&, const KeyEnvelope&) = default;
};

// The 32 bytes of a key held in SecretBytes. A key of another size is a
// programming error: std::logic_error.
std::span<const std::uint8_t, kKeyBytes> key_bytes(const SecretBytes& key);

SecretBytes generate_master_key();

// The master key as text: 64 hexadecimal digits, lower case when written.
// Reading trims White_Space at both ends and accepts either case.
SecretBytes encode_master_key(std::span<const std::uint8_t, kKeyBytes> key);
SyncResult<SecretBytes> decode_master_key(std::string_view text);
std::string generate_recovery_code();
// White space (the White_Space property) anywhere in the text is ignored.
SyncResult<SecretBytes> decode_recovery_code(std::string_view code);
SyncResult<SecretBytes> derive_recovery_key(std::span<const std::uint8_t> code_bytes,
                                            std::span<const std::uint8_t, kSaltBytes> salt, std::uint32_t memory_kib,
                                            std::uint32_t iterations, std::uint32_t parallelism);
SyncResult<WrappedMasterKey> wrap_master_key(std::span<const std::uint8_t, kKeyBytes> master_key,
                                             std::string_view recovery_code);
SyncResult<SecretBytes> unwrap_master_key(const KeyEnvelope& envelope, std::string_view recovery_code);

// AES-256-GCM; the ciphertext is the encrypted bytes and the 16-byte tag.
SyncResult<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t, kKeyBytes> key, const Nonce& nonce,
                                              std::span<const std::uint8_t> plaintext,
                                              std::span<const std::uint8_t> additional_data);
SyncResult<SecretBytes> decrypt(std::span<const std::uint8_t, kKeyBytes> key, const Nonce& nonce,
                                std::span<const std::uint8_t> ciphertext,
                                std::span<const std::uint8_t> additional_data);
SyncResult<Nonce> decode_nonce(std::string_view text);

// Compact JSON, keys in ascending byte order at every level.
std::string write_wrapped_master_key_json(const WrappedMasterKey& key);
// Strict JSON: object or array form, one value and nothing after it.
vl_base::JsonResult<KeyEnvelope> read_key_envelope_json(std::string_view text);

}  // namespace vl_sync_core
