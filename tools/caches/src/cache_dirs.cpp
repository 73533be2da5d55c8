/*
 * Puts a freshly built cache folder into a profile and sweeps up folders of earlier runs, all
 * under directory locks the caller holds. Folder names are a fixed prefix plus a process id, and
 * the sweep knows leftovers by that pattern alone. Callers take lock_directories first, keep the
 * returned locks alive, then call remove_leftovers, then replace_cache_dir for each profile. The
 * swap picks among a plain rename, an exchange and an entry-by-entry move, depending on what
 * stands at the target.
 */
#include "cache_dirs.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace vl_deploy_caches {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScratchPrefix = ".velto-deploy-caches.";
constexpr std::string_view kNewPrefix = ".cache.new.";
// What tools before the exchange moved the old cache to.
constexpr std::string_view kOldPrefix = ".cache.old.";

// `prefix` followed by a process id.
bool numbered(std::string_view name, std::string_view prefix) {
  // The bare prefix is refused here because all_of is true for an empty range: ".cache.new." would
  // otherwise pass as numbered.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Collects the names before the caller renames or removes anything, so the walk never runs over a
// changing directory. One that cannot be read gives an empty list, not an error.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Keeps the raw error number, so a caller can compare it with errno values such as ENOENT.
vl_base::IoError error_of(vl_base::IoOp op, const fs::path& path, const std::error_code& ec) {
  return vl_base::IoError{op, path, ec.value()};
}

// Each entry of `fresh` renamed over its namesake in `target`, then what
// `target` holds beyond them removed.
vl_base::IoResult<void> swap_by_entries(const fs::path& fresh, const fs::path& target,
                                        const std::function<void()>& between) {
  std::error_code ec;
  // Listed first: the walk must not see the renames. Directories come
  // before what they hold.
  std::vector<fs::path> entries;
  for (fs::recursive_directory_iterator it(fresh, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().lexically_relative(fresh));
  }
  if (ec) return std::unexpected(error_of(vl_base::IoOp::Read, fresh, ec));
  std::vector<fs::path> dirs = {target};
  for (const fs::path& relative : entries) {
    const fs::path from = fresh / relative;
    const fs::path to = target / relative;
    // Neither status follows links: a link to a folder is moved or replaced as a link, and nothing
    // behind it is touched.
    const bool is_dir = fs::is_directory(fs::symlink_status(from, ec));
    const auto there = fs::symlink_status(to, ec);
    if (is_dir) {
      if (fs::exists(there) && !fs::is_directory(there)) fs::remove(to, ec);
      // `there` still describes the entry before the removal above, so a file that became a folder
      // ("deep") gets its directory here.
      if (!fs::is_directory(there)) fs::create_directory(to, from, ec);
      if (ec) return std::unexpected(error_of(vl_base::IoOp::CreateDirectory, to, ec));
      dirs.push_back(to);
      continue;
    }
    // rename cannot put a file over a directory, so an old folder of that name goes first.
    if (fs::is_directory(there)) fs::remove_all(to, ec);
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(error_of(vl_base::IoOp::Rename, to, ec));
  }
  // The new names are synced before any stale file is deleted.
  for (const fs::path& dir : dirs) (void)vl_base::sync_directory(dir);
  if (between) between();
  const std::set<fs::path> kept(entries.begin(), entries.end());
  std::vector<fs::path> stale;
  for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(target);
    if (kept.contains(relative)) continue;
    stale.push_back(it->path());
    // Only the top of a stale tree is listed: with "gone" on the list, "gone/c" is not visited, as
    // remove_all takes it along.
    it.disable_recursion_pending();
  }
  for (const fs::path& path : stale) fs::remove_all(path, ec);
  fs::remove_all(fresh, ec);
  return {};
}

}  // namespace

std::string scratch_name(pid_t pid) { return std::string(kScratchPrefix) + std::to_string(pid); }

// The digits after the prefix are what numbered() accepts: 42 gives ".cache.new.42".
std::string new_cache_name(pid_t pid) { return std::string(kNewPrefix) + std::to_string(pid); }

