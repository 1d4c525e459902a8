#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the packages, builds Kelvane and runs every test.
# Extra arguments go to CMake (for example -DKELVANE_SANITIZE='address;undefined').
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
build=${KELVANE_BUILD_DIR:-build}
# Line tables only (-g1): enough for sanitizer reports, and a third quicker to compile.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KELVANE_BUILD_TYPE:-Debug} -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DKELVANE_WERROR=ON -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCHMARKS=ON "$@"
# KELVANE_BUILD_TARGETS limits the build (CI builds only what its sanitizer run needs).
cmake --build "$build" ${KELVANE_BUILD_TARGETS:+--target $KELVANE_BUILD_TARGETS}
run_ctest() { ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"; }
if [ -n "${KELVANE_CTEST_ARGS:-}" ]; then
  # shellcheck disable=SC2086
  run_ctest $KELVANE_CTEST_ARGS
else
  run_ctest -LE gui
  # Real desktops under Xvfb: a host that loses a start-up race of its own gets one more try.
  run_ctest -L gui --repeat until-pass:2
fi
