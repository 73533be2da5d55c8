# Tests of the engine area "composition".
velto_test_sources_apart(
  src/composition/tests/composition_commit_test.cpp
  src/composition/tests/kept_list_test.cpp
  src/composition/tests/pinyin_page_test.cpp
)
velto_test(velto_engine_composition_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/character_scope_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/text_set_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/timing_probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/quick_datetime_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/phrase_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/coiner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shape_input_evidence_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/composition_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/candidate_page_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/kept_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/composition_commit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pinyin_page_test.cpp
  # The Wubi 86 fixture is read with the data tools' Rime reader.
  LIBS velto_engine velto_index_cache velto_user_data velto_base velto_vlx_tool)

velto_fuzzer(velto_shape_input_evidence_fuzz
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz/shape_input_evidence_fuzz.cpp
  LIBS velto_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/evidence-corpus)
