# Tests of the table exports, through the static archive on real data roots.
velto_test(velto_table_exports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_exports_test.cpp
  LIBS velto_mobile_core_static velto_table velto_table_test_support)
