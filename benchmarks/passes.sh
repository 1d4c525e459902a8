#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The store's load passes beside the bare service calls they make (store_benchmark), and the
# hwmon full pass beside bare reads of its files (kelvane_linux_bench), as medians and ratios.
# With a second build directory, both builds run in turn ROUNDS times, side by side.
# (-DKELVANE_BUILD_BENCHMARKS=ON, RelWithDebInfo; the hwmon pass needs umockdev-wrapper.)
#
#   benchmarks/passes.sh BUILD_DIR [OTHER_BUILD_DIR] [ROUNDS]
set -euo pipefail
builds=("$(cd "${1:?build directory}" && pwd)")
if [ -n "${2:-}" ] && [ -d "$2" ]; then builds+=("$(cd "$2" && pwd)"); fi
rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for round in $(seq "$rounds"); do
  for i in "${!builds[@]}"; do
    b=${builds[$i]}
    "$b/tests/store/store_benchmark" --benchmark_filter='Pass|Bare' --benchmark_repetitions=3 \
      --benchmark_enable_random_interleaving=true --benchmark_format=json > "$work/store.$i.$round.json"
    if [ -x "$b/tests/bridge/linux/kelvane_linux_bench" ] && command -v umockdev-wrapper > /dev/null; then
      umockdev-wrapper "$b/tests/bridge/linux/kelvane_linux_bench" --benchmark_filter='BM_FullPass|BM_ReadSensorFilesBare' \
        --benchmark_repetitions=3 --benchmark_format=json > "$work/hwmon.$i.$round.json" 2>/dev/null || true
    fi
  done
done

python3 - "$work" "${builds[@]}" <<'EOF'
import glob, json, statistics, sys
work, builds = sys.argv[1], sys.argv[2:]
pairs = [("full pass, 1024 keys", "BM_FullPass1024Keys/discover:0", "BM_BareCallsOfFullPass/discover:0"),
         ("same, with discovery", "BM_FullPass1024Keys/discover:1", "BM_BareCallsOfFullPass/discover:1"),
         ("pinned pass, 6 keys", "BM_PinnedPass6Keys", "BM_BareCallsOfPinnedPass"),
         ("hwmon full pass, ~100 sensors", "BM_FullPass", "BM_ReadSensorFilesBare")]
def times(i):
    t = {}
    for f in glob.glob(f"{work}/*.{i}.*.json"):
        try:
            data = json.load(open(f))
        except ValueError:
            continue
        for b in data["benchmarks"]:
            if b.get("run_type") == "iteration":
                t.setdefault(b["run_name"], []).append(b["cpu_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]])
    return t
print(f"{'':32}" + "".join(f"{'build ' + str(i + 1):>34}" for i in range(len(builds))))
for label, pass_, bare in pairs:
    row = f"{label:32}"
    for i in range(len(builds)):
        t = times(i)
        if pass_ not in t or bare not in t:
            row += f"{'-':>34}"
            continue
        p, q = statistics.median(t[pass_]), statistics.median(t[bare])
        row += f"{f'{p:.2f} vs {q:.2f} us ({p / q:.1f}x)':>34}"
    print(row)
for i, b in enumerate(builds):
    print(f"build {i + 1}: {b}")
EOF
