// Merging another database's sync snapshot: last writer wins per property,
// grow-only use counters per origin.
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "sqlite_util.hpp"
#include "velto/base/unicode.hpp"
#include "velto/user_data/store.hpp"
#include "velto/user_data/sync_log.hpp"

namespace vl_user_data {

using detail::Result;
using detail::Statement;
using detail::WriteTransaction;

namespace {

// Counted in bytes; the ids made by new_origin_id take 36.
constexpr std::size_t kMaxOriginBytes = 128;
// Counters and clocks taken in stay at or below 2^62, so that this
// database's next local counter and clock (one more than the largest stored)
// always fit SQLite's signed integers.
constexpr std::uint64_t kMaxMergedStamp = std::uint64_t{1} << 62;
// Limit for times, which are stored as they come and never incremented, so they may use the full
// signed range.
constexpr std::uint64_t kMaxStoredInteger = std::numeric_limits<std::int64_t>::max();

// Trimming serves only to refuse blank origins; the id itself is compared and stored untrimmed.
bool valid_origin(std::string_view origin) {
  return origin.size() <= kMaxOriginBytes && !vl_base::trim_white_space(origin).empty();
}

// Zero stamps are refused because local numbering starts at 1. The key check turns away use-count
// operations and lets merge_event dereference the key without testing it.
bool mergeable(const SyncEvent& event) {
  return valid_origin(event.origin_id) && event.counter != 0 && event.counter <= kMaxMergedStamp &&
         event.logical_clock != 0 && event.logical_clock <= kMaxMergedStamp &&
         event.event_unix_seconds <= kMaxStoredInteger && sync_property_key(event.operation).has_value();
}

bool mergeable(const SyncFrequencyComponent& component) {
  return valid_origin(component.origin_id) && !component.code.empty() && !component.word.empty() &&
         component.count != 0 && component.last_used_unix_seconds <= kMaxStoredInteger;
}

// Event order: clock, then origin bytes, then counter.
bool event_before(const SyncEvent* a, const SyncEvent* b) {
  if (a->logical_clock != b->logical_clock) return a->logical_clock < b->logical_clock;
  if (int c = a->origin_id.compare(b->origin_id); c != 0) return c < 0;
  return a->counter < b->counter;
}

// Both false means the event was already stored. Inserted without applied means it was logged but
// lost to the property's head.
struct EventOutcome {
  bool inserted = false;
  bool applied = false;
};

// Carries one snapshot into the database inside the caller's transaction. Events and components go
// in first and finish() must come last, since the raised clock is held in memory until then. The
// connection is held by reference and must outlive the object.
class Merger {
 public:
  explicit Merger(const Connection& connection) : connection_(connection) {}

  // Logs an unknown event, then applies its operation only if its stamp beats the property's head.
  // With a head at clock 5 from "a", an event at clock 5 from "b" is applied, while one at clock 4
  // is only logged.
  Result<EventOutcome> merge_event(const SyncEvent& event) {
    {
      auto known = Statement::prepare(connection_, "SELECT 1 FROM sync_event WHERE origin_id = ?1 AND counter = ?2");
      if (!known) return std::unexpected(known.error());
      if (auto r = known->bind(1, event.origin_id); !r) return std::unexpected(r.error());
      if (auto r = known->bind_u64(2, event.counter); !r) return std::unexpected(r.error());
      auto row = known->step();
      if (!row) return std::unexpected(row.error());
      // Origin and counter identify an event, so merging the same snapshot again changes nothing
      // for it.
      if (*row) return EventOutcome{};
    }
    if (auto r = insert_sync_event(connection_, event); !r) return std::unexpected(r.error());
    inserted_any_ = true;
    // The stored clock is read once, at the first inserted event, and then tracked in memory to
    // avoid a write per event.
    if (!clock_) {
      auto clock = meta_u64(connection_, "sync_logical_clock");
      if (!clock) return std::unexpected(clock.error());
      clock_ = *clock;
      stored_clock_ = *clock;
    }
    *clock_ = std::max(*clock_, event.logical_clock);

    const std::string key = *sync_property_key(event.operation);
    {
      auto head =
          Statement::prepare(connection_, "SELECT logical_clock, origin_id FROM sync_head WHERE property_key = ?1");
      if (!head) return std::unexpected(head.error());
      if (auto r = head->bind(1, key); !r) return std::unexpected(r.error());
      auto found = head->step();
      if (!found) return std::unexpected(found.error());
      // A property without a head has nothing to lose to, so the event is applied. A losing event
      // keeps its row and has already raised the clock.
      if (*found && !sync_stamp_wins(event.logical_clock, event.origin_id,
                                     static_cast<std::uint64_t>(head->int64(0)), head->text(1))) {
        return EventOutcome{true, false};
      }
    }
    if (auto r = apply_operation(connection_, event.operation); !r) return std::unexpected(r.error());
    if (auto r = upsert_sync_head(connection_, key, event.logical_clock, event.origin_id); !r) {
      return std::unexpected(r.error());
    }
    return EventOutcome{true, true};
  }

