// A user's auxiliary-code file through the parser, and whatever parses
// through the writer, the matcher and the reverse lookup. The normalised text
// must parse back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto/pinyin_learning/auxiliary_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using vl_pinyin_learning::AuxiliaryTable;
  auto table = AuxiliaryTable::parse(text);
  if (!table) {
    (void)table.error().display();
    return 0;
  }
  const std::string tsv = table->to_tsv();
  auto again = AuxiliaryTable::parse(tsv);
  if (!again || again->to_tsv() != tsv || again->pairs() != table->pairs() ||
      again->characters() != table->characters()) {
    __builtin_trap();
  }
  for (const char32_t c : {U'好', U'#', U'\U00020000', U'a'}) {
    (void)table->matches(c, "a");
    (void)table->matches(c, "ab");
    (void)table->codes_for(c);
  }
  (void)table->reverse_lookup_code(text.substr(0, 64));
  (void)table->reverse_lookup_code("好 #");
  return 0;
}
