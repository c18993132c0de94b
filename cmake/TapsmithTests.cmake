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
# machine; PROGRAM marks a test that starts the whole program (Qt WebEngine and all): those run
# one at a time, so that they do not starve each other of processors.
set(TAPSMITH_TEST_TIMEOUT_SCALE 3 CACHE STRING
  "Factor (a whole number) on every test's time limit and on the waits inside the tests")
if(NOT TAPSMITH_TEST_TIMEOUT_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TAPSMITH_TEST_TIMEOUT_SCALE must be a whole number from 1 up: "
    "\"${TAPSMITH_TEST_TIMEOUT_SCALE}\"")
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
    set_property(TEST ${arg_TESTS} APPEND PROPERTY RESOURCE_LOCK tapsmith_program)
  endif()
endfunction()
