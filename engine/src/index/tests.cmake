# Tests of the engine area "index", over the default pinyin table among others.
velto_test_sources_apart(
  src/index/tests/index_lookup_test.cpp
  src/index/tests/index_mapped_test.cpp
)
velto_test(velto_engine_index_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_build_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_mapped_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/position_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/prefix_ranges_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/system_dictionary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_lookup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ling_z_index_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/table_cache_test.cpp
  LIBS velto_engine velto_index_cache velto_base velto_table_test_support)
velto_uses_default_data(velto_engine_index_tests PINYIN)

velto_benchmark(velto_index_open_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/index_open_bench.cpp
  LIBS velto_engine velto_index_cache)
velto_uses_default_data(velto_index_open_bench PINYIN)

velto_benchmark(velto_index_lookup_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/index_lookup_bench.cpp
  LIBS velto_engine velto_index_cache)
velto_uses_default_data(velto_index_lookup_bench PINYIN)
velto_fuzzer(velto_auxiliary_cache_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/auxiliary_cache_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/auxiliary-corpus)
velto_fuzzer(velto_table_cache_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/table_cache_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/table-cache-corpus)
velto_fuzzer(velto_system_dictionary_json_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/system_dictionary_json_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/page-json-corpus)

velto_benchmark(velto_ling_z_index_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/ling_z_index_bench.cpp
  LIBS velto_engine velto_index_cache velto_table_test_support)
