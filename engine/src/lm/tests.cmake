velto_test(velto_grammar_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_scoring_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_binary_test.cpp
  LIBS velto_engine)
# Its own program: it replaces the global operator new to count allocations.
velto_test(velto_grammar_alloc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/grammar_alloc_test.cpp
  LIBS velto_engine)
velto_fuzzer(velto_grammar_text_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/grammar_text_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/text-corpus)
velto_fuzzer(velto_grammar_binary_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/grammar_binary_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/binary-corpus)
velto_benchmark(velto_grammar_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/grammar_benchmark.cpp
  LIBS velto_engine)
velto_uses_default_data(velto_grammar_benchmark GRAMMAR)
