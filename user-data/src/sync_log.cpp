/*
 * Keeps the local side of sync in SQLite: meta holds the origin id, event counter and logical
 * clock, sync_event the logged operations, sync_head the winning stamp per property, and
 * sync_frequency_component the use counts per origin. Operations enter through record_local_sync,
 * which sends uses and frequency merges to the counters and the rest through numbering, event row
 * and head. bootstrap_sync_baseline does the same for data that is already stored. The origin id
 * must be in place first, because logging and counting both fail without it. No transaction is
 * begun here, so grouping the writes is the caller's job.
 */
#include "velto/user_data/sync_log.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>

#include "sqlite_util.hpp"
#include "velto/base/json_writer.hpp"
#include "velto/base/text_format.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/reset_marker.hpp"
#include "velto/user_data/store.hpp"

namespace vl_user_data {

using detail::Statement;

namespace {

// Stays at the maximum instead of wrapping to 0, since a wrapped stamp would lose to every earlier
// one.
std::uint64_t saturating_increment(std::uint64_t value) noexcept {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

bool fill_random(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked, so the loop continues from done. A call
    // interrupted by a signal is retried; other errors leave the loop for the fallback below.
    ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  if (done == size) return true;
  // Refills the whole buffer from its start, so a partial result from getrandom is overwritten,
  // and a short read counts as failure.
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  return static_cast<bool>(urandom.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)));
}

// Builds the text of a JSON array to serve as a property key. Separate elements keep neighbouring
// parts apart: "a" and "bc" give ["a","bc"], while "ab" and "c" give ["ab","c"]. Keys are stored
// in sync_head and looked up by exact text, so a changed format would no longer find existing
// heads.
std::string key_array(std::initializer_list<std::string_view> parts) {
  std::string out = "[";
  bool first = true;
  for (auto part : parts) {
    if (!first) out.push_back(',');
    first = false;
    vl_base::append_json_string(out, part);
  }
  out.push_back(']');
  return out;
}

// Next event, its row and its property's head.
std::expected<void, UserDataError> log_local_event(const Connection& connection, const UserDataOperation& operation) {
  auto event = next_local_event(connection, operation);
  if (!event) return std::unexpected(event.error());
  if (auto r = insert_sync_event(connection, *event); !r) return r;
  // The head is replaced without comparing stamps: next_local_event has just moved the clock past
  // the stored one, and a merge raises that stored clock to at least the clock of each event it
  // inserts. Operations without a key get an event row but no head.
  if (auto key = sync_property_key(operation)) {
    return upsert_sync_head(connection, *key, event->logical_clock, event->origin_id);
  }
  return {};
}

}  // namespace

std::string new_origin_id() {
  unsigned char bytes[16] = {};
  if (!fill_random(bytes, sizeof bytes)) {
    // No random source at all: fall back to the clock and address entropy so
    // that an origin is still made; collisions stay unlikely per device.
    auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    auto here = reinterpret_cast<std::uintptr_t>(&bytes);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(here >> (8 * i));
  }
  // The high four bits become 4 and the low four stay random: 0xa7 turns into 0x47.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become binary 10, so 0xff turns into 0xbf.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // hyphens make the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xf]);
  }
  return out;
}

