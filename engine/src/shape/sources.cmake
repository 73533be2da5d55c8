# Engine area "shape": shape-code input (self-segmenting profiles so far).
list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/self_segmenting.cpp)
