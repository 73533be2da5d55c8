#pragma once
// The directories a run of velto-deploy-caches makes beside the deployed
// data, and how a run puts its new "cache" in place of a profile's old one.
// A run holds its directories' locks for as long as it lives, so whatever
// it finds there under those locks is what a killed run left; and the swap
// exchanges the two folders, so a profile that had a "cache" never lacks
// one.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"

namespace vl_deploy_caches {

inline constexpr std::string_view kCacheDir = "cache";

// The scratch profiles of run `pid`, beside the pinyin profile root.
std::string scratch_name(pid_t pid);
// The new cache folder of run `pid` inside a profile root; after the swap
// it holds the old one until that is removed.
std::string new_cache_name(pid_t pid);

// Exclusive locks on the directories themselves (nothing is added to
// them), one per distinct directory, taken in one order so that two runs
// never wait for each other. `waiting` is told a directory another run
// holds, once, before this one waits for it.
vl_base::IoResult<std::vector<vl_base::FileLock>> lock_directories(
    std::vector<std::filesystem::path> dirs, const std::function<void(const std::filesystem::path&)>& waiting);

// What runs killed earlier left: their scratch folders in `scratch_parent`,
// their new and old cache folders in each profile. Only for a caller that
// holds the locks of all these directories: every run holds them while it
// lives, so none of these belongs to a live run. A profile whose "cache" a
// killed run had moved aside (tools before the exchange below) gets it back
// first. Returns how many folders were removed.
std::size_t remove_leftovers(const std::filesystem::path& scratch_parent,
                             std::span<const std::filesystem::path> profiles);

// How the new folder takes the old one's place.
enum class Swap {
  // One atomic exchange of the two folders; where the file system has none,
  // as ByEntries.
  Exchange,
  // Each new file renamed over its old namesake inside the existing folder,
  // then the old files the new folder lacks removed: the folder stays, and
  // each file in it is whole, old or new, at every moment.
  ByEntries,
};

// Puts `fresh` (a folder inside `profile`) in place of `profile`/cache,
// then removes the old one and `fresh`. Where there was no cache yet, a
// rename. `between` runs once the new folder is in place and before the
// old one is removed.
vl_base::IoResult<void> replace_cache_dir(const std::filesystem::path& profile, const std::filesystem::path& fresh,
                                          Swap how = Swap::Exchange, const std::function<void()>& between = {});

}  // namespace vl_deploy_caches
