# Config area "lenient": strict and lenient loading of velto.toml.
list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config_loading.cpp)
