# Tests of the engine area "search".
velto_test(velto_engine_search_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/query_plan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_data_test.cpp
  LIBS velto_engine velto_index_cache velto_base)
velto_uses_default_data(velto_engine_search_tests PINYIN)
