# Tests of the engine area "router".
velto_test(velto_engine_router_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/key_matching_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/symbols_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/quick_symbols_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/associations_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/typed_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/router_bindings_test.cpp
  LIBS velto_engine velto_config velto_base)

# The router over real compositions and sessions, driven by scripted keys.
velto_test(velto_engine_input_router_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/input_router_test.cpp
  LIBS velto_engine velto_index_cache velto_user_data velto_base)
