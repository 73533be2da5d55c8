# Engine area "index": the Index over owned rows or a mapped .vlx file, its
# derived tables and its lookups.
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/index_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prefix_ranges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/owned_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mapped_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auxiliary_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_dictionary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ling_z_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prefix_hints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lazy_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exact_lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/completion_lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consumable_lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wildcard_lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/association_lookup.cpp)
