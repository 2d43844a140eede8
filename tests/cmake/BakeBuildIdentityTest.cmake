# Run with cmake -P -DWORK_DIR=<scratch folder>: what the build's identity step bakes from a git
# checkout, from sources that are none, and that it leaves an unchanged source untouched.
cmake_minimum_required(VERSION 3.25)
set(script "${CMAKE_CURRENT_LIST_DIR}/../../cmake/BakeBuildIdentity.cmake")
find_program(git git)
if(NOT git)
  if("$ENV{CI}" AND NOT "$ENV{CI}" STREQUAL "false")
    message(FATAL_ERROR "needed under CI: git")
  endif()
  message("skipped: needs git")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/plain" "${WORK_DIR}/checkout/unpacked")
set(git_identity -c user.name=Builder -c user.email=builder@example.com -c commit.gpgsign=false)
execute_process(COMMAND "${git}" init -q "${WORK_DIR}/checkout" COMMAND_ERROR_IS_FATAL ANY)
foreach(message first second third)
  execute_process(COMMAND "${git}" -C "${WORK_DIR}/checkout" ${git_identity} commit -q --allow-empty -m ${message}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND "${git}" -C "${WORK_DIR}/checkout" rev-parse HEAD OUTPUT_VARIABLE head
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

function(bake source output)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${source} -DOUTPUT=${output} ${ARGN} -P "${script}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the identity step failed on ${source}")
  endif()
endfunction()

# Source folder | git given to the step | build | commit
set(rows
  "checkout||3|${head}"
  "plain|||"
  "checkout/unpacked|||" # a tarball unpacked inside another repository
  "checkout|-DGIT_EXECUTABLE=${WORK_DIR}/no-git||")
set(failures "")
set(index 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 folder)
  list(GET fields 1 option)
  list(GET fields 2 build)
  list(GET fields 3 commit)
  set(output "${WORK_DIR}/identity-${index}.cpp")
  bake("${WORK_DIR}/${folder}" "${output}" ${option})
  file(READ "${output}" text)
  if(NOT text MATCHES "build\\[\\] = \"${build}\";" OR NOT text MATCHES "commit\\[\\] = \"${commit}\";")
    string(APPEND failures "\n  ${folder} ${option}: expected build \"${build}\" and commit \"${commit}\", got\n${text}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

# Baked again with nothing new, the source keeps its old time, so nothing recompiles; a new commit
# rewrites it.
set(output "${WORK_DIR}/identity-0.cpp")
execute_process(COMMAND touch -d @1000000000 "${output}" COMMAND_ERROR_IS_FATAL ANY)
bake("${WORK_DIR}/checkout" "${output}")
file(TIMESTAMP "${output}" unchanged_time "%s" UTC)
if(NOT unchanged_time STREQUAL "1000000000")
  string(APPEND failures "\n  an unchanged identity was written again")
endif()
execute_process(COMMAND "${git}" -C "${WORK_DIR}/checkout" ${git_identity} commit -q --allow-empty -m fourth
  COMMAND_ERROR_IS_FATAL ANY)
bake("${WORK_DIR}/checkout" "${output}")
file(READ "${output}" text)
if(NOT text MATCHES "build\\[\\] = \"4\";" OR text MATCHES "${head}")
  string(APPEND failures "\n  a new commit was not baked:\n${text}")
endif()

if(failures)
  message(FATAL_ERROR "build identity baked wrongly:${failures}")
endif()
