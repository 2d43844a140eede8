# Build settings shared by every target: one place for the standard, warnings and Qt strictness.
add_library(velmora_common INTERFACE)
target_compile_features(velmora_common INTERFACE cxx_std_20)
target_compile_options(velmora_common INTERFACE -Wall -Wextra -Winvalid-pch)
target_compile_definitions(velmora_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_KEYWORDS
  QT_USE_QSTRINGBUILDER)
# lld links the large test and fuzz programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMORA_HAVE_LLD)
if(VELMORA_HAVE_LLD)
  target_link_options(velmora_common INTERFACE -fuse-ld=lld)
endif()
# A program loads only the shared libraries it calls: a test starting with every library the layers
# below it might use spent a tenth of a second in the loader's symbol lookups.
target_link_options(velmora_common INTERFACE -Wl,--as-needed)
if(VELMORA_SANITIZE OR VELMORA_FUZZ)
  target_compile_options(velmora_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(velmora_common INTERFACE -fsanitize=address,undefined)
endif()
if(VELMORA_SANITIZE)
  # The tests' build links some two hundred sanitized programs (tests, benchmarks, fuzz targets)
  # from the same libraries: each keeps only the functions it reaches, not whole batches of them.
  target_compile_options(velmora_common INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(velmora_common INTERFACE -Wl,--gc-sections)
endif()
if(VELMORA_FUZZ)
  # Coverage for libFuzzer in every library, not only the harness; the fuzzer's main is linked by
  # the fuzz targets alone.
  target_compile_options(velmora_common INTERFACE -fsanitize=fuzzer-no-link)
elseif(VELMORA_FUZZ_SMOKE AND NOT VELMORA_SANITIZE)
  message(FATAL_ERROR "VELMORA_FUZZ_SMOKE needs VELMORA_SANITIZE: the fuzz targets run under ASan and UBSan")
endif()
if(VELMORA_SANITIZE_THREAD)
  if(VELMORA_SANITIZE OR VELMORA_FUZZ)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer can't share a build; use the tsan preset")
  endif()
  target_compile_options(velmora_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velmora_common INTERFACE -fsanitize=thread)
endif()

set(VELMORA_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QHash>
  <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QDateTime>
  <qcoro/qcorotask.h> <functional> <memory> <optional> <vector> <chrono> <mutex> <stop_token>)

# Without this every rebuild of a PCH changes its timestamp and ccache never hits.
function(velmora_cacheable_pch target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# One precompiled header, built once and reused by every library and test: per-target PCHs
# would each cost a full Qt parse.
add_library(velmora_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(velmora_pch PUBLIC velmora_common Qt6::Core QCoro6::Core)
target_precompile_headers(velmora_pch PRIVATE ${VELMORA_PCH_HEADERS})
velmora_cacheable_pch(velmora_pch)

function(velmora_use_pch target)
  target_precompile_headers(${target} REUSE_FROM velmora_pch)
endfunction()

# The store's header (its areas, records, the services it names) took about three seconds of
# every unit that reads it: the store, its facades and the tests over them read it from a header
# built once. Its target links what the units link, so that it sees the same definitions. A PCH
# is read as a system header: the store's headers warn only where read without it (the app's units).
set(VELMORA_STORE_PCH_HEADERS <AppState/AppState.h>)
# ON <target> builds the header on top of that target's (a chained precompiled header): it parses
# only what the other lacks, and its users read both.
function(velmora_add_store_pch name)
  cmake_parse_arguments(ARG "" "ON" "HEADERS;LINK;INCLUDE" ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS} ${VELMORA_STORE_PCH_HEADERS})
  velmora_cacheable_pch(${name})
  if(ARG_ON)
    velmora_chain_pch(${name} ${ARG_ON})
  endif()
endfunction()

# Builds target's precompiled header on top of base's (a chained precompiled header): it parses
# only what base's lacks, and its users read both. Its target must see base's definitions and more.
function(velmora_chain_pch target base_target)
  get_target_property(base_dir ${base_target} BINARY_DIR)
  set(base ${base_dir}/CMakeFiles/${base_target}.dir/cmake_pch.hxx.pch)
  get_target_property(target_dir ${target} BINARY_DIR)
  set_source_files_properties(${target_dir}/CMakeFiles/${target}.dir/cmake_pch.hxx.cxx
    TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-Xclang;-include-pch;-Xclang;${base}"
    OBJECT_DEPENDS ${base})
  add_dependencies(${target} ${base_target})
endfunction()

set(VELMORA_TEST_PCH_HEADERS ${VELMORA_PCH_HEADERS}
  <gtest/gtest.h> <gmock/gmock.h> <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply>
  <QtCore/QTemporaryDir> <QtTest/QSignalSpy>)

# Tests reuse a second header that also carries GoogleTest, GoogleMock and the Qt modules the
# test support uses: every test file would otherwise parse them again.
function(velmora_add_test_pch)
  add_library(velmora_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(velmora_test_pch PUBLIC velmora_common Qt6::Core Qt6::Network Qt6::Widgets Qt6::Test
                                                QCoro6::Core GTest::gtest GTest::gmock)
  target_precompile_headers(velmora_test_pch PRIVATE ${VELMORA_TEST_PCH_HEADERS})
  velmora_cacheable_pch(velmora_test_pch)
  velmora_chain_pch(velmora_test_pch velmora_pch)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/VelmoraBatches.cmake)

# velmora_add_library(<name> DIRS <dir>... [EXCLUDE <regex>] [LINK <libs>...] [PCH <target>])
# Collects every source under the given folders of src/ (recursively), so adding a file needs no
# CMake edit. A library with no sources yet is an INTERFACE target carrying its links.
#
# Each library's public include folder holds its own headers only: they are linked into
# build/include/<name>/ under their paths from src/, so "Audio/X.h" is found only by targets that
# link the library that owns it, and a missing link is a compile error.
function(velmora_add_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE;PCH" "DIRS;LINK" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()

  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${include_root})
  set(headers ${sources})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${header})
    get_filename_component(folder ${include_root}/${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${header} ${include_root}/${relative} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${include_root})

  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(cpp_sources)
    add_library(${name} STATIC ${sources})
    if(VELMORA_UNITY_BUILD)
      # Fewer, larger translation units: the clean build in CI pays Qt's headers far less often.
      # A deferred call reads its arguments when it runs: the name goes in now.
      cmake_language(EVAL CODE "cmake_language(DEFER CALL velmora_batch_sources [[${name}]])")
    endif()
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC velmora_common ${ARG_LINK})
    if(ARG_PCH)
      target_precompile_headers(${name} REUSE_FROM ${ARG_PCH})
    else()
      velmora_use_pch(${name})
    endif()
  else()
    add_library(${name} INTERFACE ${sources})
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE velmora_common ${ARG_LINK})
  endif()
endfunction()

# The suites a test file declares on one line each (TEST, TEST_F, TEST_P), into `out`.
function(_velmora_declared_suites source out)
  file(STRINGS ${source} declarations REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
  set(suites)
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${declaration}")
    list(APPEND suites ${suite})
  endforeach()
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# velmora_add_test(<name> DIR <dir> LINK <libs>... [EXCLUDE <regex>] [RESOURCE_LOCK <name>] [NO_UNITY]
#                  [PCH <target>] [CROSSES_THREADS <files>...])
# One test binary per folder of tests/, run by CTest suite by suite (small suites several to a
# process, see below). Suites sharing a
# RESOURCE_LOCK (a private server's global state) never run at the same time.
# CROSSES_THREADS names the test files (relative to DIR) whose code crosses threads: their suites
# carry the label crosses-threads, which is what the tsan preset runs, and the ThreadSanitizer
# build makes only the binaries that name some.
function(velmora_add_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "DIR;RESOURCE_LOCK;EXCLUDE;PCH;TEST_SECONDS" "LINK;LABELS;CROSSES_THREADS;SERIAL" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(threaded_suites)
  foreach(file IN LISTS ARG_CROSSES_THREADS)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/${file})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${name}: ${ARG_DIR}/${file}, named as crossing threads, does not exist")
    endif()
    _velmora_declared_suites(${source} declared)
    if(NOT declared)
      message(FATAL_ERROR "${name}: no test declared on one line in ${ARG_DIR}/${file}")
    endif()
    list(APPEND threaded_suites ${declared})
  endforeach()
  # Suites that may share a process with others of their program: those of files that start no
  # threads, servers, peers, keyrings, buses, displays or programs and change no process-wide
  # state (the environment, the application's names, logging rules). A sanitized process costs
  # 0.13 to 0.5 s to start and to check for leaks, more than most of these suites take.
  # A file that must stay alone for another reason says "Each suite of this file runs alone".
  set(shared_suites)
  set(alone_suites ${threaded_suites})
  if(NOT VELMORA_SANITIZE_THREAD)
    set(alone_markers "Loopback(Http|Tls)Server|LoopbackWebSocketPeer|NodePeer|AccountServicePeer|ConsentPagePeer"
      "|RedirectBrowser|ModelHubRepository|PinnedTlsBackend|ManagedBackendBuild|RealKeyring|ExclusiveKeyring"
      "|PrivateBus|SecretServiceBus|SystemKeychain|PrivateDisplay|OfficeConverter|KilledChild|SpeechFixture"
      "|NumpyReference|RequiredPeers|SmallDisk|ArtifactRoot|QProcess|QThread|std::thread|std::jthread|WorkerPool"
      "|SerialExecutor|QTcpServer|QLocalServer|QDBus|[Pp]ulse|qputenv|qunsetenv|setenv|QLoggingCategory::set"
      "|qInstallMessageHandler|setApplicationName|setOrganizationName|QLocale::setDefault|setTestModeEnabled"
      "|Each suite of this file runs alone")
    string(JOIN "" alone_pattern ${alone_markers})
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR} ${source})
      if(relative IN_LIST ARG_CROSSES_THREADS)
        continue()
      endif()
      _velmora_declared_suites(${source} declared)
      file(STRINGS ${source} alone LIMIT_COUNT 1 REGEX "${alone_pattern}")
      if(alone)
        list(APPEND alone_suites ${declared})
        continue()
      endif()
      # A local header of the test folder may start what the file does not name itself.
      file(STRINGS ${source} local_headers REGEX "^#include \"[^/\"]+\\.h\"")
      set(helped_alone FALSE)
      foreach(line IN LISTS local_headers)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        get_filename_component(folder ${source} DIRECTORY)
        if(EXISTS ${folder}/${header})
          file(STRINGS ${folder}/${header} alone LIMIT_COUNT 1 REGEX "${alone_pattern}")
          if(alone)
            set(helped_alone TRUE)
          endif()
        endif()
      endforeach()
      if(helped_alone)
        list(APPEND alone_suites ${declared})
        continue()
      endif()
      list(APPEND shared_suites ${declared})
    endforeach()
    # A suite declared in a file that must stay alone as well as in one that need not stays alone.
    set(kept_shared)
    foreach(suite IN LISTS shared_suites)
      if(NOT suite IN_LIST alone_suites)
        list(APPEND kept_shared ${suite})
      endif()
    endforeach()
    set(shared_suites ${kept_shared})
  endif()
  if(VELMORA_SANITIZE_THREAD)
    if(NOT threaded_suites)
      return()
    endif()
    foreach(library IN LISTS ARG_LINK)
      if(library MATCHES "^velmora_" AND NOT TARGET ${library})
        message(FATAL_ERROR "${name} has tests that cross threads but links ${library}, which the ThreadSanitizer "
          "build does not make (src/CMakeLists.txt)")
      endif()
    endforeach()
  endif()
  if(VELMORA_SANITIZE_THREAD)
    # ThreadSanitizer runs the threaded suites alone: of the other test files it compiles only those
    # declaring no test (shared fixtures).
    set(threaded_sources)
    foreach(file IN LISTS ARG_CROSSES_THREADS)
      list(APPEND threaded_sources ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/${file})
    endforeach()
    set(kept)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.cpp$" AND NOT source IN_LIST threaded_sources)
        file(STRINGS ${source} declarations LIMIT_COUNT 1 REGEX "^TEST(_F|_P)?\\(")
        if(declarations)
          continue()
        endif()
      endif()
      list(APPEND kept ${source})
    endforeach()
    set(sources ${kept} ${PROJECT_SOURCE_DIR}/tests/support/tsan/SpawnOutsideSanitizer.cpp)
  endif()
  add_executable(${name} ${sources})
  # Test files are batched like the libraries' in clean builds: each keeps its body in
  # namespace VELMORA_UNITY_ID, a name of its own in a batch and anonymous alone.
  # A file without that namespace (one that reopens the project's namespaces) is compiled alone;
  # NO_UNITY compiles a whole binary file by file.
  if(VELMORA_UNITY_BUILD AND NOT ARG_NO_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL velmora_batch_sources [[${name}]] UNIQUE_ID)")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.cpp$")
        file(STRINGS ${source} wrapped LIMIT_COUNT 1 REGEX "namespace VELMORA_UNITY_ID")
        if(NOT wrapped)
          set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endif()
    endforeach()
  else()
    target_compile_definitions(${name} PRIVATE VELMORA_UNITY_ID=)
  endif()
  target_link_libraries(${name} PRIVATE velmora_test_support ${ARG_LINK})
  # CTest starts a process per suite: a position-dependent program skips the millions of
  # relocations the loader would otherwise apply to a sanitized binary at each start.
  target_link_options(${name} PRIVATE -no-pie)
  if(VELMORA_SANITIZE OR VELMORA_SANITIZE_THREAD)
    # The test files' own line tables cost a sixth of their compile time in a clean build; a report
    # still names their functions, and the libraries' frames keep file and line.
    target_compile_options(${name} PRIVATE -g0)
  endif()
  if(NOT ARG_PCH)
    set(ARG_PCH velmora_test_pch)
  endif()
  target_precompile_headers(${name} REUSE_FROM ${ARG_PCH})
  # CTest runs one process per suite (a fixture and its tests), not per test: a sanitized process
  # costs about half a second to start and to check for leaks at exit, more than most tests take.
  # Each suite carries its program's name as a label: `ctest -L '^test_store$'` runs one program's
  # suites. The suites are listed when CTest runs, from the binary as built.
  set(labels ${name} ${ARG_LABELS})
  list(REMOVE_DUPLICATES threaded_suites)
  list(REMOVE_DUPLICATES shared_suites)
  string(CONFIGURE [[
include([==[@PROJECT_SOURCE_DIR@/cmake/VelmoraSuites.cmake]==])
velmora_add_suites(
  PROGRAM [==[@name@]==]
  EXECUTABLE [==[$<TARGET_FILE:@name@>]==]
  LISTING [==[@CMAKE_CURRENT_BINARY_DIR@/@name@_suites.txt]==]
  LABELS [==[@labels@]==]
  THREADED [==[@threaded_suites@]==]
  SHARED [==[@shared_suites@]==]
  RESOURCE_LOCK [==[@ARG_RESOURCE_LOCK@]==]
  TEST_SECONDS [==[@ARG_TEST_SECONDS@]==]
  SERIAL [==[@ARG_SERIAL@]==])
]] content @ONLY)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  if(threaded_suites)
    # The ThreadSanitizer build's one target: the binaries it runs.
    if(NOT TARGET velmora_threaded_tests)
      add_custom_target(velmora_threaded_tests)
    endif()
    add_dependencies(velmora_threaded_tests ${name})
  endif()
endfunction()
