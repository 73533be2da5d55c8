# Tests of the engine area "index". The default pinyin table comes from the
# velto-vlx data step (tools/vlx).
set(VELTO_INDEX_TEST_VLX ${PROJECT_BINARY_DIR}/data/tables/morla-full-pinyin.vlx)
velto_test(velto_engine_index_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_build_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_mapped_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/index_lookup_test.cpp
  LIBS velto_engine velto_index_cache velto_base)
if(TARGET velto_engine_index_tests)
  add_dependencies(velto_engine_index_tests velto_default_pinyin_data)
  target_compile_definitions(velto_engine_index_tests PRIVATE VELTO_DEFAULT_PINYIN_VLX="${VELTO_INDEX_TEST_VLX}")
endif()

velto_benchmark(velto_index_open_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/index_open_bench.cpp
  LIBS velto_engine velto_index_cache)
if(TARGET velto_index_open_bench)
  add_dependencies(velto_index_open_bench velto_default_pinyin_data)
  target_compile_definitions(velto_index_open_bench PRIVATE VELTO_DEFAULT_PINYIN_VLX="${VELTO_INDEX_TEST_VLX}")
endif()

velto_benchmark(velto_index_lookup_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/index_lookup_bench.cpp
  LIBS velto_engine velto_index_cache)
if(TARGET velto_index_lookup_bench)
  add_dependencies(velto_index_lookup_bench velto_default_pinyin_data)
  target_compile_definitions(velto_index_lookup_bench PRIVATE VELTO_DEFAULT_PINYIN_VLX="${VELTO_INDEX_TEST_VLX}")
endif()
