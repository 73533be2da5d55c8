/*
 * Seals a sync payload into a record of text fields and opens it again. Sealing draws a nonce,
 * encrypts under the master key with the account, namespace, format version and revision as
 * additional data, and hashes the ciphertext. Opening checks the version, the digest and the nonce
 * in that order, then lets decryption check the rest. The JSON pair at the end only moves the four
 * fields to and from text; their contents are checked on opening.
 */
#include "velto/sync_core/sealed_bundle.hpp"

#include "velto/base/json_writer.hpp"
#include "velto/base/sha256.hpp"
#include "velto/base/text_format.hpp"
#include "velto/sync_core/base64.hpp"
#include "velto/sync_core/random.hpp"

namespace vl_sync_core {
namespace {

using vl_base::fill;

// Both seal_bundle and open_bundle ask this before any other work, so a new kind of payload has to
// be listed here first.
bool known_namespace(std::string_view name_space) noexcept {
  return name_space == "skins" || name_space == "lexicon" || name_space == "config";
}

std::unexpected<SyncError> unknown_namespace(std::string_view name_space) {
  return std::unexpected(SyncError{fill("未知同步命名空间：{}", name_space)});
}

std::span<const std::uint8_t> text_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bundle's digest text with ASCII capitals made small.
std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Ties a ciphertext to its place: account "a1", "skins", format 1 and revision 7 give
// "a1|skins|1|7". Sealing and opening must build the same bytes, so a change of order or separator
// makes existing bundles fail authentication.
std::string bundle_aad(std::string_view account_id, std::string_view name_space, std::uint32_t format_version,
                       std::uint64_t revision) {
  return fill("{}|{}|{}|{}", account_id, name_space, format_version, revision);
}

std::string hex_sha256(std::span<const std::uint8_t> bytes) { return vl_base::to_hex(vl_base::sha256(bytes)); }

SyncResult<SealedBundle> seal_bundle(std::string_view name_space, std::uint32_t format_version,
                                     std::string_view account_id, std::uint64_t revision,
                                     std::span<const std::uint8_t, kKeyBytes> master_key,
                                     std::span<const std::uint8_t> plaintext) {
  if (!known_namespace(name_space)) return unknown_namespace(name_space);
  Nonce nonce;
  // Drawn anew for each seal, because GCM loses its protection when a nonce repeats under one key.
  fill_random(nonce);
  const std::string aad = bundle_aad(account_id, name_space, format_version, revision);
  auto ciphertext = encrypt(master_key, nonce, plaintext, text_bytes(aad));
  if (!ciphertext) return std::unexpected(std::move(ciphertext.error()));
  // The digest covers the raw ciphertext with its tag, not the Base64 text.
  return SealedBundle{format_version, encode_base64(nonce), encode_base64(*ciphertext), hex_sha256(*ciphertext)};
}

SyncResult<SecretBytes> open_bundle(std::string_view name_space, std::uint32_t expected_format_version,
                                    std::string_view account_id, std::uint64_t revision,
                                    std::span<const std::uint8_t, kKeyBytes> master_key, const SealedBundle& bundle) {
  if (!known_namespace(name_space)) return unknown_namespace(name_space);
  if (bundle.format_version != expected_format_version) {
    return std::unexpected(SyncError{fill("不支持 {} 同步格式 {}", name_space, bundle.format_version)});
  }
  auto ciphertext = decode_base64(bundle.ciphertext);
  if (!ciphertext) return std::unexpected(SyncError{fill("{} 同步密文 Base64 无效", name_space)});
  // The digest needs no key, so damaged bytes get their own message here; a wrong key or context
  // shows up only in decrypt.
  if (lowercase_ascii(bundle.sha256) != hex_sha256(*ciphertext)) {
    return std::unexpected(SyncError{fill("{} 同步密文摘要不一致", name_space)});
  }
  auto nonce = decode_nonce(bundle.nonce);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  // Account and revision come from the caller, not from the bundle, so a bundle sealed for another
  // account or revision fails the tag check.
  const std::string aad = bundle_aad(account_id, name_space, expected_format_version, revision);
  return decrypt(master_key, *nonce, *ciphertext, text_bytes(aad));
}

std::string write_sealed_bundle_json(const SealedBundle& bundle) {
  std::string out = "{\"format_version\":";
  vl_base::append_json_u64(out, bundle.format_version);
  out += ",\"nonce\":";
  vl_base::append_json_string(out, bundle.nonce);
  out += ",\"ciphertext\":";
  vl_base::append_json_string(out, bundle.ciphertext);
  out += ",\"sha256\":";
  vl_base::append_json_string(out, bundle.sha256);
  out += '}';
  return out;
}

vl_base::JsonResult<SealedBundle> read_sealed_bundle_json(std::string_view text) {
  // The callback below picks its target by position in this list, so the two must change together.
  static constexpr std::string_view kFields[] = {"format_version", "nonce", "ciphertext", "sha256"};
  vl_base::JsonReader reader(text);
  SealedBundle bundle;
  const vl_base::JsonRecordShape shape{"struct SealedBundle", kFields};
  auto read = reader.read_record(shape, [&](std::size_t field) -> vl_base::JsonResult<void> {
    if (field == 0) return vl_base::assign_json(bundle.format_version, reader.read_u32());
    return vl_base::assign_json(field == 1 ? bundle.nonce : field == 2 ? bundle.ciphertext : bundle.sha256,
                                reader.read_string());
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return bundle;
}

}  // namespace vl_sync_core
