# Install rules and the Debian package (CPack's DEB generator):
#   cmake --preset package && cmake --build --preset package
#   cd build-package && cpack            # tarvex-tool_<version>-<release>_amd64.deb
# scripts/package-deb.sh does this and checks the package.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

include(GNUInstallDirs)

# The manual pages and completion are written at build time by a program of
# the build, from the option rows the programs parse with.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/docgen ${CMAKE_BINARY_DIR}/tools/docgen)

set(TARVEX_DEB_NAME tarvex-tool)
set(TARVEX_DEB_RELEASE 1)
set(TARVEX_DEB_VERSION ${PROJECT_VERSION}-${TARVEX_DEB_RELEASE})
set(TARVEX_DEB_MAINTAINER "Tarvex Tool maintainers <maintainers@users.noreply.c-seed-681453e6.example>")
set(TARVEX_DEB_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${TARVEX_DEB_NAME})
# The bench plays the hardware for tests and demos: not a command of its own
# on the PATH, kept with the package's private files.
set(TARVEX_PRIVATE_DIR lib/tarvex)

set(shipped TarvexToolCLI tarvex-margin)
# tarvex-results is not built for Windows (no store there); the package's
# dependencies (dpkg-shlibdeps) name the SQLite and PostgreSQL client
# libraries it and the writing programs link.
foreach(program TarvexTool tarvex-plan tarvex-results)
  if(TARGET ${program})
    list(APPEND shipped ${program})
  endif()
endforeach()
install(TARGETS ${shipped} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarvex-bench tarvex-fixture-sim RUNTIME DESTINATION ${TARVEX_PRIVATE_DIR})
# A stripped install (cpack, cmake --install --strip) also drops the
# compiler's .comment and the .note section, as Debian's own packages do.
set(stripped "")
foreach(program ${shipped})
  list(APPEND stripped ${CMAKE_INSTALL_BINDIR}/${program})
endforeach()
list(APPEND stripped ${TARVEX_PRIVATE_DIR}/tarvex-bench ${TARVEX_PRIVATE_DIR}/tarvex-fixture-sim)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file ${stripped})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Manual pages, compressed as Debian wants them (-n: no name or time inside,
# so the package is the same on every build).
set(man_gz "")
foreach(program ${shipped})
  set(page ${TARVEX_DOC_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9nkf ${page}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND man_gz ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${TARVEX_DOC_DIR}/completions/${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

# The changelog and copyright name the package's version and maintainer.
set(deb_docs ${CMAKE_BINARY_DIR}/packaging/debian)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.Debian.in
               ${deb_docs}/changelog.Debian @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/copyright.in ${deb_docs}/copyright @ONLY)
add_custom_command(OUTPUT ${deb_docs}/changelog.Debian.gz
  COMMAND gzip -9nkf ${deb_docs}/changelog.Debian
  DEPENDS ${deb_docs}/changelog.Debian
  VERBATIM)
add_custom_target(tarvex_package_files ALL DEPENDS ${man_gz} ${deb_docs}/changelog.Debian.gz)
install(FILES ${deb_docs}/changelog.Debian.gz ${deb_docs}/copyright DESTINATION ${TARVEX_DEB_DOCDIR})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/tarvex-tool.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${TARVEX_DEB_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/99-tarvex-ftdi.rules
        DESTINATION lib/udev/rules.d RENAME 70-tarvex-ftdi.rules)
if(TARGET TarvexTool)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/tarvex-tool.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/tarvex-tool.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TARVEX_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${TARVEX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVEX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARVEX_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin, which no library dependency names
# (Debian 12 ships xcb and offscreen in libqt6gui6, wayland separately).
if(TARGET TarvexTool)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "USB4 electrical compliance test bench tool
TarvexToolCLI steers a USB4 device under test (a router, the retimers on
its link, or a receptacle) into the USB4 test modes over the USB4 sideband,
reached through an FTDI USB-to-UART adapter, so that an oscilloscope or a
BERT can measure it. TarvexTool is its Qt window: it builds the engine's
command line, runs it, answers its prompts and sums up the results.
tarvex-margin scans the receiver margins of every device on the link.
tarvex-plan runs test plans; tarvex-results keeps every run of every bench
in one store (SQLite, or a PostgreSQL server a lab shares) and compares
plan runs.
.
A simulated bench (/usr/lib/tarvex/tarvex-bench and tarvex-fixture-sim)
plays a DUT, its retimers and the fixture, so that everything runs without
hardware. A udev rule lets the plugdev and dialout groups use the adapter.")
include(CPack)
