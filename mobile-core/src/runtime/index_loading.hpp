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
};

// Source tables and containers are read whole; none is near this size.
inline constexpr std::uint64_t kMaxTableFileBytes = 512ull << 20;
// An "aux-v1" sidecar: 128 MiB of payload and its 40-byte header.
inline constexpr std::uint64_t kMaxSidecarBytes = (128ull << 20) + 40;

// `pinyin`: the table serves a pinyin session (needs a deployed index).
// `cache_dir` (may be null): where the full index of a deployed file keeps
// its derived tables as a file; `deployed_cache_dir` (may be null): where
// the same file built with the data is read from when the own one is
// missing or refused (see load_full_deployed_index). A source table keeps
// its cache file in `cache_dir` (the caller stores it once it is complete).
std::expected<LoadedIndex, RuntimeError> load_index(const std::filesystem::path& table, bool pinyin,
                                                    const std::filesystem::path* cache_dir = nullptr,
                                                    const std::filesystem::path* deployed_cache_dir = nullptr);

// The light index that answers exact-code queries and reverse lookups only.
std::expected<LoadedIndex, RuntimeError> load_exact_index(const std::filesystem::path& deployed);

// The full index of a deployed file. With a `cache_dir`, its derived tables
// are read from the table cache there when that is sound and made
// for this file and its sidecar; otherwise they come from the "aux-v1"
// sidecar beside it when that matches (a mismatch prints one "[velto] "
// line), else are computed over `mapped`, and the table cache is written
// (atomically) for the next open. Fails only when a record of a
// layout-checked file does not decode. `reading`: how the deployed file is
// opened again when it must be (the same as `mapped` was). A sound table
// cache in `deployed_cache_dir`, built where the data was deployed, is
// used after the own one and before the sidecar; it is never written.
std::expected<SharedIndex, RuntimeError> load_full_deployed_index(
    const std::filesystem::path& path, vl_index_cache::MappedIndex mapped, const std::filesystem::path* cache_dir = nullptr,
    vl_base::MappedFile::Reading reading = vl_base::MappedFile::Reading::AsNeeded,
    const std::filesystem::path* deployed_cache_dir = nullptr);

// The full index of a deployed file with its derived tables from the table
// cache in `cache_dir` only: null when that cache is missing or refused.
// Reads, computes and writes nothing else.
SharedIndex open_with_deployed_table_cache(const std::filesystem::path& path, vl_index_cache::MappedIndex mapped,
                                           const std::filesystem::path& cache_dir,
                                           vl_base::MappedFile::Reading reading);

// The table cache of a deployed file inside a cache directory.
std::filesystem::path table_cache_path(const std::filesystem::path& cache_dir, const std::filesystem::path& deployed);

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
