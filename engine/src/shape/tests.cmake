# Tests of the engine area "shape"; the real-data ones read rime-data-wubi's
# Wubi 86 table (with the data tools' Rime reader) and the default pinyin index.
velto_test(velto_engine_shape_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/self_segmenting_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/parallel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/fast_hash_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/code_maps_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/readings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/char_codes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shape_real_data_test.cpp
  LIBS velto_engine velto_index_cache velto_base velto_vlx_tool)
velto_uses_default_data(velto_engine_shape_tests PINYIN)
