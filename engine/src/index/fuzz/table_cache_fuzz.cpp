// Table cache reader: any file must open or be refused with a message,
// never crash or read outside it. An input that starts with the magic is a
// whole file; any other is a list of edits (a little-endian u32 offset and a
// byte to xor there, five bytes each) to the sound file of a small
// full-pinyin table written once (source digest 0x5A…), so that the fuzzer
// spends its time past the header. Either way the key is read from the
// file's own key field and the checksum is made right here, so that the
// checks behind them are reached.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_index_file.hpp"
#include "velto/base/checksum.hpp"
#include "velto/engine/index/index.hpp"
#include "velto/index_cache/vlx.hpp"

namespace {

using vl_engine::index::Index;

const std::filesystem::path& fixture() {
  static const index_fuzz::IndexFile file = [] {
    const vl_index_cache::EntryRow rows[] = {{"a", "啊", 5},     {"ni", "你", 9},         {"nihao", "你好", 7},
                                             {"hao", "好", 8},   {"zhong", "中", 6},      {"zhongguo", "中国", 4},
                                             {"guo", "国", 3},   {"nihaoma", "你好吗", 2}, {"zg", "中国", 1}};
    return index_fuzz::IndexFile("velto-table-fuzz", rows);
  }();
  return file.path();
}

vl_index_cache::MappedIndex open_fixture() {
  auto mapped = vl_index_cache::MappedIndex::open_deployed(fixture());
  if (!mapped) std::abort();
  return std::move(*mapped);
}

const std::vector<std::uint8_t>& sound_file() {
  static const std::vector<std::uint8_t> file = [] {
    auto index = Index::from_mapped(open_fixture());
    if (!index) std::abort();
    std::array<std::uint8_t, Index::kTableCacheKeySize> key{};
    auto bytes = index->to_table_cache(key);
    if (!bytes) std::abort();
    return std::move(*bytes);
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::uint8_t> file;
  if (size >= 8 && std::memcmp(data, "VLIDXT01", 8) == 0) {
    file.assign(data, data + size);
  } else {
    file = sound_file();
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
      std::uint32_t offset = 0;
      std::memcpy(&offset, data + at, 4);
      file[offset % file.size()] ^= data[at + 4];
    }
  }
  if (file.size() >= 32) {
    const std::uint64_t sum = vl_base::lane_checksum(std::span(file).subspan(32));
    for (std::size_t i = 0; i < 8; ++i) file[24 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  }
  std::array<std::uint8_t, Index::kTableCacheKeySize> key{};
  if (file.size() >= 32 + key.size()) std::memcpy(key.data(), file.data() + 32, key.size());
  // The reader needs 8-byte aligned bytes, as a mapping gives.
  auto words = std::make_shared<std::vector<std::uint64_t>>((file.size() + 7) / 8);
  if (!file.empty()) std::memcpy(words->data(), file.data(), file.size());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(words->data()), file.size());
  auto index = Index::from_mapped_with_table_cache(open_fixture(), bytes, words, key);
  if (!index) {
    if (index.error().empty()) std::abort();
    return 0;
  }
  // An accepted file gives an index whose lookups stay in bounds.
  (void)index->completion_entries("nih", false, 10);
  (void)index->completion_single_character_entries("n", true, 10);
  (void)index->prefix_entries_with_order("zh", true, 10, vl_config::ShapeSortOrder{});
  (void)index->association_entries("你", 5);
  (void)index->pinyin_code_candidates_for_word("中国");
  (void)index->sentence_abbreviation_phrase_arcs("zg", 0, true);
  (void)index->t9_code_resolutions("64", 5);
  if (index->abbreviation) (void)index->abbreviation->input_plan("nh");
  // The phrase starts answer for every prefix and length they index.
  const auto& starts = index->phrase_starts();
  std::uint64_t seen = 0;
  for (std::uint64_t prefix = 0; prefix < 27 * 27 * 27; prefix += 97) {
    seen += starts.counts_of(prefix < 27 ? 1 : prefix < 27 * 27 ? 2 : 3, prefix);
    for (std::size_t n = 4; n <= 12; ++n) seen += starts.has_long(n, prefix * 27 + 26) ? 1 : 0;
  }
  (void)seen;
  return 0;
}
