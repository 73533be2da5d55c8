/*
 * Stamps files with a revision and keeps recently loaded objects for reuse. A loader takes the
 * revision before it reads the file, looks it up, and on a miss inserts the result under that same
 * revision; a file replaced during the load then has a different stamp at the next open and is
 * loaded again.
 */
#include "runtime/file_caches.hpp"

#include <sys/stat.h>


namespace vl_mobile::runtime {

std::optional<IndexRevision> deployed_index_revision(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Times before the epoch (negative seconds) have no revision.
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0) return std::nullopt;
  IndexRevision revision;
  // Widened before multiplying, so that large second counts cannot overflow; 2 s and 5 ns give
  // 2000000005.
  revision.modified_nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                            static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  revision.len = static_cast<std::uint64_t>(st.st_size);
  return revision;
}

std::optional<CachedDeployedIndex> DeployedIndexCache::lookup(const std::filesystem::path& path,
                                                              const IndexRevision& revision) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->path == path && it->revision == revision) {
      // Moves the hit to the back: [A, B] with a hit on A becomes [B, A], leaving B next to be
      // evicted.
      std::rotate(it, it + 1, entries_.end());
      return entries_.back();
    }
  }
  return std::nullopt;
}

void DeployedIndexCache::insert(CachedDeployedIndex entry) {
  std::lock_guard lock(mutex_);
  // Matches by path alone, so an entry of an older revision, which lookup leaves in place, goes
  // here.
  std::erase_if(entries_, [&](const CachedDeployedIndex& e) { return e.path == entry.path; });
  try {
    entries_.push_back(std::move(entry));
  } catch (...) {
    // Failing to store costs only a reload later, so the error is not passed on.
    return;
  }
  while (entries_.size() > kFileCacheEntries) entries_.erase(entries_.begin());
}

std::size_t DeployedIndexCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

FileObjectCache<vl_engine::grammar::Grammar>& grammar_memory_cache() {
  static auto* cache = new FileObjectCache<vl_engine::grammar::Grammar>();
  return *cache;
}

FileObjectCache<vl_engine::neural_reranker::NeuralReranker>& neural_memory_cache() {
  static auto* cache = new FileObjectCache<vl_engine::neural_reranker::NeuralReranker>();
  return *cache;
}

DeployedIndexCache& deployed_index_cache() {
  static auto* cache = new DeployedIndexCache();
  return *cache;
}

}  // namespace vl_mobile::runtime
