#include "runtime/index_loading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "runtime/file_caches.hpp"
#include "runtime/source_table_cache.hpp"
#include "runtime/table_sources.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/config/runtime_config.hpp"
#include "velto/user_data/store.hpp"

namespace vl_mobile::runtime {

namespace fs = std::filesystem;
using vl_engine::index::Index;
using vl_index_cache::MappedIndex;

namespace {

SharedIndex share(Index index) { return std::make_shared<const Index>(std::move(index)); }

// The first eight bytes of a file; none when it cannot be opened or read or
// is shorter.
std::optional<std::array<char, 8>> read_magic(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::array<char, 8> magic{};
  std::size_t have = 0;
  while (have < magic.size()) {
    const ssize_t n = ::read(fd, magic.data() + have, magic.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (have < magic.size()) return std::nullopt;
  return magic;
}

bool is_container(const fs::path& path) {
  auto magic = read_magic(path);
  return magic && std::string_view(magic->data(), magic->size()) == kLingZMagic;
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<std::string, RuntimeError> read_table_file(const fs::path& path) {
  auto bytes = vl_base::read_file(path, kMaxTableFileBytes);
  if (!bytes) return std::unexpected(RuntimeError::table_read(path, bytes.error().message()));
  return std::move(*bytes);
}

std::expected<LoadedIndex, RuntimeError> load_container(const fs::path& path) {
  auto bytes = read_table_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto container = index_from_ling_z(as_bytes(*bytes));
  if (!container) return std::unexpected(RuntimeError::table_format(path, container.error()));
  // The compatibility text comes from the file and names user data.
  if (!is_safe_file_token(container->fingerprint)) {
    return std::unexpected(RuntimeError::table_format(path, "码表的兼容标识不能用作文件名"));
  }
  return LoadedIndex{share(std::move(container->index)), std::move(container->fingerprint), nullptr, {}};
}

std::expected<LoadedIndex, RuntimeError> load_source_table(const fs::path& path) {
  auto bytes = read_table_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto index = index_from_source_table(as_bytes(*bytes));
  if (!index) return std::unexpected(RuntimeError::table_format(path, index.error()));
  return LoadedIndex{share(std::move(*index)), vl_user_data::table_fingerprint(*bytes), nullptr, {}};
}

// The table cache files of the deployed file `path` under `caches`.
TableCacheFiles table_cache_files(const TableCacheDirs& caches, const fs::path& path) {
  if (caches.own.empty() && caches.deployed.empty()) return {};
  return TableCacheFiles{caches.own, caches.deployed, table_cache_name(caches.tables, path)};
}

// The table cache of `files` in the own directory (LoadedIndex::cache_file).
fs::path own_table_cache(const TableCacheFiles& files) {
  return files.own.empty() ? fs::path() : table_cache_path(files.own, files.name);
}

// A pinyin ".vlx" given directly: shared through the deployed-index cache.
std::expected<LoadedIndex, RuntimeError> load_cached_deployed(const fs::path& path, const TableCacheDirs& caches) {
  const TableCacheFiles files = table_cache_files(caches, path);
  const auto revision = deployed_index_revision(path);
  if (revision) {
    if (auto hit = deployed_index_cache().lookup(path, *revision)) {
      return LoadedIndex{std::move(hit->index), std::move(hit->fingerprint), nullptr, own_table_cache(files)};
    }
  }
  auto mapped = MappedIndex::open_deployed(path);
  if (!mapped) return std::unexpected(RuntimeError::index_mapping(path, mapped.error().message()));
  std::string fingerprint = digest_hex(mapped->view().source_digest());
  auto index = load_full_deployed_index(path, std::move(*mapped), files);
  if (!index) return std::unexpected(index.error());
  if (revision) deployed_index_cache().insert(CachedDeployedIndex{*revision, *index, path, fingerprint});
  return LoadedIndex{std::move(*index), std::move(fingerprint), nullptr, own_table_cache(files)};
}

// A shape ".vlx" given directly: fully verified, neither sidecar nor cache.
std::expected<LoadedIndex, RuntimeError> load_verified_deployed(const fs::path& path) {
  auto mapped = MappedIndex::open(path, std::nullopt, std::nullopt);
  if (!mapped) return std::unexpected(RuntimeError::index_mapping(path, mapped.error().message()));
  std::string fingerprint = digest_hex(mapped->view().source_digest());
  auto index = Index::from_mapped(std::move(*mapped));
  if (!index) return std::unexpected(RuntimeError::index_mapping(path, index.error().message()));
  return LoadedIndex{share(std::move(*index)), std::move(fingerprint), nullptr, {}};
}

using TableCacheKey = std::array<std::uint8_t, Index::kTableCacheKeySize>;

// The sidecar's header, or zeros without a readable one.
void read_sidecar_key(const fs::path& sidecar, TableCacheKey& key) {
  const int fd = ::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  std::size_t have = 0;
  while (have < key.size()) {
    const ssize_t n = ::read(fd, key.data() + have, key.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (have < key.size()) key.fill(0);
}

// `mapped` is the deployed index itself, or none to map it here.
SharedIndex open_table_cache(const fs::path& deployed, const fs::path& cache_path, const TableCacheKey& key,
                             std::optional<MappedIndex>& mapped, vl_base::MappedFile::Reading reading) {
  // Its checksum reads every byte before anything else is used; a copy, so
  // that the file rewritten in place later cannot fault a key.
  auto file = vl_base::MappedFile::open(cache_path, vl_base::MappedFile::Reading::Copied);
  if (!file) return nullptr;
  if (!mapped) {
    auto again = MappedIndex::open_deployed(deployed, reading);
    if (!again) return nullptr;
    mapped = std::move(*again);
  }
  auto shared = std::make_shared<const vl_base::MappedFile>(std::move(*file));
  const auto bytes = shared->bytes();
  MappedIndex taken = std::move(*mapped);
  mapped.reset();
  auto index = Index::from_mapped_with_table_cache(std::move(taken), bytes, std::move(shared), key);
  if (!index) {
    vl_base::diagnosticf("索引表缓存失配，重建：{}", index.error());
    return nullptr;
  }
  return share(std::move(*index));
}

// The cache holds nothing of the user's, but it lives beside their data:
// owner-only like it. A failure costs only the next open's speed.
bool write_table_cache(const fs::path& cache_path, const Index& index, const TableCacheKey& key) {
  const auto bytes = index.to_table_cache(key);
  if (!bytes) return false;
  if (auto made = vl_base::create_private_directories(cache_path.parent_path()); !made) {
    vl_base::diagnosticf("索引表缓存写不出（不影响使用）：{}", made.error().reason());
    return false;
  }
  auto written = vl_base::write_shared_file_atomic(
      cache_path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
      vl_base::AtomicWriteOptions{.mode = 0600, .keep_existing_mode = false});
  if (!written) {
    vl_base::diagnosticf("索引表缓存写不出（不影响使用）：{}", written.error().reason());
    return false;
  }
  return true;
}

}  // namespace

std::string digest_hex(const vl_index_cache::Digest& digest) { return vl_base::to_hex(digest); }

fs::path table_cache_path(const fs::path& cache_dir, std::string_view name) {
  return cache_dir / (std::string(name) + std::string(kTableCacheExtension));
}

std::expected<SharedIndex, RuntimeError> load_full_deployed_index(const fs::path& path, MappedIndex given,
                                                                  const TableCacheFiles& files,
                                                                  vl_base::MappedFile::Reading reading) {
  // The deployed index as mapped by the caller, until a step takes it.
  std::optional<MappedIndex> mapped(std::move(given));
  fs::path sidecar_path = path;
  sidecar_path.replace_extension("aux-v1");
  // 1. The table cache, keyed by the sidecar's header (its magic and the
  // SHA-256 of its payload), so that a new sidecar makes it stale; the own
  // one first, then the one built where the data was deployed (read only).
  TableCacheKey key{};
  std::optional<fs::path> cache_path;
  if (!files.own.empty() || !files.deployed.empty()) read_sidecar_key(sidecar_path, key);
  if (!files.own.empty()) {
    cache_path = table_cache_path(files.own, files.name);
    if (auto index = open_table_cache(path, *cache_path, key, mapped, reading)) return index;
  }
  if (!files.deployed.empty()) {
    if (auto index = open_table_cache(path, table_cache_path(files.deployed, files.name), key, mapped, reading)) {
      return index;
    }
  }
  // 2. The sidecar carries the derived tables precomputed; it is only an
  // accelerator, so any trouble with it means computing them.
  SharedIndex index;
  struct stat st {};
  if (::stat(sidecar_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxSidecarBytes) {
    if (auto sidecar = vl_base::MappedFile::open(sidecar_path)) {
      if (auto second = MappedIndex::open_deployed(path, reading)) {
        auto from_sidecar = Index::from_mapped_with_auxiliary_cache(std::move(*second), sidecar->bytes());
        if (from_sidecar) {
          index = share(std::move(*from_sidecar));
        } else {
          vl_base::diagnosticf("完整查询缓存失配，回退完整索引重建：{}", from_sidecar.error());
        }
      }
    }
  }
  if (!index) {
    if (!mapped) {
      auto again = MappedIndex::open_deployed(path, reading);
      if (!again) return std::unexpected(RuntimeError::index_mapping(path, again.error().message()));
      mapped = std::move(*again);
    }
    auto computed = Index::from_mapped(std::move(*mapped));
    if (!computed) return std::unexpected(RuntimeError::index_mapping(path, computed.error().message()));
    index = share(std::move(*computed));
  }
  // 3. The table cache for the next open, then the tables from it, so that
  // this session holds what later ones hold.
  if (cache_path && write_table_cache(*cache_path, *index, key)) {
    std::optional<MappedIndex> none;
    if (auto in_place = open_table_cache(path, *cache_path, key, none, reading)) return in_place;
  }
  return index;
}

SharedIndex open_with_deployed_table_cache(const fs::path& path, MappedIndex mapped, const fs::path& cache_dir,
                                           std::string_view name, vl_base::MappedFile::Reading reading) {
  fs::path sidecar_path = path;
  sidecar_path.replace_extension("aux-v1");
  TableCacheKey key{};
  read_sidecar_key(sidecar_path, key);
  std::optional<MappedIndex> given(std::move(mapped));
  return open_table_cache(path, table_cache_path(cache_dir, name), key, given, reading);
}

std::expected<LoadedIndex, RuntimeError> load_index(const fs::path& table, bool pinyin, const TableCacheDirs& caches) {
  // 1. A deployed file named directly (the extension exactly "vlx").
  if (table.extension() == ".vlx") {
    return pinyin ? load_cached_deployed(table, caches) : load_verified_deployed(table);
  }

  // 2. A Duze Z container, known by its magic.
  if (is_container(table)) return load_container(table);

  // 3. The deployed index beside a source table.
  if (auto deployed = deployed_vlx_path(table)) {
    auto mapped = MappedIndex::open_deployed(*deployed);
    if (mapped) {
      std::string fingerprint = digest_hex(mapped->view().source_digest());
      const TableCacheFiles files = table_cache_files(caches, *deployed);
      auto index = load_full_deployed_index(*deployed, std::move(*mapped), files);
      if (index) return LoadedIndex{std::move(*index), std::move(fingerprint), nullptr, own_table_cache(files)};
      if (pinyin) return std::unexpected(index.error());
    } else if (pinyin) {
      return std::unexpected(RuntimeError::index_mapping(*deployed, mapped.error().message()));
    }
  } else if (pinyin) {
    return std::unexpected(RuntimeError::deployed_index_missing(table));
  }

  // 4. The source table itself (shape only), through its cache file.
  if (!caches.own.empty()) {
    const std::string name = table_cache_name(caches.tables, table);
    auto cached = load_source_table_cached(table, caches.own, name, caches.deployed);
    if (!cached) return std::unexpected(cached.error());
    SharedIndex index = (*cached)->index;
    std::string fingerprint = (*cached)->fingerprint;
    return LoadedIndex{std::move(index), std::move(fingerprint), std::move(*cached),
                       source_table_cache_path(caches.own, name)};
  }
  return load_source_table(table);
}

std::expected<LoadedIndex, RuntimeError> load_exact_index(const fs::path& deployed) {
  auto mapped = MappedIndex::open_deployed(deployed);
  if (!mapped) {
    mapped = MappedIndex::open(deployed, std::nullopt, std::nullopt);
    if (!mapped) return std::unexpected(RuntimeError::index_mapping(deployed, mapped.error().message()));
  }
  std::string fingerprint = digest_hex(mapped->view().source_digest());
  return LoadedIndex{share(Index::from_mapped_exact_queries(std::move(*mapped))), std::move(fingerprint), nullptr,
                     {}};
}

SupplementalIndexes load_supplemental_indexes(const RuntimeLayout& layout,
                                              const vl_config::PinyinLearningConfig& pinyin) {
  SupplementalIndexes out;
  for (const auto& [name, domain] : vl_config::enabled_supplemental_lexicons(pinyin)) {
    auto path = layout.resolve_table(name);
    if (!path) {
      vl_base::diagnosticf("附加词库路径无效 {}: {}", name, path.error().message());
      continue;
    }
    auto loaded = load_index(*path, false);
    if (!loaded) {
      vl_base::diagnosticf("附加词库加载失败 {}: {}", display_path(*path), loaded.error().message());
      continue;
    }
    auto& list = domain == vl_config::SupplementalQueryDomain::StandardPinyin ? out.standard_pinyin : out.ordinary;
    list.push_back(std::move(loaded->index));
  }
  return out;
}

}  // namespace vl_mobile::runtime
