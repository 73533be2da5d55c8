# Engine area "search": pinyin query plans, the abbreviation phrase index and
# its input plans, and the nine-key lexicon.
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/query_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abbreviation_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abbreviation_input_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t9_lexicon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_match.cpp)
