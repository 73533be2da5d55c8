# Configuration records, their document tree and the written velto.toml, the
# quick-symbol dictionary, and the section readers with forms of their own.
list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/section_readers.cpp
)
