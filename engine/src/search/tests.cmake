# Tests of the engine area "search".
velto_test_sources_apart(
  src/search/tests/abbreviation_lookups_test.cpp
  src/search/tests/double_pinyin_session_test.cpp
  src/search/tests/lexical_join_test.cpp
  src/search/tests/pinyin_data_test.cpp
  src/search/tests/t9_resolution_test.cpp
)
velto_test(velto_engine_search_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/query_plan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/query_code_adapter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/double_pinyin_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_codes_test.cpp
  LIBS velto_engine velto_index_cache velto_base)
velto_uses_default_data(velto_engine_search_tests PINYIN)

velto_test(velto_engine_sentence_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sentence_candidate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sentence_tuning_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sentence_arcs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/lexical_join_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/term_cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/context_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/path_nodes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/group_rankings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/small_partial_sort_test.cpp
  LIBS velto_engine velto_index_cache velto_base)

# The tuning values are read once per process: one process per environment.
if(VELTO_BUILD_TESTS)
  add_executable(velto_sentence_tuning_env_check ${CMAKE_CURRENT_LIST_DIR}/tests/sentence_tuning_env_check.cpp)
  target_link_libraries(velto_sentence_tuning_env_check PRIVATE velto_engine)
  # name | environment (comma-separated) | beam arcs16 arcs17 syllable abbreviation phrase excess
  set(sentence_tuning_cases
    "defaults|VELTO_TEST_NOTHING=1|16 4 2 0 2400 1200 2000"
    "scale_plus|VELTO_SENTENCE_BEAM_SCALE=+4|64 4 2 0 2400 1200 2000"
    "scale_leading_space|VELTO_SENTENCE_BEAM_SCALE= 4|16 4 2 0 2400 1200 2000"
    "scale_trailing_space|VELTO_SENTENCE_BEAM_SCALE=4 |16 4 2 0 2400 1200 2000"
    "scale_word|VELTO_SENTENCE_BEAM_SCALE=abc|16 4 2 0 2400 1200 2000"
    "scale_zero|VELTO_SENTENCE_BEAM_SCALE=0|16 4 2 0 2400 1200 2000"
    "scale_17|VELTO_SENTENCE_BEAM_SCALE=17|16 4 2 0 2400 1200 2000"
    "scale_16|VELTO_SENTENCE_BEAM_SCALE=16|256 4 2 0 2400 1200 2000"
    "minimum_40|VELTO_SENTENCE_BEAM_MIN=40|40 4 2 0 2400 1200 2000"
    "minimum_100|VELTO_SENTENCE_BEAM_MIN=100|16 4 2 0 2400 1200 2000"
    "scale_and_minimum|VELTO_SENTENCE_BEAM_SCALE=4,VELTO_SENTENCE_BEAM_MIN=40|64 4 2 0 2400 1200 2000"
    "arcs_33|VELTO_SENTENCE_ARCS=33|16 4 2 0 2400 1200 2000"
    "arcs_0|VELTO_SENTENCE_ARCS=0|16 4 2 0 2400 1200 2000"
    "arcs_8|VELTO_SENTENCE_ARCS=8|16 8 8 0 2400 1200 2000"
    "syllable_minus_50|VELTO_SENTENCE_SYLLABLE_PENALTY=-50|16 4 2 -50 2400 1200 2000"
    "syllable_lone_minus|VELTO_SENTENCE_SYLLABLE_PENALTY=-|16 4 2 0 2400 1200 2000"
    "syllable_digits_letters|VELTO_SENTENCE_SYLLABLE_PENALTY=50abc|16 4 2 0 2400 1200 2000"
    "penalties_set|VELTO_SENTENCE_ABBREVIATION_PENALTY=+7,VELTO_SENTENCE_ABBREV_PHRASE_PENALTY=-8,VELTO_SENTENCE_EXCESS_ABBREV_PENALTY=0|16 4 2 0 7 -8 0"
    "penalty_clamped|VELTO_SENTENCE_EXCESS_ABBREV_PENALTY=-99999999999999|16 4 2 0 2400 1200 -1000000000")
  foreach(case IN LISTS sentence_tuning_cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 environment)
    list(GET parts 2 expected)
    string(REPLACE "," ";" environment "${environment}")
    separate_arguments(expected)
    add_test(NAME sentence_tuning_env.${name} COMMAND velto_sentence_tuning_env_check ${expected})
    set_tests_properties(sentence_tuning_env.${name} PROPERTIES ENVIRONMENT "${environment}")
  endforeach()
endif()

velto_test(velto_engine_sentence_search_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sentence_search_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/abbreviation_lookups_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/phrase_arc_walk_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sentence_workspace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/t9_resolution_test.cpp
  LIBS velto_engine velto_index_cache velto_base velto_vlx_tool
  COST 50)
velto_uses_default_data(velto_engine_sentence_search_tests PINYIN GRAMMAR)

velto_benchmark(velto_sentence_search_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/sentence_search_bench.cpp
  LIBS velto_engine velto_index_cache velto_base)
velto_uses_default_data(velto_sentence_search_bench PINYIN GRAMMAR)

velto_benchmark(velto_t9_resolution_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/t9_resolution_bench.cpp
  LIBS velto_engine velto_index_cache velto_base)
velto_uses_default_data(velto_t9_resolution_bench PINYIN)

velto_test(velto_engine_direct_auxiliary_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/direct_auxiliary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/direct_auxiliary_data_test.cpp
  LIBS velto_engine velto_index_cache velto_base)
velto_uses_default_data(velto_engine_direct_auxiliary_tests PINYIN GRAMMAR)

velto_benchmark(velto_direct_auxiliary_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/direct_auxiliary_bench.cpp
  LIBS velto_engine velto_index_cache velto_base)
velto_uses_default_data(velto_direct_auxiliary_bench PINYIN GRAMMAR)
