# Writers of the files the system only reads, for tests here and in the
# modules that install or load models.
if(VELTO_BUILD_TESTS)
  add_library(velto_lm_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/test_support/grammar_pack_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_support/reranker_bundle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_support/advanced_model_fixture.cpp)
  target_include_directories(velto_lm_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(velto_lm_test_support PUBLIC velto_engine)
endif()
velto_test_sources_apart(
  src/lm/tests/grammar_binary_test.cpp
  src/lm/tests/grammar_mapped_test.cpp
  src/lm/tests/grammar_pack_test.cpp
)
velto_test(velto_grammar_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_scoring_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_binary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_mapped_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/run_samples_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/word_pair_table_test.cpp
  LIBS velto_engine velto_lm_test_support
  COST 40)
velto_uses_default_data(velto_grammar_tests GRAMMAR)
velto_test(velto_neural_reranker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/neural_reranker_test.cpp
  LIBS velto_engine velto_lm_test_support)
velto_test(velto_advanced_model_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/advanced_model_catalog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/advanced_model_install_test.cpp
  LIBS velto_engine velto_lm_test_support)
# Its own program: it replaces the global operator new to count allocations.
velto_test(velto_grammar_alloc_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/base/tests/support/allocation_count.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_alloc_test.cpp
  LIBS velto_engine velto_lm_test_support)
if(TARGET velto_grammar_alloc_tests)
  target_include_directories(velto_grammar_alloc_tests PRIVATE ${PROJECT_SOURCE_DIR}/base/tests/support)
endif()
velto_fuzzer(velto_grammar_text_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/grammar_text_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/text-corpus)
velto_fuzzer(velto_grammar_binary_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/grammar_binary_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/binary-corpus)
velto_fuzzer(velto_grammar_compact_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/grammar_compact_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/compact-corpus)
velto_fuzzer(velto_grammar_pack_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/grammar_pack_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/pack-corpus)
velto_fuzzer(velto_grammar_mapped_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/grammar_mapped_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/mapped-corpus)
velto_fuzzer(velto_neural_reranker_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/neural_reranker_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/reranker-corpus)
velto_fuzzer(velto_advanced_catalog_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/advanced_catalog_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/catalog-corpus)
if(VELTO_BUILD_BENCHMARKS)
  # The scoring call inside a shared object, as the core library runs it.
  add_library(velto_grammar_benchmark_shared SHARED ${CMAKE_CURRENT_LIST_DIR}/benchmarks/grammar_shared_object.cpp)
  target_link_libraries(velto_grammar_benchmark_shared PRIVATE velto_engine)
endif()
# The reranker benchmark builds its bundle with the test support writer.
if(VELTO_BUILD_TESTS)
  velto_benchmark(velto_neural_reranker_benchmark
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/neural_reranker_benchmark.cpp
    LIBS velto_engine velto_lm_test_support)
endif()
velto_benchmark(velto_grammar_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/grammar_benchmark.cpp
  LIBS velto_engine velto_grammar_benchmark_shared)
velto_uses_default_data(velto_grammar_benchmark GRAMMAR)
