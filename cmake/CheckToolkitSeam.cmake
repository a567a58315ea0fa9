# Checks that only platform/ includes toolkit headers (GTK, GDK, cairo,
# pango, GLib, GIO, WebKit, X11). Tests and benchmarks may, where they read
# pixels or drive X. Run as a script: cmake -DROOT=<tree> -P CheckToolkitSeam.cmake
# (an error names every offending line); the top-level CMakeLists.txt also
# includes it at configure time.

cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
function(trelvanix_check_toolkit_seam root)
  set(allowed platform tests bench)
  set(toolkit "gtk|gdk|gdk-pixbuf|cairo|pango|glib|gio|gobject|gmodule|webkit|webkit2|javascriptcore|X11")
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  set(files)
  foreach(child ${children})
    if(child IN_LIST allowed OR child MATCHES "^\\." OR NOT IS_DIRECTORY ${root}/${child}
       OR EXISTS ${root}/${child}/CMakeCache.txt)
      continue()
    endif()
    file(GLOB_RECURSE found RELATIVE ${root}
      ${root}/${child}/*.h ${root}/${child}/*.hpp ${root}/${child}/*.c ${root}/${child}/*.cpp
      ${root}/${child}/*.cc ${root}/${child}/*.inl)
    list(APPEND files ${found})
  endforeach()
  set(offences)
  foreach(f ${files})
    file(STRINGS ${root}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${toolkit})[-/._A-Za-z0-9]*[>\"]")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      list(APPEND offences "  ${f}: ${line}")
    endforeach()
  endforeach()
  if(offences)
    list(JOIN offences "\n" text)
    message(FATAL_ERROR "Only platform/ may include toolkit headers; found outside it:\n${text}")
  endif()
endfunction()
cmake_policy(POP)

if(CMAKE_SCRIPT_MODE_FILE AND NOT CMAKE_PARENT_LIST_FILE)
  if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P CheckToolkitSeam.cmake")
  endif()
  trelvanix_check_toolkit_seam(${ROOT})
endif()
