#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the README's screenshot of a reading's detail on a private X server.
#   bash scripts/screenshot-detail.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target panel_detail_screenshot
work=$(mktemp -d)
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb HOME=$work XDG_CONFIG_HOME=$work/config \
  "$build/tests/panel/panel_detail_screenshot" resources/samples/intel-mac.smcdump resources/screenshots/detail.png
echo "resources/screenshots/detail.png"
