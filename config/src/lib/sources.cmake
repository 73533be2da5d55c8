# Configuration records, their document tree and the written velto.toml, and
# the quick-symbol dictionary.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELTO_TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_symbols.cpp
)
list(APPEND VELTO_CONFIG_DEPS PkgConfig::VELTO_TOMLPLUSPLUS)
