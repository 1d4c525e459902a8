#!/usr/bin/env bash
# Lists the functions of `kelvane` and kelvane-tray.so that a tray runs from its start until it
# idles in a real tray (trayer under Xvfb) on a recorded hwmon tree, six readings pinned, panel
# never opened: callgrind's record of the process, taken before the first opening. The link
# lays these functions out together (cmake/kelvane-idle.order, cmake/kelvane-tray-idle.order),
# so that a closed tray maps a few windows of its code instead of every page of it.
#
#   benchmarks/idle-code.sh BUILD_DIR [SECONDS] [TREE]
#
# Run it again when what the tray does at start or at a tick changes; a function the lists miss
# still works, it only lies among the rest. SECONDS (default 40) is how long the tray runs under
# callgrind before the record is taken: start-up, the first full pass and some pinned ticks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-40}
tree=${3:-$here/../tests/bridge/linux/trees/desktop-it8728.umockdev}
kelvane=$build/shell/kelvane
[ -x "$kelvane" ] || { echo "no $kelvane" >&2; exit 2; }
for tool in valgrind callgrind_control; do
  command -v "$tool" > /dev/null || { echo "no $tool (apt-get install valgrind)" >&2; exit 2; }
done
if [ -z "${UMOCKDEV_DIR:-}" ]; then
  exec umockdev-run -d "$tree" -- "$0" "$build" "$seconds" "$tree"
fi

# The same session as benchmarks/tray.sh.
# shellcheck source=tray-session.sh
. "$here/tray-session.sh"
printf '{"KelvaneMenuBarKeys": [%s], "KelvaneSamplingRate": "medium"}\n' "$keys" \
  > "$XDG_CONFIG_HOME/Kelvane/Kelvane.json"
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/record" "$kelvane" >/dev/null 2>&1 &
app=$!
pids+=($app)
sleep "$seconds"
# The first dump holds everything up to now; what the tray runs as it ends is left out.
callgrind_control -d "$app" > /dev/null 2>&1
for _ in $(seq 100); do [ -s "$work/record.1" ] && break; sleep 0.1; done
[ -s "$work/record.1" ] || { echo "callgrind wrote no record" >&2; exit 1; }

# The names of the functions that ran in OBJECT (callgrind's compressed names: "(id) name" the
# first time, "(id)" after), without recursion marks and unnamed stubs.
functions_of() {  # object file name
  awk -v want="$1" '
    function named(s, table,   id, rest) {
      id = s; sub(/\).*/, "", id); sub(/^\(/, "", id)
      rest = s; if (sub(/^\([0-9]+\) /, "", rest)) table[id] = rest
      return (id in table) ? table[id] : s
    }
    /^ob=/  { ob = named(substr($0, 4), objects); n = split(ob, p, "/"); inside = (p[n] == want); next }
    /^cob=/ { named(substr($0, 5), objects); next }
    /^cfn=/ { named(substr($0, 5), functions); next }
    /^fn=/  { f = named(substr($0, 4), functions); if (inside) print f }
  ' "$work/record.1" | sed "s/'[0-9]*\$//" | grep -v -e '^0x' -e '^(' -e ' ' | LC_ALL=C sort -u
}
{
  echo "# The functions of kelvane that a closed tray runs (benchmarks/idle-code.sh writes this list)."
  functions_of kelvane
} > "$here/../cmake/kelvane-idle.order"
{
  echo "# The functions of kelvane-tray.so that a closed tray runs (benchmarks/idle-code.sh writes this list)."
  functions_of kelvane-tray.so
} > "$here/../cmake/kelvane-tray-idle.order"
wc -l "$here/../cmake/kelvane-idle.order" "$here/../cmake/kelvane-tray-idle.order"
