// Mixed lexicon cache reader: any file must load or be refused with a
// reason, never crash, read outside it or allocate by a declared count. An
// input that starts with the magic is a whole file; any other is a list of
// edits (a little-endian u32 offset and a byte to xor there, five bytes
// each) to the sound file of a small lexicon written once, so that the
// fuzzer spends its time past the header. Either way the checksum is made
// right here, so that the checks behind it are reached. The cache belongs
// to a small sentence index (source digest 0x5A…) and a four-character
// table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velto/base/checksum.hpp"
#include "velto/base/testing/scratch.hpp"
#include "velto/engine/shape/shape_mixed.hpp"
#include "velto/index_cache/vlx.hpp"

namespace {

using vl_engine::index::Index;
namespace sm = vl_engine::shape_mixed;

struct Fixture {
  std::shared_ptr<const Index> sentence;
  Index table = Index::build(vl_table::mb::Table{
      "", "abcdefghijklmnopqrstuvwxyz", {},
      {{"khkg", "中", 0}, {"lgyi", "国", 0}, {"wqiy", "你", 0}, {"vbg", "好", 0}}});
  std::string sound;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    const auto path = vl_base::testing::process_file("velto-mixed-cache-fuzz", ".vlx");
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
    std::filesystem::remove(path);
    auto bytes = sm::ShapeMixedLexicon::build(out.sentence, out.table).cache_bytes(out.table);
    if (!bytes) std::abort();
    out.sound = std::move(*bytes);
    return out;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  std::string file;
  if (size >= 8 && std::memcmp(data, sm::cache_file::kMagic.data(), 8) == 0) {
    file.assign(reinterpret_cast<const char*>(data), size);
  } else {
    file = f.sound;
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
      std::uint32_t offset = 0;
      std::memcpy(&offset, data + at, 4);
      file[offset % file.size()] ^= static_cast<char>(data[at + 4]);
    }
  }
  constexpr std::size_t kSumAt = sm::cache_file::kChecksumAt;
  if (file.size() >= kSumAt + 8) {
    const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    const std::uint64_t sum = vl_base::lane_checksum(all.subspan(kSumAt + 8));
    std::memcpy(file.data() + kSumAt, &sum, 8);
  }
  // The reader needs 8-byte aligned bytes, as a mapping gives.
  auto words = std::make_shared<std::vector<std::uint64_t>>((file.size() + 7) / 8);
  if (!file.empty()) std::memcpy(words->data(), file.data(), file.size());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(words->data()), file.size());
  auto lexicon = sm::ShapeMixedLexicon::from_cache(bytes, words, f.sentence, f.table);
  if (!lexicon) {
    if (lexicon.error().empty()) std::abort();
    return 0;
  }
  // An accepted lexicon answers within its arrays and the sentence index.
  for (const char* input : {"khlg", "wqvb", "kh", "khlgwq", "v", "wqiyvbg", "lgk"}) {
    (void)lexicon->query(input, {});
    (void)lexicon->grouped_input(input, "中国");
  }
  (void)lexicon->word_coverage("中国你好");
  (void)lexicon->matches_complete_dictionary_word("khkglgyi", "中国");
  for (std::uint32_t i = 0; i < lexicon->nodes.size(); ++i) (void)lexicon->child_count(i);
  return 0;
}
