# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package (bash scripts/package.sh): cpack -G DEB in a build configured for /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_CONTACT "${KELVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sensor readings in the tray")
# CPack puts the summary first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelvane reads the temperatures, fan speeds, voltages, currents and power of
this machine (hwmon sensors through libsensors, batteries and chargers, and on
an Intel Mac the SMC's key table) and shows them as one tray item with up to
six pinned readings and one panel that lists every sensor in eight sections.
It also writes snapshots as text, JSON or OpenMetrics, and ships a systemd
timer (disabled by default) that feeds the Prometheus node exporter's
textfile collector.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KELVANE_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVANE_MAINTAINER}")
# Libraries from dpkg-shlibdeps; the QML modules the panel imports are loaded at run time, so
# no linker sees them; the icons go into hicolor, whose index.theme hicolor-icon-theme owns.
# The fonts are embedded; fontconfig (through Qt) brings a fallback face.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "hicolor-icon-theme, qml6-module-qtquick, qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, fonts-dejavu-core | fonts-freefont-ttf | fonts-liberation2")
# Qt's Wayland plugin: on sway the panel is a native Wayland window, drawn at the output's scale
# (without it, through XWayland, drawn at 1x and enlarged).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lm-sensors, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_kelvane_debian ${PROJECT_BINARY_DIR}/debian)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${script}.in ${_kelvane_debian}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_kelvane_debian}/postinst ${_kelvane_debian}/prerm ${_kelvane_debian}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)

include(CPack)
