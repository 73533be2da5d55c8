# Tests of the config area "datetime".
velto_test(velto_config_datetime_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/quick_datetime_formats_test.cpp
  LIBS velto_config)
