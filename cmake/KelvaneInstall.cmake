# SPDX-License-Identifier: GPL-3.0-or-later
# Install layout: bin/kelvane, share/applications, share/metainfo, the hicolor icons, the man
# page, the sample machines and, for fleets, the systemd units of the metrics timer.
include(GNUInstallDirs)
# The program links no shared library of its own (modules are opened by path), so it needs
# no run path; Qt's project setup would add one.
set(CMAKE_INSTALL_RPATH "")

set(KELVANE_APP_ID "io.kelvane.Kelvane")
set(KELVANE_HOMEPAGE_URL "https://kelvane.io" CACHE STRING "Project home page (AppStream, package)")
set(KELVANE_SCREENSHOT_URL "${KELVANE_HOMEPAGE_URL}/screenshots/panel.png" CACHE STRING
  "Where resources/screenshots/panel.png is published (AppStream screenshot)")
set(KELVANE_MAINTAINER "Kelvane developers <maintainers@kelvane.io>" CACHE STRING "Package maintainer")
set(KELVANE_METRICS_DIR "/var/lib/prometheus/node-exporter" CACHE PATH
  "Textfile folder of the Prometheus node exporter, written by kelvane-metrics.service")
set(KELVANE_SYSTEMD_UNITDIR "lib/systemd/system" CACHE PATH
  "Where the systemd units go (relative: under the prefix)")
option(KELVANE_COMPRESS_DOCS "Install the man page and changelog gzip-compressed, as Debian packages do" OFF)

# The package's name, not the CMake project's (GNUInstallDirs' CMAKE_INSTALL_DOCDIR).
set(KELVANE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvane")
set(KELVANE_INSTALL_SAMPLESDIR "${CMAKE_INSTALL_DATADIR}/kelvane/samples")
set(KELVANE_FULL_SAMPLESDIR "${CMAKE_INSTALL_FULL_DATADIR}/kelvane/samples")
if(IS_ABSOLUTE "${KELVANE_SYSTEMD_UNITDIR}")
  set(KELVANE_FULL_UNITDIR "${KELVANE_SYSTEMD_UNITDIR}")
else()
  set(KELVANE_FULL_UNITDIR "${CMAKE_INSTALL_PREFIX}/${KELVANE_SYSTEMD_UNITDIR}")
endif()
set(KELVANE_PROGRAM_PATH "${CMAKE_INSTALL_FULL_BINDIR}/kelvane")

# The program itself.
function(kelvane_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# Installs FILE as DESTINATION/NAME, gzip-compressed (NAME.gz) when KELVANE_COMPRESS_DOCS is on.
function(kelvane_install_doc file destination name)
  if(KELVANE_COMPRESS_DOCS)
    find_program(KELVANE_GZIP gzip REQUIRED)
    get_filename_component(base ${file} NAME)
    set(gz ${CMAKE_CURRENT_BINARY_DIR}/gz/${name}.gz)
    # -n: no name or time stamp, so that the package is reproducible.
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gz
      COMMAND ${KELVANE_GZIP} -9nc ${file} > ${gz}
      DEPENDS ${file} VERBATIM)
    string(MAKE_C_IDENTIFIER "${name}" id)
    add_custom_target(kelvane_gz_${id} ALL DEPENDS ${gz})
    install(FILES ${gz} DESTINATION ${destination})
  else()
    install(FILES ${file} DESTINATION ${destination} RENAME ${name})
  endif()
endfunction()
