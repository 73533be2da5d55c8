# Config area "runtime": the configuration error, validation of a loaded
# configuration and its runtime projection.
list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_config.cpp)
