# Helpers shared by the folders' CMake files.

# All test executables; `cmake --build <dir> --target all_tests` builds them.
add_custom_target(all_tests)

include(GoogleTest)

# The pointer is one for the whole X server: a test that moves it, presses
# buttons or keys through XTest, or waits for what lands under it, must not
# run beside another test's windows (a window that opens at the pointer's
# place takes the motion, an XTest press grabs the pointer for its window).
# Such test programs are RUN_SERIAL; this stops the configure step for a
# display test program that moves the pointer without it.
set(TRELVANIX_POINTER_CALLS
  "XTestFake|gdk_device_warp|XWarpPointer|XClickAt|XDoubleClickAt|XRightClickAt|XMoveTo|XTapKey|XTapAltKey|XTypeText|XButton\\(|drag_source\\.py")
function(trelvanix_check_pointer_free name)
  foreach(source ${ARGN})
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(STRINGS "${path}" hits REGEX "${TRELVANIX_POINTER_CALLS}" LIMIT_COUNT 1)
    if(hits)
      message(FATAL_ERROR "${name}: ${source} moves the pointer or sends XTest input "
                          "(${hits}); mark the test program RUN_SERIAL")
    endif()
  endforeach()
endfunction()

# trelvanix_add_test(<name> SOURCES ... LIBS ... [SANITIZE] [TSAN] [DISPLAY]
#                    [RUN_SERIAL] [RESOURCE_LOCK lock] [LABELS ...]
#                    [DEFINITIONS ...] [ENVIRONMENT_MODIFICATION ...]
#                    [TIMEOUT seconds] [CASES gtest-filter])
# One test executable; each of its test cases is one CTest test named
# <name>.<Suite>.<Case> (found by gtest_discover_tests when ctest runs), so a
# single case can be listed (ctest -N) and rerun (ctest -R). SANITIZE/TSAN:
# also built in the sanitizer builds (which build nothing else). DISPLAY:
# needs the X server that the test command starts (the others run without
# DISPLAY; under the test command, a test of theirs that asks for a display,
# TestSupport::HaveDisplay(), fails). RUN_SERIAL (reads the
# screen), RESOURCE_LOCK, ENVIRONMENT_MODIFICATION and TIMEOUT (per case)
# hold for every case. CASES: only the cases the filter takes become CTest
# tests (the others are run by one of them, in a setting of its own).
# trelvanix_use_test_pch(<target>)
# The headers most test sources include (GoogleTest, libtorrent, GTK, the
# standard library), precompiled once for the whole build (the target
# trelvanix_test_pch of tests/CMakeLists.txt) and reused by every test
# program: without it, each test source parses them again.
# Test code is compiled without optimisation (the code under test keeps the
# build's own flags): optimising the many small test bodies costs a fifth of
# their compile time and buys nothing. The shared header needs the same
# flags as the sources that use it.
# In the address-sanitizer build, the undefined-behaviour checks (which
# cost the sanitized test code two thirds more compile time than the address
# checks) stay in the program's code and out of the test code.
set(TRELVANIX_TEST_COMPILE_OPTIONS -O0)
if(TRELVANIX_SANITIZE)
  list(APPEND TRELVANIX_TEST_COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
function(trelvanix_use_test_pch target)
  target_link_libraries(${target} PRIVATE trelvanix_test_pch)
  target_precompile_headers(${target} REUSE_FROM trelvanix_test_pch)
  target_compile_options(${target} PRIVATE ${TRELVANIX_TEST_COMPILE_OPTIONS})
endfunction()

# With TRELVANIX_UNITY_BUILD a test program's sources are compiled as one
# unit: each unit loads the large shared header and instantiates the test
# framework's templates once. Names private to a test source must then be
# unique within its program.
function(trelvanix_combine_sources target)
  if(TRELVANIX_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # A fixture in an unnamed namespace is fine in its own source; included
    # into the combined unit, GCC would warn about every test using it.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(trelvanix_add_test name)
  cmake_parse_arguments(T "SANITIZE;TSAN;DISPLAY;RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK;CASES"
    "SOURCES;LIBS;LABELS;DEFINITIONS;ENVIRONMENT_MODIFICATION" ${ARGN})
  if(TRELVANIX_SANITIZE AND NOT T_SANITIZE)
    return()
  endif()
  if(TRELVANIX_TSAN AND NOT T_TSAN)
    return()
  endif()
  if(T_DISPLAY AND NOT T_RUN_SERIAL)
    trelvanix_check_pointer_free(${name} ${T_SOURCES})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} trelvanix_testmain GTest::gtest GTest::gmock)
  trelvanix_use_test_pch(${name})
  trelvanix_combine_sources(${name})
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  set(labels ${T_LABELS})
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(NOT T_DISPLAY)
    # Without the X server: the program's windows stay windows of its own,
    # and each case starts in a fraction of the time a display connection
    # takes.
    list(PREPEND T_ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
  endif()
  if(T_ENVIRONMENT_MODIFICATION)
    list(JOIN T_ENVIRONMENT_MODIFICATION "\\;" joined)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${joined}")
  endif()
  # Labels last: a list of several reaches the discovered tests as one
  # escaped value, and nothing after it would be read.
  if(labels)
    list(JOIN labels "\\;" joined)
    list(APPEND properties LABELS "${joined}")
  endif()
  set_property(TARGET ${name} PROPERTY TRELVANIX_TEST_PROPERTIES "${properties}")
  set(filter)
  if(T_CASES)
    set(filter TEST_FILTER "${T_CASES}")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    ${filter} PROPERTIES ${properties})
  add_dependencies(all_tests ${name})
endfunction()

# trelvanix_add_test_run(<run name> <test target> [ENVIRONMENT ...])
# Every case of a test executable once more, as <run name>.<Suite>.<Case>,
# with the given environment and the executable's other test properties.
function(trelvanix_add_test_run run target)
  cmake_parse_arguments(R "" "" "ENVIRONMENT" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  get_property(properties TARGET ${target} PROPERTY TRELVANIX_TEST_PROPERTIES)
  if(R_ENVIRONMENT)
    list(JOIN R_ENVIRONMENT "\\;" joined)
    list(PREPEND properties ENVIRONMENT "${joined}")
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${run}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()

# Libraries built from a folder: in the sanitizer builds they are built only
# when a test needs them. With TRELVANIX_UNITY_BUILD their sources are
# compiled in combined units of up to 16 files: the headers (libtorrent's
# above all) are read and their templates instantiated once per unit instead
# of once per file, which makes a whole build several times cheaper. Names
# private to a source file (static or in an unnamed namespace) must then be
# unique within its library.
function(trelvanix_add_library name)
  if(TRELVANIX_SANITIZE OR TRELVANIX_TSAN OR TRELVANIX_FUZZ)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARGN})
  else()
    add_library(${name} STATIC ${ARGN})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(TRELVANIX_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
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

# Links libtorrent. Without combined units the target also gets a precompiled
# header of the libtorrent headers the program uses most (they dominate
# compile time); with them, each library is one or two units that read the
# headers once anyway, and building the header would cost more than it saves.
function(trelvanix_use_libtorrent target)
  target_link_libraries(${target} PUBLIC PkgConfig::LIBTORRENT Boost::boost)
  if(TRELVANIX_UNITY_BUILD)
    return()
  endif()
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
