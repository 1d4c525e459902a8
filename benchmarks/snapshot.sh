#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `kelvane --snapshot` against `sensors -u` on the same sysfs trees (umockdev), in one run, in
# C.UTF-8 and in de_DE.UTF-8 (scripts/install-deps.sh --benchmarks generates it): whole-process
# times side by side (hyperfine, the two commands in turn) and peak resident memory (GNU time,
# median of RUNS).
#
#   benchmarks/snapshot.sh BUILD_DIR [RUNS] [LOCALE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build directory}" && pwd)
runs=${2:-50}
shift $(($# < 2 ? $# : 2))
locales=("$@")
[ ${#locales[@]} -gt 0 ] || locales=(C.UTF-8 de_DE.UTF-8)
unset LC_ALL LANGUAGE LC_MESSAGES LC_CTYPE LC_NUMERIC LC_COLLATE LC_TIME LC_MONETARY LC_MEASUREMENT
kelvane=$build/shell/kelvane
[ -x "$kelvane" ] || { echo "no $kelvane" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median_peak() {  # command...: median of the peak resident memory in MB
  for _ in $(seq "$runs"); do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done |
    sort -n | LC_ALL=C awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1024 }'
}

for tree in small large; do
  "$here/make-tree.sh" "$tree" > "$work/$tree.umockdev"
  for locale in "${locales[@]}"; do
    locale -a 2>/dev/null | grep -qix "${locale/.UTF-8/.utf8}" ||
      { echo "no locale $locale (scripts/install-deps.sh --benchmarks)" >&2; exit 2; }
    echo "== $tree tree: $(grep -c '_input=' "$work/$tree.umockdev") inputs, LANG=$locale"
    LANG=$locale umockdev-run -d "$work/$tree.umockdev" -- hyperfine -N --style basic --warmup 5 --runs "$runs" \
      --export-json "$work/$tree.json" "$kelvane --snapshot" "sensors -u" 2>/dev/null | grep -E "Time|±|faster"
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["results"]
print("ratio of the means: %.2f, of the medians: %.2f" % (r[0]["mean"] / r[1]["mean"], r[0]["median"] / r[1]["median"]))' \
      "$work/$tree.json"
    LANG=$locale umockdev-run -d "$work/$tree.umockdev" -- bash -c "$(declare -f median_peak); runs=$runs
      echo \"peak resident memory: kelvane --snapshot \$(median_peak '$kelvane' --snapshot) MB, sensors -u \$(median_peak sensors -u) MB\""
  done
done
echo "== no display needed: kelvane --version"
hyperfine -N --style basic --warmup 5 --runs "$runs" "$kelvane --version" | grep -E "Time"
echo "peak resident memory: kelvane --version $(median_peak "$kelvane" --version) MB"
