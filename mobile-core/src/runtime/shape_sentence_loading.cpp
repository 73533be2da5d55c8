#include "runtime/shape_sentence_loading.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include "runtime/cache_retention.hpp"
#include "velto/base/diagnostics.hpp"
#include "velto/base/file_lock.hpp"
#include "velto/engine/shape/sentence_derivation.hpp"
#include "velto/engine/shape/shape_sentence.hpp"

namespace vl_mobile::runtime {

namespace fs = std::filesystem;
using vl_engine::index::Index;
using vl_index_cache::MappedIndex;

namespace {

std::atomic<std::uint64_t> derivations{0};

// How the derived index, a file in the user's cache directory, is read.
constexpr auto kCopied = vl_base::MappedFile::Reading::Copied;

std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> standard_pinyin_index(const RuntimeLayout& layout) {
  auto path = resolve_standard_pinyin_index(layout);
  if (path && is_file(*path)) return *path;
  return std::nullopt;
}

// The index a session reads from the mapped file: exact queries only for a
// self-segmenting table, whose lexicon walks its own word tree.
vl_index_cache::Result<SharedIndex> open_sentence_index(const Index& table, MappedIndex mapped) {
  if (table.self_segmenting_profile) {
    return std::make_shared<const Index>(Index::from_mapped_exact_queries(std::move(mapped)));
  }
  auto index = Index::from_mapped(std::move(mapped));
  if (!index) return std::unexpected(index.error());
  return std::make_shared<const Index>(std::move(*index));
}

// The cached file of the current key, or null when it is missing or its
// layout is unsound. A hit checks the layout only: a record is checked when
// it is first read (a scan building the derived tables reads them all), so
// that reopening pays for neither derivation nor verification. A full index
// reads its derived tables in place from their table cache beside the file,
// written when missing or stale.
SharedIndex open_cached(const Index& table, const fs::path& file) {
  // A copy, so that the file rewritten in place later cannot fault a key.
  auto mapped = MappedIndex::open_deployed(file, kCopied);
  if (!mapped) return nullptr;
  if (table.self_segmenting_profile) {
    return std::make_shared<const Index>(Index::from_mapped_exact_queries(std::move(*mapped)));
  }
  auto index = load_full_deployed_index(file, std::move(*mapped), {file.parent_path(), {}, file.stem().string()}, kCopied);
  return index ? *index : nullptr;
}

// The same file built where the data was deployed, with its table cache
// beside it: used only when both are sound, read with the same checks and
// never written; anything less is derived anew in the own cache.
SharedIndex open_deployed_copy(const Index& table, const fs::path& file) {
  auto mapped = MappedIndex::open_deployed(file, kCopied);
  if (!mapped) return nullptr;
  if (table.self_segmenting_profile) {
    return std::make_shared<const Index>(Index::from_mapped_exact_queries(std::move(*mapped)));
  }
  return open_with_deployed_table_cache(file, std::move(*mapped), file.parent_path(), file.stem().string(), kCopied);
}

void generation_failed(std::string_view why) {
  vl_base::diagnosticf("形码智能整句索引生成失败，开关不生效：{}", why);
}

// The end every key of this derivation has, and a key's table part.
std::string key_ending() {
  return "-p" + std::to_string(kShapeSentenceCodeLength) + "-v" + std::to_string(kShapeSentenceDerivationVersion);
}

bool is_key(std::string_view stem) {
  const std::string ending = key_ending();
  return stem.size() > ending.size() && stem.ends_with(ending) && stem.find('-') < stem.size() - ending.size();
}

std::string_view table_of_key(std::string_view key) { return key.substr(0, key.find('-')); }

}  // namespace

std::string shape_sentence_cache_key(std::string_view fingerprint, const std::optional<IndexRevision>& pinyin) {
  const std::string revision =
      pinyin ? std::to_string(pinyin->len) + "-" + decimal(pinyin->modified_nanos) : std::string("unknown");
  return std::string(fingerprint.substr(0, 16)) + "-" + revision + key_ending();
}

void prune_stale_shape_sentence_cache(const fs::path& dir, const fs::path& keep) {
  const std::string key = keep.stem().string();
  const std::string_view table = table_of_key(key);
  // An index file and the table cache beside it are one table's, named by
  // its key. Another key of this table, a name of no key (of another
  // derivation, or no derived file at all) and a table cache without its
  // index are stale.
  const auto group_of = [&](std::string_view name) -> std::optional<CacheGroup> {
    std::string_view stem;
    if (name.ends_with(".vlx")) {
      stem = name.substr(0, name.size() - 4);
    } else if (name.ends_with(kTableCacheExtension)) {
      stem = name.substr(0, name.size() - kTableCacheExtension.size());
      std::error_code ec;
      if (!fs::is_regular_file(dir / (std::string(stem) + ".vlx"), ec)) return CacheGroup{"", ""};
    } else {
      return std::nullopt;
    }
    if (stem == key) return CacheGroup{"", std::string(stem)};
    if (!is_key(stem) || table_of_key(stem) == table) return CacheGroup{"", ""};
    return CacheGroup{"", std::string(stem)};
  };
  const std::string used[] = {keep.filename().string()};
  keep_recent_tables(dir, group_of, used, [](const fs::path& path, const std::error_code& failed) {
    if (!failed) {
      vl_base::diagnosticf("清掉过期的形码整句索引：{}", display_path(path));
    } else {
      vl_base::diagnosticf("过期索引删不掉（不影响使用）：{} {}", display_path(path), failed.message());
    }
  });
}

SharedIndex load_shape_sentence_index(const RuntimeLayout& own, const RuntimeLayout& pinyin_layout,
                                      const Index& table, std::string_view fingerprint) {
  // 1. The standard pinyin index: the pinyin profile's, else the own one.
  auto pinyin_path = standard_pinyin_index(pinyin_layout);
  if (!pinyin_path) pinyin_path = standard_pinyin_index(own);
  if (!pinyin_path) {
    vl_base::diagnosticf("形码智能整句找不到拼音词库（形码根 {}，拼音根 {}），开关不生效", display_path(own.root),
                         display_path(pinyin_layout.root));
    return nullptr;
  }
  // The key becomes a file name; fingerprints are hexadecimal digests or
  // checked container identities, and anything else is refused here too.
  const std::string key = shape_sentence_cache_key(fingerprint, deployed_index_revision(*pinyin_path));
  if (!is_safe_file_token(fingerprint.substr(0, 16))) {
    generation_failed("码表标识不能用作文件名");
    return nullptr;
  }
  const fs::path dir = own.shape_sentence_cache_dir();
  const fs::path file = dir / (key + ".vlx");
  prune_stale_shape_sentence_cache(dir, file);

  // 2. A cached file of this key: the own one, else the deployed one.
  if (SharedIndex cached = open_cached(table, file)) {
    vl_base::diagnosticf("形码智能整句索引命中缓存：{} 条", cached->row_count());
    return cached;
  }
  const fs::path deployed = own.deployed_shape_sentence_cache_dir() / file.filename();
  if (SharedIndex cached = open_deployed_copy(table, deployed)) {
    vl_base::diagnosticf("形码智能整句索引命中缓存：{} 条", cached->row_count());
    return cached;
  }
  // A damaged file of the current key would block deploying the new one
  // until the key changes.
  std::error_code ignored;
  fs::remove(file, ignored);

  // 3. Derive anew.
  const auto started = std::chrono::steady_clock::now();
  auto mapped_pinyin = MappedIndex::open_deployed(*pinyin_path);
  if (!mapped_pinyin) {
    vl_base::diagnosticf("形码智能整句读不了拼音词库 {}：{}", display_path(*pinyin_path),
                         mapped_pinyin.error().message());
    return nullptr;
  }
  const Index pinyin = Index::from_mapped_exact_queries(std::move(*mapped_pinyin));
  const auto main = vl_engine::shape_sentence::shape_prefix_map(table, kShapeSentenceCodeLength);
  if (main.empty()) {
    vl_base::diagnostic("形码表里取不到单字编码，形码智能整句不生效");
    return nullptr;
  }
  derivations.fetch_add(1, std::memory_order_relaxed);
  auto image = vl_engine::shape_sentence::derive_shape_sentence_vlx(table, pinyin, kShapeSentenceCodeLength,
                                                                   vl_index_cache::digest(key));
  if (!image) {
    generation_failed(image.error().message());
    return nullptr;
  }
  std::optional<MappedIndex> mapped;
  std::string unwritten;  // why the file is not there to read
  std::error_code made;
  fs::create_directories(dir, made);
  if (made) {
    unwritten = vl_base::fill("{}：{}", display_path(dir), made.message());
  } else {
    prune_stale_shape_sentence_cache(dir, file);
    // Written in its turn among the directory's writers, which also removes
    // what writers killed mid-write left there.
    std::optional<vl_base::SharedDirectoryWrite> turn;
    if (auto taken = vl_base::SharedDirectoryWrite::begin(dir)) turn.emplace(std::move(*taken));
    auto deployed = vl_index_cache::deploy_new(file, image->bytes);
    turn.reset();
    if (!deployed) {
      unwritten = deployed.error().message();
    } else if (auto opened = MappedIndex::open_deployed(file, kCopied)) {
      mapped = std::move(*opened);
    } else {
      unwritten = opened.error().message();
    }
  }
  // Without the file this session uses the index from memory; the next open
  // derives it again.
  if (!mapped) {
    vl_base::diagnosticf("形码智能整句索引写不进缓存，本次在内存里使用：{}", unwritten);
    auto held = vl_base::MappedFile::copy_of(image->bytes);
    if (!held) {
      generation_failed(held.error().message());
      return nullptr;
    }
    auto in_memory = MappedIndex::from_memory(std::move(*held));
    if (!in_memory) {
      generation_failed(in_memory.error().message());
      return nullptr;
    }
    mapped = std::move(*in_memory);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
  vl_base::diagnosticf("形码智能整句索引已生成：单字码 {} 个，词条 {} 条，用时 {} 秒", main.size(), image->rows,
                       elapsed);
  auto index = open_sentence_index(table, std::move(*mapped));
  if (!index) {
    generation_failed(index.error().message());
    return nullptr;
  }
  return *index;
}

namespace testing {
std::uint64_t shape_sentence_derivations() noexcept { return derivations.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace vl_mobile::runtime
