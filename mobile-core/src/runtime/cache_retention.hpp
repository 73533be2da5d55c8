#pragma once
// The derived files a profile's cache directory keeps per table: a source
// table's cache file and a deployed index's table cache (named by the
// table), the mixed lexicon with its codes record and word tree, and the
// shape sentence index with its table cache (named by the table's
// fingerprint). Several tables' files of a kind live side by side, so that
// switching between tables rebuilds nothing; the kind keeps those of the
// kKeptTables tables used last and removes the others, so that the
// directory does not grow with every table ever opened. A use is the
// file's access time, set when an open uses the file (no other check
// reads it).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vl_mobile::runtime {

// How many tables' files of one kind a cache directory keeps.
inline constexpr std::size_t kKeptTables = 4;

// Where a file of a cache directory belongs.
struct CacheGroup {
  std::string kind;   // files of one kind compete for the places
  std::string table;  // the table they were derived for; empty: a name nothing reads any more
  bool operator==(const CacheGroup&) const = default;
};

// The group of a file name, none for a file that is not a per-table cache.
using CacheGroupOf = std::function<std::optional<CacheGroup>(std::string_view name)>;
// Hears of each removal: the path, and the error when it failed.
using CacheRemoval = std::function<void(const std::filesystem::path&, const std::error_code&)>;

// Marks the files of the groups of `used` (names in `dir`, present or not)
// used now; then removes every file of a group without a table, and, kind
// by kind, the files of the tables beyond the kKeptTables used last (the
// groups of `used` first, and counted whether their files are there yet or
// are about to be written).
void keep_recent_tables(const std::filesystem::path& dir, const CacheGroupOf& group_of,
                        std::span<const std::string> used, const CacheRemoval& removed = {});

// The same for the per-table files of a profile's cache directory
// (table_cache_name and shape_mixed_cache_name give their names), after an
// open that used the files `used` there.
void retain_table_caches(const std::filesystem::path& cache_dir, std::span<const std::filesystem::path> used);

// The group of a file of a profile's cache directory, as
// retain_table_caches sorts them.
std::optional<CacheGroup> table_cache_group(std::string_view name);

}  // namespace vl_mobile::runtime
