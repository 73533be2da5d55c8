#pragma once
// The cache file of the mixed shape lexicon, "shape-mixed-v1.bin": the magic
// "VLSMX004", the SHA-256 of the payload, and the payload: one compact record
// of the sentence index's identity, the trie's nodes and the five tables it
// was built with. Links are written plus one, so that "none" takes one byte.
// Maps go in their own iteration order; readers compare them by content.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/compact_record.hpp"
#include "velto/base/io.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed::cache {

inline constexpr std::string_view kMagic = "VLSMX004";
inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kPayloadLimit = 0x8000000;
inline constexpr std::uint64_t kFileLimit = kPayloadLimit + kHeaderSize;

// What a file holds, borrowed from a lexicon for writing.
struct CacheRef {
  index::MappedCacheIdentity identity;
  const std::vector<Node>& nodes;
  const RootMap& roots;
  const WideLists& wide;
  const FullCodes& full;
  const CodeTokens& tokens;
  const PartialLists& partial;
};

// What a file holds, decoded.
struct CacheData {
  index::MappedCacheIdentity identity;
  std::vector<Node> nodes;
  RootMap roots;
  WideLists wide;
  FullCodes full;
  CodeTokens tokens;
  PartialLists partial;
};

// The payload of a record, or the encoding's error when it would exceed the
// limit.
vl_base::CompactResult<std::vector<std::uint8_t>> encode(const CacheRef& data);

// The record in bytes 40 onward of a whole file (the caller has checked the
// length, magic and digest); the error is the encoding's message.
std::expected<CacheData, std::string> decode(std::span<const std::uint8_t> file);

// Replaces the file at `path` (creating its directory) through an exclusive
// temporary ".shape-mixed-{pid}-{seq}.tmp" beside it and a rename. Nothing
// is flushed: a damaged file fails its digest and is rebuilt. On failure no
// temporary file is left.
vl_base::IoResult<void> write_cache(const std::filesystem::path& path, std::string_view bytes);

namespace testing {
// The counter value the next write_cache call takes.
std::uint64_t next_write_sequence() noexcept;
}  // namespace testing

}  // namespace vl_engine::shape_mixed::cache
