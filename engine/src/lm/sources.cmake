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
# Model download addresses are the download server's origin (the build's
# VELTO_DOWNLOAD_BASE_URL), "/downloads/velto-models/v1/" and the asset's path.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/advanced_model_catalog.cpp PROPERTIES
  COMPILE_DEFINITIONS "VELTO_DOWNLOAD_BASE_URL=\"${VELTO_DOWNLOAD_BASE_URL}\"")
list(APPEND VELTO_ENGINE_DEPS Eigen3::Eigen)
