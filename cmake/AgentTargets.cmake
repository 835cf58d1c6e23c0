# Build-tree setup and the few helpers every deliverable's CMakeLists.txt uses.
include(GoogleTest)

# AGENT_ARCH: x64 or x86 in a Windows tree, native elsewhere.
# AGENT_WINDOWS_TESTS: true where Windows test programs are built and run: every Windows test
# in the x64 tree (64-bit Wine), the tests of the 32-bit deliverables and of what they rely on
# in the x86 tree (32-bit Wine, emulated; see scripts/lib/i386-emulation.sh).
macro(agent_setup_windows_tree)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(AGENT_ARCH x64)
    set(AGENT_WINE_ARCH win64)
  else()
    set(AGENT_ARCH x86)
    set(AGENT_WINE_ARCH win32)
  endif()
  set(AGENT_WINDOWS_TESTS ON)
  # Written by agent_add_test for DISPLAY tests: tells the test session to start Xvfb.
  file(REMOVE ${CMAKE_BINARY_DIR}/needs-display)
  add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_compile_options(-Wall -Wextra $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
  if(AGENT_WINDOWS_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # ctest starts every Windows test program through Wine, in this tree's own prefix.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/testing/wine/wine-run ${CMAKE_BINARY_DIR}/wineprefix ${AGENT_WINE_ARCH})
  endif()
endmacro()

macro(agent_setup_native_tree)
  set(AGENT_ARCH native)
  set(AGENT_WINDOWS_TESTS OFF)
  option(AGENT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
  add_compile_options(-Wall -Wextra)
  if(AGENT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
  endif()
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
endmacro()

# agent_deliverable(<target> SHIPS x86|x64)
# Installs the target into dist/<arch> when this tree builds its shipping architecture.
function(agent_deliverable target)
  cmake_parse_arguments(ARG "" "SHIPS" "" ${ARGN})
  if(AGENT_ARCH STREQUAL ARG_SHIPS)
    install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  endif()
endfunction()

# agent_dll_unload(<target> [KEEPS_NOTHING])
# Gives a DLL the entry that frees, when FreeLibrary unloads it while the process goes on,
# what the DLL keeps of its own and then what its copy of the C++ runtime holds
# (cmake/dll-unload). The DLL defines dll_unload::ReleaseLibrary; KEEPS_NOTHING: one that keeps
# nothing of its own.
set(AGENT_DLL_UNLOAD_DIR ${CMAKE_CURRENT_LIST_DIR}/dll-unload)
function(agent_dll_unload target)
  cmake_parse_arguments(ARG "KEEPS_NOTHING" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${AGENT_DLL_UNLOAD_DIR}/dll_main.cpp)
  if(ARG_KEEPS_NOTHING)
    target_sources(${target} PRIVATE ${AGENT_DLL_UNLOAD_DIR}/nothing_kept.cpp)
  endif()
  target_include_directories(${target} PRIVATE ${AGENT_DLL_UNLOAD_DIR})
  # A 32-bit DLL registers its unwind tables at every load (cmake/dll-unload/dw2_frames.cpp).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_sources(${target} PRIVATE ${AGENT_DLL_UNLOAD_DIR}/dw2_frames.cpp)
    target_link_options(${target} PRIVATE
      -Wl,--wrap=pthread_once,--wrap=pthread_mutex_init,--wrap=__register_frame_info,--wrap=__deregister_frame_info)
  endif()
endfunction()

# agent_dll_beside_test(<test program> <DLL target>)
# A copy of the DLL (named as its target, without a prefix) beside the test program, for the
# tests that load it as its callers do. The copy follows every new link of the DLL, not only
# of the test program.
function(agent_dll_beside_test test dll)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${dll}${CMAKE_SHARED_LIBRARY_SUFFIX})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${dll}> ${copy}
    DEPENDS ${dll}
    VERBATIM)
  add_custom_target(${test}_${dll}_beside DEPENDS ${copy})
  add_dependencies(${test} ${test}_${dll}_beside)
endfunction()

# True in the trees that build a deliverable shipping on <ships>: its own architecture,
# and x64 for the 32-bit ones (their tests run in both).
function(agent_builds_here ships out)
  if(AGENT_ARCH STREQUAL ships OR (ships STREQUAL "x86" AND AGENT_ARCH STREQUAL "x64"))
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# agent_add_test(<target> [DISPLAY] [FAKE_AGENT_SERVER] [RUN_SERIAL] [TIMEOUT s] [RESOURCE_LOCK name])
# Registers a GoogleTest program: each test case becomes one ctest test. In a Windows
# tree the program runs under Wine; DISPLAY marks tests that need an X server (real
# top-level windows, the notification area), which the test session provides. Every
# test carries one label: display or headless. FAKE_AGENT_SERVER makes the run's fake
# agent web server daemon available (testing/fake-agent-server), its control port file
# named by AGENT_FAKE_SERVER_PORT_FILE. RESOURCE_LOCK keeps the program's tests from
# running at the same time as any other test holding the same lock (for instance
# wine_service_control_manager: services started at once in one prefix interfere).
# RUN_SERIAL runs each of the program's tests while no other test runs, for programs
# that must not overlap with any other (say why at the call).
function(agent_add_test target)
  cmake_parse_arguments(ARG "DISPLAY;FAKE_AGENT_SERVER;RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_DISPLAY)
    list(APPEND properties LABELS display ENVIRONMENT AGENT_NEEDS_DISPLAY=1)
    file(TOUCH ${CMAKE_BINARY_DIR}/needs-display)
  else()
    list(APPEND properties LABELS headless)
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(ARG_FAKE_AGENT_SERVER)
    set(port_file ${CMAKE_BINARY_DIR}/fake-agent-server/control.port)
    if(WIN32)
      # Wine maps the Linux root to drive Z:.
      set(port_file Z:${port_file})
    endif()
    # A property of its own, not a second ENVIRONMENT entry: test discovery flattens
    # list-valued properties and would lose one of them.
    list(APPEND properties FIXTURES_REQUIRED fake_agent_server
         ENVIRONMENT_MODIFICATION AGENT_FAKE_SERVER_PORT_FILE=set:${port_file})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()

# agent::jni: the JDK's jni.h with the Windows machine types (Windows trees only).
function(agent_define_jni_target)
  if(TARGET agent_jni OR NOT WIN32)
    return()
  endif()
  file(GLOB _jdk_includes /usr/lib/jvm/java-*-openjdk-amd64/include)
  find_path(AGENT_JDK_INCLUDE jni.h PATHS ${_jdk_includes} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT AGENT_JDK_INCLUDE)
    message(FATAL_ERROR "jni.h not found: install openjdk-17-jdk-headless (scripts/setup)")
  endif()
  add_library(agent_jni INTERFACE)
  # Our jni_md.h must win over any other, so it comes first.
  target_include_directories(agent_jni SYSTEM INTERFACE
    ${CMAKE_SOURCE_DIR}/cmake/jni-windows ${AGENT_JDK_INCLUDE})
  add_library(agent::jni ALIAS agent_jni)
endfunction()

# agent_add_fuzzer(<target> SOURCES ... [LIBS ...] [SECONDS n] [CORPUS dir...])
# A libFuzzer target of the native sanitizer tree, run by ctest for a bounded time
# (label fuzz). Elsewhere, and with compilers other than clang, it is not built.
function(agent_add_fuzzer target)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}-corpus)
  add_test(NAME fuzz.${target}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      $<TARGET_FILE:${target}> -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048
      -print_final_stats=1 ${work} ${ARG_CORPUS})
  math(EXPR limit "${ARG_SECONDS} * 3 + 60")
  set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz TIMEOUT ${limit})
  file(MAKE_DIRECTORY ${work})
endfunction()

# Header-only libraries from Debian's packages, usable by the cross compiler too.
# /usr/include as a whole must never reach a mingw build (glibc's headers live there),
# so each library is exposed through a folder that holds only a link to it.
#   agent::boost          Boost (header libraries)
#   agent::nlohmann_json  nlohmann-json
#   agent::cli11          CLI11
function(agent_define_header_libraries)
  foreach(spec "boost:boost" "nlohmann_json:nlohmann" "cli11:CLI")
    string(REPLACE ":" ";" spec "${spec}")
    list(GET spec 0 name)
    list(GET spec 1 folder)
    if(TARGET agent_${name})
      continue()
    endif()
    if(NOT EXISTS /usr/include/${folder})
      message(STATUS "header library ${folder} not installed (scripts/setup installs it)")
      continue()
    endif()
    set(root ${CMAKE_BINARY_DIR}/host-headers/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
    add_library(agent_${name} INTERFACE)
    target_include_directories(agent_${name} SYSTEM INTERFACE ${root})
    add_library(agent::${name} ALIAS agent_${name})
  endforeach()
endfunction()
