# The backend address a build is configured with. Bearer tokens travel to it, so it must be https,
# or plain http to this machine (tests); empty or off, none, direct, local: no backend, model calls
# go straight to the providers. Anything else is a mistake the configure step names.

# Sets <out> to why <value> cannot be the backend address, or to empty when it can.
function(velmora_backend_url_problem value out)
  string(STRIP "${value}" url)
  string(TOLOWER "${url}" lower)
  set(problem "")
  if(url STREQUAL "" OR lower MATCHES "^(off|none|direct|local)$")
    # No backend.
  elseif(url MATCHES "[ \t\r\n]")
    set(problem "it holds white space")
  elseif(lower MATCHES "^https://")
    if(NOT lower MATCHES "^https://(\\[[0-9a-f:.]+\\]|[^][/?#@:]+)(:[0-9]+)?([/?#].*)?$")
      set(problem "it names no host")
    endif()
  elseif(lower MATCHES "^http://")
    if(NOT lower MATCHES "^http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])(:[0-9]+)?([/?#].*)?$")
      set(problem "plain http is accepted only for this computer (localhost, 127.0.0.0/8 or [::1])")
    endif()
  else()
    set(problem "it is neither an https address nor off, none, direct or local")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Stops the configure step when <value> cannot be the backend address.
function(velmora_require_backend_url value)
  velmora_backend_url_problem("${value}" problem)
  if(problem)
    message(FATAL_ERROR "BRINDOVE_BACKEND_URL=\"${value}\" is not a backend address: ${problem}. Give the "
      "backend's https base URL (-DBRINDOVE_BACKEND_URL=https://…), or direct for no backend.")
  endif()
endfunction()

# Sets <out> to why <value> cannot be the address of a service the user's key travels to (the
# history import's note-taking services), or to empty when it can: https, or plain http to this
# machine; never empty or off.
function(velmora_service_url_problem value out)
  velmora_backend_url_problem("${value}" problem)
  string(STRIP "${value}" url)
  string(TOLOWER "${url}" lower)
  if(NOT problem AND NOT lower MATCHES "^https?://")
    set(problem "it is not an https address")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Stops the configure step when <value>, the setting <name>, cannot be a service address.
function(velmora_require_service_url name value)
  velmora_service_url_problem("${value}" problem)
  if(problem)
    message(FATAL_ERROR "${name}=\"${value}\" is not a service address: ${problem}.")
  endif()
endfunction()

# cmake -DBRINDOVE_BACKEND_URL=<value> -P BackendURL.cmake: the configure step's check alone.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED BRINDOVE_BACKEND_URL)
  velmora_require_backend_url("${BRINDOVE_BACKEND_URL}")
endif()