  // Takes the larger count and the later time separately, so repeated merges do not add up: stored
  // 5 at time 100 and incoming 3 at time 200 give 5 at 200. Returns whether anything changed.
  Result<bool> merge_component(const SyncFrequencyComponent& component) {
    std::uint64_t count = component.count;
    std::uint64_t last_used = component.last_used_unix_seconds;
    {
      auto stored = Statement::prepare(connection_,
                                       "SELECT count, last_used_unix_seconds FROM sync_frequency_component "
                                       "WHERE origin_id = ?1 AND code = ?2 AND word = ?3");
      if (!stored) return std::unexpected(stored.error());
      if (auto r = bind_candidate(*stored, component); !r) return std::unexpected(r.error());
      auto row = stored->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        const auto stored_count = static_cast<std::uint64_t>(stored->int64(0));
        const auto stored_last_used = static_cast<std::uint64_t>(stored->int64(1));
        // Nothing newer in either value, so both the write and the rebuild are skipped.
        if (count <= stored_count && last_used <= stored_last_used) return false;
        count = std::max(count, stored_count);
        last_used = std::max(last_used, stored_last_used);
      }
    }
    // The maxima are already worked out above, so the conflict branch can simply overwrite.
    auto write = Statement::prepare(
        connection_,
        "INSERT INTO sync_frequency_component(origin_id, code, word, count, last_used_unix_seconds) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(origin_id, code, word) DO UPDATE SET "
        "count = excluded.count, last_used_unix_seconds = excluded.last_used_unix_seconds");
    if (!write) return std::unexpected(write.error());
    if (auto r = bind_candidate(*write, component); !r) return std::unexpected(r.error());
    if (auto r = write->bind_u64(4, count); !r) return std::unexpected(r.error());
    if (auto r = write->bind_u64(5, last_used); !r) return std::unexpected(r.error());
    if (auto r = write->run(); !r) return std::unexpected(r.error());
    // Must follow the component write, because the totals are read back from that table.
    if (auto r = rebuild_frequency(component.code, component.word); !r) return std::unexpected(r.error());
    return true;
  }

  // Writes the raised clock, and lifts this origin's counter over every
  // stored event of its own: a database restored from an older copy may
  // just have taken in its own later events, and must not number a new one
  // like them.
  Result<void> finish() {
    if (clock_ && *clock_ > stored_clock_) {
      if (auto r = set_meta_u64(connection_, "sync_logical_clock", *clock_); !r) return r;
    }
    // Components do not use the event counter, so without a new event there is nothing to lift.
    if (!inserted_any_) return {};
    auto origin = sync_origin_id(connection_);
    if (!origin) return std::unexpected(origin.error());
    auto highest = Statement::prepare(connection_, "SELECT MAX(counter) FROM sync_event WHERE origin_id = ?1");
    if (!highest) return std::unexpected(highest.error());
    if (auto r = highest->bind(1, *origin); !r) return r;
    auto row = highest->step();
    if (!row) return std::unexpected(row.error());
    // MAX over no rows still returns one row holding NULL, which means this origin has no events
    // stored.
    if (!*row || highest->is_null(0)) return {};
    const auto own = static_cast<std::uint64_t>(highest->int64(0));
    auto counter = meta_u64(connection_, "sync_counter");
    if (!counter) return std::unexpected(counter.error());
    // Only ever raised: with counter 3 and an own event numbered 8, the counter becomes 8 and the
    // next local event gets 9.
    if (own > *counter) return set_meta_u64(connection_, "sync_counter", own);
    return {};
  }

 private:
  // Fills the first three parameters for both the read and the write in merge_component, so both
  // statements must keep origin, code and word as ?1 to ?3.
  static Result<void> bind_candidate(Statement& stmt, const SyncFrequencyComponent& component) {
    if (auto r = stmt.bind(1, component.origin_id); !r) return r;
    if (auto r = stmt.bind(2, component.code); !r) return r;
    return stmt.bind(3, component.word);
  }

