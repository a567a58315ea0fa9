# Run by `cmake --install`: writes the program's desktop entry with the
# installed program's full path (known only now: --prefix may name another
# place than the configured one) and installs it under share/applications.
# Expects TRELVANIX_DESKTOP_IN (the template), TRELVANIX_DESKTOP_OUT (a file
# in the build folder) and TRELVANIX_BINDIR (the program's folder below the
# prefix) to be set.
set(program "${CMAKE_INSTALL_PREFIX}/${TRELVANIX_BINDIR}/Trelvanix")
if(IS_ABSOLUTE "${TRELVANIX_BINDIR}")
  set(program "${TRELVANIX_BINDIR}/Trelvanix")
endif()
# The Exec key's rules: a path with anything but plain characters is quoted,
# with \ " ` $ escaped inside the quotes; the key's value then doubles each
# backslash and writes % as %%.
set(exec "${program}")
if(exec MATCHES "[^-A-Za-z0-9_./+]")
  string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" exec "${exec}")
set(TRELVANIX_DESKTOP_EXEC "${exec}")
configure_file("${TRELVANIX_DESKTOP_IN}" "${TRELVANIX_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${TRELVANIX_DESKTOP_OUT}")
# The desktop's list of which program opens which file type, where the tool
# is installed (desktop-file-utils) and nothing is staged for a package.
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" -q "${CMAKE_INSTALL_PREFIX}/share/applications"
                  RESULT_VARIABLE ignored)
endif()
