// JSON of sync snapshots, their events and frequency components.
#include <array>
#include <limits>
#include <vector>

#include "velto/base/json_writer.hpp"
#include "velto/user_data/operation_json.hpp"
#include "velto/user_data/sync_snapshot.hpp"

namespace vl_user_data {

using vl_base::append_json_key;
using vl_base::append_json_string_member;
using vl_base::append_json_u64_member;
using vl_base::assign_json;
using vl_base::JsonReader;
using vl_base::JsonResult;

namespace {

// The position of a name here is the index that the callback in read_sync_event_json switches on:
// 0 is origin_id, 4 is operation. Reordering the names without the switch would put values into
// the wrong members, and a renamed key has to change in append_sync_event_json as well.
constexpr std::array<std::string_view, 5> kEventFields = {"origin_id", "counter", "logical_clock",
                                                          "event_unix_seconds", "operation"};
// Indexed in the same way by read_sync_frequency_component_json: count is at 3, and
// last_used_unix_seconds at 4 falls to the default case.
constexpr std::array<std::string_view, 5> kComponentFields = {"origin_id", "code", "word", "count",
                                                              "last_used_unix_seconds"};
// The message of a list longer than its reader allows.
constexpr std::string_view kTooManyRecords = "too many sync records";

// The switch in read_sync_snapshot_json follows this order. The keys at 2 and 3 hold arrays, and
// append_sync_snapshot_json spells them out inside literal text, so a rename has to reach those
// literals too.
constexpr std::array<std::string_view, 4> kSnapshotFields = {"schema_version", "table_fingerprint", "events",
                                                             "frequency_components"};

// Reads an array of records, each with `read_one`, onto `list`; a list longer
// than `max_records` is refused.
template <typename T, typename ReadOne>
JsonResult<void> read_records(JsonReader& reader, std::vector<T>& list, std::size_t max_records, ReadOne read_one) {
  return reader.read_array([&]() -> JsonResult<void> {
    // Checked before the next record is parsed, so the list cannot grow past the limit: with
    // max_records 2, a third element is refused before read_one runs on it.
    if (list.size() >= max_records) return reader.peek_error(kTooManyRecords);
    auto record = read_one(reader);
    if (!record) return std::unexpected(std::move(record.error()));
    list.push_back(std::move(*record));
    return {};
  });
}

}  // namespace

void append_sync_event_json(std::string& out, const SyncEvent& event) {
  out.push_back('{');
  // The first member goes without a leading comma; the calls after it rely on the default, which
  // puts one in.
  append_json_string_member(out, "origin_id", event.origin_id, /*first=*/true);
  append_json_u64_member(out, "counter", event.counter);
  append_json_u64_member(out, "logical_clock", event.logical_clock);
  append_json_u64_member(out, "event_unix_seconds", event.event_unix_seconds);
  append_json_key(out, "operation");
  append_operation_json(out, event.operation);
  out.push_back('}');
}

void append_sync_frequency_component_json(std::string& out, const SyncFrequencyComponent& component) {
  out.push_back('{');
  append_json_string_member(out, "origin_id", component.origin_id, /*first=*/true);
  append_json_string_member(out, "code", component.code);
  append_json_string_member(out, "word", component.word);
  // Written through the 64-bit helper, but read back with read_u32, since the member is 32 bits
  // wide.
  append_json_u64_member(out, "count", component.count);
  append_json_u64_member(out, "last_used_unix_seconds", component.last_used_unix_seconds);
  out.push_back('}');
}

void append_sync_snapshot_json(std::string& out, const UserDataSyncSnapshot& snapshot) {
  out.push_back('{');
  append_json_u64_member(out, "schema_version", snapshot.schema_version, /*first=*/true);
  append_json_string_member(out, "table_fingerprint", snapshot.table_fingerprint);
  // The array keys are raw text, so their leading comma is part of the literal. The commas between
  // elements come from the loop, and an empty list gives [].
  out.append(",\"events\":[");
  for (std::size_t i = 0; i < snapshot.events.size(); ++i) {
    if (i) out.push_back(',');
    append_sync_event_json(out, snapshot.events[i]);
  }
  out.append("],\"frequency_components\":[");
  for (std::size_t i = 0; i < snapshot.frequency_components.size(); ++i) {
    if (i) out.push_back(',');
    append_sync_frequency_component_json(out, snapshot.frequency_components[i]);
  }
  out.append("]}");
}

std::string serialize_sync_snapshot(const UserDataSyncSnapshot& snapshot) {
  std::string out;
  // An estimate that spares regrowth, not a limit: 2 events and 3 components reserve 96 + 320 +
  // 360 = 776 bytes, and longer texts simply make the string grow.
  out.reserve(96 + snapshot.events.size() * 160 + snapshot.frequency_components.size() * 120);
  append_sync_snapshot_json(out, snapshot);
  return out;
}

JsonResult<SyncEvent> read_sync_event_json(JsonReader& reader) {
  SyncEvent event;
  auto field = [&](std::size_t index) -> JsonResult<void> {
    switch (index) {
      case 0:
        return assign_json(event.origin_id, reader.read_string());
      case 1:
        return assign_json(event.counter, reader.read_u64());
      case 2:
        return assign_json(event.logical_clock, reader.read_u64());
      case 3:
        return assign_json(event.event_unix_seconds, reader.read_u64());
      // Index 4, the operation: read_operation consumes the nested value from the same reader,
      // which then goes on with the rest of the event.
      default:
        return assign_json(event.operation, read_operation(reader));
    }
  };
  // The callback fills `event` while the record is being read, so a failure midway leaves it half
  // filled; it is dropped and the error alone is returned.
  if (auto r = reader.read_record({"struct SyncEvent", kEventFields}, field); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return event;
}

JsonResult<SyncFrequencyComponent> read_sync_frequency_component_json(JsonReader& reader) {
  SyncFrequencyComponent component;
  auto field = [&](std::size_t index) -> JsonResult<void> {
    switch (index) {
      case 0:
        return assign_json(component.origin_id, reader.read_string());
      case 1:
        return assign_json(component.code, reader.read_string());
      case 2:
        return assign_json(component.word, reader.read_string());
      case 3:
        return assign_json(component.count, reader.read_u32());
      default:
        return assign_json(component.last_used_unix_seconds, reader.read_u64());
    }
  };
  if (auto r = reader.read_record({"struct SyncFrequencyComponent", kComponentFields}, field); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return component;
}

JsonResult<UserDataSyncSnapshot> read_sync_snapshot_json(JsonReader& reader) {
  // The largest size_t serves as "no limit", so both overloads share one path.
  return read_sync_snapshot_json(reader, std::numeric_limits<std::size_t>::max());
}

// The limit holds for the events and the frequency components separately: 100 lets through 100 of
// each. The schema version and fingerprint are read but compared with nothing here, so a caller
// that depends on them has to check them.
JsonResult<UserDataSyncSnapshot> read_sync_snapshot_json(JsonReader& reader, std::size_t max_records) {
  UserDataSyncSnapshot snapshot;
  auto field = [&](std::size_t index) -> JsonResult<void> {
    switch (index) {
      case 0:
        return assign_json(snapshot.schema_version, reader.read_u32());
      case 1:
        return assign_json(snapshot.table_fingerprint, reader.read_string());
      case 2:
        // A repeated key is refused before its value is read, so the list
        // starts empty here.
        return read_records(reader, snapshot.events, max_records, read_sync_event_json);
      default:
        return read_records(reader, snapshot.frequency_components, max_records, read_sync_frequency_component_json);
    }
  };
  if (auto r = reader.read_record({"struct UserDataSyncSnapshot", kSnapshotFields}, field); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return snapshot;
}

JsonResult<UserDataSyncSnapshot> deserialize_sync_snapshot(std::string_view text) {
  JsonReader reader(text);
  auto snapshot = read_sync_snapshot_json(reader);
  if (!snapshot) return snapshot;
  // Reading the snapshot ends with its own object, so anything after it in the text is refused
  // here. A caller that passes its own reader to read_sync_snapshot_json has to check the end
  // itself.
  if (auto r = reader.expect_end(); !r) return std::unexpected(std::move(r.error()));
  return snapshot;
}

}  // namespace vl_user_data