  // The candidate's count is the capped sum of all origins' counters, its
  // last use their latest.
  Result<void> rebuild_frequency(std::string_view code, std::string_view word) {
    std::int64_t sum = 0;
    std::int64_t last_used = 0;
    {
      auto totals = Statement::prepare(connection_,
                                       "SELECT COALESCE(SUM(count), 0), COALESCE(MAX(last_used_unix_seconds), 0) "
                                       "FROM sync_frequency_component WHERE code = ?1 AND word = ?2");
      if (!totals) return std::unexpected(totals.error());
      if (auto r = totals->bind(1, code); !r) return r;
      if (auto r = totals->bind(2, word); !r) return r;
      auto row = totals->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        sum = totals->int64(0);
        last_used = totals->int64(1);
      }
    }
    auto write = Statement::prepare(connection_,
                                    "INSERT INTO candidate_frequency(code, word, count, last_used_unix_seconds) "
                                    "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(code, word) DO UPDATE SET "
                                    "count = excluded.count, last_used_unix_seconds = excluded.last_used_unix_seconds");
    if (!write) return std::unexpected(write.error());
    if (auto r = write->bind(1, code); !r) return r;
    if (auto r = write->bind(2, word); !r) return r;
    // Components are capped one by one, so their sum can pass 32 bits: 3000000000 plus 2000000000
    // is stored as 4294967295.
    if (auto r = write->bind(3, std::int64_t{detail::clamp_u32(sum)}); !r) return r;
    if (auto r = write->bind(4, last_used); !r) return r;
    return write->run();
  }

  const Connection& connection_;
  // Empty until an event is inserted; afterwards the highest clock seen, including the stored one.
  std::optional<std::uint64_t> clock_;
  // The clock as read from meta, compared in finish() to skip a needless write. It has meaning
  // only once clock_ is set.
  std::uint64_t stored_clock_ = 0;
  bool inserted_any_ = false;
};

}  // namespace

// Checks the whole snapshot before connecting, then merges it in one transaction. An invalid
// record rejects everything, while one with control characters is only counted and skipped. Any
// error returns before the commit.
std::expected<SyncMergeReport, UserDataError> UserDataStore::merge_sync_snapshot(
    const UserDataSyncSnapshot& snapshot) const {
  // The version must match exactly; an older snapshot is refused just like a newer one.
  if (snapshot.schema_version != kUserDataSchemaVersion) {
    return std::unexpected(UserDataError::unsupported_schema_version(snapshot.schema_version));
  }
  if (snapshot.table_fingerprint != table_fingerprint_) {
    return std::unexpected(UserDataError::table_mismatch(table_fingerprint_, snapshot.table_fingerprint));
  }
  for (const auto& event : snapshot.events) {
    if (!mergeable(event)) return std::unexpected(UserDataError::invalid_record("invalid or non-mergeable sync event"));
    if (auto r = validate_operation(event.operation); !r) return std::unexpected(r.error());
  }
  for (const auto& component : snapshot.frequency_components) {
    if (!mergeable(component)) return std::unexpected(UserDataError::invalid_record("invalid sync frequency component"));
  }

  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  auto tx = WriteTransaction::begin(*connection);
  if (!tx) return std::unexpected(tx.error());

  // Sorts pointers rather than copies, leaving the caller's snapshot untouched; they stay valid
  // because the snapshot outlives this call.
  std::vector<const SyncEvent*> order;
  order.reserve(snapshot.events.size());
  for (const auto& event : snapshot.events) order.push_back(&event);
  // Ascending stamps let earlier events apply before those that replace them. For one property
  // with clocks 9 and 4, 4 is applied first and then 9; the other way round, 4 would only be
  // logged.
  std::stable_sort(order.begin(), order.end(), event_before);

  SyncMergeReport report;
  Merger merger(*connection);
  for (const SyncEvent* event : order) {
    // A skipped event is neither stored nor allowed to raise the clock, so a later merge of the
    // same snapshot refuses and counts it again.
    if (has_control_character(event->operation)) {
      ++report.refused_records;
      continue;
    }
    auto outcome = merger.merge_event(*event);
    if (!outcome) return std::unexpected(outcome.error());
    // The flags add 0 or 1, so known events leave both totals unchanged.
    report.inserted_events += outcome->inserted;
    report.applied_events += outcome->applied;
  }
  for (const auto& component : snapshot.frequency_components) {
    if (vl_base::has_control_character(component.code) || vl_base::has_control_character(component.word)) {
      ++report.refused_records;
      continue;
    }
    auto changed = merger.merge_component(component);
    if (!changed) return std::unexpected(changed.error());
    report.merged_frequency_components += *changed;
  }
  // The clock and counter must be written before the commit, so that they are stored together with
  // the events they cover.
  if (auto r = merger.finish(); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return report;
}

}  // namespace vl_user_data
