// A user's schema text through every reader of this module: the scanners,
// rule compilation, a decoder built from it, which must decode any keys, and
// the custom schema, whose written form must read back as the same schema.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto/pinyin_learning/custom_double_pinyin_schema.hpp"
#include "velto/pinyin_learning/double_pinyin_decoder.hpp"
#include "velto/pinyin_learning/schema_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vl_pinyin_learning;
  (void)yaml_scalar(text, "schema_id");
  (void)raw_algebra_rules(text);
  (void)schema_has_tone_keys(text);
  const RuleList rules = parse_preedit_rules(text);
  // Keys that reach a decoder: the alphabet, capitals, an apostrophe, a
  // Chinese character and a lone continuation byte.
  (void)decode_syllable(rules, "Ab'中\x80;z");
  if (auto decoder = DoublePinyinDecoder::from_schema("fuzz", text)) {
    const DecodedKeys keys = decoder->decode("nihk'Z中;\x80");
    for (std::size_t i = 1; i < keys.syllable_ends.size(); ++i) {
      if (keys.syllable_ends[i] < keys.syllable_ends[i - 1]) __builtin_trap();
    }
    if (!keys.syllable_ends.empty() && keys.syllable_ends.back() != keys.text.size()) __builtin_trap();
  }
  // What the set call stores is the written form; the get call reads it.
  if (auto schema = CustomDoublePinyinSchema::parse(text)) {
    (void)schema->decode("vsgo;a");
    const auto again = CustomDoublePinyinSchema::parse(schema->to_rime_schema());
    if (!again || *again != *schema) __builtin_trap();
  }
  return 0;
}
