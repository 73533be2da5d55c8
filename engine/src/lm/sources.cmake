# Language models: the n-gram grammar (text format and binary cache).
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/grammar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grammar_binary.cpp)
