velto_test(config_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/records_test.cpp
  LIBS velto_config)
velto_test(config_toml_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/toml_writer_test.cpp
  LIBS velto_config)
velto_test(config_quick_symbols_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/quick_symbols_test.cpp
  LIBS velto_config)
velto_test(config_section_readers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/section_readers_test.cpp
  LIBS velto_config)
