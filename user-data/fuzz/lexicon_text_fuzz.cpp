// The lexicon text reader on arbitrary bytes, in every format: it must never
// crash, every accepted row keeps the row rules, and rows written as TSV or
// CSV read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/user_data/lexicon_text.hpp"

using namespace vl_user_data::lexicon_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)detect_format("", text);
  for (auto format : {LexiconTextFormat::Tsv, LexiconTextFormat::Csv, LexiconTextFormat::Rime}) {
    auto parsed = parse(text, format);
    if (!parsed) continue;
    if (parsed->rows.empty() || parsed->report.rows_read != parsed->rows.size()) std::abort();
    for (auto written_as : {LexiconTextFormat::Tsv, LexiconTextFormat::Csv}) {
      auto written = render(parsed->rows, {}, written_as);
      if (!written) std::abort();
      auto back = parse(*written, written_as);
      if (!back || back->rows != parsed->rows || !back->report.skipped.empty()) std::abort();
    }
  }
  return 0;
}
