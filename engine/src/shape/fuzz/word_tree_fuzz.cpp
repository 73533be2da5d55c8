// Self-segmenting word tree cache reader: any payload must decode into a
// tree that stays inside its nodes and the sentence index, or be refused;
// never crash or allocate by a declared count. The input is the payload
// (after magic and digest); the tree belongs to a small sentence index
// written once (source digest 0x5A…).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "velto/base/testing/scratch.hpp"
#include "velto/engine/shape/self_segmenting_tree.hpp"
#include "velto/index_cache/vlx.hpp"

namespace {

using vl_engine::index::Index;
namespace tree = vl_engine::shape_mixed::self_segmenting_tree;

const std::shared_ptr<const Index>& sentence() {
  static const std::shared_ptr<const Index> index = [] {
    const auto path = vl_base::testing::process_file("velto-word-tree-fuzz", ".vlx");
    const vl_index_cache::EntryRow rows[] = {{"kh", "中", 9}, {"khlg", "中国", 5}, {"lg", "国", 8},
                                             {"wq", "你", 7}, {"wqvb", "你好", 6}, {"vb", "好", 4}};
    vl_index_cache::Digest source{};
    source.fill(0x5A);
    auto image = vl_index_cache::compile_entries("abcdefghijklmnopqrstuvwxyz", "形码智能整句", "", rows, source,
                                                 std::nullopt);
    std::filesystem::remove(path);
    if (!image || !vl_index_cache::deploy_new(path, *image)) std::abort();
    auto mapped = vl_index_cache::MappedIndex::open_deployed(path);
    if (!mapped) std::abort();
    auto built = std::make_shared<const Index>(Index::from_mapped_exact_queries(std::move(*mapped)));
    // The mapping outlives the name.
    std::filesystem::remove(path);
    return built;
  }();
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = tree::decode(std::span<const std::uint8_t>(data, size));
  if (!decoded || tree::WordTree::refusal(*decoded, *sentence())) return 0;
  // An accepted tree answers every lookup inside its nodes and the index.
  const auto t = tree::WordTree::from_nodes(sentence(), std::move(decoded->nodes), std::move(decoded->roots));
  for (std::uint32_t i = 0; i < t.nodes().size(); ++i) {
    if (t.nodes()[i].entry != vl_engine::shape_mixed::kNone) (void)t.index().entry(t.nodes()[i].entry);
    std::size_t visited = 0;
    t.for_each_child(i, [&](char32_t c, std::uint32_t child) {
      if (child >= t.nodes().size() || t.child(i, c) != child) std::abort();
      ++visited;
    });
    if (visited != t.child_count(i)) std::abort();
  }
  return 0;
}
