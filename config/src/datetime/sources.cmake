# Config area "datetime": quick date/time formats and their placeholder scanner.
list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/datetime_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_datetime.cpp)
