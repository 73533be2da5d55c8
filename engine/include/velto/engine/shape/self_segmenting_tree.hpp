#pragma once
// The word tree of self-segmenting tables: a character trie of the sentence
// index's words made of Han ideographs alone, through which a typed code
// cut into one part per character is walked. It is kept between sessions in
// a file beside the mixed lexicon's cache file (cache_file): the magic "VLSSW001", the SHA-256 of the payload and one compact record of the
// sentence index's identity, the nodes and the root map. The wide-node lists
// are not stored; they follow from the nodes.
//
// Nothing here fails: every cache problem ends in a silent rebuild, and a
// failed write prints one "[velto] " line while the built tree is used.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/compact_record.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed::self_segmenting_tree {

inline constexpr std::string_view kMagic = "VLSSW001";
inline constexpr std::string_view kFileStem = "shape-self-segmenting-v1";
inline constexpr std::string_view kFileName = "shape-self-segmenting-v1.bin";
static_assert(kFileName.starts_with(kFileStem));

// What a cache file holds.
struct CachedTree {
  index::MappedCacheIdentity identity;
  std::vector<Node> nodes;
  RootMap roots;
};

// The payload of a record; fails past the payload limit.
vl_base::CompactResult<std::vector<std::uint8_t>> encode(const index::MappedCacheIdentity& identity,
                                                         std::span<const Node> nodes, const RootMap& roots);
// The record of a payload (the bytes after the 40-byte header); trailing
// bytes are an error.
vl_base::CompactResult<CachedTree> decode(std::span<const std::uint8_t> payload);

// The tree's file beside the mixed lexicon's cache file at
// `mixed_cache_path`, named as that file is, by its table: "shape-mixed-v1"
// at the start of its name becomes "shape-self-segmenting-v1"; beside a
// file of another name it is kFileName.
std::filesystem::path cache_file(const std::filesystem::path& mixed_cache_path);

class WordTree {
 public:
  // The tree of the sentence index, from the cache file beside
  // `mixed_cache_path` when it is valid for the index, else built (and
  // written there when the index has a cache identity).
  static WordTree load_or_new(std::shared_ptr<const index::Index> sentence,
                              const std::optional<std::filesystem::path>& mixed_cache_path);
  // Takes the nodes and root map over and derives the wide-node lists.
  static WordTree from_nodes(std::shared_ptr<const index::Index> sentence, std::vector<Node> nodes, RootMap roots);
  // Why a decoded file cannot be used for the sentence index, or none.
  static std::optional<std::string_view> refusal(const CachedTree& cached, const index::Index& sentence);

  // Node numbers must be below the node count (else index::InvariantFailure).
  std::size_t child_count(std::uint32_t node) const;
  std::optional<std::uint32_t> child(std::uint32_t node, char32_t c) const;
  // Calls visit(character, child) along the node's chain, greatest
  // character first.
  template <typename Visit>
  void for_each_child(std::uint32_t node, Visit&& visit) const {
    for (std::uint32_t c = at(node).child; c != kNone; c = nodes_[c].sibling) visit(nodes_[c].ch, c);
  }

  const std::vector<Node>& nodes() const noexcept { return nodes_; }
  const RootMap& roots() const noexcept { return roots_; }
  const WideLists& wide() const noexcept { return wide_; }
  const index::Index& index() const noexcept { return *index_; }
  const std::shared_ptr<const index::Index>& index_ptr() const noexcept { return index_; }

 private:
  const Node& at(std::uint32_t node) const;

  std::vector<Node> nodes_;
  std::shared_ptr<const index::Index> index_;
  RootMap roots_;
  WideLists wide_;
};

}  // namespace vl_engine::shape_mixed::self_segmenting_tree
