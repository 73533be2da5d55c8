# Engine area "router": the input router of one input context, its keys and
# their bindings, the outcomes it reports to the host, and the small state
# it keeps beside the compositions.
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/key_matching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/associations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/typed_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router_bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_series.cpp)
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/input_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_router_route.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_router_commit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_router_select.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_router_character.cpp)
