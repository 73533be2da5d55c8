// The self-segmenting word tree: built from the sentence index's Han words
// with the mixed trie's builder, looked up per node, and kept in its own
// cache file.
#include "velto/engine/shape/self_segmenting_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "velto/base/diagnostics.hpp"
#include "velto/base/io.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/character_scope.hpp"
#include "velto/engine/shape/shape_mixed_cache.hpp"

namespace vl_engine::shape_mixed::self_segmenting_tree {
namespace {

// The file's bytes: magic, the payload's digest, the payload.
std::string file_bytes(std::span<const std::uint8_t> payload) {
  // Magic and digest together must fill exactly cache::kHeaderSize bytes, because read_cache cuts
  // the payload off at that offset.
  const auto digest = vl_base::sha256(payload);
  std::string out;
  out.reserve(cache::kHeaderSize + payload.size());
  out.append(kMagic);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return out;
}

// The record of a whole file, or none when its size, magic, digest or
// payload is wrong.
std::optional<CachedTree> read_cache(const std::filesystem::path& file) {
  struct stat st {};
  // Asking for the size first refuses an oversized file before any of it is read.
  if (::stat(file.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > cache::kFileLimit) return std::nullopt;
  auto bytes = vl_base::read_file(file, cache::kFileLimit);
  // With at least a whole header present, the magic comparison here and the digest comparison
  // below stay inside the bytes read.
  if (!bytes || bytes->size() < cache::kHeaderSize || bytes->size() > cache::kFileLimit ||
      std::memcmp(bytes->data(), kMagic.data(), kMagic.size()) != 0) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  const auto payload = all.subspan(cache::kHeaderSize);
  const auto digest = vl_base::sha256(payload);
  // The digest is compared before decoding, so a payload damaged on disk is dropped without being
  // parsed.
  if (std::memcmp(digest.data(), all.data() + kMagic.size(), digest.size()) != 0) return std::nullopt;
  auto decoded = decode(payload);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

// decode must read identity, nodes and roots back in this same order. The wide child lists are not
// stored, since from_nodes derives them from the nodes.
vl_base::CompactResult<std::vector<std::uint8_t>> encode(const index::MappedCacheIdentity& identity,
                                                         std::span<const Node> nodes, const RootMap& roots) {
  vl_base::CompactWriter w;
  cache::write_identity(w, identity);
  cache::write_nodes(w, nodes);
  cache::write_roots(w, roots);
  return std::move(w).finish();
}

vl_base::CompactResult<CachedTree> decode(std::span<const std::uint8_t> payload) {
  vl_base::CompactReader r(payload);
  CachedTree out;
  auto identity = cache::read_identity(r);
  if (!identity) return std::unexpected(identity.error());
  out.identity = *identity;
  auto nodes = cache::read_nodes(r);
  if (!nodes) return std::unexpected(nodes.error());
  out.nodes = std::move(*nodes);
  auto roots = cache::read_roots(r);
  if (!roots) return std::unexpected(roots.error());
  out.roots = std::move(*roots);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return out;
}

// Puts the tree's file beside the mixed one. What follows the mixed stem is carried over, so mixed
// files with different endings get different tree files; names without that stem all map to
// kFileName and share one file per directory.
std::filesystem::path cache_file(const std::filesystem::path& mixed_cache_path) {
  constexpr std::string_view kMixedStem = shape_mixed::cache_file::kStem;
  const std::string name = mixed_cache_path.filename().string();
  std::filesystem::path out = mixed_cache_path;
  if (name.starts_with(kMixedStem)) {
    out.replace_filename(std::string(kFileStem) + name.substr(kMixedStem.size()));
  } else {
    out.replace_filename(kFileName);
  }
  return out;
}

// Gives the reason a cached tree cannot serve this index, or none when it can. Entries in the
// nodes are row numbers of the sentence index, so the identity must match before the structure is
// checked against its row count.
std::optional<std::string_view> WordTree::refusal(const CachedTree& cached, const index::Index& sentence) {
  const auto identity = sentence.mapped_cache_identity();
  if (!identity || *identity != cached.identity) return "dictionary revision";
  return cache::trie_fault(cached.nodes, cached.roots, sentence.row_count(),
                           [](char32_t c) { return character_scope::is_han(c); });
}

WordTree WordTree::load_or_new(std::shared_ptr<const index::Index> sentence,
                               const std::optional<std::filesystem::path>& mixed_cache_path) {
  const auto identity = sentence->mapped_cache_identity();
  // Trees over owned rows have nothing to tie a file to.
  const bool cached = mixed_cache_path && identity;
  const std::filesystem::path file = cached ? cache_file(*mixed_cache_path) : std::filesystem::path();
  if (cached) {
    // A missing, damaged or refused file is not an error: control falls through to the build
    // below, and the fresh tree is then written to the same path.
    if (auto loaded = read_cache(file); loaded && !refusal(*loaded, *sentence)) {
      return from_nodes(std::move(sentence), std::move(loaded->nodes), std::move(loaded->roots));
    }
  }

  std::vector<WordKey> keys = select_han_words(*sentence);
  sort_word_keys(keys, *sentence);
  Trie trie = build_trie(std::move(keys), *sentence);

  if (cached) {
    // An oversized payload is not written; the next open builds again.
    if (auto payload = encode(*identity, trie.nodes, trie.roots)) {
      // A failed write is only reported; the tree in memory is complete and is returned all the
      // same.
      if (auto written = cache::write_cache(file, file_bytes(*payload)); !written) {
        vl_base::diagnosticf("自分割词树缓存未保存：{}", written.error().message());
      }
    }
  }
  return from_nodes(std::move(sentence), std::move(trie.nodes), std::move(trie.roots));
}

WordTree WordTree::from_nodes(std::shared_ptr<const index::Index> sentence, std::vector<Node> nodes, RootMap roots) {
  WordTree out;
  // Must run before the nodes are moved away on the next line. Loaded and newly built trees both
  // pass through here, so both get their wide lists the same way.
  out.wide_ = wide_lists(nodes);
  out.nodes_ = std::move(nodes);
  out.index_ = std::move(sentence);
  out.roots_ = std::move(roots);
  return out;
}

// Checks node numbers handed in by callers. The sibling loops below index nodes_ directly, so the
// links stored in the nodes must stay inside the array.
const Node& WordTree::at(std::uint32_t node) const {
  if (node >= nodes_.size()) throw index::InvariantFailure("self-segmenting tree node out of range");
  return nodes_[node];
}

// The lexicon's walk compares this count with a part's character set and goes through the smaller
// side: 3 characters against 5 children means 3 lookups with child, 5 against 3 means visiting the
// 3 children.
std::size_t WordTree::child_count(std::uint32_t node) const {
  const Node& n = at(node);
  if (node == 0) return roots_.size();
  if (n.child == kNone) return 0;
  if (auto it = wide_.find(node); it != wide_.end()) return it->second.size();
  std::size_t count = 0;
  for (std::uint32_t c = n.child; c != kNone; c = nodes_[c].sibling) ++count;
  return count;
}

// Looks in one of three places: the root map for node 0, a binary search for nodes with a wide
// list, and the sibling chain for the rest. A miss in a wide list is final, so that list must hold
// every child of its node, ascending by character.
std::optional<std::uint32_t> WordTree::child(std::uint32_t node, char32_t ch) const {
  const Node& n = at(node);
  if (node == 0) {
    auto it = roots_.find(ch);
    if (it == roots_.end()) return std::nullopt;
    return it->second;
  }
  if (n.child == kNone) return std::nullopt;
  if (auto it = wide_.find(node); it != wide_.end()) {
    const ChildList& list = it->second;
    auto found = std::lower_bound(list.begin(), list.end(), ch, [](const auto& e, char32_t c) { return e.first < c; });
    // The search stops at the first character not below ch, which may be a larger one, so equality
    // still has to be tested.
    if (found == list.end() || found->first != ch) return std::nullopt;
    return found->second;
  }
  for (std::uint32_t c = n.child; c != kNone; c = nodes_[c].sibling) {
    if (nodes_[c].ch == ch) return c;
  }
  return std::nullopt;
}

}  // namespace vl_engine::shape_mixed::self_segmenting_tree
