# The advanced settings text: its records, strict and lenient readings,
# status, editor text and template.
list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/advanced_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/advanced_template.cpp)
