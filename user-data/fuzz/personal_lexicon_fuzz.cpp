// The .vllex reader on arbitrary bytes: it must never crash, and whatever it
// accepts is written back by the writer and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/user_data/personal_lexicon.hpp"

using namespace vl_user_data;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)personal_lexicon::looks_like_vllex(text);
  auto manifest = personal_lexicon::parse(text);
  if (!manifest) return 0;
  const PersonalLexiconManifest read = *manifest;
  auto model = std::move(*manifest).into_user_data(read.source_identity);
  if (!model) std::abort();
  auto written = personal_lexicon::serialize(read.source_scheme, read.source_family, *model);
  if (!written || written->record_count != read.record_count()) std::abort();
  auto back = personal_lexicon::parse(written->text);
  if (!back || !(*back == read)) std::abort();
  return 0;
}
