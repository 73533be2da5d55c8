# Engine area "search": pinyin query plans and the query-code adapter of
# pinyin layouts, the abbreviation phrase index and its input plans, the
# nine-key lexicon, the whole-sentence search, and pinyin codes for words.
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/query_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query_code_adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abbreviation_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abbreviation_input_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t9_lexicon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_match.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sentence_candidate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sentence_tuning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sentence_arcs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phrase_arc_walk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/long_phrase_starts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/personal_abbreviation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lexical_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pinyin_codes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sentence_beam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sentence_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abbreviation_lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/t9_resolution.cpp)
# The direct auxiliary decoder (double pinyin with shape letters, toned
# double pinyin) and the toned prefixes.
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/auxiliary_code_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direct_auxiliary_sounds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direct_auxiliary_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direct_auxiliary_lattice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direct_auxiliary_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toned_prefixes.cpp)
