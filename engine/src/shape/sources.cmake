# Engine area "shape": shape-code input and the shape sentence index: the
# parallel routines, per-character code tables, the derivation of the
# sentence index, the mixed shape-code word trie with its cache file and
# self-segmenting profiles.
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/char_codes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_maps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_tokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/derivation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/derived_sort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/full_codes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_codes_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_lexicon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_lexicon_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_navigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_query_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixed_trie.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parallel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/readings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/self_segmenting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/self_segmenting_lexicon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/self_segmenting_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_encoding.cpp)
# Workers are pthreads with their own stack size.
list(APPEND VELTO_ENGINE_DEPS Threads::Threads)
