# Run after a test executable links (cmake -P, with EXE and DIR set): writes the list of its
# cases beside it, where gtest_suites.cmake reads it when ctest starts. Listing there would
# start each of some four hundred sanitized executables one after another before the first
# test runs; here the build lists them side by side. A listing that fails leaves no file, so
# ctest lists the executable again and reports the failure as a test.
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${DIR}"
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 300)
if(_rc EQUAL 0)
  file(WRITE "${EXE}.cases.part" "${_out}")
  file(RENAME "${EXE}.cases.part" "${EXE}.cases")
else()
  file(REMOVE "${EXE}.cases")
  message(WARNING "${EXE} --gtest_list_tests failed (${_rc}); ctest lists it again")
endif()
