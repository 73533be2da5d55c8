#pragma once
// The shape sentence index of a shape session: derived from the shape table
// and the standard pinyin index once, kept as a deployed index file in the
// profile's cache (named after the table and the pinyin index's revision,
// beside those of the few tables used last), and mapped again by later
// sessions. Never fails an open: every problem is
// one "[velto] " line and no index, which only turns whole sentences off.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/file_caches.hpp"
#include "runtime/index_loading.hpp"
#include "runtime/layout.hpp"

namespace vl_mobile::runtime {

// Letters per character of the derived codes, and the derivation's version;
// both are part of the cache key.
inline constexpr std::uint64_t kShapeSentenceCodeLength = 2;
inline constexpr int kShapeSentenceDerivationVersion = 5;

// "{first 16 bytes of the fingerprint}-{length}-{mtime ns}-p2-v5", with
// "unknown" in place of length and time when the revision is unknown.
std::string shape_sentence_cache_key(std::string_view fingerprint, const std::optional<IndexRevision>& pinyin);

// The sentence index for the table, or null. `pinyin_layout` is where the
// standard pinyin index is looked for first, then `own`; the cache lives
// under `own`'s write root.
SharedIndex load_shape_sentence_index(const RuntimeLayout& own, const RuntimeLayout& pinyin_layout,
                                      const vl_engine::index::Index& table, std::string_view fingerprint);

// Keeps `keep` (an index file, its table cache beside it) and the files of
// the other tables used last (cache_retention.hpp); deletes the entries of
// `dir` with the extension exactly "vlx" of another key of `keep`'s table
// or of no key of this derivation, the table caches without their index,
// and the files of tables used longer ago. Each deletion is one line.
void prune_stale_shape_sentence_cache(const std::filesystem::path& dir, const std::filesystem::path& keep);

namespace testing {
// How many derivations this process has started.
std::uint64_t shape_sentence_derivations() noexcept;
}  // namespace testing

}  // namespace vl_mobile::runtime
