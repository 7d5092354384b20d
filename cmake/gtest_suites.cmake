# Run by ctest (through each test directory's TEST_INCLUDE_FILES): adds one test per
# GoogleTest suite of a test executable, or one per case. The variables TESK_T_* are set
# by the file tesk_gtest_tests generates for the executable.
#
# A process per suite rather than per case: under the sanitizers a process start costs
# 20-100 ms of CPU, and a fixture built once per process (a baked map, a real level) is
# then built once per suite instead of once per case.

cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
set(_list "${TESK_T_EXE}.cases")
if(NOT EXISTS "${TESK_T_EXE}")
  add_test("${TESK_T_TARGET}_NOT_BUILT" "${TESK_T_TARGET}_NOT_BUILT")
  cmake_policy(POP)
  return()
endif()
if(NOT EXISTS "${_list}" OR "${TESK_T_EXE}" IS_NEWER_THAN "${_list}")
  execute_process(COMMAND "${TESK_T_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${TESK_T_DIR}"
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 300)
  if(NOT _rc EQUAL 0)
    message(WARNING "${TESK_T_EXE} --gtest_list_tests failed (${_rc}): ${_err}")
    add_test("${TESK_T_TARGET}_LIST_FAILED" "${TESK_T_EXE}" --gtest_list_tests)
    cmake_policy(POP)
    return()
  endif()
  file(WRITE "${_list}" "${_out}")
else()
  file(READ "${_list}" _out)
endif()

# Parameter comments ("  # GetParam() = ...") may hold any character; list separators too.
string(REGEX REPLACE "  #[^\n]*" "" _out "${_out}")
string(REPLACE ";" "" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")

set(_suites "")
set(_suite "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^  ([^ ]+)$")
    set(_case "${CMAKE_MATCH_1}")
    # Disabled cases do not run, as under gtest_discover_tests.
    if(_suite STREQUAL "" OR _suite MATCHES "^DISABLED_|/DISABLED_" OR _case MATCHES "^DISABLED_")
      continue()
    endif()
    if(TESK_T_EACH_CASE)
      list(APPEND _suites "${_suite}.${_case}")
      set(_n_${_suite}.${_case} 1)
    else()
      if(NOT DEFINED _n_${_suite})
        list(APPEND _suites "${_suite}")
        set(_n_${_suite} 0)
      endif()
      math(EXPR _n_${_suite} "${_n_${_suite}} + 1")
    endif()
  elseif(_line MATCHES "^([^ ]+)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
  endif()
endforeach()

foreach(_s IN LISTS _suites)
  set(_name "${_s}")
  # One suite name in two executables of a directory: the second is named by its target.
  if(_name IN_LIST TESK_T_SEEN)
    set(_name "${TESK_T_TARGET}:${_s}")
  endif()
  list(APPEND TESK_T_SEEN "${_name}")
  if(TESK_T_EACH_CASE)
    add_test("${_name}" "${TESK_T_EXE}" "--gtest_filter=${_s}")
  else()
    add_test("${_name}" "${TESK_T_EXE}" "--gtest_filter=${_s}.*")
  endif()
  set_tests_properties("${_name}" PROPERTIES WORKING_DIRECTORY "${TESK_T_DIR}"
    ENVIRONMENT "${TESK_T_ENV}")
  if(TESK_T_LABELS)
    set_tests_properties("${_name}" PROPERTIES LABELS "${TESK_T_LABELS}")
  endif()
  if(TESK_T_FIXTURES)
    set_tests_properties("${_name}" PROPERTIES FIXTURES_REQUIRED "${TESK_T_FIXTURES}")
  endif()
  # The bound holds for each case: a suite gets it once per case it runs.
  if(TESK_T_TIMEOUT)
    math(EXPR _t "${TESK_T_TIMEOUT} * ${_n_${_s}}")
    set_tests_properties("${_name}" PROPERTIES TIMEOUT ${_t})
  endif()
  unset(_n_${_s})
endforeach()
cmake_policy(POP)
