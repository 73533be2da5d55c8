/*
 * Derives key bytes with Argon2id by filling one libargon2 context and running it once. Input
 * lengths are checked before anything is allocated, and the library writes straight into the
 * SecretBytes that is returned, so no second copy of the key arises here. An oversized input or a
 * library error becomes a SyncError with the library's own reason.
 */
#include "argon2id.hpp"

#include <argon2.h>

#include <limits>

#include "velto/base/text_format.hpp"

namespace vl_sync_core::detail {
namespace {

// libargon2 takes non-const pointers and 32-bit lengths; it only reads.
std::uint8_t* input(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.empty() ? nullptr : const_cast<std::uint8_t*>(bytes.data());
}

bool fits_u32(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() <= std::numeric_limits<std::uint32_t>::max();
}

std::unexpected<SyncError> failure(std::string_view reason) {
  return std::unexpected(SyncError{vl_base::fill("无法派生恢复密钥：{}", reason)});
}

}  // namespace

SyncResult<SecretBytes> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated_data,
                                 std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t lanes,
                                 std::uint32_t output_bytes) {
  // The casts below would otherwise wrap: 4294967301 bytes would be passed as 5.
  if (!fits_u32(password) || !fits_u32(salt) || !fits_u32(secret) || !fits_u32(associated_data)) {
    return failure(argon2_error_message(ARGON2_PWD_TOO_LONG));
  }
  SecretBytes out(output_bytes);
  argon2_context context{};
  context.out = out.data();
  context.outlen = output_bytes;
  context.pwd = input(password);
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = input(salt);
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.secret = input(secret);
  context.secretlen = static_cast<std::uint32_t>(secret.size());
  context.ad = input(associated_data);
  context.adlen = static_cast<std::uint32_t>(associated_data.size());
  context.t_cost = iterations;
  context.m_cost = memory_kib;
  context.lanes = lanes;
  // The lanes are computed one after another: the result is the same, and
  // no thread is started.
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  // The default flags leave password and secret unwiped; a clearing flag would write through the
  // pointers whose const input() cast away.
  context.flags = ARGON2_DEFAULT_FLAGS;
  // Costs and lengths are range-checked in this call: 15 KiB for 2 lanes fails, as each lane needs
  // 8.
  const int rc = argon2_ctx(&context, Argon2_id);
  if (rc != ARGON2_OK) return failure(argon2_error_message(rc));
  return out;
}

}  // namespace vl_sync_core::detail
