#pragma once
// Process-wide caches of loaded files: grammars, rerankers and deployed
// indexes, shared between sessions as long as the file on disk is the one
// that was loaded. Each cache keys its entries by the path exactly as the
// caller passes it (compared component by component, nothing canonicalised)
// and the file's revision, keeps at most two, the most recently used, and
// has its own mutex, held only for the list operation: no file is read
// under a lock and no code holds two cache locks.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velto/engine/grammar.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/neural_reranker.hpp"

namespace vl_mobile::runtime {

// A file's modification time in nanoseconds since the epoch and its length.
struct IndexRevision {
  unsigned __int128 modified_nanos = 0;
  std::uint64_t len = 0;
  bool operator==(const IndexRevision&) const = default;
};

// From the file's metadata, symbolic links followed. None when the metadata
// cannot be read or the time lies before the epoch: such a file is loaded
// every time and never cached.
std::optional<IndexRevision> deployed_index_revision(const std::filesystem::path& path);

inline constexpr std::size_t kFileCacheEntries = 2;

template <typename T>
class FileObjectCache {
 public:
  // The object loaded from this path at this revision. Entries of the same
  // path at another revision are stale and dropped.
  std::shared_ptr<const T> get(const std::filesystem::path& path, const std::optional<IndexRevision>& revision) {
    if (!revision) return nullptr;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path && e.revision != *revision; });
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path) {
        std::rotate(it, it + 1, entries_.end());
        return entries_.back().object;
      }
    }
    return nullptr;
  }

  // Replaces any entry of the path; the least recently used beyond two leave.
  void put(const std::filesystem::path& path, const std::optional<IndexRevision>& revision,
           std::shared_ptr<const T> object) {
    if (!revision || !object) return;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    try {
      entries_.push_back(Entry{path, *revision, std::move(object)});
    } catch (...) {
      return;  // nothing stored; the caller keeps its object
    }
    while (entries_.size() > kFileCacheEntries) entries_.erase(entries_.begin());
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::filesystem::path path;
    IndexRevision revision;
    std::shared_ptr<const T> object;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // least recently used first
};

template <typename T>
std::shared_ptr<const T> cached_file_object(FileObjectCache<T>& cache, const std::filesystem::path& path,
                                            const std::optional<IndexRevision>& revision) {
  return cache.get(path, revision);
}

template <typename T>
void cache_file_object(FileObjectCache<T>& cache, const std::filesystem::path& path,
                       const std::optional<IndexRevision>& revision, std::shared_ptr<const T> object) {
  cache.put(path, revision, std::move(object));
}

// A deployed index with the table fingerprint it was loaded with.
struct CachedDeployedIndex {
  IndexRevision revision;
  std::shared_ptr<const vl_engine::index::Index> index;
  std::filesystem::path path;
  std::string fingerprint;
};

class DeployedIndexCache {
 public:
  // Unlike FileObjectCache::get, a lookup drops no stale entry.
  std::optional<CachedDeployedIndex> lookup(const std::filesystem::path& path, const IndexRevision& revision);
  void insert(CachedDeployedIndex entry);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::vector<CachedDeployedIndex> entries_;  // least recently used first
};

// The process-wide instances, created empty on first use and never
// destroyed, so that no exit-time destructor races a late user.
FileObjectCache<vl_engine::grammar::Grammar>& grammar_memory_cache();
FileObjectCache<vl_engine::neural_reranker::NeuralReranker>& neural_memory_cache();
DeployedIndexCache& deployed_index_cache();

}  // namespace vl_mobile::runtime
