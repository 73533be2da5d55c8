#pragma once
// What one table's database offers another for sync: every event of its log
// and every per-origin use counter, with their JSON form. Exported by
// UserDataStore::export_sync_snapshot(_read_only) and taken in by
// UserDataStore::merge_sync_snapshot (store.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/json_reader.hpp"
#include "velto/user_data/sync_log.hpp"

namespace vl_user_data {

// One origin's use count and last use of one candidate.
struct SyncFrequencyComponent {
  std::string origin_id;
  std::string code;
  std::string word;
  std::uint32_t count = 0;
  std::uint64_t last_used_unix_seconds = 0;
  bool operator==(const SyncFrequencyComponent&) const = default;
};

struct UserDataSyncSnapshot {
  std::uint32_t schema_version = 4;
  std::string table_fingerprint;
  // By (logical_clock, origin_id, counter) when exported.
  std::vector<SyncEvent> events;
  // By (origin_id, code, word) when exported.
  std::vector<SyncFrequencyComponent> frequency_components;
  bool operator==(const UserDataSyncSnapshot&) const = default;
};

struct SyncMergeReport {
  // Events whose (origin, counter) the database did not hold.
  std::uint64_t inserted_events = 0;
  // Inserted events that set their property (no head, or they beat it).
  std::uint64_t applied_events = 0;
  // Components inserted or raised.
  std::uint64_t merged_frequency_components = 0;
  // Events and components skipped, never stored or applied, because their
  // code or word holds a control character.
  std::uint64_t refused_records = 0;
  bool operator==(const SyncMergeReport&) const = default;
};

// Compact JSON: objects with the fields in declaration order; an event's
// "operation" is the operation JSON object.
void append_sync_event_json(std::string& out, const SyncEvent& event);
void append_sync_frequency_component_json(std::string& out, const SyncFrequencyComponent& component);
void append_sync_snapshot_json(std::string& out, const UserDataSyncSnapshot& snapshot);
std::string serialize_sync_snapshot(const UserDataSyncSnapshot& snapshot);

// Readers of one value at the reader's position, in object form (any order,
// every field required, duplicates refused, unknown keys skipped) or array
// form (exactly the fields in declaration order). Types only: ranges and
// emptiness are for the merge to judge.
vl_base::JsonResult<SyncEvent> read_sync_event_json(vl_base::JsonReader& reader);
vl_base::JsonResult<SyncFrequencyComponent> read_sync_frequency_component_json(vl_base::JsonReader& reader);
vl_base::JsonResult<UserDataSyncSnapshot> read_sync_snapshot_json(vl_base::JsonReader& reader);
// The same, refusing at the first event or frequency component past
// `max_records` of its list, before it is read: an oversized snapshot is
// never held whole.
vl_base::JsonResult<UserDataSyncSnapshot> read_sync_snapshot_json(vl_base::JsonReader& reader, std::size_t max_records);
// A whole text holding one snapshot; trailing characters refused.
vl_base::JsonResult<UserDataSyncSnapshot> deserialize_sync_snapshot(std::string_view text);

}  // namespace vl_user_data
