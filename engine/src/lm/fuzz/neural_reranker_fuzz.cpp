// Reranker bundle reader: any bytes must load or be refused with a message;
// a bundle that loads must rank a few words (through the encoder and the
// cache) without fault.
#include <cstdint>
#include <span>
#include <string_view>

#include "velto/engine/neural_reranker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vl_engine::neural_reranker::NeuralReranker;
  auto model = NeuralReranker::from_bytes(std::span<const std::uint8_t>(data, size));
  if (!model) return 0;
  const std::string_view words[] = {"中国", "中国人", "", "人民共和国万岁中华人民共和国万岁中华人民共和国万岁", "a"};
  (void)(*model)->order_words(words, "zhongguo");
  (void)(*model)->order_words(words, "zhongguo");
  (void)(*model)->order_words(std::span<const std::string_view>(words, 2), "");
  return 0;
}
