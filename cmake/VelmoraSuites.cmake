# Read by CTest (each test program's <name>_suites.cmake): lists the program's tests and adds one
# CTest test per suite, named after it and running it alone (--gtest_filter=<suite>.*). The listing
# is kept beside the program and made again whenever the program is newer.
#   velmora_add_suites(PROGRAM <name> EXECUTABLE <path> LISTING <file> LABELS <labels>...
#                      [THREADED <suites>...] [RESOURCE_LOCK <name>])
# A suite named in THREADED (without an instantiation's prefix) also carries the label
# crosses-threads. A suite whose tests are all disabled is left out; a disabled test runs only
# when a test of its suite starts it in a process of its own.
cmake_policy(VERSION 3.25)

function(velmora_add_suites)
  cmake_parse_arguments(ARG "" "PROGRAM;EXECUTABLE;LISTING;RESOURCE_LOCK" "LABELS;THREADED" ${ARGN})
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

  foreach(suite IN LISTS suites)
    set(labels ${ARG_LABELS})
    string(REGEX REPLACE "^[A-Za-z0-9_]+/" "" bare "${suite}")
    string(REGEX REPLACE "/[0-9]+$" "" bare "${bare}")
    if(bare IN_LIST ARG_THREADED)
      list(APPEND labels crosses-threads)
    endif()
    # Two minutes for the first test and a little for each further one: a hang still ends the run
    # well inside CI's budget.
    math(EXPR timeout "120 + 15 * (${count_${suite}} - 1)")
    if(timeout GREATER 900)
      set(timeout 900)
    endif()
    add_test("${suite}" "${ARG_EXECUTABLE}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout}
                                               LABELS "${labels}")
    if(ARG_RESOURCE_LOCK)
      set_tests_properties("${suite}" PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
  endforeach()
endfunction()
