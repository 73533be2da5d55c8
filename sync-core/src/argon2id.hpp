#pragma once
// Argon2id (RFC 9106, version 0x13) through libargon2, in the calling
// thread. The vault passes no secret and no associated data; they are here
// so that the RFC's test vector can be checked against this very call.
#include <cstdint>
#include <span>

#include "velto/sync_core/secret_bytes.hpp"
#include "velto/sync_core/sync_error.hpp"

namespace vl_sync_core::detail {

SyncResult<SecretBytes> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated_data,
                                 std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t lanes,
                                 std::uint32_t output_bytes);

}  // namespace vl_sync_core::detail
