# Tests of the config area "runtime".
velto_test(config_validation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/validation_test.cpp
  LIBS velto_config)
velto_test(config_runtime_projection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/runtime_config_test.cpp
  LIBS velto_config)
