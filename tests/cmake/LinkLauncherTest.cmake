# Run with cmake -P -DWORK_DIR=<scratch folder> -DPYTHON=<python3> -DCXX=<compiler> -DAR=<archiver>:
# the link cache serves a program only when everything its link reads is unchanged. A stale program
# from it would run old code under a new build, so every input kind is changed once.
cmake_minimum_required(VERSION 3.25)
set(launcher "${CMAKE_CURRENT_LIST_DIR}/../../cmake/link-launcher")
file(REMOVE_RECURSE "${WORK_DIR}")
set(cache "${WORK_DIR}/cache")
set(failures "")
# A build with its caches turned off (a cold run of the test command) still tests the launcher.
unset(ENV{CCACHE_DISABLE})
unset(ENV{VELMORA_LINK_CACHE})

function(compile folder name text)
  file(WRITE "${folder}/${name}.cpp" "${text}\n")
  execute_process(COMMAND "${CXX}" -c ${name}.cpp -o ${name}.o WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(archive folder)
  file(REMOVE "${folder}/libpart.a")
  execute_process(COMMAND "${AR}" qc libpart.a part.o WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Links folder's program through the launcher (extra environment in ARGN) and checks what it prints.
function(link_and_run folder expected)
  file(REMOVE "${folder}/program")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env VELMORA_LINK_CACHE_DIR=${cache} ${ARGN}
    "${PYTHON}" "${launcher}" "${CXX}" main.o libpart.a -o program
    WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the link in ${folder} failed: ${errors}")
  endif()
  execute_process(COMMAND "${folder}/program" OUTPUT_VARIABLE printed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT printed STREQUAL expected)
    set(failures "${failures}\n  ${folder}: printed '${printed}', expected '${expected}'" PARENT_SCOPE)
  endif()
endfunction()

function(expect_entries count why)
  file(GLOB entries LIST_DIRECTORIES false "${cache}/*")
  list(LENGTH entries found)
  if(NOT found EQUAL count)
    set(failures "${failures}\n  ${why}: ${found} cache entries, expected ${count}" PARENT_SCOPE)
  endif()
endfunction()

set(main_text "#include <cstdio>\nint part();\nint main() { std::printf(\"%d\\n\", part()); }")
foreach(clone one two)
  file(MAKE_DIRECTORY "${WORK_DIR}/${clone}")
  compile("${WORK_DIR}/${clone}" main "${main_text}")
  compile("${WORK_DIR}/${clone}" part "int part() { return 1; }")
  archive("${WORK_DIR}/${clone}")
endforeach()
set(one "${WORK_DIR}/one")

link_and_run("${one}" 1)
expect_entries(1 "the first link")
link_and_run("${one}" 1)
expect_entries(1 "the same link again, served")
# Another folder with the same objects (a clone elsewhere) is served the same program.
link_and_run("${WORK_DIR}/two" 1)
expect_entries(1 "a clone's identical link")

# An archive member changed: the same archive name, new bytes.
compile("${one}" part "int part() { return 2; }")
archive("${one}")
link_and_run("${one}" 2)
expect_entries(2 "a changed archive")
# An object changed.
compile("${one}" main "#include <cstdio>\nint part();\nint main() { std::printf(\"%d+\\n\", part()); }")
link_and_run("${one}" 2+)
expect_entries(3 "a changed object")
# Another argument: links anew.
file(REMOVE "${one}/program")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env VELMORA_LINK_CACHE_DIR=${cache}
  "${PYTHON}" "${launcher}" "${CXX}" -Wl,--build-id=sha1 main.o libpart.a -o program
  WORKING_DIRECTORY "${one}" COMMAND_ERROR_IS_FATAL ANY)
expect_entries(4 "other arguments")
# Turned off, the cache is neither read nor written.
link_and_run("${one}" 2+ VELMORA_LINK_CACHE=0)
expect_entries(4 "a link with the cache off")

# A failed link fails and keeps nothing.
compile("${one}" main "int part(); int missing(); int main() { return part() + missing(); }")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env VELMORA_LINK_CACHE_DIR=${cache}
  "${PYTHON}" "${launcher}" "${CXX}" main.o libpart.a -o program
  WORKING_DIRECTORY "${one}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  string(APPEND failures "\n  a link with an undefined symbol succeeded")
endif()
expect_entries(4 "a failed link")

if(failures)
  message(FATAL_ERROR "link cache:${failures}")
endif()
