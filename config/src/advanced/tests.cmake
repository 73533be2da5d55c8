velto_test(velto_config_advanced_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/advanced_settings_test.cpp
  LIBS velto_config)

velto_fuzzer(velto_config_advanced
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/advanced_fuzz.cpp
  LIBS velto_config
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
