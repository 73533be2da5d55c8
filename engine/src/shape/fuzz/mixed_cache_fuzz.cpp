// Mixed lexicon cache reader: any payload must load or be refused with a
// reason, never crash or allocate by a declared count. The input is the
// payload; magic and digest are added here so that the fuzzer reaches the
// decoder and the checks after it. The cache belongs to a small sentence
// index written once (source digest 0x5A…) and a four-character table.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "velto/base/sha256.hpp"
#include "velto/engine/shape/shape_mixed_cache.hpp"
#include "velto/index_cache/vlx.hpp"

namespace {

using vl_engine::index::Index;

struct Fixture {
  std::shared_ptr<const Index> sentence;
  Index table = Index::build(vl_table::mb::Table{
      "", "abcdefghijklmnopqrstuvwxyz", {},
      {{"khkg", "中", 0}, {"lgyi", "国", 0}, {"wqiy", "你", 0}, {"vbg", "好", 0}}});
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    const auto path =
        std::filesystem::temp_directory_path() / ("velto-mixed-cache-fuzz-" + std::to_string(::getpid()) + ".vlx");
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
    out.sentence = std::make_shared<const Index>(Index::from_mapped_exact_queries(std::move(*mapped)));
    return out;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cache = vl_engine::shape_mixed::cache;
  const Fixture& f = fixture();
  std::vector<std::uint8_t> file(cache::kHeaderSize);
  std::memcpy(file.data(), cache::kMagic.data(), cache::kMagic.size());
  const auto digest = vl_base::sha256(std::span<const std::uint8_t>(data, size));
  std::memcpy(file.data() + cache::kMagic.size(), digest.data(), digest.size());
  file.insert(file.end(), data, data + size);
  auto lexicon = vl_engine::shape_mixed::ShapeMixedLexicon::from_cache(file, f.sentence, f.table);
  if (!lexicon) {
    if (lexicon.error().empty()) std::abort();
    return 0;
  }
  // An accepted trie stays inside its nodes and the sentence index.
  const auto& nodes = lexicon->nodes;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].entry != vl_engine::shape_mixed::kNone) (void)f.sentence->entry(nodes[i].entry);
    for (const auto& [c, child] : vl_engine::shape_mixed::sorted_children(nodes, i)) {
      if (child >= nodes.size() || child <= i) std::abort();
    }
  }
  for (const auto& [node, list] : lexicon->wide) {
    for (const auto& [c, child] : list) {
      if (child >= lexicon->nodes.size()) std::abort();
    }
  }
  return 0;
}
