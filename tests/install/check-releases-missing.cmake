# SPDX-License-Identifier: GPL-3.0-or-later
# Part of check-releases.cmake: a version that releases.txt does not list must stop the build.
include(${SOURCE_DIR}/cmake/KelvaneReleases.cmake)
kelvane_releases(${WORK}/releases.txt 0.3.0 "m" changelog metainfo date)
