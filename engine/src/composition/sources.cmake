# Engine area "composition": the composition with its candidate page, character
# scope, timing probe, quick date/time, phrase-coding rules, the phrase maker,
# shape input evidence and the symbol series.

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
  ${CMAKE_CURRENT_LIST_DIR}/phrase_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phrase_rule_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coiner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shape_input_evidence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composition_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/candidate_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pinyin_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composition_commit.cpp
  ${VELTO_GENERAL_STANDARD_CHARS})

# Shape input evidence is read with nlohmann-json (header only).
find_package(nlohmann_json 3 REQUIRED GLOBAL)
list(APPEND VELTO_ENGINE_DEPS nlohmann_json::nlohmann_json)
