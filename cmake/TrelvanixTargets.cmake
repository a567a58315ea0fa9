# Helpers shared by the folders' CMake files.

# All test executables; `cmake --build <dir> --target all_tests` builds them.
add_custom_target(all_tests)

# trelvanix_add_test(<name> SOURCES ... LIBS ... [SANITIZE] [TSAN] [DISPLAY]
#                    [LABELS ...] [DEFINITIONS ...] [TIMEOUT seconds])
# One test executable, run by CTest as one test. SANITIZE/TSAN: also built
# in the sanitizer builds (which build nothing else). DISPLAY: needs the X
# server that the test command starts.
function(trelvanix_add_test name)
  cmake_parse_arguments(T "SANITIZE;TSAN;DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS;DEFINITIONS" ${ARGN})
  if(TRELVANIX_SANITIZE AND NOT T_SANITIZE)
    return()
  endif()
  if(TRELVANIX_TSAN AND NOT T_TSAN)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} trelvanix_testmain GTest::gtest GTest::gmock)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
  add_dependencies(all_tests ${name})
endfunction()

# Libraries built from a folder: in the sanitizer builds they are built only
# when a test needs them.
function(trelvanix_add_library name)
  if(TRELVANIX_SANITIZE OR TRELVANIX_TSAN OR TRELVANIX_FUZZ)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARGN})
  else()
    add_library(${name} STATIC ${ARGN})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# trelvanix_add_fuzzer(<name> SOURCES ... LIBS ...)
# A libFuzzer target, built only with TRELVANIX_FUZZ (clang); the fuzz
# scripts in tools/ build and run it.
function(trelvanix_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TRELVANIX_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Links libtorrent and gives the target a precompiled header of the
# libtorrent headers the program uses most (they dominate compile time).
function(trelvanix_use_libtorrent target)
  target_link_libraries(${target} PUBLIC PkgConfig::LIBTORRENT Boost::boost)
  target_precompile_headers(${target} PRIVATE
    <libtorrent/session.hpp>
    <libtorrent/torrent_handle.hpp>
    <libtorrent/torrent_info.hpp>
    <libtorrent/alert_types.hpp>
    <libtorrent/extensions.hpp>
    <libtorrent/bencode.hpp>
    <libtorrent/bdecode.hpp>
    <libtorrent/entry.hpp>)
endfunction()
