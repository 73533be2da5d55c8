# Reading velto.toml: the TOML document adapter, the shared reading rules and
# the section readers; and the streamed reader of large TOML texts.
if(NOT TARGET PkgConfig::TOMLPLUSPLUS)
  pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
endif()

list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/toml_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_read_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_reader.cpp)
list(APPEND VELTO_CONFIG_DEPS PkgConfig::TOMLPLUSPLUS)
