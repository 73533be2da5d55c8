cmake_minimum_required(VERSION 3.20)
# A fuzz target's corpus replay as a test: the replay passes, and leaves
# nothing in the scratch it is given (VELTO_TEST_TMP) nor in the temporary
# directory (TMPDIR, pointed at an empty directory of its own), so that a
# target whose fixture stays behind or goes elsewhere fails here.
# Usage: cmake -DREPLAY=<program> -DCORPUS=<dir> -DSCRATCH=<dir> -P fuzz_replay_test.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/test-tmp ${SCRATCH}/tmp)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VELTO_TEST_TMP=${SCRATCH}/test-tmp TMPDIR=${SCRATCH}/tmp ${REPLAY} ${CORPUS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the replay failed: ${rc}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${SCRATCH} ${SCRATCH}/test-tmp/* ${SCRATCH}/tmp/*)
if(left)
  message(FATAL_ERROR "the replay left behind: ${left}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
