# Tests of the config area "profile".
velto_test(config_profile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/profile_config_test.cpp
  LIBS velto_config)
