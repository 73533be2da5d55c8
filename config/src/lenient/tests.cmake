# Tests of the config area "lenient".
velto_test(config_loading_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/config_loading_test.cpp
  LIBS velto_config)