std::uint64_t unix_seconds_now() noexcept {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 gives a negative count, which the cast would turn into a huge
  // time; it becomes 0 instead.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Each insert gives way to a row that already has its key, so calling this again keeps the stored
// identity and counters. The freshly made origin is then simply dropped.
std::expected<void, UserDataError> initialize_sync_identity(const Connection& connection) {
  const std::string origin = new_origin_id();
  if (auto r = detail::run_with_texts(connection,
                                      "INSERT OR IGNORE INTO meta(key, value) VALUES ('sync_origin_id', ?1)", {origin});
      !r) {
    return r;
  }
  if (auto r = detail::exec(connection, "INSERT OR IGNORE INTO meta(key, value) VALUES ('sync_counter', '0')"); !r) {
    return r;
  }
  return detail::exec(connection, "INSERT OR IGNORE INTO meta(key, value) VALUES ('sync_logical_clock', '0')");
}

std::expected<std::string, UserDataError> sync_origin_id(const Connection& connection) {
  auto value = detail::query_optional_text(connection, "SELECT value FROM meta WHERE key = 'sync_origin_id'", {});
  if (!value) return std::unexpected(value.error());
  // A missing row is an error here, not an empty id, so that nothing gets logged or counted under
  // a blank origin.
  if (!*value) return std::unexpected(detail::no_rows_error(connection));
  return std::move(**value);
}

// Takes the next counter and clock from meta, stores both back and returns the filled event
// without inserting it. With counter 4 and clock 9 stored, the event gets 5 and 10. The counter
// numbers this origin's own events, while the clock is also pushed up by merges. A failure after
// the first write leaves the counter raised unless the caller rolls back.
std::expected<SyncEvent, UserDataError> next_local_event(const Connection& connection,
                                                         const UserDataOperation& operation) {
  auto counter = meta_u64(connection, "sync_counter");
  if (!counter) return std::unexpected(counter.error());
  auto clock = meta_u64(connection, "sync_logical_clock");
  if (!clock) return std::unexpected(clock.error());
  SyncEvent event;
  event.counter = saturating_increment(*counter);
  event.logical_clock = saturating_increment(*clock);
  if (auto r = set_meta_u64(connection, "sync_counter", event.counter); !r) return std::unexpected(r.error());
  if (auto r = set_meta_u64(connection, "sync_logical_clock", event.logical_clock); !r) {
    return std::unexpected(r.error());
  }
  auto origin = sync_origin_id(connection);
  if (!origin) return std::unexpected(origin.error());
  event.origin_id = std::move(*origin);
  event.event_unix_seconds = unix_seconds_now();
  event.operation = operation;
  return event;
}

// Stores local and merged events alike, with the stamp exactly as given. It has no conflict
// clause, so merge_event looks for the same origin and counter before calling it.
std::expected<void, UserDataError> insert_sync_event(const Connection& connection, const SyncEvent& event) {
  auto stmt = Statement::prepare(connection,
                                 "INSERT INTO sync_event(origin_id, counter, logical_clock, event_unix_seconds, "
                                 "operation_json) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return std::unexpected(stmt.error());
  const std::string json = serialize_operation(event.operation);
  if (auto r = stmt->bind(1, event.origin_id); !r) return r;
  if (auto r = stmt->bind_u64(2, event.counter); !r) return r;
  if (auto r = stmt->bind_u64(3, event.logical_clock); !r) return r;
  if (auto r = stmt->bind_u64(4, event.event_unix_seconds); !r) return r;
  if (auto r = stmt->bind(5, json); !r) return r;
  return stmt->run();
}

// Names the property an operation writes; operations with equal keys compete and the highest stamp
// wins. A promotion key holds only the code, so promoting another word for that code replaces the
// earlier choice.
std::optional<std::string> sync_property_key(const UserDataOperation& operation) {
  const std::string& code = operation.code();
  const std::string& word = operation.word();
  switch (operation.kind()) {
    case OperationKind::SetCommonOverride:
      return key_array({"common", code, word});
    case OperationKind::SetManualPromotion:
      return key_array({"promotion", code});
    case OperationKind::SuppressCandidate:
      return key_array({"suppressed", code, word});
    case OperationKind::AddUserEntry:
      return key_array({"user_entry", code, word});
    case OperationKind::SetCandidateOrder:
      return key_array({"candidate_order", code, word});
    // Use counts add up per origin rather than replace each other, so they have no key and travel
    // as frequency components instead of events.
    case OperationKind::RecordCandidateUse:
    case OperationKind::MergeCandidateFrequency:
      return std::nullopt;
    case OperationKind::RemoveUserEntry:
      break;
  }
  // A removal can also stand for a reset of an order, a promotion or a suppression. It then takes
  // the key of the operation it undoes, so the two compete. A plain removal shares its key with
  // AddUserEntry for the same reason.
  auto reset = automatic_order_reset(operation);
  if (!reset) return key_array({"user_entry", code, word});
  if (const auto* order = std::get_if<ResetOrder>(&*reset)) return key_array({"candidate_order", code, order->word});
  if (std::holds_alternative<ResetPromotion>(*reset)) return key_array({"promotion", code});
  // RestoreHidden is the alternative left over. A further alternative in the variant needs its own
  // branch above, or std::get throws here.
  return key_array({"suppressed", code, std::get<RestoreHidden>(*reset).word});
}

// Overwrites the head whatever stamp it holds. Callers must already know that the new stamp wins.
std::expected<void, UserDataError> upsert_sync_head(const Connection& connection, std::string_view property_key,
                                                    std::uint64_t logical_clock, std::string_view origin_id) {
  auto stmt = Statement::prepare(connection,
                                 "INSERT INTO sync_head(property_key, logical_clock, origin_id) VALUES (?1, ?2, ?3) "
                                 "ON CONFLICT(property_key) DO UPDATE SET logical_clock = excluded.logical_clock, "
                                 "origin_id = excluded.origin_id");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind(1, property_key); !r) return r;
  if (auto r = stmt->bind_u64(2, logical_clock); !r) return r;
  if (auto r = stmt->bind(3, origin_id); !r) return r;
  return stmt->run();
}

// Adds delta to this origin's own component and leaves those of other origins alone, because
// merging takes the larger count per origin and relies on each one only growing.
std::expected<void, UserDataError> increment_local_frequency_component(const Connection& connection,
                                                                       std::string_view code, std::string_view word,
                                                                       std::uint32_t delta,
                                                                       std::uint64_t last_used_unix_seconds) {
  auto origin = sync_origin_id(connection);
  if (!origin) return std::unexpected(origin.error());
  // The first use inserts the row and later ones add to it, capped at the 32-bit maximum:
  // 4294967290 plus 10 is stored as 4294967295. MAX keeps an older use from moving the time back.
  auto stmt =
      Statement::prepare(connection,
                         "INSERT INTO sync_frequency_component(origin_id, code, word, count, last_used_unix_seconds) "
                         "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(origin_id, code, word) DO UPDATE SET "
                         "count = MIN(sync_frequency_component.count + excluded.count, 4294967295), "
                         "last_used_unix_seconds = MAX(sync_frequency_component.last_used_unix_seconds, "
                         "excluded.last_used_unix_seconds)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind(1, *origin); !r) return r;
  if (auto r = stmt->bind(2, code); !r) return r;
  if (auto r = stmt->bind(3, word); !r) return r;
  if (auto r = stmt->bind(4, std::int64_t{delta}); !r) return r;
  if (auto r = stmt->bind_u64(5, last_used_unix_seconds); !r) return r;
  return stmt->run();
}

namespace {

// The strict comparison in the WHERE clause means the time can only go forward. Matching no row,
// because the component is absent or already as recent, still counts as success.
std::expected<void, UserDataError> raise_local_frequency_time(const Connection& connection, std::string_view code,
                                                              std::string_view word,
                                                              std::uint64_t last_used_unix_seconds) {
  auto origin = sync_origin_id(connection);
  if (!origin) return std::unexpected(origin.error());
  auto stmt = Statement::prepare(connection,
                                 "UPDATE sync_frequency_component SET last_used_unix_seconds = ?4 "
                                 "WHERE origin_id = ?1 AND code = ?2 AND word = ?3 AND last_used_unix_seconds < ?4");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind(1, *origin); !r) return r;
  if (auto r = stmt->bind(2, code); !r) return r;
  if (auto r = stmt->bind(3, word); !r) return r;
  if (auto r = stmt->bind_u64(4, last_used_unix_seconds); !r) return r;
  return stmt->run();
}

}  // namespace

// Writes only the sync tables and the counters in meta; the candidate and override tables are not
// touched here.
std::expected<void, UserDataError> record_local_sync(const Connection& connection, const UserDataOperation& operation) {
  if (const auto* use = operation.get_if<RecordCandidateUse>()) {
    return increment_local_frequency_component(connection, use->code, use->word, 1, use->used_at_unix_seconds);
  }
  if (const auto* merge = operation.get_if<MergeCandidateFrequency>()) {
    // The merge carries a total, not an increment, so it is compared with the sum over all
    // origins.
    auto stmt = Statement::prepare(
        connection, "SELECT COALESCE(SUM(count), 0) FROM sync_frequency_component WHERE code = ?1 AND word = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = stmt->bind(1, merge->code); !r) return r;
    if (auto r = stmt->bind(2, merge->word); !r) return r;
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    const std::int64_t sum = *row ? stmt->int64(0) : 0;
    if (sum >= static_cast<std::int64_t>(merge->count)) {
      // The count is covered, the time may not be: a later use carried by
      // the merge raises this origin's own component, or a later snapshot
      // merge would move the time back. Without an own component nothing
      // changes, so the components stay grow-only.
      return raise_local_frequency_time(connection, merge->code, merge->word, merge->last_used_unix_seconds);
    }
    // Only the shortfall goes to this origin: a merged count of 10 over a sum of 7 adds 3, which
    // brings the sum to 10. The sum is below the count here, so delta is at least 1.
    const auto delta =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(merge->count) - std::max<std::int64_t>(sum, 0));
    return increment_local_frequency_component(connection, merge->code, merge->word, delta,
                                               merge->last_used_unix_seconds);
  }
  return log_local_event(connection, operation);
}

// Turns stored data into sync state as if it had been entered locally. Each row gets its own event
// with rising counter and clock; the five groups use different key prefixes, so their order
// decides no winner.
std::expected<void, UserDataError> bootstrap_sync_baseline(const Connection& connection, std::string_view fingerprint) {
  auto data = read_data(connection, fingerprint);
  if (!data) return std::unexpected(data.error());
  auto log = [&](const UserDataOperation& op) { return log_local_event(connection, op); };
  for (const auto& row : data->common_overrides) {
    if (auto r = log(SetCommonOverride{row.code, row.word, row.common}); !r) return r;
  }
  for (const auto& row : data->manual_promotions) {
    if (auto r = log(SetManualPromotion{row.code, row.word}); !r) return r;
  }
  for (const auto& row : data->suppressed_candidates) {
    if (auto r = log(SuppressCandidate{row.code, row.word}); !r) return r;
  }
  for (const auto& row : data->user_entries) {
    if (auto r = log(AddUserEntry{row.code, row.word}); !r) return r;
  }
  for (const auto& row : data->candidate_orders) {
    if (auto r = log(SetCandidateOrder{row.code, row.word, row.position}); !r) return r;
  }
  auto origin = sync_origin_id(connection);
  if (!origin) return std::unexpected(origin.error());
  // A plain insert, meant for an origin without components: an existing row for the same origin,
  // code and word makes it fail rather than count the uses twice.
  auto stmt = Statement::prepare(connection,
                                 "INSERT INTO sync_frequency_component(origin_id, code, word, count, "
                                 "last_used_unix_seconds) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return std::unexpected(stmt.error());
  for (const auto& row : data->candidate_frequencies) {
    // The statement is reused for each row, so it must be reset before new values are bound.
    stmt->reset();
    if (auto r = stmt->bind(1, *origin); !r) return r;
    if (auto r = stmt->bind(2, row.code); !r) return r;
    if (auto r = stmt->bind(3, row.word); !r) return r;
    if (auto r = stmt->bind(4, std::int64_t{row.count}); !r) return r;
    if (auto r = stmt->bind_u64(5, row.last_used_unix_seconds); !r) return r;
    if (auto r = stmt->run(); !r) return r;
  }
  return {};
}

// Compares clocks first and origin bytes on a tie: at clock 7, origin "b" beats "a". Databases
// that see the same two stamps thus pick the same winner whichever arrives first. An identical
// stamp does not win, so the head stays.
bool sync_stamp_wins(std::uint64_t clock, std::string_view origin, std::uint64_t head_clock,
                     std::string_view head_origin) noexcept {
  if (clock != head_clock) return clock > head_clock;
  return origin > head_origin;
}

// Only reads and compares. An absent fingerprint is reported as an invalid record, a different one
// as a mismatch carrying both values.
std::expected<void, UserDataError> validate_read_only_fingerprint(const Connection& connection,
                                                                  std::string_view expected) {
  auto stored = detail::query_optional_text(connection, "SELECT value FROM meta WHERE key = 'table_fingerprint'", {});
  if (!stored) return std::unexpected(stored.error());
  if (!*stored)
    return std::unexpected(UserDataError::invalid_record("user data is missing table_fingerprint metadata"));
  if (**stored != expected) return std::unexpected(UserDataError::table_mismatch(std::string(expected), **stored));
  return {};
}

}  // namespace vl_user_data
