// Sidecar reader: any payload must load or be refused with a message, never
// crash or allocate by a declared count. The input is the payload; the
// header and its checksum are added here so that the fuzzer reaches the
// decoder and the checks after it. The sidecar belongs to a small
// full-pinyin table written once (source digest 0x5A…).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_index_file.hpp"
#include "velto/base/sha256.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/index_cache/vlx.hpp"

namespace {

const std::filesystem::path& fixture() {
  static const index_fuzz::IndexFile file = [] {
    const vl_index_cache::EntryRow rows[] = {{"a", "啊", 5}, {"ni", "你", 9}, {"nihao", "你好", 7}, {"hao", "好", 8},
                                             {"zhong", "中", 6}, {"zhongguo", "中国", 4}, {"guo", "国", 3}};
    return index_fuzz::IndexFile("velto-aux-fuzz", rows);
  }();
  return file.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto mapped = vl_index_cache::MappedIndex::open_deployed(fixture());
  if (!mapped) std::abort();
  std::vector<std::uint8_t> sidecar(40);
  std::memcpy(sidecar.data(), "VLAUX004", 8);
  const auto digest = vl_base::sha256(std::span<const std::uint8_t>(data, size));
  std::memcpy(sidecar.data() + 8, digest.data(), 32);
  sidecar.insert(sidecar.end(), data, data + size);
  auto index = vl_engine::index::Index::from_mapped_with_auxiliary_cache(std::move(*mapped), sidecar);
  if (!index) {
    if (index.error().empty()) std::abort();
    return 0;
  }
  // An accepted sidecar gives an index whose lookups stay in bounds.
  (void)index->completion_entries("n", true, 10);
  (void)index->prefix_entries_with_order("zh", true, 10, vl_config::ShapeSortOrder{});
  (void)index->association_entries("你", 5);
  if (index->abbreviation) (void)index->abbreviation->input_plan("nh");
  return 0;
}
