# Language models: the n-gram grammar (text format, binary cache, pack and
# mapped file) and the neural reranker.
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/grammar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_binary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_mapped.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_pair_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/neural_reranker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/neural_reranker_inference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reranker_math.cpp)
list(APPEND VELTO_ENGINE_DEPS Eigen3::Eigen)
