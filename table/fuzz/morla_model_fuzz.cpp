// Fuzz entry for the Morla word-frequency model reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velto/table/morla_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto model = vl_table::MorlaPinyinModel::parse(bytes);
  if (!model) {
    (void)model.error().message();
    return 0;
  }
  // An accepted model must account for the whole input: 56 bytes, then 4 per weight, so six
  // weights need exactly 80 bytes.
  if (56 + 4 * model->weights.size() != size) __builtin_trap();
  (void)model->validate_for_table(bytes, model->weights.size());
  return 0;
}
