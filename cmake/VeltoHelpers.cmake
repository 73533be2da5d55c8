# velto_module(<target> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# One static, position-independent library per folder. A folder that has no
# sources yet gets an interface library so that dependents can already name it.
function(velto_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
      target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
    if(VELTO_FUZZ)
      # Coverage of the code a fuzz target reaches, not only of its harness;
      # whatever links the library gets the runtime the instrumentation calls.
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
      target_link_options(${target} INTERFACE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${target} INTERFACE)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
      target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
  endif()
endfunction()

# velto_test_build_settings(<target>): a test program's sources are compiled
# as one unit. Most of a test source's compile time goes to the headers it
# shares with its neighbours (GoogleTest, the standard library, the module's
# own) and to the test macros' templates; one unit per program pays for them
# once, well under half the time on a two-core machine.
#
# The tests' own code is compiled with VELTO_TEST_OPTIMIZATION (-Og unless
# set): the libraries they test are built as the build type says, so what is
# tested is what users run, while the test code, mostly expanded test macros,
# compiles in about half the time it takes at -O2.
function(velto_test_build_settings target)
  if(VELTO_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  if(VELTO_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${VELTO_TEST_OPTIMIZATION})
  endif()
endfunction()

# velto_test_sources_apart(<source>...): test sources of this folder that
# define helpers under the names their neighbours use; they are compiled on
# their own when their program is built as one unit.
function(velto_test_sources_apart)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# velto_test(<name> SOURCES ... LIBS ... [COST <seconds>]): a GoogleTest
# program run by CTest. COST names programs with a case of that many seconds:
# CTest starts them first, so that on two cores the longest cases do not come
# last (a clean build has no timings of earlier runs).
function(velto_test name)
  if(NOT VELTO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "COST" "SOURCES;LIBS" ${ARGN})
  set(cost 0)
  if(ARG_COST)
    set(cost ${ARG_COST})
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/test_scratch_cleanup.cpp)
  # velto_base: the scratch helpers the cleanup shares with the tests.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velto_base GTest::gtest GTest::gtest_main)
  velto_test_build_settings(${name})
  target_compile_definitions(${name} PRIVATE
    VELTO_TEST_DATA_DIR="${VELTO_TEST_DATA_DIR}"
    VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELTO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELTO_UNICODE_DATA_DIR="${VELTO_UNICODE_DATA_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VELTO_TEST_TMP=${PROJECT_BINARY_DIR}/test-tmp" COST ${cost})
endfunction()

# velto_fuzzer(<name> SOURCE <file> LIBS ... CORPUS <dir>)
# Every binary reader has a libFuzzer entry point beside it. The normal build
# replays its corpus through a small driver as a quick CTest, which also
# checks that the replay leaves no scratch behind; with VELTO_FUZZ
# (clang) a real libFuzzer binary <name>-fuzz is built as well, and every
# velto_module library is instrumented for it.
function(velto_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(VELTO_BUILD_TESTS)
    add_executable(${name}-replay ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name}-replay PRIVATE ${ARG_LIBS} velto_base)
    add_test(NAME ${name}.corpus
      COMMAND ${CMAKE_COMMAND} -DREPLAY=$<TARGET_FILE:${name}-replay> -DCORPUS=${ARG_CORPUS}
              -DSCRATCH=${PROJECT_BINARY_DIR}/test-tmp/${name}.corpus
              -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_test.cmake)
  endif()
  if(VELTO_FUZZ)
    add_executable(${name}-fuzz ${ARG_SOURCE})
    target_compile_options(${name}-fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}-fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}-fuzz PRIVATE ${ARG_LIBS})
  endif()
endfunction()

# velto_benchmark(<name> SOURCES ... LIBS ...): built, never run by CTest.
function(velto_benchmark name)
  if(NOT VELTO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELTO_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# velto_uses_default_data(<target> [PINYIN] [GRAMMAR] [SHAPE] [CACHES])
# Builds the default data before <target> and tells it the paths as
# VELTO_DEFAULT_PINYIN_VLX / VELTO_DEFAULT_GRAMMAR / VELTO_DEFAULT_SHAPE_TABLE
# (the shape profile's table; VELTO_DEFAULT_SHAPE_ROOT is that profile's root
# in the build tree, read-only for tests). CACHES: the derived caches built
# where that data is deployed, VELTO_DEFAULT_PINYIN_CACHES and
# VELTO_DEFAULT_SHAPE_CACHES (the profiles' cache/ directories). The data
# targets are defined in tools/; the grammar one only when sunpinyin-data is
# installed, and a grammar user must cope with the file being absent.
function(velto_uses_default_data target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(ARG "PINYIN;GRAMMAR;SHAPE;CACHES" "" "" ${ARGN})
  if(ARG_PINYIN)
    add_dependencies(${target} velto_default_pinyin_data)
    target_compile_definitions(${target} PRIVATE VELTO_DEFAULT_PINYIN_VLX="${VELTO_DEFAULT_PINYIN_VLX}")
  endif()
  if(ARG_GRAMMAR)
    if(TARGET velto_default_grammar)
      add_dependencies(${target} velto_default_grammar)
    endif()
    target_compile_definitions(${target} PRIVATE VELTO_DEFAULT_GRAMMAR="${VELTO_DEFAULT_GRAMMAR}")
  endif()
  if(ARG_SHAPE)
    add_dependencies(${target} velto_default_shape_data)
    target_compile_definitions(${target} PRIVATE VELTO_DEFAULT_SHAPE_TABLE="${VELTO_DEFAULT_SHAPE_TABLE}"
                                                 VELTO_DEFAULT_SHAPE_ROOT="${VELTO_DEFAULT_SHAPE_ROOT}")
  endif()
  if(ARG_CACHES)
    add_dependencies(${target} velto_default_derived_caches)
    target_compile_definitions(${target} PRIVATE VELTO_DEFAULT_PINYIN_CACHES="${PROJECT_BINARY_DIR}/data/cache"
                                                 VELTO_DEFAULT_SHAPE_CACHES="${VELTO_DEFAULT_SHAPE_ROOT}/cache")
  endif()
endfunction()

# velto_generate(<output> SCRIPT <tools/x.py> ARGS <arg>... INPUTS <file>... COMMENT <text>)
# Runs a generator script of tools/ at build time as
# `python3 <script> <args>... <output>`, rerun when the script or an input
# changes.
function(velto_generate output)
  cmake_parse_arguments(ARG "" "SCRIPT;COMMENT" "INPUTS;ARGS" ${ARGN})
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${Python3_EXECUTABLE} ${ARG_SCRIPT} ${ARG_ARGS} ${output}
    DEPENDS ${ARG_SCRIPT} ${ARG_INPUTS}
    COMMENT ${ARG_COMMENT})
endfunction()
