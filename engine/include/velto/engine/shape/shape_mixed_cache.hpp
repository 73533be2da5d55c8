#pragma once
// Record pieces of the word-tree cache files: the sentence index's identity,
// the node array (links plus one, so that "none" takes one byte) and the
// root map in a compact record behind a magic and the SHA-256 of the
// payload; the structural check of a node array read back; the writer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/base/compact_record.hpp"
#include "velto/base/io.hpp"
#include "velto/engine/shape/shape_mixed.hpp"

namespace vl_engine::shape_mixed::cache {

inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kPayloadLimit = 0x8000000;
inline constexpr std::uint64_t kFileLimit = kPayloadLimit + kHeaderSize;

// The sentence index's identity, the node array (links plus one) and the
// root map.
void write_identity(vl_base::CompactWriter& w, const index::MappedCacheIdentity& identity);
void write_nodes(vl_base::CompactWriter& w, std::span<const Node> nodes);
void write_roots(vl_base::CompactWriter& w, const RootMap& roots);
vl_base::CompactResult<index::MappedCacheIdentity> read_identity(vl_base::CompactReader& r);
vl_base::CompactResult<std::vector<Node>> read_nodes(vl_base::CompactReader& r);
vl_base::CompactResult<RootMap> read_roots(vl_base::CompactReader& r);

// Why a node array read from a file cannot serve as a trie over a sentence
// index of `rows` rows, or none: node 0 must be a bare root ("root"); links
// point forward to children and back to older siblings, so they form no
// cycle, and entries and characters stay inside the index and the allowed
// characters ("node bounds or cycle"); every node is reached once ("shared
// node", "unreachable node"). Later queries rely on every one of these.
template <typename Allowed>
std::optional<std::string_view> trie_links_fault(std::span<const Node> nodes, std::uint64_t rows, Allowed&& allowed) {
  if (nodes.empty() || nodes[0].ch != 0 || nodes[0].sibling != kNone || nodes[0].entry != kNone) return "root";
  const std::size_t count = nodes.size();
  bool bounded = nodes[0].child == kNone || (nodes[0].child >= 1 && nodes[0].child < count);
  for (std::uint32_t i = 1; i < count && bounded; ++i) {
    const Node& n = nodes[i];
    bounded = (n.entry == kNone || n.entry < rows) && allowed(n.ch) &&
              (n.child == kNone || (n.child > i && n.child < count)) &&
              (n.sibling == kNone || (n.sibling >= 1 && n.sibling < i));
  }
  if (!bounded) return "node bounds or cycle";
  // The walk goes down child links and keeps only the siblings it passes
  // for later; the order of a walk changes neither fault (a node reached
  // twice, or one never reached), and a trie of a few hundred thousand
  // nodes is walked at every open.
  std::vector<std::uint8_t> seen(count, 0);
  std::vector<std::uint32_t> later;
  std::size_t reached = 0;
  for (std::uint32_t n = 0;;) {
    if (seen[n] != 0) return "shared node";
    seen[n] = 1;
    ++reached;
    const Node& node = nodes[n];
    if (node.sibling != kNone) later.push_back(node.sibling);
    if (node.child != kNone) {
      n = node.child;
    } else if (!later.empty()) {
      n = later.back();
      later.pop_back();
    } else {
      break;
    }
  }
  if (reached != count) return "unreachable node";
  return std::nullopt;
}

// The same, and the root map lists the root's children ("root directory").
template <typename Allowed>
std::optional<std::string_view> trie_fault(std::span<const Node> nodes, const RootMap& roots, std::uint64_t rows,
                                           Allowed&& allowed) {
  if (auto fault = trie_links_fault(nodes, rows, allowed)) return fault;
  std::size_t listed = 0;
  for (std::uint32_t c = nodes[0].child; c != kNone; c = nodes[c].sibling, ++listed) {
    auto it = roots.find(nodes[c].ch);
    if (it == roots.end() || it->second != c) return "root directory";
  }
  if (listed != roots.size()) return "root directory";
  return std::nullopt;
}

// ---- the record of a cache's full codes -----------------------------------------
// A mixed lexicon cache tied to a table by its identity still has to hold
// the codes that table and sentence index give now. Computing them takes a
// pass over both indexes; their digest, taken once when they were computed,
// is kept in a small record beside the cache (see codes_record_path) and
// compared with the digest of the codes the cache holds.

// The digest of the characters and full codes `flat` gives: every numbered
// character in scalar order with its codes in their order.
vl_index_cache::Digest full_codes_digest(const FlatLookups& flat);

// The SHA-256 of the arrays that give each character its codes, as they lie
// in a cache file: character number pages and slots, code bounds, code
// references, code text, in this order. Two files with this digest give
// every character the same codes, so a file with the digest of one found
// to hold the right codes holds them too. Cheaper than full_codes_digest:
// the bytes are hashed as they lie.
vl_index_cache::Digest stored_codes_digest(std::span<const std::span<const std::uint8_t>, 5> arrays);
// The same of `flat`'s arrays.
vl_index_cache::Digest stored_codes_digest(const FlatLookups& flat);

struct CodesRecord {
  index::MappedCacheIdentity sentence;
  index::MappedCacheIdentity table;
  vl_index_cache::Digest codes{};
  // The stored_codes_digest of the cache file last found to hold these
  // codes: a file with this digest is not compared again.
  vl_index_cache::Digest file_codes{};
  bool operator==(const CodesRecord&) const = default;
};

// The record's bytes ("VLSMXD03", 232 bytes in all), and the record they
// hold when they are exactly one sound record; none otherwise (a record of
// an older form among them: its file is then compared, and the record
// written anew).
std::string codes_record_bytes(const CodesRecord& record);
std::optional<CodesRecord> read_codes_record(std::span<const std::uint8_t> bytes);
// The record beside the cache file: its name with the extension ".codes".
std::filesystem::path codes_record_path(const std::filesystem::path& cache_path);

// Replaces the file at `path` through vl_base::write_file_atomic, owner-only
// (0600) whatever mode an older file had, creating its missing directories
// owner-only. A path without a directory part or a file name is EINVAL.
vl_base::IoResult<void> write_cache(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vl_engine::shape_mixed::cache
