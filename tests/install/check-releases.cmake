# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DSOURCE_DIR=... -DWORK=... -P check-releases.cmake: two releases in, each with its own
# date and text in the changelog and the metainfo, newest first, and a version without an
# entry refused.
include(${SOURCE_DIR}/cmake/KelvaneReleases.cmake)
file(WRITE ${WORK}/releases.txt "# two releases
0.2.0 2027-01-04
- One tray per user & a hardened metrics service.
- Choices that cannot be saved are said.

0.1.0 2026-12-18
- First release: tray item and panel, hwmon sensors, batteries and the
  applesmc key table.
")
kelvane_releases(${WORK}/releases.txt 0.2.0 "Kelvane developers <m@example.org>" changelog metainfo date)
function(expect what text)
  string(FIND "${text}" "${what}" at)
  if(at LESS 0)
    message(FATAL_ERROR "missing: ${what}\nin:\n${text}")
  endif()
endfunction()
if(NOT date STREQUAL "2027-01-04")
  message(FATAL_ERROR "this release's date: ${date}")
endif()
expect("kelvane (0.2.0) unstable; urgency=medium\n\n  * One tray per user & a hardened metrics service.\n  * Choices that cannot be saved are said.\n\n -- Kelvane developers <m@example.org>  Mon, 04 Jan 2027 12:00:00 +0000\n\nkelvane (0.1.0)" "${changelog}")
expect("  * First release: tray item and panel, hwmon sensors, batteries and the\n    applesmc key table.\n\n -- Kelvane developers <m@example.org>  Fri, 18 Dec 2026 12:00:00 +0000" "${changelog}")
expect("<release version=\"0.2.0\" date=\"2027-01-04\">\n      <description>\n        <p>One tray per user &amp; a hardened metrics service.</p>\n        <p>Choices that cannot be saved are said.</p>" "${metainfo}")
expect("<release version=\"0.1.0\" date=\"2026-12-18\">\n      <description>\n        <p>First release: tray item and panel, hwmon sensors, batteries and the applesmc key table.</p>" "${metainfo}")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DWORK=${WORK} -DMISSING=1
  -P ${CMAKE_CURRENT_LIST_DIR}/check-releases-missing.cmake RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
if(refused EQUAL 0)
  message(FATAL_ERROR "a version without an entry was accepted")
endif()
message(STATUS "releases: each with its own date and text")
