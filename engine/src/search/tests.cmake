# Tests of the engine area "search".
velto_test(velto_engine_search_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/query_plan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_data_test.cpp
  LIBS velto_engine velto_index_cache velto_base)
if(TARGET velto_engine_search_tests)
  add_dependencies(velto_engine_search_tests velto_default_pinyin_data)
  target_compile_definitions(velto_engine_search_tests PRIVATE
    VELTO_DEFAULT_PINYIN_VLX="${PROJECT_BINARY_DIR}/data/tables/morla-full-pinyin.vlx")
endif()
