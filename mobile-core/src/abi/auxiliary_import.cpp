// The auxiliary-code importer comes with the auxiliary-code module. Until
// then the export refuses every table with a message saying so, and stores
// nothing.
#include "abi/auxiliary_import.hpp"

namespace vl_mobile::abi {

std::expected<ImportedAuxiliaryTable, std::string> import_auxiliary_table(const std::filesystem::path&,
                                                                          std::string_view) {
  return std::unexpected(std::string("这个版本还不能导入辅助码表"));
}

}  // namespace vl_mobile::abi
