# How long tests may take, and which of them must not run at the same time.
#
# Every limit in a test catches a hang; none measures speed. All of them grow with one setting,
# TAPSMITH_TEST_TIMEOUT_SCALE: ctest's limit of each test, and, through the variable of that name
# in each test's environment, the waits of the end-to-end harness, of the X11 tests and of the
# page's Vitest cases. Raise it on a slow or crowded machine; nothing else needs to change.
#
# Register every test with
#
#   tapsmith_test_limits(TESTS name... SECONDS n [PROGRAM])
#
# after its other properties (it appends to ENVIRONMENT). SECONDS is the limit on an idle
# machine; PROGRAM marks a test that starts the whole program (Qt WebEngine and all): those take
# turns, so that they do not starve each other of processors. TAPSMITH_TEST_PROGRAM_SLOTS of them
# run at once (one for each four processors, at least one), each bound to one slot in turn.
set(TAPSMITH_TEST_TIMEOUT_SCALE 3 CACHE STRING
  "Factor (a whole number) on every test's time limit and on the waits inside the tests")
if(NOT TAPSMITH_TEST_TIMEOUT_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TAPSMITH_TEST_TIMEOUT_SCALE must be a whole number from 1 up: "
    "\"${TAPSMITH_TEST_TIMEOUT_SCALE}\"")
endif()

# The processors this configure may use (nproc follows taskset), else all of the machine's.
execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE nproc_failed ERROR_QUIET)
if(nproc_failed OR NOT processors MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
endif()
math(EXPR program_slots "(${processors} + 3) / 4")
set(TAPSMITH_TEST_PROGRAM_SLOTS ${program_slots} CACHE STRING
  "How many tests that start the whole program may run at the same time")
if(NOT TAPSMITH_TEST_PROGRAM_SLOTS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TAPSMITH_TEST_PROGRAM_SLOTS must be a whole number from 1 up: "
    "\"${TAPSMITH_TEST_PROGRAM_SLOTS}\"")
endif()

function(tapsmith_test_limits)
  cmake_parse_arguments(PARSE_ARGV 0 arg "PROGRAM" "SECONDS" "TESTS")
  if(NOT arg_TESTS OR NOT arg_SECONDS MATCHES "^[1-9][0-9]*$" OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: tapsmith_test_limits(TESTS name... SECONDS n [PROGRAM])")
  endif()
  math(EXPR limit "${arg_SECONDS} * ${TAPSMITH_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${arg_TESTS} PROPERTIES TIMEOUT ${limit})
  set_property(TEST ${arg_TESTS} APPEND PROPERTY ENVIRONMENT
    TAPSMITH_TEST_TIMEOUT_SCALE=${TAPSMITH_TEST_TIMEOUT_SCALE})
  if(arg_PROGRAM)
    get_property(registered GLOBAL PROPERTY tapsmith_program_tests)
    foreach(test IN LISTS arg_TESTS)
      if(NOT registered)
        set(registered 0)
      endif()
      math(EXPR slot "${registered} % ${TAPSMITH_TEST_PROGRAM_SLOTS}")
      set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK tapsmith_program_${slot})
      math(EXPR registered "${registered} + 1")
    endforeach()
    set_property(GLOBAL PROPERTY tapsmith_program_tests ${registered})
  endif()
endfunction()
