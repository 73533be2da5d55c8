// The word-tree cache files' shared record pieces and their writer.
#include "velto/engine/shape/shape_mixed_cache.hpp"

#include <algorithm>
#include <cerrno>

#include "velto/base/file_lock.hpp"

namespace vl_engine::shape_mixed::cache {
namespace {

using vl_base::CompactReader;
using vl_base::CompactWriter;

// none (all bits set) is stored as 0, node or row k as k + 1.
constexpr std::uint32_t stored_link(std::uint32_t link) noexcept { return link + 1; }
constexpr std::uint32_t read_link(std::uint32_t stored) noexcept { return stored - 1; }

// Buckets to reserve for a map of `count` entries: no more than the bytes
// left could hold (two per entry at least) and never more than 2^17, so a
// forged count costs nothing while real tables skip their rehashing.
std::size_t map_reserve(std::uint64_t count, const CompactReader& r) noexcept {
  return static_cast<std::size_t>(std::min<std::uint64_t>({count, r.remaining() / 2, std::uint64_t{1} << 17}));
}

// Propagates a reader error out of the decoder.
#define VL_TRY(var, expr)                                      \
  auto var##_result = (expr);                                  \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = *var##_result

vl_base::CompactResult<vl_index_cache::Digest> read_digest(CompactReader& r) {
  auto raw = r.raw(32);
  if (!raw) return std::unexpected(raw.error());
  vl_index_cache::Digest d;
  std::copy(raw->begin(), raw->end(), d.begin());
  return d;
}

}  // namespace

void write_identity(CompactWriter& w, const index::MappedCacheIdentity& identity) {
  w.raw(identity.source);
  w.present(identity.model.has_value());
  if (identity.model) w.raw(*identity.model);
  w.varint(identity.rows);
}

void write_nodes(CompactWriter& w, std::span<const Node> nodes) {
  w.varint(nodes.size());
  for (const Node& n : nodes) {
    w.character(n.ch);
    w.varint(stored_link(n.child));
    w.varint(stored_link(n.sibling));
    w.varint(stored_link(n.entry));
  }
}

void write_roots(CompactWriter& w, const RootMap& roots) {
  w.varint(roots.size());
  for (const auto& [c, node] : roots) {
    w.character(c);
    w.varint(node);
  }
}

vl_base::CompactResult<index::MappedCacheIdentity> read_identity(CompactReader& r) {
  index::MappedCacheIdentity out;
  VL_TRY(source, read_digest(r));
  out.source = source;
  VL_TRY(has_model, r.present());
  if (has_model) {
    VL_TRY(model, read_digest(r));
    out.model = model;
  }
  VL_TRY(rows, r.u64());
  out.rows = rows;
  return out;
}

vl_base::CompactResult<std::vector<Node>> read_nodes(CompactReader& r) {
  std::vector<Node> out;
  VL_TRY(node_count, r.count());
  out.reserve(CompactReader::reserve_ahead(node_count, sizeof(Node)));
  for (std::uint64_t i = 0; i < node_count; ++i) {
    VL_TRY(ch, r.character());
    VL_TRY(child, r.u32());
    VL_TRY(sibling, r.u32());
    VL_TRY(entry, r.u32());
    out.push_back(Node{ch, read_link(child), read_link(sibling), read_link(entry)});
  }
  return out;
}

vl_base::CompactResult<RootMap> read_roots(CompactReader& r) {
  RootMap out;
  VL_TRY(root_count, r.count());
  out.reserve(map_reserve(root_count, r));
  for (std::uint64_t i = 0; i < root_count; ++i) {
    VL_TRY(c, r.character());
    VL_TRY(node, r.u32());
    out.insert_or_assign(c, node);
  }
  return out;
}

#undef VL_TRY

vl_base::IoResult<void> write_cache(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) {
    return std::unexpected(vl_base::IoError{vl_base::IoOp::Open, path, EINVAL});
  }
  // The caches hold nothing of the user's, but they live beside their data:
  // owner-only like it.
  if (auto made = vl_base::create_private_directories(parent); !made) return made;
  return vl_base::write_shared_file_atomic(path, bytes,
                                           vl_base::AtomicWriteOptions{.mode = 0600, .keep_existing_mode = false});
}

}  // namespace vl_engine::shape_mixed::cache
