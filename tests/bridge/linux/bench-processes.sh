#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole processes on the benchmark's tree of about 100 sensors:
# `kelvane --snapshot` against `sensors` (and `sensors -u`), each run N times.
# Usage: bench-processes.sh BUILD_DIR [N]
set -euo pipefail
build=${1:?build directory}
runs=${2:-50}
bench="$build/tests/bridge/linux/kelvane_linux_bench"
kelvane="$build/shell/kelvane"
tree=$(mktemp --suffix=.umockdev)
trap 'rm -f "$tree"' EXIT
"$bench" --write-tree > "$tree"

measure() {  # label command...
    local label=$1
    shift
    umockdev-run -d "$tree" -- bash -c '
        runs=$1; shift
        "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        start=$(date +%s%N)
        for ((i = 0; i < runs; i++)); do "$@" > /dev/null 2>&1; done
        end=$(date +%s%N)
        echo $(( (end - start) / runs / 1000 ))' _ "$runs" "$@" | {
        read -r us
        printf '%-28s %8d us per run\n' "$label" "$us"
    }
}

measure "sensors" sensors
measure "sensors -u" sensors -u
if [ -x "$kelvane" ]; then
    QT_QPA_PLATFORM=offscreen measure "kelvane --snapshot" "$kelvane" --snapshot
else
    echo "no $kelvane: build the kelvane target for the snapshot figure" >&2
fi
