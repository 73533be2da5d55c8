# Reading velto.toml: the TOML document adapter, the shared reading rules and
# the section readers.
if(NOT TARGET PkgConfig::TOMLPLUSPLUS)
  pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
endif()

set(VELTO_HIDDEN_SCALARS ${CMAKE_CURRENT_BINARY_DIR}/generated/hidden_scalars.cpp)
velto_generate(${VELTO_HIDDEN_SCALARS}
  SCRIPT ${PROJECT_SOURCE_DIR}/tools/gen_hidden_scalars.py
  ARGS ${VELTO_UNICODE_DATA_DIR}
  INPUTS ${VELTO_UNICODE_DATA_DIR}/UnicodeData.txt
  COMMENT "Generating the table of scalars shown as escapes")

list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/toml_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_read_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_reader.cpp
  ${VELTO_HIDDEN_SCALARS})
list(APPEND VELTO_CONFIG_DEPS PkgConfig::TOMLPLUSPLUS)
