#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package dist/kelvane_VERSION_ARCH.deb: a release build for /usr, packaged by
# CPack, its library dependencies found by dpkg-shlibdeps. Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KELVANE_PACKAGE_BUILD_DIR:-build-package}
# Debian's hardening flags (fortify, stack protector, relro, bind now), without debug info:
# the package is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# -O2, as Debian builds its packages.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCHMARKS=OFF -DKELVANE_COMPRESS_DOCS=ON "$@"
cmake --build "$build" ${KELVANE_BUILD_JOBS:+-j "$KELVANE_BUILD_JOBS"}
(cd "$build" && cpack -G DEB)
ls -l dist/kelvane_*.deb
