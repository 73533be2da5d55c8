# Tests of the engine area "composition".
velto_test(velto_engine_composition_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/character_scope_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/timing_probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/quick_datetime_test.cpp
  LIBS velto_engine velto_base)
