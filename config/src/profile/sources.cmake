# Config area "profile": a profile's velto.toml on disk, read leniently and
# written one setting at a time.
list(APPEND VELTO_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/profile_config.cpp)
