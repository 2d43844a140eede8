# Read by CTest (each test program's <name>_suites.cmake): lists the program's tests and adds one
# CTest test per suite, named after it and running it alone (--gtest_filter=<suite>.*), or per run
# of up to eight suites named in SHARED, which share one process ("<suite>+<suite>+...", running
# --gtest_filter=<suite>.*:<suite>.*:...; the output names each suite and test as it runs). The
# listing is kept beside the program and made again whenever the program is newer.
#   velmora_add_suites(PROGRAM <name> EXECUTABLE <path> LISTING <file> LABELS <labels>...
#                      [THREADED <suites>...] [SHARED <suites>...] [RESOURCE_LOCK <name>]
#                      [TEST_SECONDS <s>] [SERIAL <suites>...])
# TEST_SECONDS is what each test of the program may take before a suite counts as hung (default
# 120 for the first and 15 for each further one). A suite named in SERIAL runs alone, with no other
# test beside it: what it checks suffers when the cores are shared (live capture into a real-time
# decode).
# A suite named in THREADED (without an instantiation's prefix) also carries the label
# crosses-threads, and never shares a process. A suite whose tests are all disabled is left out; a
# disabled test runs only when a test of its suite starts it in a process of its own.
cmake_policy(VERSION 3.25)

function(velmora_add_suites)
  cmake_parse_arguments(ARG "" "PROGRAM;EXECUTABLE;LISTING;RESOURCE_LOCK;TEST_SECONDS" "LABELS;THREADED;SHARED;SERIAL" ${ARGN})
  if(NOT EXISTS "${ARG_EXECUTABLE}")
    # A program that was not built fails as a test rather than vanishing from the run.
    add_test("${ARG_PROGRAM}_NOT_BUILT" "${ARG_PROGRAM}_NOT_BUILT")
    return()
  endif()
  if(NOT EXISTS "${ARG_LISTING}" OR "${ARG_EXECUTABLE}" IS_NEWER_THAN "${ARG_LISTING}")
    execute_process(COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
      TIMEOUT 60 OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${ARG_PROGRAM} could not list its tests (${result}):\n${errors}")
    endif()
    file(WRITE "${ARG_LISTING}" "${listing}")
  else()
    file(READ "${ARG_LISTING}" listing)
  endif()

  # Suite lines end with a dot (a typed suite adds "  # TypeParam = ..."); test lines are indented.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      set(test "${CMAKE_MATCH_1}")
      if(suite AND NOT test MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
        if(NOT suite IN_LIST suites)
          list(APPEND suites "${suite}")
          set(count_${suite} 0)
        endif()
        math(EXPR count_${suite} "${count_${suite}} + 1")
      endif()
    elseif(line MATCHES "^([^ #]+)\\.")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  # Suites that share a process go in runs of up to eight (and 80 tests), in listing order.
  set(group)
  set(group_tests 0)
  foreach(suite IN LISTS suites)
    string(REGEX REPLACE "^[A-Za-z0-9_]+/" "" bare "${suite}")
    string(REGEX REPLACE "/[0-9]+$" "" bare "${bare}")
    if(bare IN_LIST ARG_THREADED OR bare IN_LIST ARG_SERIAL OR NOT bare IN_LIST ARG_SHARED)
      set(labels ${ARG_LABELS})
      if(bare IN_LIST ARG_THREADED)
        list(APPEND labels crosses-threads)
      endif()
      _velmora_add_suite_test("${suite}" "${count_${suite}}" "${labels}")
      if(bare IN_LIST ARG_SERIAL)
        set_tests_properties("${suite}" PROPERTIES RUN_SERIAL TRUE)
      endif()
      continue()
    endif()
    math(EXPR after "${group_tests} + ${count_${suite}}")
    list(LENGTH group size)
    if(size GREATER_EQUAL 8 OR (size GREATER 0 AND after GREATER 80))
      _velmora_add_suite_test("${group}" "${group_tests}" "${ARG_LABELS}")
      set(group)
      set(group_tests 0)
    endif()
    list(APPEND group "${suite}")
    math(EXPR group_tests "${group_tests} + ${count_${suite}}")
  endforeach()
  if(group)
    _velmora_add_suite_test("${group}" "${group_tests}" "${ARG_LABELS}")
  endif()
endfunction()

# One CTest test running the given suites in one process.
macro(_velmora_add_suite_test group tests labels)
  string(JOIN "+" _name ${group})
  set(_filter)
  foreach(_suite IN ITEMS ${group})
    list(APPEND _filter "${_suite}.*")
  endforeach()
  string(JOIN ":" _filter ${_filter})
  # Two minutes for the first test and a little for each further one: a hang still ends the run
  # well inside CI's budget.
  if(ARG_TEST_SECONDS)
    math(EXPR _timeout "${ARG_TEST_SECONDS} * ${tests}")
  else()
    math(EXPR _timeout "120 + 15 * (${tests} - 1)")
  endif()
  if(_timeout GREATER 900)
    set(_timeout 900)
  endif()
  add_test("${_name}" "${ARG_EXECUTABLE}" "--gtest_filter=${_filter}")
  set_tests_properties("${_name}" PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${_timeout}
                                             LABELS "${labels}")
  if(ARG_RESOURCE_LOCK)
    set_tests_properties("${_name}" PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endmacro()
