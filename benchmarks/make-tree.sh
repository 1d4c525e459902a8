#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a sysfs tree in umockdev's format (see tests/bridge/linux/trees/README.md):
#   make-tree.sh small   the recorded Gigabyte desktop, 23 inputs over 4 chips
#   make-tree.sh large   300 inputs over 12 chips: coretemp (a package and 24 cores)
#                        and eleven Super I/O chips of 12 voltages, 5 fans and 8 temperatures
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case ${1:?small or large} in
small) cat "$here/../tests/bridge/linux/trees/desktop-it8728.umockdev" ;;
large)
  printf 'P: /devices/platform/coretemp.0\nE: SUBSYSTEM=platform\nE: DRIVER=coretemp\n\n'
  printf 'P: /devices/platform/coretemp.0/hwmon/hwmon1\nE: SUBSYSTEM=hwmon\nA: name=coretemp\\n\n'
  printf 'A: temp1_label=Package id 0\\n\nA: temp1_input=61000\\n\n'
  for c in $(seq 0 23); do
    printf 'A: temp%d_label=Core %d\\n\nA: temp%d_input=%d\\n\n' $((c + 2)) "$c" $((c + 2)) $((50000 + c * 250))
  done
  printf 'L: device=../../../coretemp.0\n\n'
  for chip in $(seq 0 10); do
    dev=nct6775.$((656 + 16 * chip))
    printf 'P: /devices/platform/%s\nE: SUBSYSTEM=platform\nE: DRIVER=nct6775\n\n' "$dev"
    printf 'P: /devices/platform/%s/hwmon/hwmon%d\nE: SUBSYSTEM=hwmon\nA: name=nct6798\\n\n' "$dev" $((chip + 2))
    for i in $(seq 0 11); do printf 'A: in%d_input=%d\\n\n' "$i" $((800 + 50 * i + chip)); done
    for i in $(seq 1 5); do printf 'A: fan%d_input=%d\\n\n' "$i" $((700 + 100 * i + chip)); done
    for i in $(seq 1 8); do printf 'A: temp%d_input=%d\\n\n' "$i" $((30000 + 1000 * i + 10 * chip)); done
    printf 'L: device=../../../%s\n\n' "$dev"
  done
  ;;
*) echo "small or large" >&2; exit 2 ;;
esac