vl_base::IoResult<std::vector<vl_base::FileLock>> lock_directories(
    std::vector<fs::path> dirs, const std::function<void(const fs::path&)>& waiting) {
  for (fs::path& dir : dirs) {
    std::error_code ec;
    // Resolved before sorting, so "b/sub/.." and "b" become equal neighbours that unique can
    // merge; a second lock on one directory would make the run wait for itself. A missing
    // directory fails here, before any lock is taken.
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) return std::unexpected(error_of(vl_base::IoOp::Open, dir, ec));
    dir = std::move(canonical);
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::vector<vl_base::FileLock> locks;
  for (const fs::path& dir : dirs) {
    auto lock = vl_base::FileLock::try_acquire_directory(dir);
    if (!lock && lock.error().op == vl_base::IoOp::Lock && lock.error().error_number == EWOULDBLOCK) {
      if (waiting) waiting(dir);
      lock = vl_base::FileLock::acquire_directory(dir);
    }
    // Returning here destroys `locks`, which releases those already taken.
    if (!lock) return std::unexpected(lock.error());
    locks.push_back(std::move(*lock));
  }
  return locks;
}

std::size_t remove_leftovers(const fs::path& scratch_parent, std::span<const fs::path> profiles) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const std::string& name : names_in(scratch_parent)) {
    if (numbered(name, kScratchPrefix) && fs::remove_all(scratch_parent / name, ec) > 0) ++removed;
  }
  for (const fs::path& profile : profiles) {
    const fs::path cache = profile / kCacheDir;
    // A link counts as a cache even when it dangles.
    bool has_cache = fs::exists(fs::symlink_status(cache, ec));
    for (const std::string& name : names_in(profile)) {
      const fs::path path = profile / name;
      // A run of an older tool killed between its two renames left the
      // whole old cache aside: the profile's caches until the new ones are in.
      if (!has_cache && numbered(name, kOldPrefix) && fs::is_directory(fs::symlink_status(path, ec))) {
        fs::rename(path, cache, ec);
        // Once one old folder is back, further ones are removed below. With .cache.old.8 and
        // .cache.new.8 and no cache, the old becomes "cache" and the new is removed, counting one.
        has_cache = !ec;
        if (has_cache) {
          (void)vl_base::sync_directory(profile);
          continue;
        }
      }
      if ((numbered(name, kNewPrefix) || numbered(name, kOldPrefix)) && fs::remove_all(path, ec) > 0) ++removed;
    }
  }
  return removed;
}

vl_base::IoResult<void> replace_cache_dir(const fs::path& profile, const fs::path& fresh, Swap how,
                                          const std::function<void()>& between) {
  const fs::path target = profile / kCacheDir;
  std::error_code ec;
  const auto there = fs::symlink_status(target, ec);
  // Handled before the exchange, which needs both names to exist.
  if (!fs::exists(there)) {
    fs::rename(fresh, target, ec);
    if (ec) return std::unexpected(error_of(vl_base::IoOp::Rename, target, ec));
    if (auto synced = vl_base::sync_directory(profile); !synced) return synced;
    if (between) between();
    return {};
  }
  if (how == Swap::Exchange) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      // Synced before the old folder is deleted; on failure it stays under the name `fresh`.
      if (auto synced = vl_base::sync_directory(profile); !synced) return synced;
      if (between) between();
      // `fresh` now names the old folder.
      fs::remove_all(fresh, ec);
      return {};
    }
    // Anything but a file system without the exchange is a failure.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      return std::unexpected(vl_base::IoError{vl_base::IoOp::Rename, target, errno});
    }
  }
  if (!fs::is_directory(there)) {
    // Not a folder to move files into (a link): removed, then the new one
    // renamed in.
    fs::remove(target, ec);
    // The removal comes first because rename refuses to put a directory over something that is not
    // one.
    if (!ec) fs::rename(fresh, target, ec);
    if (ec) return std::unexpected(error_of(vl_base::IoOp::Rename, target, ec));
    if (between) between();
    return vl_base::sync_directory(profile);
  }
  // Reached with a real folder at the target, either by request or because the exchange is
  // unsupported.
  return swap_by_entries(fresh, target, between);
}

}  // namespace vl_deploy_caches
