// Fuzz entry for the .vlx reader: both validation strengths, then every
// record through the checked decoder, and the trusted decoder only where a
// full validation vouched for the records.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velto/index_cache/vlx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vl_index_cache;
  const std::span<const std::uint8_t> bytes(data, size);
  for (bool full : {false, true}) {
    auto view = IndexView::parse(bytes, Expectations{std::nullopt, std::nullopt, full});
    if (!view) {
      (void)view.error().message();
      continue;
    }
    (void)view->description();
    (void)view->phrase_rule();
    (void)view->model_digest();
    for (std::uint64_t i = 0; i <= view->count(); ++i) {
      auto record = view->entry(i);
      if (!record || !*record) continue;
      (void)compare_codes((*record)->code, view->alphabet(), view->ranks());
      if (view->layout().records_verified && i < view->count()) {
        const auto trusted = view->entry_unchecked(static_cast<std::uint32_t>(i));
        if (trusted.code != (*record)->code || trusted.text != (*record)->text) __builtin_trap();
        const auto key = unchecked::key(bytes.data(), view->layout(), static_cast<std::uint32_t>(i));
        if (key.code_length != (*record)->code.size() || key.weight != (*record)->weight ||
            key.class_byte != (*record)->class_byte) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
