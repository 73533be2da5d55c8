# Language models: the n-gram grammar (text format, binary cache, pack and
# mapped file).
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/grammar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_binary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_mapped.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_pair_table.cpp)
