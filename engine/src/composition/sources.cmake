# Engine area "composition": character scope, timing probe, quick date/time.

# The general-standard character list is generated from the Unihan database
# (kTGH, 2013 table) of Debian's unicode-data.
if(EXISTS ${VELTO_UNICODE_DATA_DIR}/Unihan_OtherMappings.txt)
  set(VELTO_UNIHAN_OTHER_MAPPINGS ${VELTO_UNICODE_DATA_DIR}/Unihan_OtherMappings.txt)
else()
  set(VELTO_UNIHAN_OTHER_MAPPINGS ${VELTO_UNICODE_DATA_DIR}/Unihan_OtherMappings.txt.bz2)
endif()
set(VELTO_GENERAL_STANDARD_CHARS ${CMAKE_CURRENT_BINARY_DIR}/generated/general_standard_chars.cpp)
velto_generate(${VELTO_GENERAL_STANDARD_CHARS}
  SCRIPT ${PROJECT_SOURCE_DIR}/tools/gen_general_standard_chars.py
  ARGS ${VELTO_UNIHAN_OTHER_MAPPINGS}
  INPUTS ${VELTO_UNIHAN_OTHER_MAPPINGS}
  COMMENT "Generating the general-standard character list")

list(APPEND VELTO_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/character_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timing_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_datetime.cpp
  ${VELTO_GENERAL_STANDARD_CHARS})
