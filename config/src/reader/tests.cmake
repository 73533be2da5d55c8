velto_test(velto_config_reader_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/toml_document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/toml_stream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/read_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/config_reader_test.cpp
  LIBS velto_config)

# Its own program: it replaces the global operator new to count allocations.
velto_test(velto_toml_stream_alloc_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/base/tests/support/allocation_count.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/toml_stream_alloc_test.cpp
  LIBS velto_config)
if(TARGET velto_toml_stream_alloc_tests)
  target_include_directories(velto_toml_stream_alloc_tests PRIVATE ${PROJECT_SOURCE_DIR}/base/tests/support)
endif()

velto_fuzzer(velto_config_reader
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/config_reader_fuzz.cpp
  LIBS velto_config
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)

velto_fuzzer(velto_toml_stream
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/toml_stream_fuzz.cpp
  LIBS velto_config
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/toml_stream_corpus)

velto_benchmark(velto_config_reader_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/reader_benchmark.cpp
  LIBS velto_config)
