#pragma once
// The latest-lexicon installer: a supplemental pinyin lexicon published
// apart from the system, as a Varive table, its Morla word-frequency model
// and a JSON manifest naming both with sizes and SHA-256 digests. `install`
// checks the manifest, skips a release that is already in place, verifies
// and parses both files, replaces both installed files as one step and
// records the release in the profile's user-data.
//
// Files under a pinyin profile root R:
//   R/tables/supplemental/morla-latest-source.mb    the table
//   R/tables/supplemental/morla-latest-source.mrp   its model
//   R/user-data/latest-lexicon.json                 the installed release
//   R/user-data/sync.revision                       "<seconds>:<tag>\n"
//   R/user-data/latest-lexicon.lock                 held across an install
//
// Temporaries are created exclusively, flushed to disk before their renames,
// renamed straight over the files they replace and removed on every
// failure; the directory is flushed after the renames. The release record
// is written last, so a crash at any moment leaves each installed file
// whole (the former or the new one) and the record naming the former
// release, which makes the next install run again; that install first
// removes what crashed ones left behind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "velto/base/json_reader.hpp"
#include "velto/sync_core/sync_error.hpp"

namespace vl_sync_core::latest_lexicon {

inline constexpr std::string_view kLexiconId = "morla-latest-source";
inline constexpr std::string_view kTableFile = "morla-latest-source.mb";
inline constexpr std::string_view kScoresFile = "morla-latest-source.mrp";
inline constexpr std::size_t kMaxManifestBytes = 65536;
inline constexpr std::uint64_t kMaxTableBytes = 33554432;
inline constexpr std::uint64_t kMaxScoresBytes = 16777216;

struct Asset {
  std::string file;
  std::string sha256;
  std::uint64_t bytes = 0;

  SyncResult<void> validate(std::string_view expected_file, std::uint64_t max_bytes) const;
  friend bool operator==(const Asset&, const Asset&) = default;
};

struct LatestLexiconManifest {
  std::uint32_t schema_version = 0;
  std::string id;
  std::uint64_t version = 0;
  std::string published_at;
  Asset table;
  Asset scores;

  SyncResult<void> validate() const;
  friend bool operator==(const LatestLexiconManifest&, const LatestLexiconManifest&) = default;
};

// The installed release.
struct LocalState {
  std::uint64_t version = 0;
  std::string table_sha256;
  friend bool operator==(const LocalState&, const LocalState&) = default;
};

// Nothing was written: the release is already installed.
struct Current {
  friend bool operator==(const Current&, const Current&) = default;
};
struct Installed {
  std::uint64_t version = 0;
  std::uint64_t entries = 0;  // of the installed table
  friend bool operator==(const Installed&, const Installed&) = default;
};
using InstallOutcome = std::variant<Current, Installed>;

SyncResult<InstallOutcome> install(const std::filesystem::path& root, std::span<const std::uint8_t> manifest,
                                   std::span<const std::uint8_t> table, std::span<const std::uint8_t> scores);

// At most 64 KiB of strict JSON (unknown keys refused), then validated.
SyncResult<LatestLexiconManifest> parse_manifest(std::span<const std::uint8_t> bytes);
// True when the recorded release has at least the manifest's version and
// the same table digest and both installed files are regular files. Any
// failure to read counts as false.
bool is_current(const std::filesystem::path& root, const LatestLexiconManifest& manifest);
SyncResult<void> verify_asset(const Asset& asset, std::span<const std::uint8_t> data, std::uint64_t max_bytes);

std::filesystem::path table_path(const std::filesystem::path& root);
std::filesystem::path model_path(const std::filesystem::path& root);

// Replaces both files, the model before the table; a failure restores what
// was there. Each file is replaced by one rename, so it never goes missing.
SyncResult<void> transactional_replace(const std::filesystem::path& table, std::span<const std::uint8_t> table_bytes,
                                       const std::filesystem::path& model,
                                       std::span<const std::uint8_t> scores_bytes);
// Replaces one file of the profile's user-data (created owner-only).
SyncResult<void> atomic_replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
SyncResult<void> publish_user_data_revision(const std::filesystem::path& root);

// Pretty JSON, two-space indent, no newline after the closing brace.
std::string write_local_state_json(const LocalState& state);
// Both keys optional, unknown keys refused; object or array form.
vl_base::JsonResult<LocalState> read_local_state_json(std::string_view text);

// "{pid}-{nanoseconds since the epoch}-{serial}"; the serial is
// process-wide and starts at 1.
std::string unique_tag();

namespace detail {
// rename(2) as transactional_replace calls it; tests pass one that fails.
using Rename = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
SyncResult<void> transactional_replace(const std::filesystem::path& table, std::span<const std::uint8_t> table_bytes,
                                       const std::filesystem::path& model,
                                       std::span<const std::uint8_t> scores_bytes, const Rename& rename);
// Called with "fsync", "link", "rename" or "sync directory" right before
// each such step of an install, where a crash could interrupt it; tests stop
// a child process there. Null, the default, does nothing.
using StepHook = void (*)(std::string_view step);
void set_step_hook(StepHook hook) noexcept;
}  // namespace detail

}  // namespace vl_sync_core::latest_lexicon
