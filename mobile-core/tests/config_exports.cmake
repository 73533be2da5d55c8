# Tests of the configuration exports: white-box through the static archive,
# and a C program through the shared library (including two processes
# setting keys at the same time).
velto_mobile_core_test(velto_config_exports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_exports_test.cpp
  LIBS velto_mobile_core_static velto_config)
if(VELTO_BUILD_TESTS)
  add_executable(velto_config_exports_c ${CMAKE_CURRENT_LIST_DIR}/config_exports_c.c)
  set_target_properties(velto_config_exports_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(velto_config_exports_c PRIVATE -Wpedantic -Werror)
  target_link_libraries(velto_config_exports_c PRIVATE velto_mobile_core)
  add_test(NAME velto_mobile_core.config_exports_c
    COMMAND velto_config_exports_c ${PROJECT_BINARY_DIR}/test-tmp)
endif()
