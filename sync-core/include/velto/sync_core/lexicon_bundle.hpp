#pragma once
// The personal lexicon as one sync payload: the sync snapshot of every
// per-table user-data database of a directory, keyed by the table identity
// that names the database file ("<identity>.db"). Sealed under the
// "lexicon" namespace, format 1, by the sync calls of the C interface.
//
// A data root holds two profiles, "pinyin" and "shape", each with its own
// user-data directory; the whole-root functions below join and split the
// two so that one payload carries both.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "velto/base/json_reader.hpp"
#include "velto/sync_core/sync_error.hpp"
#include "velto/user_data/sync_snapshot.hpp"

namespace vl_sync_core {

inline constexpr std::uint32_t kLexiconBundleFormat = 1;
inline constexpr std::size_t kMaxLexiconTables = 256;
inline constexpr std::size_t kMaxLexiconRecordsPerTable = 500000;
// The standard pinyin index's identity: its database lives in the pinyin
// profile, every other table's in the shape profile.
inline constexpr std::string_view kPinyinTableIdentity = "morla-pinyin-v1";

struct LexiconBundle {
  std::uint32_t format_version = kLexiconBundleFormat;
  // Ascending byte order of identity, each once.
  std::map<std::string, vl_user_data::UserDataSyncSnapshot> tables;

  // Compact JSON: {"format_version":1,"tables":{"<identity>":<snapshot>,...}}.
  std::string serialize() const;
  friend bool operator==(const LexiconBundle&, const LexiconBundle&) = default;
};

// One JSON value (object or two-element array form; unknown keys skipped; a
// repeated identity keeps the later snapshot). Refuses, while reading, a
// table past kMaxLexiconTables and a record past kMaxLexiconRecordsPerTable
// of its list; validates nothing else.
vl_base::JsonResult<LexiconBundle> read_lexicon_bundle_json(std::string_view text);

struct LexiconMergeCounts {
  std::uint64_t inserted_events = 0;
  std::uint64_t merged_frequency_components = 0;
  // Records skipped for control characters in their code or word.
  std::uint64_t refused_records = 0;
  friend bool operator==(const LexiconMergeCounts&, const LexiconMergeCounts&) = default;
};

// 1 to 128 bytes of [A-Za-z0-9_-].
SyncResult<void> validate_table_identity(std::string_view identity);
// Format, table count, then per table: identity, fingerprint, record limits.
SyncResult<void> validate_lexicon_bundle(const LexiconBundle& bundle);

// Exports every "<identity>.db" regular file of `directory` (created
// owner-only when missing). A ".db" file whose stem is not an identity fails
// the whole collection.
SyncResult<LexiconBundle> collect_lexicon_bundle(const std::filesystem::path& directory);
// Validates, then merges table by table in identity order, each table in its
// own transaction: on a failure the earlier tables stay merged and the later
// ones are not opened.
SyncResult<LexiconMergeCounts> merge_lexicon_bundle(const std::filesystem::path& directory,
                                                    const LexiconBundle& bundle);

// <data_root>/<profile>/user-data.
std::filesystem::path pinyin_user_data(const std::filesystem::path& data_root);
std::filesystem::path shape_user_data(const std::filesystem::path& data_root);

// Both profiles' bundles joined, pinyin first, and validated. An identity in
// both must carry equal snapshots.
SyncResult<LexiconBundle> collect_mobile_lexicon_bundle(const std::filesystem::path& data_root);
// Validates the whole bundle, then merges the pinyin index's table into the
// pinyin profile and all others into the shape profile (both directories
// are created even when their part is empty); the counts are summed.
SyncResult<LexiconMergeCounts> merge_mobile_lexicon_bundle(const std::filesystem::path& data_root,
                                                           LexiconBundle bundle);

}  // namespace vl_sync_core
