#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the packages, builds Kelvane and starts it. Arguments go to kelvane.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building and running need: no test desktop, no server, no test tool.
bash scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCHMARKS=OFF
cmake --build build-run --target kelvane
exec ./build-run/shell/kelvane "$@"
