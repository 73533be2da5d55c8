# Tests of the engine area "shape".
velto_test(velto_engine_shape_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/self_segmenting_test.cpp
  LIBS velto_engine velto_base)
