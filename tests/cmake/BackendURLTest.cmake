# Run with cmake -P: the backend addresses a configure step accepts and the ones it refuses.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/BackendURL.cmake")

set(accepted "" "  " "direct" "DIRECT" " None " "off" "local" "https://api.example.com"
  " https://api.example.com/base/ " "HTTPS://api.example.com" "https://api.example.com:8443/v1"
  "http://127.0.0.1:8080" "http://localhost:9000/" "http://[::1]:9000")
set(refused "api.example.com" "ftp://api.example.com" "http://api.example.com" "http://192.168.1.5"
  "http://127.0.0.1.example.com" "https://" "https://exa mple.com" "https://user@api.example.com" "backend"
  "https:/api.example.com")

set(failures "")
foreach(value IN LISTS accepted)
  velmora_backend_url_problem("${value}" problem)
  if(problem)
    string(APPEND failures "\n  \"${value}\" refused: ${problem}")
  endif()
endforeach()
foreach(value IN LISTS refused)
  velmora_backend_url_problem("${value}" problem)
  if(NOT problem)
    string(APPEND failures "\n  \"${value}\" accepted")
  endif()
endforeach()
# The configure step itself stops, naming the value and what to give instead.
execute_process(COMMAND "${CMAKE_COMMAND}" "-DBRINDOVE_BACKEND_URL=ftp://api.example.com" -P
  "${CMAKE_CURRENT_LIST_DIR}/../../cmake/BackendURL.cmake" RESULT_VARIABLE status ERROR_VARIABLE said)
string(REGEX REPLACE "[ \t\r\n]+" " " said "${said}")
if(status EQUAL 0 OR NOT said MATCHES "BRINDOVE_BACKEND_URL=\"ftp://api.example.com\" is not a backend address"
    OR NOT said MATCHES "direct for no backend")
  string(APPEND failures "\n  the configure check did not stop with its message (status ${status}): ${said}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" "-DBRINDOVE_BACKEND_URL=https://api.example.com" -P
  "${CMAKE_CURRENT_LIST_DIR}/../../cmake/BackendURL.cmake" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(APPEND failures "\n  the configure check stopped on an https address")
endif()

# The note-taking services of the history import: always reached, so never off.
foreach(value "https://api.fathom.ai/external/v1" "http://127.0.0.1:8443/graphql")
  velmora_service_url_problem("${value}" problem)
  if(problem)
    string(APPEND failures "\n  service \"${value}\" refused: ${problem}")
  endif()
endforeach()
foreach(value "" "direct" "off" "http://api.fireflies.ai/graphql" "ftp://api.example.com")
  velmora_service_url_problem("${value}" problem)
  if(NOT problem)
    string(APPEND failures "\n  service \"${value}\" accepted")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "backend addresses judged wrongly:${failures}")
endif()
