/*
 * Decides which derived files in a cache directory stay and deletes the others. A file's name
 * alone gives its kind and table; the directory is then listed once, the access times of a table's
 * files are merged into one last use, and each kind's tables are ranked by it. Removal starts only
 * after the ranking is complete. The ranking takes its naming rule as a parameter, and
 * retain_table_caches runs it with the rule for a profile's directory.
 */
#include "runtime/cache_retention.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/index_loading.hpp"
#include "runtime/layout.hpp"
#include "runtime/source_table_cache.hpp"
#include "velto/engine/shape/self_segmenting_tree.hpp"

namespace vl_mobile::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMixedStem = vl_engine::shape_mixed::cache_file::kStem;
// Shared by every file named by fingerprint, whichever stem it has, so that one table's lexicon,
// codes record and word tree take one place and stay or go together.
constexpr std::string_view kMixedKind = kMixedStem;

bool is_hex(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<stem>-<16 hexadecimal digits><extension>" (table_cache_name): the table
// is the name without its extension. Earlier versions named the file by
// the stem alone, which tables of one stem shared.
std::optional<CacheGroup> named_by_table(std::string_view name, std::string_view extension) {
  if (!name.ends_with(extension) || name.size() == extension.size()) return std::nullopt;
  const std::string_view table = name.substr(0, name.size() - extension.size());
  // 17 is the dash plus the 16 digits, and the strict comparison demands a stem before them. In
  // "abc-0123456789abcdef", 20 characters long, the dash is looked for at position 3. Uppercase
  // digits do not count, and a name that fails gets an empty table, which marks the file for
  // removal.
  const bool current = table.size() > 17 && table[table.size() - 17] == '-' && is_hex(table.substr(table.size() - 16));
  return CacheGroup{std::string(extension), current ? std::string(table) : std::string()};
}

// "<stem>-<table><extension>" of the mixed lexicon's files (its codes record
// and word tree among them); "<stem><extension>" is the name earlier
// versions shared among tables.
std::optional<CacheGroup> named_by_fingerprint(std::string_view name, std::string_view stem,
                                               std::string_view extension) {
  // The length test keeps stem and extension from overlapping in a short name, which would make
  // the unsigned length of the middle part below wrap around.
  if (!name.starts_with(stem) || !name.ends_with(extension) || name.size() < stem.size() + extension.size()) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - extension.size());
  if (rest.empty()) return CacheGroup{std::string(kMixedKind), std::string()};
  // A bare dash, or a stem that runs on into other characters, belongs to some other file: it gets
  // no group and is left alone.
  if (rest.size() == 1 || rest.front() != '-') return std::nullopt;
  return CacheGroup{std::string(kMixedKind), std::string(rest.substr(1))};
}

struct Member {
  fs::path path;
  CacheGroup group;
  // Stays zero when the file's status cannot be read, which ranks it as the oldest.
  struct timespec used {};
};

bool earlier(const struct timespec& a, const struct timespec& b) noexcept {
  return std::tie(a.tv_sec, a.tv_nsec) < std::tie(b.tv_sec, b.tv_nsec);
}

// The access time only: what the file holds, and its modification time,
// stay as they are.
void mark_used(const fs::path& file) noexcept {
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

std::optional<CacheGroup> table_cache_group(std::string_view name) {
  namespace tree = vl_engine::shape_mixed::self_segmenting_tree;
  if (name.starts_with('.')) return std::nullopt;  // a writer's temporary
  if (auto g = named_by_table(name, kSourceTableCacheExtension)) return g;
  if (auto g = named_by_table(name, kTableCacheExtension)) return g;
  if (auto g = named_by_fingerprint(name, kMixedStem, ".bin")) return g;
  if (auto g = named_by_fingerprint(name, kMixedStem, ".codes")) return g;
  return named_by_fingerprint(name, tree::kFileStem, ".bin");
}

void keep_recent_tables(const fs::path& dir, const CacheGroupOf& group_of, std::span<const std::string> used,
                        const CacheRemoval& removed) {
  std::vector<CacheGroup> in_use;
  for (const std::string& name : used) {
    // A used name without a table is not carried over, so being in use does not protect such a
    // file.
    if (auto g = group_of(name); g && !g->table.empty()) in_use.push_back(std::move(*g));
  }
  std::vector<Member> members;
  std::error_code ec;
  // The error code forms do not throw: a directory that cannot be opened gives no members, and an
  // error midway ends the listing with those found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto group = group_of(it->path().filename().native());
    if (!group) continue;
    Member m{it->path(), std::move(*group)};
    if (std::find(in_use.begin(), in_use.end(), m.group) != in_use.end()) {
      mark_used(m.path);
      // The largest time ranks ahead of any real one, so the order does not depend on whether the
      // access time could be set.
      m.used = {std::numeric_limits<decltype(m.used.tv_sec)>::max(), 0};
    } else if (struct stat st {}; ::lstat(m.path.c_str(), &st) == 0) {
      // lstat reads a symbolic link's own time, not its target's.
      m.used = st.st_atim;
    }
    members.push_back(std::move(m));
  }
  // Each kind's tables by their last use, the latest first (ties by name);
  // the tables in use first, their files written yet or not.
  std::map<std::string, std::map<std::string, struct timespec>> last_use;
  // Seeding the tables in use reserves their places early: with one whose files are not written
  // yet and four older ones, only three of the older ones stay.
  for (const CacheGroup& g : in_use) last_use[g.kind][g.table] = {std::numeric_limits<decltype(timespec::tv_sec)>::max(), 0};
  for (const Member& m : members) {
    if (m.group.table.empty()) continue;
    struct timespec& at = last_use[m.group.kind][m.group.table];
    // A table counts as used when its latest file was: access times of 100 and 300 seconds give
    // 300. A new map entry starts at zero, so any later time replaces it.
    if (earlier(at, m.used)) at = m.used;
  }
  std::map<std::string, std::vector<std::string>> kept;
  for (const auto& [kind, tables] : last_use) {
    std::vector<std::pair<struct timespec, std::string>> order;
    for (const auto& [table, at] : tables) order.emplace_back(at, table);
    // The arguments are swapped to put the latest first; the map hands tables over in name order,
    // which the stable sort keeps for equal times.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return earlier(b.first, a.first); });
    if (order.size() > kKeptTables) order.resize(kKeptTables);
    for (auto& entry : order) kept[kind].push_back(std::move(entry.second));
  }
  for (const Member& m : members) {
    const std::vector<std::string>& tables = kept[m.group.kind];
    if (!m.group.table.empty() && std::find(tables.begin(), tables.end(), m.group.table) != tables.end()) continue;
    std::error_code failed;
    const bool gone = fs::remove(m.path, failed);
    // A file that had already vanished gives neither a removal nor an error, so it is not
    // reported.
    if (removed && (gone || failed)) removed(m.path, failed);
  }
}

void retain_table_caches(const fs::path& cache_dir, std::span<const fs::path> used) {
  std::vector<std::string> names;
  for (const fs::path& file : used) {
    // Only files directly in this directory count; the paths are compared as written, so another
    // spelling of the same directory does not match. Loads without a cache file leave an empty
    // path, which is skipped.
    if (!file.empty() && file.parent_path() == cache_dir) names.push_back(file.filename().string());
  }
  keep_recent_tables(cache_dir, table_cache_group, names);
}

}  // namespace vl_mobile::runtime
