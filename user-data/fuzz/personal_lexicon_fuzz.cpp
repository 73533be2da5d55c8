// The .vllex reader on arbitrary bytes: it must never crash; it reads a text
// as the reading of the whole parsed document does (the same manifest, or
// both refuse), unless the text builds more than the reader's bounds allow;
// and whatever it accepts is written back by the writer and read again
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "../src/personal_lexicon_document.hpp"
#include "velto/config/toml_document.hpp"
#include "velto/user_data/personal_lexicon.hpp"

using namespace vl_user_data;

namespace {

// The manifest the whole document gives, if any; none either when the
// document is refused for its depth, which the two readers judge their own
// way (and which no record reaches).
std::optional<PersonalLexiconManifest> read_whole(std::string_view text, bool& inconclusive) {
  auto document = vl_config::parse_toml_document(text, vl_config::kNoTomlSizeLimit);
  if (!document) {
    inconclusive = document.error().message().starts_with("TOML text nested");
    return std::nullopt;
  }
  auto read = personal_lexicon::read_document(*document);
  if (!read || read->format != personal_lexicon::kFormatTag || read->version != personal_lexicon::kFormatVersion) {
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)personal_lexicon::looks_like_vllex(text);
  auto manifest = personal_lexicon::parse(text);
  bool inconclusive = false;
  const auto whole = read_whole(text, inconclusive);
  if (!inconclusive) {
    if (manifest && (!whole || !(*whole == *manifest))) std::abort();
    if (!manifest && whole && manifest.error().find("too many keys and values") == std::string::npos) std::abort();
  }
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
