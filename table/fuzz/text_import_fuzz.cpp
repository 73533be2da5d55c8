// Fuzz entry for the text-table importers: decoding, then both importers
// on the text, then the .mb writer over a Rime result into a template.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto/table/bingling_import.hpp"
#include "velto/table/mb.hpp"
#include "velto/table/mb_writer.hpp"
#include "velto/table/rime_import.hpp"
#include "velto/table/text_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = vl_table::import::decode_text_table(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) return 0;
  (void)vl_table::import::import_bingling_with_metadata(*text);
  auto rime = vl_table::import::import_rime_dictionary_with_report(*text);
  if (!rime) return 0;
  (void)rime->report.display_summary();
  static const std::string tmpl = [] {
    std::string image(vl_table::mb::kRecordsOffset, '\0');
    image.replace(0, vl_table::mb::kMagic.size(), vl_table::mb::kMagic);
    image[vl_table::mb::kAlphabetLengthOffset] = 1;
    image[vl_table::mb::kAlphabetOffset] = 'a';
    return image;
  }();
  auto image = vl_table::import::write_varive_mb(rime->table, tmpl);
  if (image) {
    auto back = vl_table::mb::Table::parse(*image);
    if (!back || back->entries.size() != rime->table.entries.size()) __builtin_trap();
  }
  return 0;
}
