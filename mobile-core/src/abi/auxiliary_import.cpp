// The table exports' view of the auxiliary-code importer, which lives with
// the pinyin schemes.
#include "abi/auxiliary_import.hpp"

#include "velto/pinyin_learning/auxiliary.hpp"

namespace vl_mobile::abi {

static_assert(kMaxAuxiliaryTableBytes == vl_pinyin_learning::kMaxAuxiliaryTableBytes);

std::expected<ImportedAuxiliaryTable, std::string> import_auxiliary_table(const std::filesystem::path& pinyin_tables,
                                                                          std::string_view bytes) {
  auto imported = vl_pinyin_learning::auxiliary::import_table(pinyin_tables, bytes);
  if (!imported) return std::unexpected(std::move(imported.error()));
  return ImportedAuxiliaryTable{std::move(imported->relative_path), imported->characters, imported->pairs};
}

}  // namespace vl_mobile::abi
