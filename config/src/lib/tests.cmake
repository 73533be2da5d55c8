velto_test(config_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/records_test.cpp
  LIBS velto_config)
