# Tests of the engine area "shape"; the real-data ones read rime-data-wubi's
# Wubi 86 table (with the data tools' Rime reader) and the default pinyin index.
velto_test_sources_apart(
  src/shape/tests/char_codes_test.cpp
  src/shape/tests/code_maps_test.cpp
  src/shape/tests/mixed_codes_test.cpp
  src/shape/tests/mixed_lookup_test.cpp
  src/shape/tests/readings_test.cpp
  src/shape/tests/self_segmenting_lexicon_test.cpp
  src/shape/tests/self_segmenting_tree_test.cpp
  src/shape/tests/sentence_derivation_test.cpp
  src/shape/tests/shape_real_data_test.cpp
)
velto_test(velto_engine_shape_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/self_segmenting_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/parallel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/fast_hash_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/code_maps_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/readings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/char_codes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sentence_derivation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mixed_codes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mixed_trie_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mixed_cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mixed_query_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mixed_lookup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shape_real_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/self_segmenting_tree_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/self_segmenting_lexicon_test.cpp
  LIBS velto_engine velto_index_cache velto_base velto_vlx_tool)
velto_uses_default_data(velto_engine_shape_tests PINYIN)
# The derivation on one processor, as `taskset -c 0` leaves a process.
if(TARGET velto_engine_shape_tests)
  find_program(VELTO_TASKSET taskset)
  if(VELTO_TASKSET)
    add_test(NAME velto_engine_shape_tests.one_processor
      COMMAND ${VELTO_TASKSET} -c 0 $<TARGET_FILE:velto_engine_shape_tests>
              --gtest_filter=ShapeRealData.DerivationBytesDoNotDependOnTheThreadCount)
    set_tests_properties(velto_engine_shape_tests.one_processor PROPERTIES
      ENVIRONMENT "VELTO_EXPECT_ONE_PROCESSOR=1;VELTO_TEST_TMP=${PROJECT_BINARY_DIR}/test-tmp")
  endif()
endif()

# Building the mixed shape lexicon of Wubi 86, and opening it with and
# without its cache file.
velto_benchmark(velto_shape_mixed_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/shape_mixed_bench.cpp
  LIBS velto_engine velto_index_cache velto_base velto_vlx_tool)
velto_uses_default_data(velto_shape_mixed_benchmark PINYIN)

# The self-segmenting lexicon's query typed key by key, and its word tree
# opened with and without its cache file.
velto_benchmark(velto_self_segmenting_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/self_segmenting_bench.cpp
  LIBS velto_engine velto_index_cache velto_base velto_vlx_tool)
velto_uses_default_data(velto_self_segmenting_benchmark PINYIN)

velto_fuzzer(velto_shape_mixed_cache_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/mixed_cache_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/mixed-cache-corpus)

velto_fuzzer(velto_word_tree_cache_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/word_tree_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/word-tree-corpus)

# Typing Wubi 86 sentences key by key: the mixed query and the session's
# shape sentence candidates per key.
velto_benchmark(velto_shape_typing_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/shape_typing_bench.cpp
  LIBS velto_engine velto_index_cache velto_base velto_vlx_tool)
velto_uses_default_data(velto_shape_typing_benchmark PINYIN GRAMMAR)

velto_fuzzer(velto_shape_codes_record_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/codes_record_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/codes-record-corpus)
