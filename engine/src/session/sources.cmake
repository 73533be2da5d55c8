# Engine area "session": the engine Session of one input context, one file
# per concern (setup and settings, exact retrieval, ordering passes, personal
# entries, learning, automatic phrases, associations, wildcards, codes, ...).
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/session_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_shape_lexicons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_exact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_personal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_learning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_phrases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_association.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_wildcard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_codes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_completions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_consumable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_sentences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_visible_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_shape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shape_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_direct.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_t9.cpp)
