# Tests of the engine area "session", on fixtures and the default pinyin table.
velto_test_sources_apart(
  src/session/tests/session_completions_test.cpp
  src/session/tests/session_consumable_test.cpp
  src/session/tests/session_direct_test.cpp
  src/session/tests/session_phrases_test.cpp
  src/session/tests/session_shape_test.cpp
  src/session/tests/session_t9_test.cpp
  src/session/tests/session_visible_order_test.cpp
  src/session/tests/shape_order_test.cpp
)
velto_test(velto_engine_session_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_exact_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_order_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_personal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_learning_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_phrases_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_codes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_sentences_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_completions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_consumable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_visible_order_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_direct_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_t9_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shape_order_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/session_shape_test.cpp
  # The Wubi 86 fixture is read with the data tools' Rime reader.
  LIBS velto_engine velto_index_cache velto_user_data velto_base velto_vlx_tool velto_lm_test_support)
velto_uses_default_data(velto_engine_session_tests PINYIN GRAMMAR)

# The shape candidate passes per typed key on the Wubi 86 table.
velto_benchmark(velto_shape_order_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/benchmarks/shape_order_bench.cpp
  LIBS velto_engine velto_index_cache velto_base velto_vlx_tool)
velto_uses_default_data(velto_shape_order_benchmark PINYIN)
