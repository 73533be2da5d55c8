# Language models: the n-gram grammar (text format, binary cache, pack and
# mapped file) and the neural reranker.
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/grammar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_binary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_binary_compact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_mapped.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_pair_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/neural_reranker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/neural_reranker_inference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reranker_math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/advanced_model_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/advanced_model_install.cpp)
# Scheme and host of the maker's download server: deployment configuration.
# Model download addresses are this, "/downloads/velto-models/v1/" and the
# asset's path.
set(VELTO_DOWNLOAD_ORIGIN "https://downloads.mivora.invalid" CACHE STRING
    "Scheme and host of the download server (https://host, no trailing slash)")
if(NOT VELTO_DOWNLOAD_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "VELTO_DOWNLOAD_ORIGIN must be https://host[:port], got '${VELTO_DOWNLOAD_ORIGIN}'")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/advanced_model_catalog.cpp PROPERTIES
  COMPILE_DEFINITIONS "VELTO_DOWNLOAD_ORIGIN=\"${VELTO_DOWNLOAD_ORIGIN}\"")
list(APPEND VELTO_ENGINE_DEPS Eigen3::Eigen)
