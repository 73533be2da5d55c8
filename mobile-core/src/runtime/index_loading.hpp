#pragma once
// Turning a table path into a shared, immutable Index and the fingerprint
// that names the table's user data. Deployed index files (".vlx") are
// memory-mapped; a pinyin session needs one (directly, by redirect or by
// stem) and shares it through the deployed-index cache; shape tables may
// also come as Duze Z containers or source tables.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/layout.hpp"
#include "runtime/runtime_error.hpp"
#include "velto/config/records.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/index_cache/vlx.hpp"

namespace vl_mobile::runtime {

using SharedIndex = std::shared_ptr<const vl_engine::index::Index>;

class SourceTableCache;

struct LoadedIndex {
  SharedIndex index;
  std::string fingerprint;
  // A source table's cache file, read or to be written (see
  // source_table_cache.hpp); null for other tables and without a cache
  // directory.
  std::shared_ptr<SourceTableCache> source_cache;
  // The file of the own cache directory this table's derived data is kept
  // in, whether or not it is there; empty when it has none.
  std::filesystem::path cache_file;
};

// Where load_index keeps a table's derived files: the profile's own cache
// directory (empty: nothing is kept), the one built where the data was
// deployed (empty: none; read only), and the directory table names are
// relative to, which names the files (table_cache_name).
struct TableCacheDirs {
  std::filesystem::path own;
  std::filesystem::path deployed;
  std::filesystem::path tables;
};

// The derived tables of one deployed file: their file's name (without its
// extension) in the own and the deployed directory (either empty: none).
struct TableCacheFiles {
  std::filesystem::path own;
  std::filesystem::path deployed;
  std::string name;
};

// Source tables and containers are read whole; none is near this size.
inline constexpr std::uint64_t kMaxTableFileBytes = 512ull << 20;
// An "aux-v1" sidecar: 128 MiB of payload and its 40-byte header.
inline constexpr std::uint64_t kMaxSidecarBytes = (128ull << 20) + 40;

// `pinyin`: the table serves a pinyin session (needs a deployed index).
// `caches`: where the full index of a deployed file keeps its derived
// tables as a file, and where the same file built with the data is read
// from when the own one is missing or refused (see
// load_full_deployed_index). A source table keeps its cache file there too
// (the caller stores it once it is complete).
std::expected<LoadedIndex, RuntimeError> load_index(const std::filesystem::path& table, bool pinyin,
                                                    const TableCacheDirs& caches = {});

// The light index that answers exact-code queries and reverse lookups only.
std::expected<LoadedIndex, RuntimeError> load_exact_index(const std::filesystem::path& deployed);

// The full index of a deployed file. With an own directory in `files`, its
// derived tables are read from the table cache there when that is sound and
// made for this file and its sidecar; otherwise they come from the "aux-v1"
// sidecar beside it when that matches (a mismatch prints one "[velto] "
// line), else are computed over `mapped`, and the table cache is written
// (atomically) for the next open. Fails only when a record of a
// layout-checked file does not decode. `reading`: how the deployed file is
// opened again when it must be (the same as `mapped` was). A sound table
// cache in the deployed directory of `files`, built where the data was
// deployed, is used after the own one and before the sidecar; it is never
// written.
std::expected<SharedIndex, RuntimeError> load_full_deployed_index(
    const std::filesystem::path& path, vl_index_cache::MappedIndex mapped, const TableCacheFiles& files = {},
    vl_base::MappedFile::Reading reading = vl_base::MappedFile::Reading::AsNeeded);

// The full index of a deployed file with its derived tables from the table
// cache `name` in `cache_dir` only: null when that cache is missing or
// refused. Reads, computes and writes nothing else.
SharedIndex open_with_deployed_table_cache(const std::filesystem::path& path, vl_index_cache::MappedIndex mapped,
                                           const std::filesystem::path& cache_dir, std::string_view name,
                                           vl_base::MappedFile::Reading reading);

// The table cache named `name` inside a cache directory.
inline constexpr std::string_view kTableCacheExtension = ".tables-v1";
std::filesystem::path table_cache_path(const std::filesystem::path& cache_dir, std::string_view name);

struct SupplementalIndexes {
  std::vector<SharedIndex> ordinary;
  std::vector<SharedIndex> standard_pinyin;
};

// The enabled supplemental lexicons in configured order; a bad or missing
// one is skipped with a "[velto] " line.
SupplementalIndexes load_supplemental_indexes(const RuntimeLayout& layout,
                                              const vl_config::PinyinLearningConfig& pinyin);

// 64 lower-case hexadecimal digits.
std::string digest_hex(const vl_index_cache::Digest& digest);

}  // namespace vl_mobile::runtime
