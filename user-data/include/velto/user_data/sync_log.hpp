#pragma once
// The sync log kept in every user-data database: an event per property-setting
// change, a head per property, and grow-only per-origin use counters. Every
// routine runs inside the caller's transaction and begins none of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto/user_data/connection.hpp"
#include "velto/user_data/error.hpp"
#include "velto/user_data/operation.hpp"

namespace vl_user_data {

struct SyncEvent {
  std::string origin_id;
  std::uint64_t counter = 0;
  std::uint64_t logical_clock = 0;
  std::uint64_t event_unix_seconds = 0;
  UserDataOperation operation;
  bool operator==(const SyncEvent&) const = default;
};

// A new random UUID version 4, 36 lowercase characters with hyphens.
std::string new_origin_id();
// Whole seconds since the epoch; 0 before it.
std::uint64_t unix_seconds_now() noexcept;

// Stores origin, counter "0" and clock "0" where absent.
std::expected<void, UserDataError> initialize_sync_identity(const Connection& connection);
std::expected<std::string, UserDataError> sync_origin_id(const Connection& connection);
// Takes this origin's next counter and clock (both saturating).
std::expected<SyncEvent, UserDataError> next_local_event(const Connection& connection,
                                                         const UserDataOperation& operation);
std::expected<void, UserDataError> insert_sync_event(const Connection& connection, const SyncEvent& event);
// Compact JSON array naming the property an operation sets; none for the two
// frequency kinds. A reset marker shares the key of what it undoes.
std::optional<std::string> sync_property_key(const UserDataOperation& operation);
std::expected<void, UserDataError> upsert_sync_head(const Connection& connection, std::string_view property_key,
                                                    std::uint64_t logical_clock, std::string_view origin_id);
std::expected<void, UserDataError> increment_local_frequency_component(const Connection& connection,
                                                                       std::string_view code, std::string_view word,
                                                                       std::uint32_t delta,
                                                                       std::uint64_t last_used_unix_seconds);
// Logs an operation that the caller has just applied.
std::expected<void, UserDataError> record_local_sync(const Connection& connection, const UserDataOperation& operation);
// Logs every stored row as a local event (and every use count as this
// origin's component): the starting point of a database's log.
std::expected<void, UserDataError> bootstrap_sync_baseline(const Connection& connection, std::string_view fingerprint);

// Whether (clock, origin) beats a head: a greater clock, or an equal clock and
// a bytewise greater origin.
bool sync_stamp_wins(std::uint64_t clock, std::string_view origin, std::uint64_t head_clock,
                     std::string_view head_origin) noexcept;

// Checks the stored fingerprint without writing (works read-only).
std::expected<void, UserDataError> validate_read_only_fingerprint(const Connection& connection,
                                                                  std::string_view expected);

}  // namespace vl_user_data
