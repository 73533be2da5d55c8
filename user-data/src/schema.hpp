/*
 * Holds the SQL text that creates the tables and indexes of the SQLite user-data database. The
 * tables are STRICT, so SQLite refuses a value of the wrong type instead of storing it, and the
 * CHECK clauses refuse empty codes and words. The CREATE TABLE statements lack IF NOT EXISTS and
 * fail on a table that is already there.
 */
#pragma once
// Table definitions of the user-data database, shared by creation and the
// step-by-step migrations.
namespace vl_user_data::schema {

inline constexpr const char* kMeta = "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;";
// SQLite has no boolean type, so `common` is an integer held to 0 or 1. A code and word pair has
// at most one override.
inline constexpr const char* kCommonOverride =
    "CREATE TABLE common_override (code TEXT NOT NULL CHECK(length(code) > 0), "
    "word TEXT NOT NULL CHECK(length(word) > 0), common INTEGER NOT NULL CHECK(common IN (0, 1)), "
    "PRIMARY KEY (code, word)) STRICT;";
// The code alone is the key, so a code has at most one promoted word; the other tables of codes
// allow several.
inline constexpr const char* kManualPromotion =
    "CREATE TABLE manual_promotion (code TEXT PRIMARY KEY NOT NULL CHECK(length(code) > 0), "
    "word TEXT NOT NULL CHECK(length(word) > 0)) STRICT;";
inline constexpr const char* kSuppressedCandidate =
    "CREATE TABLE suppressed_candidate (code TEXT NOT NULL CHECK(length(code) > 0), "
    "word TEXT NOT NULL CHECK(length(word) > 0), PRIMARY KEY (code, word)) STRICT;";
inline constexpr const char* kUserEntry =
    "CREATE TABLE user_entry (code TEXT NOT NULL CHECK(length(code) > 0), "
    "word TEXT NOT NULL CHECK(length(word) > 0), PRIMARY KEY (code, word)) STRICT;";
// A count of zero cannot be stored: an unused candidate has no row.
inline constexpr const char* kCandidateFrequency =
    "CREATE TABLE candidate_frequency (code TEXT NOT NULL CHECK(length(code) > 0), "
    "word TEXT NOT NULL CHECK(length(word) > 0), count INTEGER NOT NULL CHECK(count > 0), "
    "last_used_unix_seconds INTEGER NOT NULL CHECK(last_used_unix_seconds >= 0), "
    "PRIMARY KEY (code, word)) STRICT;";
inline constexpr const char* kCandidateOrder =
    "CREATE TABLE candidate_order (code TEXT NOT NULL CHECK(length(code) > 0), "
    "word TEXT NOT NULL CHECK(length(word) > 0), position INTEGER NOT NULL CHECK(position >= 0), "
    "PRIMARY KEY (code, word)) STRICT;";
// Two statements in one string, so it must be run by a call that executes both. The index gives
// events in clock order, with ties settled by origin and then counter.
inline constexpr const char* kSyncEvent =
    "CREATE TABLE sync_event (origin_id TEXT NOT NULL CHECK(length(origin_id) > 0), "
    "counter INTEGER NOT NULL CHECK(counter > 0), logical_clock INTEGER NOT NULL CHECK(logical_clock > 0), "
    "event_unix_seconds INTEGER NOT NULL CHECK(event_unix_seconds >= 0), "
    "operation_json TEXT NOT NULL CHECK(length(operation_json) > 0), PRIMARY KEY (origin_id, counter)) STRICT;"
    "CREATE INDEX sync_event_clock_idx ON sync_event(logical_clock, origin_id, counter);";
// One row per property, naming a single clock and origin for it.
inline constexpr const char* kSyncHead =
    "CREATE TABLE sync_head (property_key TEXT PRIMARY KEY NOT NULL, "
    "logical_clock INTEGER NOT NULL CHECK(logical_clock > 0), "
    "origin_id TEXT NOT NULL CHECK(length(origin_id) > 0)) STRICT;";
// Each origin has its own row per candidate: counts of 3 and 4 from two origins stay separate and
// add up to 7.
inline constexpr const char* kSyncFrequencyComponent =
    "CREATE TABLE sync_frequency_component (origin_id TEXT NOT NULL CHECK(length(origin_id) > 0), "
    "code TEXT NOT NULL CHECK(length(code) > 0), word TEXT NOT NULL CHECK(length(word) > 0), "
    "count INTEGER NOT NULL CHECK(count > 0), "
    "last_used_unix_seconds INTEGER NOT NULL CHECK(last_used_unix_seconds >= 0), "
    "PRIMARY KEY (origin_id, code, word)) STRICT;";
// A candidate's count is the sum over all origins' components: without this
// index every such sum scans the whole table. Databases made before it was
// added get it when they are next opened for writing.
inline constexpr const char* kSyncFrequencyComponentCandidateIndex =
    "CREATE INDEX IF NOT EXISTS sync_frequency_component_candidate_idx ON sync_frequency_component(code, word);";

}  // namespace vl_user_data::schema
