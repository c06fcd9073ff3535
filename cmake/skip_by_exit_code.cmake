# cmake -DTESTS_FILE=<the discovered cases of one test executable> -P skip_by_exit_code.cmake
# GoogleTest's discovery (GoogleTestAddTests.cmake) gives every case it lists the skip pattern
# "[  SKIPPED ]", which ctest matches anywhere in the output, and before any failure: a failing
# test whose output holds those words (a child's run shown in its failure message) would be
# counted skipped. The pattern is taken out; korvane_test gives each case SKIP_RETURN_CODE
# instead, which only a run whose tests all skipped exits with (tests/support/run_tests.h).
file(READ "${TESTS_FILE}" cases)
set(pattern "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
string(FIND "${cases}" "${pattern}" found)
string(FIND "${cases}" "add_test(" any_case)
if(found EQUAL -1 AND NOT any_case EQUAL -1)
  # Another CMake writes it otherwise: fail rather than count a failure as a skip again.
  if(cases MATCHES "SKIP_REGULAR_EXPRESSION")
    message(FATAL_ERROR "${TESTS_FILE}: the discovery's skip pattern is written in a way this script does not know; "
                        "take it out here (cmake/skip_by_exit_code.cmake)")
  endif()
  return()
endif()
string(REPLACE "${pattern}" "" cases "${cases}")
file(WRITE "${TESTS_FILE}" "${cases}")
